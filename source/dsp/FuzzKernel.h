#pragma once

// The fuzz chain at the oversampled rate, block by block. It runs in chunks of 32 samples as a
// pipeline of its three stages (input, interstage, output and tone), so that the two clippers'
// tanh can be evaluated for a whole chunk at once (eight lanes with AVX2) while every filter
// still updates sample by sample exactly as the plain per-sample formulas say. The fast path
// and the portable path give the same bits.

// Filter memories of one channel of the fuzz chain, in signal order.
struct ChannelState
{
    float hpIn = 0.0f; // 32 Hz tracker of the input: input minus it is the high-passed input
    float lpIn = 0.0f; // 3.6 kHz band limit in front of the first clipper
    float hp1 = 0.0f; // 28 Hz tracker of the first clipper's output
    float hp2 = 0.0f; // 28 Hz tracker of the second clipper's output
    float lp1 = 0.0f; // 3.2 kHz band limit in front of the second clipper
    float lp2 = 0.0f; // 4.2 kHz band limit after the second clipper: the fuzz signal
    float toneLp = 0.0f; // 360 Hz low-pass: the dark side of the tone control
    float toneHp = 0.0f; // 1450 Hz low-pass: the fuzz minus it is the bright side
};

namespace fuzz
{
// One-pole coefficients a = 1 - exp(-2 pi f / rate) of the chain's seven corner frequencies.
struct Coefficients
{
    float inputHighPass, inputLowPass, interstageHighPass, interstageLowPass, outputLowPass, darkTone, brightTone;
};

Coefficients coefficientsFor (double oversampledRate);

// The knob positions for every oversampled sample of the block, as the smoothers gave them.
struct KnobCurves
{
    const float* volume;
    const float* tone;
    const float* sustain;
    bool sustainAtRest = false; // every sample of `sustain` holds the same value
};

// The kernels the chain runs on: the AVX2 + FMA ones or the portable ones, which give the same
// bits. Chosen once, where the engine is built or told which to take, so that a block only reads
// the choice; asking for the fast kernels on a CPU without AVX2 and FMA gives the portable ones.
class Path
{
public:
    Path (bool preferFast) noexcept; // not explicit: callers ask with a plain yes or no
    bool isFast() const noexcept { return fast; }

private:
    bool fast;
};

// The clippers' tanh: within 2 ulp of the correctly rounded value for every float, exact at 0,
// odd, saturating to +-1, NaN for NaN. Both paths give the same bits.
float saturate (float x);
void saturate (float* values, int count, Path path);

// out = (wet - dry) * mix + dry, rounded once; then a sample that is not finite becomes 0 and
// every sample is clamped to [-1, 1]. In place in `wet`.
void mixAndGuard (float* wet, const float* dry, const float* mix, int numSamples, Path path);

// True when this CPU can take the AVX2 + FMA path.
bool fastPathAvailable();

// a * b + c rounded once, as std::fma, on the portable path: see FuzzKernel.cpp.
float portableFma (float a, float b, float c);

// Runs the chain over `numSamples` oversampled samples of each channel, in place. `scratch`
// holds 2 x numSamples floats.
void process (ChannelState* states,
              float* const* channels,
              int numChannels,
              int numSamples,
              const KnobCurves& knobs,
              const Coefficients& coefficients,
              Path path,
              float* scratch);
} // namespace fuzz
