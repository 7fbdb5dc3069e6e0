#pragma once

#include "FuzzKernel.h"
#include "Smoothing.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The dry side of the pedal: the input delayed by the fuzz's latency, so that bypass and the
// host's delay compensation line up, and the cross-fade between the fuzz and it that the
// footswitch and the host's bypass ramp over 15 ms.
class DryPath
{
public:
    static constexpr int maxChannels = 2;
    // Samples per channel the delay line can hold: far more than any oversampler here delays.
    static constexpr int ringCapacity = 2112;

    // Sizes everything for blocks up to `maxBlock` and empties the line. `delaySamples` is
    // clamped to the ring's capacity. The fade ramps in `rampStepsPerHostSample` steps per host
    // sample (the rate the knobs ramp at), for the same 15 ms whatever that is. `engaged` is where
    // the fade starts: 1 the fuzz, 0 the dry signal.
    void prepare (double hostRate, int maxBlock, int delaySamples, int rampStepsPerHostSample, float engaged);

    // Empties the delay line; the fade stays where it is.
    void reset();

    int maxBlock() const { return dryBuffer.getNumSamples(); }
    int delay() const { return delaySamples; }

    // Keeps the block's channels, delayed, as the dry signal for the next mixInto.
    void capture (const juce::AudioBuffer<float>& input);
    // The last captured block of `channel`, delayed.
    const float* delayed (int channel) const { return dryBuffer.getReadPointer (channel); }

    // Where the fade heads: 1 the fuzz, 0 the dry signal.
    void setEngaged (float target) { smoothing::retarget (fade, target); }
    bool fading() const { return fade.isSmoothing(); }
    // Ends a fade under way where it heads.
    void jumpToTarget() { fade.setCurrentAndTargetValue (fade.getTargetValue()); }

    // Fades `wet` with the captured dry block by the fade's position, then guards the output
    // (not finite becomes 0, clamped to [-1, 1]). In place.
    void mixInto (juce::AudioBuffer<float>& wet, fuzz::Path path);

private:
    void delayThroughRing (const float* input, float* dry, float* ring, int numSamples) const;

    juce::AudioBuffer<float> dryBuffer;
    std::vector<float> ring[maxChannels];
    int writePosition = 0;
    int delaySamples = 0;

    smoothing::Ramp fade;
    int extraStepsPerHostSample = 0;
    std::vector<float> mixCurve; // the fade per host sample
};
