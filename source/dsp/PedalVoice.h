#pragma once

#include "Knobs.h"

#include <juce_dsp/juce_dsp.h>

#include <iterator>
#include <memory>

// The pedal's voice in one place: where its filters sit, how hard Sustain drives the clippers,
// how loud Volume goes, how it oversamples and what the factory programs are. The chain, the
// processor, the renderer, the benchmarks and the tests' reference all take their numbers from
// here, so a change of voice is one edit and everything measures the same pedal.
namespace voice
{
// The filters were voiced with this value of 2 pi; the exact one would move every coefficient
// by a rounding step and change the sound's bits.
constexpr double twoPi = 6.283185307;

// Corner frequencies of the one-pole filters, in Hz, in the order the signal meets them.
constexpr double inputHighPassHz = 32.0; // DC and rumble never reach the clippers
constexpr double inputLowPassHz = 3600.0; // band limit in front of the first clipper
constexpr double interstageHighPassHz = 28.0; // after each clipper
constexpr double interstageLowPassHz = 3200.0; // between the two clippers
constexpr double outputLowPassHz = 4200.0; // after the second clipper: the fuzz signal
constexpr double darkToneHz = 360.0; // Tone fully left: this low-pass of the fuzz
constexpr double brightToneHz = 1450.0; // Tone fully right: the fuzz minus this low-pass

// A drive gain that grows with Sustain S: offset + slope * S, one fused multiply-add.
struct DriveLine
{
    float offset, slope;
};

// The first clipper is driven by (5 + 35 S) * (1.4 + 3 S): from a gentle 7 to 176 at full
// Sustain. The second by 2 + 7 S.
constexpr DriveLine firstDrive { 5.0f, 35.0f };
constexpr DriveLine firstDriveShape { 1.4f, 3.0f };
constexpr DriveLine secondDrive { 2.0f, 7.0f };

// Volume scales the fuzz by this much at full turn: 0.85 at noon.
constexpr float volumeGain = 1.7f;

// Knob moves and the footswitch ramp over 15 ms: no zipper noise, no click.
constexpr double smoothingSeconds = 0.015;

// The sample rates the pedal plays at, from the lowest audio interfaces offer to the highest.
// The fuzz's band limits (4.2 kHz at most) stay well inside the oversampled band down to the
// lowest, and its filters and 15 ms ramps keep their precision up to the highest. The hosts'
// entries and the renderer refuse any other rate (zero, negative, not a number, infinite, or
// absurd such as 1e300 Hz, whose ramps would not even fit their counters; or 4 Hz, where the
// chain plays silence).
constexpr double lowestSampleRate = 8000.0;
constexpr double highestSampleRate = 768000.0;

// Two 2x half-band polyphase IIR stages: the chain runs at four times the host rate.
constexpr int oversamplingStages = 2;
constexpr int oversamplingFactor = 1 << oversamplingStages;

// The oversampler of the pedal, and of everything that must measure or copy it exactly.
// An offline render may ask for more stages (up to 4, 16x), built the same way.
inline std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (size_t numChannels, int numStages = oversamplingStages)
{
    constexpr bool steepestFilters = true, wholeSampleLatency = true;
    return std::make_unique<juce::dsp::Oversampling<float>> (numChannels,
                                                             (size_t) numStages,
                                                             juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR,
                                                             steepestFilters,
                                                             wholeSampleLatency);
}

struct FactoryProgram
{
    const char* name;
    float knobs[numKnobs]; // Volume, Tone, Sustain
};

constexpr FactoryProgram factoryPrograms[] = {
    { "Ombrelo", { 0.5f, 0.5f, 0.5f } },
    { "Creamy Sustain", { 0.5f, 0.42f, 0.8f } },
    { "Woolly Wall", { 0.55f, 0.22f, 0.92f } },
    { "Cutting Cloud", { 0.48f, 0.78f, 0.7f } },
};

constexpr int numFactoryPrograms = (int) std::size (factoryPrograms);
} // namespace voice
