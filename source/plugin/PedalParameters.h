#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "Parameters.h"

#include <array>
#include <atomic>

// Sets a parameter to a value in its own units (a knob's 0 to 1, a binding's -1 to 127), the
// way the editor and a host do: the host hears of it.
void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue);

// The pedal's parameters looked up once from the table, so that no caller, the audio thread
// least of all, searches them by name again.
struct PedalParameters
{
    explicit PedalParameters (juce::AudioProcessorValueTreeState& state);

    // A parameter, and its value as the audio thread reads it.
    struct Reference
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* value = nullptr;
    };

    std::array<Reference, pedal_parameters::count> inOrder {}; // the table's, the host's order
    std::array<Reference, voice::numKnobs> knobs {}; // in the chain's order
    Reference engaged;
    // Per learn target: the controller number it has learned, and the control it moves.
    std::array<Reference, pedal_parameters::numLearnTargets> bindings {};
    std::array<Reference, pedal_parameters::numLearnTargets> driven {};
};
