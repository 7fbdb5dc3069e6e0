/*
 * Plays seeded random audio, parameter moves and bypass through ClassicProcessor, and fails on the
 * first output sample that is non-finite, subnormal or beyond full scale. HostSimulator owns the
 * random generator behind every draw, so a seed fixes a whole run. playBlock prepares one block,
 * runs it and passes the buffer to checkOutput; playFor repeats that for a stretch of time and
 * turns a reported problem into a fatal failure. A processor is prepared before it plays, and no
 * block is longer than the size it was prepared for.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace testing_support;

namespace
{
// What a plug-in validator throws at a processor: loud, odd and broken input, blocks of
// any size up to the prepared one, and parameters moving under the audio.
struct HostSimulator
{
    explicit HostSimulator (int seed) : random (seed) {}

    void fillInput (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // Both draws happen for each sample, even when the second is then overwritten, so
                // the generator advances equally whatever is picked. About 4 samples in 1000 are
                // replaced.
                const int pick = random.nextInt (1000);
                // nextFloat gives 0 up to but not including 1, so x spans -4 to just under 4: a
                // draw of 0.75 becomes 2.0.
                float x = (random.nextFloat() * 2.0f - 1.0f) * 4.0f;
                if (pick == 0)
                    x = std::numeric_limits<float>::quiet_NaN();
                else if (pick == 1)
                    x = std::numeric_limits<float>::infinity();
                else if (pick == 2)
                    x = std::numeric_limits<float>::denorm_min();
                else if (pick == 3)
                    x = std::numeric_limits<float>::max();
                buffer.setSample (c, i, x);
            }
    }

    void automate (ClassicProcessor& processor)
    {
        auto& parameters = processor.getParameters();
        // Gives 0, 1 or 2 moves per block; the same parameter may be picked twice.
        for (int moves = random.nextInt (3); moves > 0; --moves)
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
    }

    // Shared by lengths, samples, moves and bypass: adding or reordering a draw changes everything
    // after it for a given seed.
    juce::Random random;
};

// Returns the first bad sample's description, or an empty string.
std::string checkOutput (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float s = buffer.getSample (c, i);
            // NaN compares false with everything, so the magnitude test alone would let it
            // through. Exactly 1.0 and zero both pass.
            if (! std::isfinite (s) || std::abs (s) > 1.0f
                || std::fpclassify (s) == FP_SUBNORMAL)
                return "sample " + std::to_string (i) + " of channel " + std::to_string (c) + " is " + std::to_string (s);
        }
    return {};
}

// One block as a host would play it: a random length now and then, automation, the host's
// bypass now and then. Returns what is wrong with the output, if anything.
std::string playBlock (ClassicProcessor& processor, HostSimulator& host, juce::AudioBuffer<float>& buffer, int channels, int maxBlock)
{
    juce::MidiBuffer midi;
    // One block in five gets a random length. With maxBlock 128, nextInt gives 0 to 127, hence the
    // 1 added to rule out an empty block.
    const int n = host.random.nextInt (5) == 0 ? 1 + host.random.nextInt (maxBlock) : maxBlock;
    // Old content need not be kept because fillInput overwrites every sample; the last flag reuses
    // the allocation when the block shrinks.
    buffer.setSize (channels, n, false, false, true);
    host.fillInput (buffer);
    host.automate (processor);

    // Bypassed output meets the same limits, so passing a NaN or a 4.0 straight through would
    // fail.
    if (host.random.nextInt (8) == 0)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
    return checkOutput (buffer);
}

void playFor (ClassicProcessor& processor, HostSimulator& host, int channels, double rate, int maxBlock, double seconds)
{
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    // At least four full blocks: 0.03 s at 22050 Hz is 661 frames, but a block size of 4096 raises
    // the total to 16384.
    const int total = std::max ((int) (rate * seconds), 4 * maxBlock);

    // playBlock resizes the buffer, so the step is the length just played, not maxBlock.
    for (int done = 0; done < total; done += buffer.getNumSamples())
    {
        const auto problem = playBlock (processor, host, buffer, channels, maxBlock);
        ASSERT_TRUE (problem.empty()) << problem;
    }
}
} // namespace

TEST (HostRobustness, AnyRateAndBlockSizeWithAutomationGivesCleanBoundedOutput)
{
    const double rates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
    const int blockSizes[] = { 1, 7, 64, 441, 1024, 4096 };

    int seed = 1;
    for (double rate : rates)
        for (int blockSize : blockSizes)
            for (int channels : { 1, 2 })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, block " << blockSize << ", " << channels << " ch");
                ClassicProcessor processor;
                HostSimulator host (seed++);
                prepareLikeAHost (processor, rate, blockSize);
                // A fatal failure only returns from playFor; this wrapper makes it end the test
                // too.
                ASSERT_NO_FATAL_FAILURE (playFor (processor, host, channels, rate, blockSize, 0.03));
            }
}

TEST (HostRobustness, PreparingAgainMidStreamKeepsWorking)
{
    struct Setting
    {
        double rate;
        int blockSize;
    };
    const Setting settings[] = { { 48000.0, 512 }, { 96000.0, 64 }, { 44100.0, 4096 }, { 22050.0, 1 }, { 192000.0, 256 }, { 48000.0, 512 } };

    ClassicProcessor processor;
    HostSimulator host (99);
    for (const auto& setting : settings)
    {
        SCOPED_TRACE (testing::Message() << setting.rate << " Hz, block " << setting.blockSize);
        prepareLikeAHost (processor, setting.rate, setting.blockSize);

        // Prepared again, it plays as a new processor with the same settings prepared the same way.
        ClassicProcessor fresh;
        // Earlier rounds leave the parameters where automation put them, so the fresh processor
        // must take them over before the two can match.
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        ASSERT_TRUE (fresh.loadState (saved.getData(), (int) saved.getSize()).loaded());
        prepareLikeAHost (fresh, setting.rate, setting.blockSize);
        EXPECT_EQ (processor.getLatencySamples(), fresh.getLatencySamples());
        const std::vector<std::vector<float>> pluck { pluckedSignal (2048, setting.rate, 0.5f, 1), pluckedSignal (2048, setting.rate, 0.5f, 2) };
        // Exact equality exposes any signal memory that survived preparing again. It has to come
        // before playFor, which feeds only one of the two.
        ASSERT_EQ (processInBlocks (processor, pluck, setting.blockSize), processInBlocks (fresh, pluck, setting.blockSize));

        ASSERT_NO_FATAL_FAILURE (playFor (processor, host, 2, setting.rate, setting.blockSize, 0.05));
    }
}

TEST (HostRobustness, ManyInstancesSideBySide)
{
    // Sixteen instances in one host, their blocks interleaved as a host's graph runs them,
    // each with its own automation: no instance may leak into another.
    constexpr int numInstances = 16, maxBlock = 128, blocks = 40;
    std::vector<std::unique_ptr<ClassicProcessor>> instances;
    std::vector<HostSimulator> hosts;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (std::make_unique<ClassicProcessor>());
        prepareLikeAHost (*instances.back(), 48000.0, maxBlock);
        hosts.emplace_back (7 + i);
        buffers.emplace_back (2, maxBlock);
    }

    for (int block = 0; block < blocks; ++block)
        for (int i = 0; i < numInstances; ++i)
        {
            const auto problem = playBlock (*instances[(size_t) i], hosts[(size_t) i], buffers[(size_t) i], 2, maxBlock);
            ASSERT_TRUE (problem.empty()) << "instance " << i << ", block " << block << ": " << problem;
        }

    // An instance next to fifteen others sounds as it does alone.
    ClassicProcessor alone;
    prepareLikeAHost (alone, 48000.0, maxBlock);
    // Seed 7 is used for both simulators, so they draw identical lengths, input, moves and bypass.
    HostSimulator sameHost (7);
    juce::AudioBuffer<float> aloneBuffer (2, maxBlock);
    ClassicProcessor crowded;
    prepareLikeAHost (crowded, 48000.0, maxBlock);
    HostSimulator crowdedHost (7);
    juce::AudioBuffer<float> crowdedBuffer (2, maxBlock);
    for (int block = 0; block < blocks; ++block)
    {
        playBlock (alone, sameHost, aloneBuffer, 2, maxBlock);
        // Starts at 1 because crowded takes the place of instance 0, leaving fifteen others to
        // play before its block.
        for (int i = 1; i < numInstances; ++i)
            playBlock (*instances[(size_t) i], hosts[(size_t) i], buffers[(size_t) i], 2, maxBlock);
        playBlock (crowded, crowdedHost, crowdedBuffer, 2, maxBlock);
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (aloneBuffer.getReadPointer (c), crowdedBuffer.getReadPointer (c), sizeof (float) * (size_t) aloneBuffer.getNumSamples()), 0) << "block " << block;
    }
}
