/*
 * Keeps a delayed copy of the input and blends it with the processed block. For each block,
 * capture must run before mixInto, which reads the dry buffer that capture filled. The delay
 * carries over between blocks in per-channel rings that share one write position, while the fade
 * advances only in mixInto.
 */
#include "DryPath.h"
#include "FuzzKernel.h"
#include "PedalVoice.h"

void DryPath::prepare (double hostRate, int maxBlockSize, int delay, int rampStepsPerHostSample, float engaged)
{
    const int blockSize = std::max (maxBlockSize, 1);
    dryBuffer.setSize (maxChannels, blockSize);
    mixCurve.assign ((size_t) blockSize, 0.0f);
    for (auto& channel : ring)
        channel.assign ((size_t) ringCapacity, 0.0f);
    delaySamples = juce::jlimit (0, ringCapacity, delay);
    writePosition = 0;

    fade.reset (smoothing::rampSteps (hostRate * rampStepsPerHostSample, voice::smoothingSeconds));
    fade.setCurrentAndTargetValue (engaged);
    // mixInto takes one ramp step per host sample itself and skips the rest: with 4 steps per
    // sample, this is 3.
    extraStepsPerHostSample = rampStepsPerHostSample - 1;
}

void DryPath::reset()
{
    for (auto& channel : ring)
        std::fill (channel.begin(), channel.end(), 0.0f);
    writePosition = 0;
}

void DryPath::capture (const juce::AudioBuffer<float>& input)
{
    const int numSamples = input.getNumSamples();
    if (numSamples == 0)
        return;
    jassert (numSamples <= maxBlock() && input.getNumChannels() <= maxChannels);

    const int ringLength = std::max (delaySamples, 1);
    for (int c = 0; c < input.getNumChannels(); ++c)
        delayThroughRing (input.getReadPointer (c), dryBuffer.getWritePointer (c), ring[c].data(), numSamples);
    // Moved once, after the loop, because every channel must start from the same position. The
    // 64-bit sum cannot overflow, and the length of at least 1 keeps the modulo valid at zero
    // delay.
    writePosition = (int) ((writePosition + (juce::int64) numSamples) % ringLength);
}

// The dry copy is the ring's contents, oldest first, followed by the block itself; the ring
// then keeps the newest samples. The same as reading and writing the ring one sample at a
// time at the shared position, without a branch or a division per sample: the position is
// wrapped once and then stepped.
void DryPath::delayThroughRing (const float* input, float* dry, float* ringSamples, int numSamples) const
{
    const int ringLength = std::max (delaySamples, 1);
    const auto walkRing = [ringLength] (int from, int count, auto&& visit)
    {
        for (int i = 0; i < count; ++i)
        {
            visit (from, i);
            from = from + 1 == ringLength ? 0 : from + 1;
        }
    };

    if (delaySamples == 0)
    {
        std::copy (input, input + numSamples, dry);
        ringSamples[0] = input[numSamples - 1];
        return;
    }

    // The old samples must be read before the second walk overwrites their slots. With a delay of
    // 3, position 1 and 5 samples, dry gets slots 1, 2, 0, then input 0 and 1; inputs 2 to 4 go
    // into slots 0 to 2, and the next position is 0.
    const int fromRing = std::min (numSamples, ringLength);
    walkRing (writePosition, fromRing, [&] (int index, int i)
              { dry[i] = ringSamples[index]; });
    std::copy (input, input + (numSamples - fromRing), dry + fromRing);

    const int firstKept = numSamples - fromRing;
    walkRing ((int) ((writePosition + (juce::int64) firstKept) % ringLength),
              fromRing,
              [&] (int index, int i)
              { ringSamples[index] = input[firstKept + i]; });
}

void DryPath::mixInto (juce::AudioBuffer<float>& wet, fuzz::Path path)
{
    const int numSamples = wet.getNumSamples();
    jassert (numSamples <= maxBlock());

    // The curve is computed once for all channels, since stepping the fade per channel would
    // advance it too far.
    if (fade.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            mixCurve[(size_t) i] = fade.getNextValue();
            fade.skip (extraStepsPerHostSample);
        }
    }
    else
        std::fill (mixCurve.begin(), mixCurve.begin() + numSamples, fade.getTargetValue());

    for (int c = 0; c < wet.getNumChannels(); ++c)
        fuzz::mixAndGuard (wet.getWritePointer (c), dryBuffer.getReadPointer (c), mixCurve.data(), numSamples, path);
}
