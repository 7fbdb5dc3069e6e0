#include "PedalVoice.h"
#include "TestHelpers.h"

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
        setPlain (processor, "a", c.plain);
        EXPECT_NEAR (raw (processor, "a"), c.expected, 1.0e-6f) << "plain value " << c.plain;
    }
}

TEST (Parameters, KnobTablesFollowTheParameterTable)
{
    // Knob index k is the k-th knob row of the table above.
    int k = 0;
    for (const auto& expected : expectedParameters)
    {
        if (expected.kind != ExpectedParameter::knob)
            continue;
        EXPECT_STREQ (ClassicProcessor::knobId (k), expected.id);
        EXPECT_STREQ (ClassicProcessor::knobName (k), expected.name);
        ++k;
    }
    EXPECT_EQ (k, ClassicProcessor::numKnobs);
}

TEST (Parameters, BusLayoutRuleAcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    ClassicProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.isBusesLayoutSupported (noInputBus));
}

TEST (Parameters, DefaultBusesAndFixedAnswers)
{
    ClassicProcessor processor;
    EXPECT_EQ (processor.getBusCount (true), 1);
    EXPECT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabled());

    EXPECT_EQ (processor.getName(), "Ombrelo");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 0.02);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.learnTarget.load(), -1);
    EXPECT_EQ (processor.getLatencySamples(), 0);
}

TEST (Parameters, EachEditorIsNewAndClosingOneLeavesTheProcessorAlone)
{
    ClassicProcessor processor;
    setPlain (processor, "b", 0.25f);

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());
    ASSERT_NE (first, nullptr);
    EXPECT_NE (first.get(), second.get());

    first.reset();
    EXPECT_FLOAT_EQ (raw (processor, "b"), 0.25f);
    EXPECT_EQ (processor.getParameters().size(), 8);
    second.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (Parameters, PreparingSetsTheOversampledRateRampsDryBufferAndLatency)
{
    struct Case
    {
        double rate;
        int rampSteps;
    };
    const Case cases[] = { { 44100.0, 2646 }, { 48000.0, 2880 }, { 96000.0, 5760 } };

    auto sameOversampler = voice::makeOversampler (2);
    sameOversampler->initProcessing (512);
    const int expectedLatency = (int) sameOversampler->getLatencyInSamples();
    ASSERT_GT (expectedLatency, 0);

    for (const auto& c : cases)
    {
        ClassicProcessor processor;
        prepareLikeAHost (processor, c.rate, 512);
        SCOPED_TRACE (c.rate);

        EXPECT_DOUBLE_EQ (ProcessorProbe (processor).oversampledRate(), c.rate * 4.0);
        EXPECT_EQ (ProcessorProbe (processor).dryBuffer().getNumChannels(), 2);
        EXPECT_EQ (ProcessorProbe (processor).dryBuffer().getNumSamples(), 512);
        EXPECT_EQ (processor.getLatencySamples(), expectedLatency);
        for (auto& smoother : ProcessorProbe (processor).smoothers())
        {
            EXPECT_FALSE (smoother.isSmoothing());
            EXPECT_EQ (rampSteps (smoother), c.rampSteps);
        }
    }
}

TEST (Parameters, PreparingStartsSmoothersAtTheCurrentValues)
{
    ClassicProcessor processor;
    setPlain (processor, "a", 0.2f);
    setPlain (processor, "b", 0.9f);
    setPlain (processor, "c", 0.0f);
    setPlain (processor, "enabled", 0.0f);
    prepareLikeAHost (processor, 48000.0, 0);

    EXPECT_EQ (ProcessorProbe (processor).dryBuffer().getNumSamples(), 1) << "a zero block size is prepared as one sample";
    const float expected[] = { 0.2f, 0.9f, 0.0f, 0.0f };
    for (int k = 0; k < 4; ++k)
        EXPECT_FLOAT_EQ (ProcessorProbe (processor).smoother (k).getCurrentValue(), expected[k]) << k;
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

    // JUCE's LV2 description would write a discrete parameter's steps as values from 0 to 1
    // inside a range of -1 to 127: there the bindings stay a plain whole-number range.
    auto lv2 = processorFor (juce::AudioProcessor::wrapperType_LV2);
    for (auto* parameter : lv2->getParameters())
    {
        if (isBinding (*parameter))
        {
            EXPECT_FALSE (parameter->isDiscrete()) << parameter->getName (100);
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

    // The value last heard for each parameter, or -1 for one not heard at all.
    std::vector<float> lastValues (int count) const
    {
        std::vector<float> last ((size_t) count, -1.0f);
        for (const auto& [index, value] : heard)
            last[(size_t) index] = value;
        return last;
    }

    std::vector<std::pair<int, float>> heard;
};

std::vector<float> currentValues (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}
} // namespace

// An LV2 host learns a value only when the wrapper passes one on: every value is announced
// once the wrapper listens, and again whenever a preset or a saved state replaces them, even
// those the load left as they were.
TEST (Parameters, AnLv2HostIsToldEveryValueWhenItPreparesAndAfterEveryLoad)
{
    auto processor = processorFor (juce::AudioProcessor::wrapperType_LV2);
    setPlain (*processor, "b", 0.3f);
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    const std::function<void (ClassicProcessor&)> steps[] = {
        [] (ClassicProcessor& p)
        { prepareLikeAHost (p, 48000.0, 512); },
        [&] (ClassicProcessor& p)
        { p.setStateInformation (saved.getData(), (int) saved.getSize()); },
        [] (ClassicProcessor& p)
        { p.setCurrentProgram (2); },
        [] (ClassicProcessor& p)
        { p.setCurrentProgram (2); },
    };
    for (const auto& step : steps)
    {
        ParameterAnnouncements announcements;
        processor->addListener (&announcements);
        step (*processor);
        processor->removeListener (&announcements);
        EXPECT_EQ (announcements.lastValues (8), currentValues (*processor));
    }

    // A refused block changes nothing, so there is nothing to announce.
    ParameterAnnouncements afterRefusal;
    processor->addListener (&afterRefusal);
    const char junk[] = "not a state";
    processor->setStateInformation (junk, (int) sizeof (junk));
    processor->removeListener (&afterRefusal);
    EXPECT_TRUE (afterRefusal.heard.empty());
}

TEST (Parameters, OtherFormatsHearOnlyRealChanges)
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
