#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "dsp/Knobs.h"

#include <array>
#include <atomic>

// Every parameter's identity in one place. Hosts keep these IDs in their sessions and
// automation and saved states hold them, so they never change; everything else (the
// processor, the editor, the tools, the tests) names a parameter through them.
namespace parameter_ids
{
constexpr int numKnobs = voice::numKnobs;
constexpr int numLearnTargets = numKnobs + 1; // the three knobs, then the footswitch
constexpr int footswitchTarget = numKnobs;

constexpr const char* volume = "a";
constexpr const char* tone = "b";
constexpr const char* sustain = "c";
constexpr const char* engaged = "enabled";

constexpr const char* knobs[numKnobs] = { volume, tone, sustain };
constexpr const char* knobNames[numKnobs] = { "Volume", "Tone", "Sustain" };

// The controller number each control has learned: -1 to 127, -1 for none.
constexpr const char* volumeBinding = "cc0";
constexpr const char* toneBinding = "cc1";
constexpr const char* sustainBinding = "cc2";
constexpr const char* footswitchBinding = "ccBypass";

// Per learn target: the parameter that holds its controller number and the parameter it drives.
constexpr const char* bindings[numLearnTargets] = { volumeBinding, toneBinding, sustainBinding, footswitchBinding };
constexpr const char* driven[numLearnTargets] = { volume, tone, sustain, engaged };
} // namespace parameter_ids

// Sets a parameter to a value in its own units (a knob's 0 to 1, a binding's -1 to 127), the
// way the editor and a host do: the host hears of it.
void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue);

// The pedal's parameters looked up once by their IDs, so that no caller, the audio thread
// least of all, searches them by name again.
struct PedalParameters
{
    explicit PedalParameters (juce::AudioProcessorValueTreeState& state);

    std::array<juce::RangedAudioParameter*, parameter_ids::numKnobs> knobs {};
    juce::RangedAudioParameter* engaged = nullptr;
    std::array<juce::RangedAudioParameter*, parameter_ids::numLearnTargets> bindings {};
    std::array<juce::RangedAudioParameter*, parameter_ids::numLearnTargets> driven {};

    std::array<std::atomic<float>*, parameter_ids::numKnobs> knobValues {};
    std::atomic<float>* engagedValue = nullptr;
    std::array<std::atomic<float>*, parameter_ids::numLearnTargets> bindingValues {};
};
