#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// The pedal's oversampler: a cascade of 2x half-band polyphase allpass stages that gives the same
// bits as juce::dsp::Oversampling<float> built with the half-band polyphase IIR filters and a
// whole-sample latency, at a fraction of its cost.
//
// The filters come from JUCE's own FilterDesign with the arguments JUCE's oversampler gives it,
// worked out in prepare(). Every allpass section computes, per sample, out = a * in + s and
// s = in - a * out, rounded after each operation exactly as JUCE does, and the section memories
// snap to zero at the end of every call as JUCE's do. What differs is the order of the work:
// one four-lane vector per section holds both channels' direct and delayed paths, and the
// sections are skewed so that, in one step, each works on a different sample and none waits for
// the one before it. Every block drains the skew at its end, so the memories are those of JUCE's
// oversampler after the same call, and they snap the same way.
//
// JUCE's quirks are kept on purpose, because they reach the sound: a mono block through a
// two-channel oversampler still runs the inner stages over the second channel's stale buffers,
// and the whole-sample latency comes from a Thiran fractional delay on the host-rate output.
class PolyphaseOversampler
{
public:
    // How the sections are computed. Every path gives the same bits; the tests compare them.
    enum class Path
    {
        portable, // plain C++, for any processor; on x86 only where the tests link it in
        sse2, // four-lane SSE2, every x86-64
        avx512, // the SSE2 code with AVX-512VL's 32 vector registers, chosen at run time
    };

    static constexpr int maxStages = 4; // 16x, as far as JUCE's oversampler goes
    static constexpr int maxChannels = 2;

    // `numStages` 2x stages (1 to 4); `steepestFilters` as JUCE's isMaximumQuality.
    explicit PolyphaseOversampler (int numStages, bool steepestFilters = true);

    // Designs the filters and sizes every buffer (allocates); then resets.
    void prepare (int numChannels, int maximumBlockSize);
    void reset() noexcept;

    // Upsamples the block's channels (at most the prepared count) into the oversampler's own
    // buffer and returns it: all prepared channels, factor() times the block's samples.
    juce::dsp::AudioBlock<float> up (const juce::dsp::AudioBlock<const float>& input) noexcept;

    // Downsamples what up() returned (changed in place by the caller) into `output`, whose
    // sample count must be that of the block given to up().
    void down (juce::dsp::AudioBlock<float>& output) noexcept;

    // The filters' group delay plus the fractional delay that rounds it up to whole samples.
    float getLatencyInSamples() const noexcept { return latency; }
    int getFactor() const noexcept { return 1 << numStages; }

    // The fastest path this processor has; a test can pick another one.
    static Path fastestPath() noexcept;
    static bool isAvailable (Path path) noexcept;
    void usePath (Path newPath) noexcept;
    Path getPath() const noexcept { return path; }

    // The first two stages run in one loop (the same bits, sooner); a test can run them one
    // after the other instead.
    void fuseFirstTwoStages (bool shouldFuse) noexcept { fusing = shouldFuse; }
    // Whether they do, once prepared: only the section counts JUCE's designs give have a loop
    // for the two, and the way down needs the Thiran delay.
    bool fusesFirstTwoStages (bool upwards) const noexcept;

    // The section memories of one direction of one stage, four lanes per section:
    // [channel 0 direct, channel 1 direct, channel 0 delayed, channel 1 delayed].
    static constexpr int maxSections = 5; // per path; JUCE's steepest first stage needs 4
    struct alignas (16) Sections
    {
        float coefficient[maxSections][4] {};
        float memory[maxSections][4] {};
        int numDirect = 0, numDelayed = 0; // JUCE's allpass count on each path
    };

    struct Stage
    {
        Sections upFilters, downFilters;
        float lastDelayed[maxChannels] {}; // the down path's delayed output of the previous sample
        std::vector<float> buffer[maxChannels]; // this stage's oversampled output, as JUCE keeps it
    };

private:
    void design();
    int innerChannels (int blockChannels) const noexcept;

    int numStages;
    bool steepest;
    int numChannels = 0, maxBlock = 0;
    float latency = 0.0f;
    Path path;
    bool fusing = true;
    // Until a stereo block plays, the second channel's memories and buffers hold +0, and JUCE's
    // inner stages, running them for a mono block, would leave them so: they can be skipped.
    bool secondChannelSilent = true;

    std::array<Stage, maxStages> stages;
    float* oversampledChannels[maxChannels] {}; // the last stage's buffers, as up() hands them out

    // The Thiran fractional delay on the host-rate output: y = x[n-1] + alpha * (x[n] - y[n-1]).
    float thiranAlpha = 0.0f;
    bool thiranActive = false;
    float thiranInput[maxChannels] {}, thiranOutput[maxChannels] {};
};
