#include "TestHelpers.h"
#include "dsp/PedalVoice.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    enum Kind
    {
        knob,
        controller,
        toggle
    } kind;
};

const ExpectedParameter expectedParameters[] = {
    { "a", "Volume", 0.0f, 1.0f, 0.5f, ExpectedParameter::knob },
    { "cc0", "Volume MIDI CC", -1.0f, 127.0f, -1.0f, ExpectedParameter::controller },
    { "b", "Tone", 0.0f, 1.0f, 0.5f, ExpectedParameter::knob },
    { "cc1", "Tone MIDI CC", -1.0f, 127.0f, -1.0f, ExpectedParameter::controller },
    { "c", "Sustain", 0.0f, 1.0f, 0.5f, ExpectedParameter::knob },
    { "cc2", "Sustain MIDI CC", -1.0f, 127.0f, -1.0f, ExpectedParameter::controller },
    { "enabled", "Pedal engaged", 0.0f, 1.0f, 1.0f, ExpectedParameter::toggle },
    { "ccBypass", "Bypass MIDI CC", -1.0f, 127.0f, -1.0f, ExpectedParameter::controller },
};
} // namespace

TEST (Parameters, HostSeesEightParametersInOrderWithTheirRangesAndDefaults)
{
    ClassicProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 8);

    for (int index = 0; index < 8; ++index)
    {
        const auto& expected = expectedParameters[index];
        SCOPED_TRACE (expected.id);
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[index]);
        ASSERT_NE (ranged, nullptr);

        EXPECT_EQ (ranged->getParameterID(), expected.id);
        EXPECT_EQ (ranged->getName (100), expected.name);
        EXPECT_EQ (ranged->getLabel(), "");
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_EQ (ranged->getNormalisableRange().start, expected.minimum);
        EXPECT_EQ (ranged->getNormalisableRange().end, expected.maximum);
        EXPECT_EQ (raw (processor, expected.id), expected.defaultValue);
        EXPECT_EQ (ranged->convertFrom0to1 (ranged->getDefaultValue()), expected.defaultValue);

        switch (expected.kind)
        {
            case ExpectedParameter::knob:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (ranged), nullptr);
                EXPECT_FLOAT_EQ (ranged->getNormalisableRange().interval, 0.01f);
                EXPECT_EQ (ranged->getNormalisableRange().skew, 1.0f);
                break;
            case ExpectedParameter::controller:
                EXPECT_NE (dynamic_cast<juce::AudioParameterInt*> (ranged), nullptr);
                break;
            case ExpectedParameter::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (ranged), nullptr);
                break;
        }
    }

    EXPECT_EQ (processor.apvts.state.getType().toString(), "OMBRELO");
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (Parameters, KnobValuesSnapToHundredths)
{
    struct Case
    {
        float plain, expected;
    };
    const Case cases[] = {
        { 0.503f, 0.5f },
        { 0.507f, 0.51f },
        { 64.0f / 127.0f, 0.5f },
        { 100.0f / 127.0f, 0.79f },
        { 0.0f, 0.0f },
        { 1.0f, 1.0f },
    };

    ClassicProcessor processor;
    for (const auto& c : cases)
    {
        setPlain (processor, ids::volume, c.plain);
        EXPECT_NEAR (raw (processor, ids::volume), c.expected, 1.0e-6f) << "plain value " << c.plain;
    }
}

namespace
{
// Built the way a plug-in format builds its processor, so it knows which wrapper it is in.
std::unique_ptr<ClassicProcessor> processorFor (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<ClassicProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}
} // namespace

// Mono in / mono out or stereo in / stereo out, but stereo only in the VST3: Ardour 7.3 asks
// it for mono on a mono track and then hands it two channels, which JUCE's wrapper answers
// with silence.
TEST (Parameters, BusLayoutRuleAcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported, supportedInVst3;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, false },
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::stereo(), false, false },
        { Set::stereo(), Set::mono(), false, false },
        { Set::disabled(), Set::stereo(), false, false },
        { Set::disabled(), Set::disabled(), false, false },
        { Set::create5point1(), Set::create5point1(), false, false },
        { Set::quadraphonic(), Set::quadraphonic(), false, false },
    };

    const auto elsewhere = processorFor (juce::AudioProcessor::wrapperType_Undefined);
    const auto vst3 = processorFor (juce::AudioProcessor::wrapperType_VST3);
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        const auto description = c.in.getDescription() + " -> " + c.out.getDescription();
        EXPECT_EQ (elsewhere->isBusesLayoutSupported (layout), c.supported) << description;
        EXPECT_EQ (vst3->isBusesLayoutSupported (layout), c.supportedInVst3) << description << " in the VST3";
    }

    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (elsewhere->isBusesLayoutSupported (noInputBus));
    EXPECT_FALSE (vst3->isBusesLayoutSupported (noInputBus));
}

TEST (Parameters, PreparingReportsTheLatencyAndStartsTheKnobsWhereTheyAre)
{
    auto sameOversampler = voice::makeOversampler (2);
    sameOversampler->initProcessing (512);
    const int expectedLatency = (int) sameOversampler->getLatencyInSamples();
    ASSERT_GT (expectedLatency, 0);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (bool engaged : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (engaged ? "engaged" : "bypassed"));
            // One processor is prepared with the controls already moved; the other plays, has
            // them moved and is prepared again before its next block. Both must start with no ramp
            // under way and an empty chain.
            ClassicProcessor setBefore, preparedAgain;
            const auto moveControls = [engaged] (ClassicProcessor& p)
            {
                setPlain (p, ids::volume, 0.2f);
                setPlain (p, ids::tone, 0.9f);
                setPlain (p, ids::sustain, 0.0f);
                setPlain (p, ids::engaged, engaged ? 1.0f : 0.0f);
            };
            moveControls (setBefore);
            prepareLikeAHost (setBefore, rate, 512);
            prepareLikeAHost (preparedAgain, rate, 512);
            const std::vector<std::vector<float>> pluck { pluckedSignal ((int) (rate / 10), rate, 0.5f, 1) };
            processInBlocks (preparedAgain, pluck, 512);
            moveControls (preparedAgain);
            prepareLikeAHost (preparedAgain, rate, 512);

            EXPECT_EQ (setBefore.getLatencySamples(), expectedLatency);
            EXPECT_EQ (preparedAgain.getLatencySamples(), expectedLatency);
            EXPECT_EQ (processInBlocks (setBefore, pluck, 512), processInBlocks (preparedAgain, pluck, 512));
        }
}

TEST (Parameters, AZeroBlockSizeIsPreparedAsOneSample)
{
    ClassicProcessor zero, one;
    prepareLikeAHost (zero, 48000.0, 0);
    prepareLikeAHost (one, 48000.0, 1);
    const std::vector<std::vector<float>> pluck { pluckedSignal (480, 48000.0, 0.5f, 1) };
    const auto heard = processInBlocks (zero, pluck, 1);
    EXPECT_EQ (heard, processInBlocks (one, pluck, 1));
    EXPECT_NE (heard[0][200], 0.0f) << "one-sample blocks play";
}

namespace
{
bool isBinding (const juce::AudioProcessorParameter& parameter)
{
    return parameter.getName (100).endsWith ("MIDI CC");
}
} // namespace

TEST (Parameters, BindingsReadOffForNoControllerAndStepThroughWholeNumbers)
{
    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        auto processor = processorFor (wrapper);
        for (auto* parameter : processor->getParameters())
        {
            if (! isBinding (*parameter))
                continue;
            SCOPED_TRACE (parameter->getName (100));
            EXPECT_TRUE (parameter->isDiscrete());
            EXPECT_EQ (parameter->getNumSteps(), 129);
            EXPECT_EQ (parameter->getText (0.0f, 100), "Off");
            EXPECT_EQ (parameter->getText (1.0f / 128.0f, 100), "0");
            EXPECT_EQ (parameter->getText (1.0f, 100), "127");
            EXPECT_EQ (parameter->getValueForText ("Off"), 0.0f);
            EXPECT_EQ (parameter->getValueForText ("unbound"), 0.0f);
            EXPECT_EQ (parameter->getValueForText ("65"), 66.0f / 128.0f);
            EXPECT_EQ (parameter->getValueForText ("300"), 1.0f);
        }
    }
}

namespace
{
// Hears what a format wrapper hears: the processor's own parameter notifications.
struct ParameterAnnouncements final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        heard.emplace_back (index, value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    std::vector<std::pair<int, float>> heard;
};
} // namespace

// Preparing and loading a state that changes nothing tell a host of no change.
TEST (Parameters, HostsHearOnlyRealChanges)
{
    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        auto processor = processorFor (wrapper);
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);

        ParameterAnnouncements announcements;
        processor->addListener (&announcements);
        prepareLikeAHost (*processor, 48000.0, 512);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        processor->removeListener (&announcements);
        EXPECT_TRUE (announcements.heard.empty()) << juce::AudioProcessor::getWrapperTypeDescription (wrapper);
    }
}
