#include "FuzzEngine.h"
#include "PedalVoice.h"

void FuzzEngine::Oversampler::prepare (int numChannels, int maxBlock)
{
    stages.prepare (numChannels, maxBlock);
    ready = true;
    latencySamples = (int) stages.getLatencyInSamples();
}

void FuzzEngine::Oversampler::reset()
{
    stages.reset();
}

juce::dsp::AudioBlock<float> FuzzEngine::Oversampler::up (const juce::dsp::AudioBlock<float>& hostBlock)
{
    return stages.up (hostBlock);
}

void FuzzEngine::Oversampler::down (juce::dsp::AudioBlock<float>& hostBlock)
{
    stages.down (hostBlock);
}

void FuzzEngine::prepare (double hostRate, int maxBlock, const Knobs& knobs)
{
    const int blockSize = std::max (maxBlock, 1);
    const int oversampledBlock = blockSize * stepsPerHostSample();
    oversampler.prepare (maxChannels, blockSize);
    oversampledRate = hostRate * stepsPerHostSample();
    coefficients = fuzz::coefficientsFor (oversampledRate);
    channelState.fill ({});

    for (auto& curve : knobCurves)
        curve.assign ((size_t) oversampledBlock, 0.0f);
    restingCurves.fill ({});
    scratch.assign ((size_t) (maxChannels * oversampledBlock), 0.0f);

    for (size_t k = 0; k < ramps.size(); ++k)
    {
        ramps[k].reset (smoothing::rampSteps (oversampledRate, voice::smoothingSeconds));
        ramps[k].setCurrentAndTargetValue (knobs[k]);
    }
}

void FuzzEngine::reset()
{
    oversampler.reset();
    channelState.fill ({});
}

void FuzzEngine::setKnobs (const Knobs& knobs)
{
    for (size_t k = 0; k < ramps.size(); ++k)
        smoothing::retarget (ramps[k], knobs[k]);
}

void FuzzEngine::jumpToKnobs()
{
    for (auto& ramp : ramps)
        ramp.setCurrentAndTargetValue (ramp.getTargetValue());
}

void FuzzEngine::process (juce::dsp::AudioBlock<float>& hostBlock)
{
    const int numChannels = (int) hostBlock.getNumChannels();
    jassert (isPrepared() && numChannels >= 1 && numChannels <= maxChannels);

    auto upsampled = oversampler.up (hostBlock);
    if (upsampled.getNumSamples() > 0)
        runChain (upsampled, numChannels);
    oversampler.down (hostBlock);

    // A filter or the oversampler that has overflowed would never play again: such a block is
    // silent and the chain starts afresh for the next one.
    if (! isFinite (hostBlock))
    {
        reset();
        hostBlock.clear();
    }
}

// The filter memories and the block's last output samples, which every state of the
// oversampler reaches: one non-finite value among them makes the sum NaN.
bool FuzzEngine::isFinite (const juce::dsp::AudioBlock<float>& hostBlock) const
{
    float poisoned = 0.0f;
    for (const auto& memories : channelState)
        for (float memory : { memories.hpIn, memories.lpIn, memories.hp1, memories.hp2, memories.lp1, memories.lp2, memories.toneLp, memories.toneHp })
            poisoned += memory * 0.0f;
    const auto last = hostBlock.getNumSamples();
    for (size_t c = 0; c < hostBlock.getNumChannels() && last > 0; ++c)
        poisoned += hostBlock.getSample ((int) c, (int) last - 1) * 0.0f;
    return ! std::isnan (poisoned);
}

void FuzzEngine::takeKnobCurves (int numSamples)
{
    for (size_t k = 0; k < ramps.size(); ++k)
    {
        auto& ramp = ramps[k];
        auto* curve = knobCurves[k].data();
        if (! ramp.isSmoothing()) // a knob at rest reads its target on every sample
        {
            // Most blocks find a knob where the last block left it: its curve holds that already.
            auto& resting = restingCurves[k];
            if (! resting.holds (ramp.getTargetValue(), numSamples))
            {
                std::fill (curve, curve + numSamples, ramp.getTargetValue());
                resting = RestingCurve::of (ramp.getTargetValue(), numSamples);
            }
            continue;
        }
        // Stepped on a local copy, the ramp's value and countdown stay in registers instead of
        // going through memory on every sample; the values are the ramp's own.
        auto local = ramp;
        for (int n = 0; n < numSamples; ++n)
            curve[n] = local.getNextValue();
        ramp = local;
        restingCurves[k] = {};
    }
}

void FuzzEngine::runChain (juce::dsp::AudioBlock<float>& upsampled, int numChannels)
{
    // The oversampler hands back all the channels it was built for, even for a mono block;
    // only the block's own channels carry the guitar.
    const int numSamples = (int) upsampled.getNumSamples();
    jassert ((int) upsampled.getNumChannels() >= numChannels);
    const bool sustainAtRest = ! ramps[voice::sustainKnob].isSmoothing(); // before the curves step it
    takeKnobCurves (numSamples);

    float* channels[maxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
        channels[c] = upsampled.getChannelPointer ((size_t) c);

    const fuzz::KnobCurves knobs { knobCurves[voice::volumeKnob].data(), knobCurves[voice::toneKnob].data(), knobCurves[voice::sustainKnob].data(), sustainAtRest };
    fuzz::process (channelState.data(), channels, numChannels, numSamples, knobs, coefficients, path, scratch.data());
}
