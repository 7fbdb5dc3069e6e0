/*
 * Drives FuzzEngine directly and compares its output bit for bit with that of a second engine
 * prepared the same way. Signals go through in consecutive blocks, and an engine carries its state
 * from one call to the next. A comparison therefore only means something when both engines have
 * had matching calls since they were prepared, reset or cleared.
 */
#include "dsp/FuzzEngine.h"
#include "Signals.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
// Plays `input` (one or two channels) through the engine alone in blocks, in place.
std::vector<std::vector<float>> throughEngine (FuzzEngine& engine, std::vector<std::vector<float>> signal, int blockSize)
{
    // The pointers lead into this function's own copy of the signal, so the caller's input stays
    // unprocessed and can be played again.
    std::vector<float*> channels;
    for (auto& channel : signal)
        channels.push_back (channel.data());
    const int total = (int) signal[0].size();
    for (int start = 0; start < total; start += blockSize)
    {
        // The last block may be shorter: 4800 samples in blocks of 256 end with one of 192.
        juce::dsp::AudioBlock<float> block (channels.data(), channels.size(), (size_t) start, (size_t) std::min (blockSize, total - start));
        engine.process (block);
    }
    return signal;
}
} // namespace

TEST (FuzzEngine, OnItsOwnResetSoundsAsNewlyPreparedAndAKnobMoveIsHeard)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const FuzzEngine::Knobs noon { 0.5f, 0.5f, 0.5f }, moreSustain { 0.5f, 0.5f, 0.9f };
    FuzzEngine played, fresh, still;
    for (auto* engine : { &played, &fresh, &still })
        engine->prepare (rate, blockSize, noon);
    EXPECT_GT (played.latency(), 0);

    const auto input = stereoPluck (2, 4800, rate, 0.5f);
    throughEngine (played, input, blockSize);
    played.reset();
    EXPECT_EQ (bitsOf (throughEngine (played, input, blockSize)), bitsOf (throughEngine (fresh, input, blockSize)));
    // Brings the third engine to the same point as the other two, so that the knob is the only
    // difference in the last comparison.
    throughEngine (still, input, blockSize);

    played.setKnobs (moreSustain);
    fresh.setKnobs (moreSustain);
    const auto moved = throughEngine (played, input, blockSize);
    EXPECT_EQ (bitsOf (moved), bitsOf (throughEngine (fresh, input, blockSize)));
    EXPECT_NE (moved, throughEngine (still, input, blockSize));
}

TEST (FuzzEngine, OnItsOwnAChainThatOverflowsIsClearedByTheNextBlock)
{
    // The processor never lets such samples reach the engine; should its filters or its
    // oversampler overflow all the same, the block that did it is silent and the next one
    // plays as a newly prepared engine would.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    for (int channels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << channels << " ch");
        FuzzEngine glitched, fresh;
        for (auto* engine : { &glitched, &fresh })
            engine->prepare (rate, blockSize, { 0.5f, 0.5f, 0.5f });

        throughEngine (glitched, stereoPluck (channels, 1000, rate, 0.5f), blockSize);
        // Exactly one block long, so the overflow and the clearing fall within a single process
        // call.
        auto glitch = stereoPluck (channels, blockSize, rate, 0.5f);
        // Both values are finite floats, but the step between them, 6.8e38, is not. With two
        // channels only the second gets them, yet both must come out silent.
        glitch.back()[10] = -3.4e38f;
        glitch.back()[11] = 3.4e38f;
        for (const auto& channel : throughEngine (glitched, glitch, blockSize))
            for (float s : channel)
                ASSERT_EQ (s, 0.0f);

        const auto after = stereoPluck (channels, 2400, rate, 0.5f);
        EXPECT_EQ (bitsOf (throughEngine (glitched, after, blockSize)), bitsOf (throughEngine (fresh, after, blockSize)));
    }
}
