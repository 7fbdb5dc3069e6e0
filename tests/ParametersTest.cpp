/*
 * Pins down the parameters a host sees on the processor: their order, ranges, defaults, text
 * conversion and change notifications. A table of expected rows is walked in step with the
 * processor's own parameter list, so order counts as much as content. Later tests set knobs
 * through plain values, convert controller numbers to text and back, and listen as a host would
 * while the processor is prepared and reloaded. Each test builds its own processor, so no
 * parameter state passes from one test to the next.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// One row of the expected list, in plain (not normalised) units. The kind decides which concrete
// JUCE parameter class the row must turn out to be.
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

// Row order is part of the check, since row n is compared with the processor's parameter n.
// Inserting a parameter in the middle shifts the rows after it and fails them too. A controller's
// default of -1 is the value that reads "Off".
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
    // Fatal on purpose: the loop below indexes both lists up to 7 and would run past the end of a
    // shorter one.
    ASSERT_EQ (parameters.size(), 8);

    for (int index = 0; index < 8; ++index)
    {
        const auto& expected = expectedParameters[index];
        SCOPED_TRACE (expected.id);
        // The host-facing list holds the base class, which knows neither an ID nor a range, so the
        // cast must succeed before the checks that follow.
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
        // JUCE keeps the default normalised, so it is mapped back to plain units first. For a
        // controller, 0 maps to -1; for the toggle, 1 stays 1.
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
    // With no bypass parameter of its own, the processor is bypassed by a host through
    // processBlockBypassed, apart from the "enabled" toggle.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (Parameters, KnobValuesSnapToHundredths)
{
    struct Case
    {
        float plain, expected;
    };
    // The two fractions are controller positions out of 127: 64/127 is about 0.5039 and snaps down
    // to 0.50, 100/127 is about 0.7874 and snaps up to 0.79. The end points must stay put.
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
        // Hundredths such as 0.51 have no exact float form, hence a small tolerance that is still
        // far below one step of 0.01.
        EXPECT_NEAR (raw (processor, ids::volume), c.expected, 1.0e-6f) << "plain value " << c.plain;
    }
}

namespace
{
// Picks the controller parameters by the end of their display name, which matches four rows of the
// table above. Renaming one would silently drop it from the test below.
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
            // -1 to 127 is 129 values with 128 steps between them, so controller n sits at (n + 1)
            // / 128. That puts 0 at 1/128 and 65 at 66/128. Text that is no number falls back to
            // Off, and 300 is held at 127, which is 1.0.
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

    // Parameter index and reported value, in order of arrival.
    std::vector<std::pair<int, float>> heard;
};
} // namespace

// Preparing and loading a state that changes nothing tell a host of no change.
TEST (Parameters, HostsHearOnlyRealChanges)
{
    for (auto wrapper : { juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone })
    {
        auto processor = processorFor (wrapper);
        // Taken from the untouched processor, so loading it back below sets each parameter to the
        // value it already has.
        juce::MemoryBlock saved;
        processor->getStateInformation (saved);

        ParameterAnnouncements announcements;
        processor->addListener (&announcements);
        prepareLikeAHost (*processor, 48000.0, 512);
        processor->setStateInformation (saved.getData(), (int) saved.getSize());
        // The listener is a local that dies before the processor does, so it is taken off while it
        // still exists.
        processor->removeListener (&announcements);
        EXPECT_TRUE (announcements.heard.empty()) << juce::AudioProcessor::getWrapperTypeDescription (wrapper);
    }
}
