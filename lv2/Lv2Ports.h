#pragma once

// The LV2 plug-ins' ports and addresses, shared by the plug-in and the program that writes
// their description, so the two can never disagree on an index.

#include "plugin/Parameters.h"

#include <cstdint>

namespace lv2_ports
{
// The stereo plug-in keeps the address sessions already know; the mono one, for guitar
// tracks, sits beside it in the same bundle.
inline constexpr const char* stereoUri = OMBRELO_LV2_URI;
inline constexpr const char* monoUri = OMBRELO_LV2_URI "/mono";

// The editor, as JUCE's LV2 wrapper named it.
inline constexpr const char* uiUri = OMBRELO_LV2_URI ":UI";

// What the state extension stores beside the ports. The key and its text (JUCE's base-64 of
// the processor's state block) are those JUCE's LV2 wrapper wrote, so sessions saved with
// the earlier builds load as they did. Presets name their program under the second key.
inline constexpr const char* stateKey = OMBRELO_LV2_URI ":StateString";
inline constexpr const char* programKey = OMBRELO_LV2_URI ":Program";
// Beside the state, the control ports' values as the host held them when it saved.
inline constexpr const char* portValuesKey = OMBRELO_LV2_URI ":PortValues";

// The same order on both plug-ins: the pedal's parameters first (in the order of their table,
// which the processor lists them in), then the host's bypass, the latency, MIDI in and the audio.
inline constexpr uint32_t numParameterPorts = (uint32_t) pedal_parameters::count;
inline constexpr uint32_t hostEnabledPort = numParameterPorts;
inline constexpr uint32_t latencyPort = hostEnabledPort + 1;
inline constexpr uint32_t midiInPort = latencyPort + 1;
inline constexpr uint32_t firstAudioPort = midiInPort + 1;

inline constexpr uint32_t audioInputPort (int channel) { return firstAudioPort + (uint32_t) channel; }
inline constexpr uint32_t audioOutputPort (int channel, int numChannels)
{
    return firstAudioPort + (uint32_t) numChannels + (uint32_t) channel;
}
inline constexpr uint32_t numPorts (int numChannels) { return firstAudioPort + 2u * (uint32_t) numChannels; }

// Without a host's maximum block length, longer blocks are played in pieces of this size; a
// host's maximum is followed up to the largest, beyond which its blocks are split too.
inline constexpr int defaultMaxBlock = 4096;
inline constexpr int largestMaxBlock = 32768;

} // namespace lv2_ports
