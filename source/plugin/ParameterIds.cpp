/*
 * Looks up each parameter and its raw value by ID at construction and keeps the pointers, so later
 * access is a plain array index.
 */
#include "ParameterIds.h"

void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

PedalParameters::PedalParameters (juce::AudioProcessorValueTreeState& state)
{
    using namespace parameter_ids;
    for (size_t k = 0; k < (size_t) numKnobs; ++k)
    {
        knobs[k] = state.getParameter (parameter_ids::knobs[k]);
        knobValues[k] = state.getRawParameterValue (parameter_ids::knobs[k]);
    }
    engaged = state.getParameter (parameter_ids::engaged);
    engagedValue = state.getRawParameterValue (parameter_ids::engaged);

    // `driven` repeats pointers already held above: slots 0 to 2 are the knobs, slot 3 the
    // footswitch, each beside its binding.
    for (size_t t = 0; t < (size_t) numLearnTargets; ++t)
    {
        bindings[t] = state.getParameter (parameter_ids::bindings[t]);
        bindingValues[t] = state.getRawParameterValue (parameter_ids::bindings[t]);
        driven[t] = state.getParameter (parameter_ids::driven[t]);
    }
}
