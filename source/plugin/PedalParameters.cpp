/*
 * Walks the parameter table once and files each row's pointers under its host position and its
 * role. The pointers stay owned by `state` and its processor, so they must not be used after those
 * are gone.
 */
#include "PedalParameters.h"

void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    // The host call takes 0 to 1: a binding of 63 on -1 to 127 goes in as 64/128, or 0.5.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

PedalParameters::PedalParameters (juce::AudioProcessorValueTreeState& state)
{
    using pedal_parameters::Kind;
    for (size_t row = 0; row < inOrder.size(); ++row)
    {
        const auto& description = pedal_parameters::table[row];
        const Reference reference { state.getParameter (description.id), state.getRawParameterValue (description.id) };
        jassert (reference.parameter != nullptr && reference.value != nullptr); // a state built from the table
        inOrder[row] = reference;

        // Used as an index unchecked, since the table's static_asserts keep it in range. Row 6,
        // the footswitch, has target 3 and fills `engaged` and `driven[3]`; row 7 fills
        // `bindings[3]`.
        const auto target = (size_t) description.learnIndex;
        switch (description.kind)
        {
            case Kind::knob:
                knobs[target] = reference;
                driven[target] = reference;
                break;
            case Kind::footswitch:
                engaged = reference;
                driven[target] = reference;
                break;
            case Kind::binding:
                bindings[target] = reference;
                break;
        }
    }
}
