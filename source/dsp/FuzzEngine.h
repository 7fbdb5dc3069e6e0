#pragma once

#include "FuzzKernel.h"
#include "Oversampler.h"
#include "PedalVoice.h"
#include "Smoothing.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The fuzz itself at the host's rate: it oversamples a block, ramps the knobs to their new
// positions, runs the chain at the oversampled rate and brings the block back down, in place.
class FuzzEngine
{
public:
    static constexpr int maxChannels = 2;

    // The knobs' positions, in the chain's order (voice::volumeKnob, toneKnob, sustainKnob).
    using Knobs = std::array<float, voice::numKnobs>;

    // Sizes everything for blocks up to `maxBlock` host samples, empties the chain and puts the
    // knobs at `knobs` with no ramp under way.
    void prepare (double hostRate, int maxBlock, const Knobs& knobs);
    bool isPrepared() const { return oversampler.isReady(); }

    // Empties the filters and the oversampler, as if the pedal had never played; the knobs keep
    // their positions and ramps.
    void reset();

    // The delay of the fuzz, in host samples.
    int latency() const { return oversampler.latency(); }
    // Steps per host sample of the chain, and of the knobs' ramps.
    int stepsPerHostSample() const { return oversampler.factor(); }
    // The pedal's own 4x unless an offline render asks for 8x or 16x (3 or 4 stages); takes
    // effect at the next prepare(). Never from a host: a saved session plays at the pedal's own.
    void setOversamplingStages (int numStages) { oversampler.setStages (numStages); }

    // Where the knobs head; a move ramps over 15 ms from the next sample on.
    void setKnobs (const Knobs& knobs);
    // Ends any ramp under way: the knobs stand where they head.
    void jumpToKnobs();

    // The AVX2 + FMA path of the kernel where the CPU has it (the same bits as the other).
    void useFastPath (bool shouldUseIt) { path = fuzz::Path (shouldUseIt); }
    bool usesFastPath() const { return path.isFast(); }
    fuzz::Path kernelPath() const { return path; }

    // Runs a block of one or two channels, no longer than prepared, in place.
    void process (juce::dsp::AudioBlock<float>& hostBlock);

private:
    // The one place the engine meets its oversampler: built for a block size, reset, its
    // latency, up and down. Another oversampler only has to answer these.
    class Oversampler
    {
    public:
        void prepare (int maxChannels, int maxBlock);
        bool isReady() const { return ready; }
        void reset();
        int latency() const { return latencySamples; }
        int factor() const { return stages.getFactor(); }
        void setStages (int numStages)
        {
            stages = PolyphaseOversampler (numStages);
            ready = false;
        }
        juce::dsp::AudioBlock<float> up (const juce::dsp::AudioBlock<float>& hostBlock);
        void down (juce::dsp::AudioBlock<float>& hostBlock);

    private:
        // JUCE's oversampler as the pedal builds it, to the bit, in our own faster code.
        PolyphaseOversampler stages { voice::oversamplingStages };
        bool ready = false;
        int latencySamples = 0;
    };

    bool isFinite (const juce::dsp::AudioBlock<float>& hostBlock) const;
    void takeKnobCurves (int numSamples);
    void runChain (juce::dsp::AudioBlock<float>& upsampled, int numChannels);

    Oversampler oversampler;
    std::array<ChannelState, maxChannels> channelState {};
    double oversampledRate = 0.0;
    fuzz::Coefficients coefficients {};
    fuzz::Path path { true }; // the CPU is asked once, here and in useFastPath

    std::array<smoothing::Ramp, voice::numKnobs> ramps;
    // Volume, Tone and Sustain for every oversampled sample of a block, sized in prepare.
    std::array<std::vector<float>, voice::numKnobs> knobCurves;

    // How much of a knob's curve holds one value from a block at rest: the value's bits (a
    // NaN included) and the count of samples from the start.
    struct RestingCurve
    {
        std::uint32_t bits = 0;
        int numSamples = 0;

        static RestingCurve of (float value, int count) { return { bitsOf (value), count }; }
        bool holds (float value, int count) const { return count <= numSamples && bitsOf (value) == bits; }
        static std::uint32_t bitsOf (float value)
        {
            std::uint32_t result;
            std::memcpy (&result, &value, sizeof result);
            return result;
        }
    };
    std::array<RestingCurve, voice::numKnobs> restingCurves {};
    std::vector<float> scratch; // both channels of an oversampled block, interleaved
};
