#include "dsp/DryPath.h"
#include "Signals.h"
#include "dsp/PedalVoice.h"

#include <gtest/gtest.h>

using namespace testing_support;

TEST (DryPath, StaysInsideItsRingWhateverTheDelay)
{
    // Should an oversampler ever report more latency than the ring holds, the dry copy is
    // delayed by the ring's full length and nothing is written past it.
    // Also short delays against blocks shorter and longer than the ring, and none at all.
    constexpr int capacity = DryPath::ringCapacity;
    const struct
    {
        int delay, blockSize;
    } cases[] = { { capacity - 1, 512 }, { capacity, 512 }, { capacity + 1, 512 }, { 1 << 20, 512 }, { 0, 64 }, { 1, 1 }, { 7, 3 }, { 7, 7 }, { 7, 64 } };
    for (const auto [delay, blockSize] : cases)
    {
        SCOPED_TRACE (testing::Message() << "delay " << delay << ", block " << blockSize);
        DryPath dry;
        dry.prepare (48000.0, 512, delay, voice::oversamplingFactor, 0.0f);
        EXPECT_EQ (dry.delay(), std::min (delay, capacity));

        const int total = 3 * capacity;
        const auto input = stereoPluck (2, total, 48000.0, 0.5f);
        juce::AudioBuffer<float> block (2, blockSize);
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            block.setSize (2, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input[(size_t) c].data() + start, n);
            dry.capture (block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                {
                    const int at = start + i - dry.delay();
                    ASSERT_EQ (dry.delayed (c)[i], at < 0 ? 0.0f : input[(size_t) c][(size_t) at]) << start + i;
                }
        }
    }
}

TEST (DryPath, TheFadeLastsFifteenMillisecondsWhateverTheOversampling)
{
    // The fade ramps at the rate the knobs do, several steps per host sample; in host samples
    // it must last 15 ms (720 samples at 48 kHz) whatever that number is. With a wet signal
    // of ones and a dry one of zeros the output is the fade's position itself.
    constexpr int blockSize = 1024, fadeSamples = 720;
    for (int stepsPerHostSample : { 1, 2, voice::oversamplingFactor, 8, 16 })
    {
        SCOPED_TRACE (testing::Message() << stepsPerHostSample << " steps per host sample");
        DryPath dry;
        dry.prepare (48000.0, blockSize, 3, stepsPerHostSample, 1.0f);
        dry.setEngaged (0.0f);
        auto block = bufferOf (2, blockSize, 0.0f);
        dry.capture (block);
        block = bufferOf (2, blockSize, 1.0f);
        dry.mixInto (block, false);

        int fading = 0;
        while (fading < blockSize && block.getSample (0, fading) > 0.0f)
            ++fading;
        EXPECT_NEAR (fading, fadeSamples, 1);
        EXPECT_LT (block.getSample (0, fadeSamples / 2), 0.51f);
        EXPECT_GT (block.getSample (0, fadeSamples / 2), 0.49f);
        EXPECT_FALSE (dry.fading());
    }
}
