/*
 * Checks the whole pedal from the outside, comparing its output with a plain reference model, with
 * a twin processor that had a different past, or with exact expected samples. The reference pedal
 * runs the same steps in simple form: clean the input, delay a dry copy, oversample, run the chain
 * with ramped knobs, then crossfade and clamp. Most comparisons are exact, so both sides must see
 * the same knob values, block boundaries and prepare calls in the same order. Later tests feed odd
 * block shapes, damaged samples and random automation, with fixed seeds so that a failure repeats.
 */
#include "ReferenceChain.h"
#include "TestHelpers.h"
#include "dsp/PedalVoice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <limits>

using namespace testing_support;

namespace
{
//==============================================================================
// The pedal written out plainly from its formulas, with its own oversampler, ramps and
// delay line, to check the processor against.
class ReferencePedal
{
public:
    // Plain parameter values as the processor holds them, after snapping. Feeding unsnapped values
    // here would make the two sides differ for no real reason.
    struct Knobs
    {
        float volume, tone, sustain;
        bool engaged;
    };

    using Clipper = float (*) (float);

    int latencySamples() const { return latency; }

    // The given knobs are where the ramps start, at rest, so the first block has no glide unless
    // its knobs differ. The rate kept here is the oversampled one: three stages at 44100 Hz give
    // 352800 Hz, and the ramps and filters count in that rate.
    ReferencePedal (double sampleRate, int maxBlock, Knobs initial, Clipper clipperToUse, int numStages = voice::oversamplingStages)
        : clip (clipperToUse), oversampler (voice::makeOversampler (2, numStages)), rate (sampleRate * (1 << numStages))
    {
        oversampler->initProcessing ((size_t) maxBlock);
        oversampler->reset();
        latency = (int) oversampler->getLatencyInSamples();
        // Filling the line with as many zeros as the latency makes one push and one pop per sample
        // a delay of exactly that length, which lines the dry copy up with the oversampled wet
        // signal.
        for (auto& line : dryLine)
            line.assign ((size_t) latency, 0.0f);

        const int rampLength = (int) std::floor (rate * voice::smoothingSeconds);
        // The order is fixed for the whole class: 0 volume, 1 tone, 2 sustain, 3 the wet share of
        // the crossfade.
        const float start[] = { initial.volume, initial.tone, initial.sustain, initial.engaged ? 1.0f : 0.0f };
        for (int k = 0; k < 4; ++k)
            ramps[k] = Ramp { start[k], start[k], 0.0f, 0, rampLength, 1 << numStages };
    }

    // Works in place on samples start to start + n of each channel. n must not exceed the block
    // size given to the constructor, and there may be at most two channels. Filters, ramps and dry
    // lines carry on from call to call, so blocks must come in order.
    void process (std::vector<std::vector<float>>& channels, int start, int n, Knobs knobs, bool bypassed)
    {
        const int numChannels = (int) channels.size();
        juce::AudioBuffer<float> buffer (numChannels, n);
        std::vector<std::vector<float>> dry ((size_t) numChannels, std::vector<float> ((size_t) n));

        for (int c = 0; c < numChannels; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                float x = channels[(size_t) c][(size_t) (start + i)];
                // Cleaned before the signal splits, so one bad sample reaches neither the filters,
                // where it would stay in the memories, nor the dry line.
                if (! std::isfinite (x))
                    x = 0.0f;
                buffer.setSample (c, i, x);
                // Pushed before the front is read, so the line is not empty even with a latency of
                // zero, when the sample just pushed comes straight back.
                dryLine[c].push_back (x);
                dry[(size_t) c][(size_t) i] = dryLine[c].front();
                dryLine[c].pop_front();
            }
        }

        // Targets move once per block, ahead of the first sample, so a knob change begins to glide
        // exactly at a block boundary.
        ramps[0].setTarget (knobs.volume);
        ramps[1].setTarget (knobs.tone);
        ramps[2].setTarget (knobs.sustain);
        // Host bypass and the footswitch share one target, so they fade alike and using both at
        // once changes nothing more.
        ramps[3].setTarget (bypassed || ! knobs.engaged ? 0.0f : 1.0f);

        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampler->processSamplesUp (block);
        for (size_t s = 0; s < up.getNumSamples(); ++s)
        {
            // The ramps advance once per oversampled sample, outside the channel loop. Inside it,
            // a stereo block would run them at double speed and give the two channels different
            // knob values.
            const float V = ramps[0].next(), T = ramps[1].next(), S = ramps[2].next();
            for (int c = 0; c < numChannels; ++c)
            {
                auto& x = up.getChannelPointer ((size_t) c)[s];
                x = chainSample (memories[c], x, V, T, S, rate, clip);
            }
        }
        // The block refers to the buffer's own memory, so the wet signal at host rate is in the
        // buffer from here on.
        oversampler->processSamplesDown (block);

        for (int i = 0; i < n; ++i)
        {
            const float m = ramps[3].nextHostSample();
            for (int c = 0; c < numChannels; ++c)
            {
                const float wet = buffer.getSample (c, i);
                const float d = dry[(size_t) c][(size_t) i];
                // Dry plus m times the difference between wet and dry: m = 0 leaves the delayed
                // dry sample exactly, m = 1 gives the wet one up to rounding.
                float out = exactFma (wet - d, m, d);
                // Must come before the clamp. std::max (-1.0f, NaN) returns -1, so a NaN would
                // otherwise leave as a full-scale sample instead of silence.
                if (! std::isfinite (out))
                    out = 0.0f;
                channels[(size_t) c][(size_t) (start + i)] = std::min (1.0f, std::max (-1.0f, out));
            }
        }
    }

private:
    // A linear ramp of a fixed number of steps that restarts whenever the target moves.
    struct Ramp
    {
        // The present value, where it is heading, and the change per oversampled step.
        float value, target, step;
        // Steps still to take, with zero meaning at rest, and the steps in a full ramp.
        int countdown, length;
        int steps; // oversampled steps per host sample

        void setTarget (float t)
        {
            // A relative tolerance of about one rounding step, with the smallest normal float as a
            // floor near zero. At 0.5 it is about 6e-8, so the next float above 0.5 counts as no
            // move.
            const float tolerance = std::max (std::numeric_limits<float>::min(),
                                              std::numeric_limits<float>::epsilon() * std::max (std::abs (t), std::abs (target)));
            // The comparison is with the target, not the present value, so repeating the same
            // target in each block lets a running ramp finish instead of restarting it.
            if (std::abs (t - target) <= tolerance)
                return;
            target = t;
            // A new target in mid-ramp starts a full-length ramp from wherever the value is now,
            // so there is no jump, only a new slope.
            countdown = length;
            step = (target - value) / (float) length;
        }

        float next()
        {
            if (countdown <= 0)
                return target;
            // The last step assigns the target instead of adding, so that rounding gathered over
            // thousands of steps can't leave the ramp slightly off. From 0 to 1 in four steps it
            // gives 0.25, 0.5, 0.75 and then exactly 1.
            if (--countdown > 0)
                value += step;
            else
                value = target;
            return value;
        }

        // The engaged ramp advances one oversampled step per oversampled sample, so several
        // per host sample.
        float nextHostSample()
        {
            // At rest, or with one step left: that step lands on the target, so this host sample
            // already has it.
            if (countdown <= 1)
            {
                countdown = 0;
                value = target;
                return target;
            }
            // The host sample takes the value after its first oversampled step; the other steps
            // pass unheard. With 4 steps per sample and a ramp of 8 from 1 to 0, the samples heard
            // are 0.875, 0.375 and then 0.
            const float m = value + step;
            // The ramp runs out within this host sample. The value already worked out is still
            // returned, and the target is heard from the next sample on.
            if (countdown <= steps)
            {
                countdown = 0;
                value = target;
            }
            else
            {
                value = m + (float) (steps - 1) * step;
                countdown -= steps;
            }
            return m;
        }
    };

    Clipper clip;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    double rate;
    int latency = 0;
    Ramp ramps[4];
    // Filter memories, one row per channel, which chainSample reads and updates. Zeros stand for a
    // pedal that has not played yet.
    float memories[2][8] {};
    std::deque<float> dryLine[2];
};

// Sets the parameters only. Whether the change glides depends on the order: moved before
// preparing, the knobs start at rest; moved afterwards, they ramp from the next block.
void applyKnobs (ClassicProcessor& processor, ReferencePedal::Knobs knobs)
{
    setPlain (processor, ids::volume, knobs.volume);
    setPlain (processor, ids::tone, knobs.tone);
    setPlain (processor, ids::sustain, knobs.sustain);
    setPlain (processor, ids::engaged, knobs.engaged ? 1.0f : 0.0f);
}
} // namespace

//==============================================================================
TEST (SignalChain, MatchesTheReferenceAcrossRatesBlockSizesChannelsAndKnobs)
{
    // Against the plain per-sample formulas with the pedal's own tanh, the processor must agree
    // to the bit, on the fast path and on the portable one. With the library's tanh instead, the
    // two differ only by that tanh's rounding: far below anything audible.
    constexpr float libraryTanhTolerance = 1.0e-5f;

    // Each pair is the knobs before and after the change halfway. Between them they cover staying
    // engaged, switching off and switching on, with knobs at both ends of their range.
    const ReferencePedal::Knobs settings[][2] = {
        { { 0.5f, 0.5f, 0.5f, true }, { 0.7f, 0.2f, 0.9f, true } },
        { { 1.0f, 0.0f, 1.0f, true }, { 1.0f, 1.0f, 0.0f, false } },
        { { 0.3f, 1.0f, 0.0f, false }, { 0.3f, 0.6f, 0.4f, true } },
    };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    // 77 does not divide the take evenly, so the last block is short: at 48000 Hz the 2880 samples
    // are 37 full blocks and one of 31.
    const int blockSizes[] = { 1, 64, 512, 77 };
    const ReferencePedal::Clipper ownTanh = fuzz::saturate;
    const ReferencePedal::Clipper libraryTanh = std::tanh;
    float worst = 0.0f;

    for (int channels = 1; channels <= 2; ++channels)
        for (const auto& setting : settings)
            for (double rate : rates)
                for (int blockSize : blockSizes)
                {
                    SCOPED_TRACE (testing::Message() << channels << " ch, " << rate << " Hz, block " << blockSize
                                                     << ", sustain " << setting[0].sustain);
                    ClassicProcessor fast, portable;
                    portable.useFastPath (false);
                    for (auto* p : { &fast, &portable })
                    {
                        applyKnobs (*p, setting[0]);
                        prepareLikeAHost (*p, rate, blockSize);
                    }
                    // Reads the values back from the processor, so that the references get the
                    // very floats it holds after snapping.
                    const auto knobsOf = [] (ClassicProcessor& p)
                    {
                        return ReferencePedal::Knobs { raw (p, ids::volume), raw (p, ids::tone), raw (p, ids::sustain), raw (p, ids::engaged) > 0.5f };
                    };
                    ReferencePedal sameTanh (rate, blockSize, knobsOf (fast), ownTanh);
                    ReferencePedal withLibraryTanh (rate, blockSize, knobsOf (fast), libraryTanh);

                    // About 30 ms lie on each side of the change, twice the 15 ms ramp, so the
                    // glide ends and the settled sound is compared too.
                    const int total = (int) (rate * 0.06);
                    // Rounded down to a whole number of blocks. At 48000 Hz with blocks of 512,
                    // half of 2880 is 1440, which becomes 1024.
                    const int changeAt = (total / 2 / blockSize) * blockSize; // knobs move between blocks
                    const auto input = stereoPluck (channels, total, rate, 0.6f);
                    auto expected = input, expectedWithLibraryTanh = input;

                    for (int start = 0; start < total; start += blockSize)
                    {
                        // No processor has played yet: this pass runs the references alone and
                        // moves the processors' knobs just so that knobsOf returns the new values.
                        if (start == changeAt)
                            for (auto* p : { &fast, &portable })
                                applyKnobs (*p, setting[1]);
                        const int n = std::min (blockSize, total - start);
                        sameTanh.process (expected, start, n, knobsOf (fast), false);
                        withLibraryTanh.process (expectedWithLibraryTanh, start, n, knobsOf (fast), false);
                    }
                    std::vector<std::vector<float>> firstHalf, secondHalf;
                    for (const auto& channel : input)
                    {
                        firstHalf.emplace_back (channel.begin(), channel.begin() + changeAt);
                        secondHalf.emplace_back (channel.begin() + changeAt, channel.end());
                    }

                    // The processors replay the same blocks, with the knobs moved at the same point.
                    ClassicProcessor* processors[] = { &fast, &portable };
                    std::vector<std::vector<float>> outputs[2];
                    for (int which = 0; which < 2; ++which)
                    {
                        auto& p = *processors[which];
                        // The pass above left the second setting in place. Going back to the first
                        // and preparing again starts the processor where the references started,
                        // with no ramp under way.
                        applyKnobs (p, setting[0]);
                        prepareLikeAHost (p, rate, blockSize);
                        auto out = changeAt > 0 ? processInBlocks (p, firstHalf, blockSize) : firstHalf;
                        applyKnobs (p, setting[1]);
                        const auto rest = processInBlocks (p, secondHalf, blockSize);
                        for (int c = 0; c < channels; ++c)
                            out[(size_t) c].insert (out[(size_t) c].end(), rest[(size_t) c].begin(), rest[(size_t) c].end());
                        outputs[which] = out;
                    }

                    EXPECT_EQ (bitsOf (outputs[0]), bitsOf (outputs[1])) << "the fast and the portable path differ";
                    // Together with the line above, this ties the fast path to the formulas as
                    // well.
                    EXPECT_EQ (bitsOf (outputs[1]), bitsOf (expected)) << "the processor differs from the per-sample formulas";

                    float difference = 0.0f;
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < total; ++i)
                            difference = std::max (difference, std::abs (outputs[0][(size_t) c][(size_t) i] - expectedWithLibraryTanh[(size_t) c][(size_t) i]));
                    EXPECT_LE (difference, libraryTanhTolerance);
                    worst = std::max (worst, difference);
                }

    std::cout << "largest difference from the reference with the library's tanh: " << worst << std::endl;
    RecordProperty ("largestDifference", std::to_string (worst));
}

TEST (SignalChain, AnOfflineRenderAtEightOrSixteenTimesIsTheChainOnJucesOversamplerWithThatManyStages)
{
    // The renderer's --oversampling 8 and 16: the filters, the knob ramps and the footswitch fade
    // all at the higher rate, the latency that of the deeper oversampler, and the bits those of
    // the same chain on JUCE's oversampler built with three or four stages.
    const ReferencePedal::Knobs before { 0.6f, 0.35f, 1.0f, true }, after { 0.8f, 0.7f, 0.3f, false };
    const double rate = 44100.0;
    const auto knobsOf = [] (ClassicProcessor& p)
    { return ReferencePedal::Knobs { raw (p, ids::volume), raw (p, ids::tone), raw (p, ids::sustain), raw (p, ids::engaged) > 0.5f }; };

    // Three stages double the rate three times for 8x, four for 16x.
    for (int stages : { 3, 4 })
        for (int channels = 1; channels <= 2; ++channels)
            for (int blockSize : { 1, 64, 77 })
            {
                SCOPED_TRACE (testing::Message() << (1 << stages) << "x, " << channels << " ch, block " << blockSize);
                ClassicProcessor processor;
                processor.setOversamplingStages (stages);
                applyKnobs (processor, before);
                prepareLikeAHost (processor, rate, blockSize);
                ReferencePedal reference (rate, blockSize, knobsOf (processor), fuzz::saturate, stages);
                // Fatal, because with another latency the dry share would sit at other samples and
                // the comparison below would say nothing useful.
                ASSERT_EQ (processor.getLatencySamples(), reference.latencySamples());

                const int total = (int) (rate * 0.05);
                // The knobs must move between blocks. 44100 Hz gives 2205 samples, so with blocks
                // of 77 the change falls at 1078, after 14 blocks.
                const int changeAt = (total / 2 / blockSize) * blockSize;
                const auto input = stereoPluck (channels, total, rate, 0.6f);
                std::vector<std::vector<float>> firstHalf, secondHalf;
                for (const auto& channel : input)
                {
                    firstHalf.emplace_back (channel.begin(), channel.begin() + changeAt);
                    secondHalf.emplace_back (channel.begin() + changeAt, channel.end());
                }
                // Here the processor plays first and the reference follows.
                auto played = processInBlocks (processor, firstHalf, blockSize);
                applyKnobs (processor, after);
                const auto rest = processInBlocks (processor, secondHalf, blockSize);
                for (int c = 0; c < channels; ++c)
                    played[(size_t) c].insert (played[(size_t) c].end(), rest[(size_t) c].begin(), rest[(size_t) c].end());

                auto expected = input;
                // By now the processor has its final knobs, so the blocks ahead of the change must
                // take theirs from the constant; reading the processor there would give the later
                // values.
                for (int start = 0; start < total; start += blockSize)
                    reference.process (expected, start, std::min (blockSize, total - start), start < changeAt ? before : knobsOf (processor), false);
                EXPECT_EQ (bitsOf (played), bitsOf (expected));
            }
}

TEST (SignalChain, FootswitchFadesOverFifteenMillisecondsWithTheExactProfile)
{
    // With the volume at zero the wet signal is exact silence, so the output is dry * (1 - m)
    // and shows the fade factor m itself.
    constexpr int factor = voice::oversamplingFactor;
    const int rampSteps = (int) std::floor (48000.0 * factor * voice::smoothingSeconds); // 15 ms at the oversampled rate
    // 720 host samples, whatever the oversampling factor, since it cancels out.
    const int fadeSamples = rampSteps / factor;
    constexpr int blockSize = 1000;
    constexpr float dryLevel = 0.5f;

    for (bool hostBypass : { false, true })
    {
        SCOPED_TRACE (hostBypass ? "host bypass" : "footswitch");
        ClassicProcessor processor;
        // Set before preparing, so volume rests at zero from the first sample. A glide down to
        // zero would leak wet signal into the measured fade.
        setPlain (processor, ids::volume, 0.0f);
        prepareLikeAHost (processor, 48000.0, blockSize);
        juce::MidiBuffer midi;

        auto warmUp = bufferOf (2, blockSize, dryLevel); // fills the dry delay with the level
        processor.processBlock (warmUp, midi);

        auto block = bufferOf (2, blockSize, dryLevel);
        // Both routes must give the same curve. In the first, the engaged parameter stays on and
        // the host's call alone starts the fade.
        if (hostBypass)
            processor.processBlockBypassed (block, midi);
        else
        {
            setPlain (processor, ids::engaged, 0.0f);
            processor.processBlock (block, midi);
        }

        for (int k = 0; k < blockSize; ++k)
        {
            // One fade serves both channels, so they must agree to the bit.
            ASSERT_EQ (block.getSample (0, k), block.getSample (1, k));
            const float m = 1.0f - block.getSample (0, k) / dryLevel;
            // Host sample k shows the ramp after factor * k + 1 steps, since it takes the first
            // oversampled step of its group. The fade is thus already one step down at k = 0.
            const float expected = k < fadeSamples ? 1.0f - ((float) (factor * k) + 1.0f) / (float) rampSteps : 0.0f;
            ASSERT_NEAR (m, expected, 2.0e-5f) << "k = " << k;
            if (k >= fadeSamples)
            {
                // Close is not enough once the fade is over: the ramp must land on zero itself, or
                // a trace of the wet signal would stay in the bypassed sound.
                ASSERT_EQ (m, 0.0f) << "k = " << k;
            }
        }
        // At the last fading sample, factor * 719 + 1 of the factor * 720 steps are done, which
        // leaves factor - 1.
        EXPECT_NEAR (1.0f - block.getSample (0, fadeSamples - 1) / dryLevel, (float) (factor - 1) / (float) rampSteps, 2.0e-5f);
    }
}

TEST (SignalChain, BypassedBlocksFadeToTheAlignedDryAndBackIn)
{
    ClassicProcessor processor;
    setPlain (processor, ids::volume, 0.0f); // wet is silence, so the output is the dry share
    prepareLikeAHost (processor, 48000.0, 256);
    const int latency = processor.getLatencySamples();

    const int total = 48000 / 10;
    auto input = stereoPluck (2, total, 48000.0, 0.8f);
    auto bypassedOut = processInBlocks (processor, input, 256, true);

    // After the 15 ms fade the bypassed output is the input, delayed by the reported latency.
    for (int i = 1000; i < total; ++i)
        ASSERT_EQ (bypassedOut[0][(size_t) i], input[0][(size_t) (i - latency)]) << i;

    // Engaged again (the footswitch never moved), the dry share fades back out over 720 samples.
    auto engagedOut = processInBlocks (processor, input, 256, false);
    // Sample 100 is early in the fade back, when most of the dry share is still there. A switch
    // that jumped straight to the silent wet signal would give zero here.
    EXPECT_NE (engagedOut[0][100], 0.0f);
    for (int i = 720; i < total; ++i)
        ASSERT_EQ (engagedOut[0][(size_t) i], 0.0f) << i;
}

TEST (SignalChain, OutputIsClampedInBothStates)
{
    for (bool engaged : { false, true })
    {
        ClassicProcessor processor;
        setPlain (processor, ids::engaged, engaged ? 1.0f : 0.0f);
        setPlain (processor, ids::volume, 1.0f);
        setPlain (processor, ids::sustain, 1.0f);
        prepareLikeAHost (processor, 48000.0, 512);

        std::vector<std::vector<float>> loud { std::vector<float> (4800), std::vector<float> (4800) };
        // A square wave that changes level every 24 samples. Both levels lie outside -1 to 1, and
        // by different amounts, so each side of the clamp is tested.
        for (int i = 0; i < 4800; ++i)
            loud[0][(size_t) i] = loud[1][(size_t) i] = (i / 24) % 2 == 0 ? 1.5f : -3.0f;

        const auto out = processInBlocks (processor, loud, 512);
        float peak = 0.0f;
        for (const auto& channel : out)
            for (float s : channel)
                peak = std::max (peak, std::abs (s));
        EXPECT_LE (peak, 1.0f) << (engaged ? "engaged" : "bypassed");

        const int latency = processor.getLatencySamples();
        // The loop condition also limits this check to the bypassed run, where the output is known
        // exactly: the delayed input with 1.5 held at 1 and -3 held at -1. Engaged, just the peak
        // is bounded.
        for (int i = latency; i < 4800 && ! engaged; ++i)
            ASSERT_EQ (out[0][(size_t) i], juce::jlimit (-1.0f, 1.0f, loud[0][(size_t) (i - latency)])) << i;
    }
}

TEST (SignalChain, DamagedInputIsHeardAsSilenceInBothPaths)
{
    // A NaN or an infinity from the host, or finite samples no signal ever reaches (a glitching
    // plug-in before the pedal can send 3.4e38; beyond +120 dBFS the filters would overflow),
    // are played as silence: the take sounds as if those samples were zero, engaged and
    // bypassed alike, and the pedal plays on.
    constexpr float largest = std::numeric_limits<float>::max(), inf = std::numeric_limits<float>::infinity();
    // The very next float above a million, 1000000.0625, so this case and the last one in the
    // table pin the limit from both sides.
    const float beyond = std::nextafter (1.0e6f, largest);
    struct Glitch
    {
        int channel, at;
        float value;
    };
    const struct
    {
        const char* what;
        std::vector<Glitch> glitches;
        // True if the glitch must sound like zeros, false if it has to be played.
        bool silenced;
    } cases[] = {
        { "NaN and infinities", { { 0, 700, std::numeric_limits<float>::quiet_NaN() }, { 1, 1200, inf }, { 0, 1700, -inf } }, true },
        { "-3.4e38 then +3.4e38", { { 0, 1000, -3.4e38f }, { 0, 1001, 3.4e38f }, { 1, 1000, -3.4e38f }, { 1, 1001, 3.4e38f } }, true },
        { "the largest floats", { { 0, 1000, largest }, { 1, 1001, -largest } }, true },
        { "just beyond +120 dBFS", { { 0, 1000, beyond }, { 1, 1001, -beyond } }, true },
        { "+120 dBFS itself is played", { { 0, 1000, 1.0e6f }, { 1, 1001, -1.0e6f } }, false },
    };
    for (const auto& c : cases)
        for (bool engaged : { true, false })
        {
            SCOPED_TRACE (testing::Message() << c.what << ", " << (engaged ? "engaged" : "bypassed"));
            ClassicProcessor clean, glitched;
            for (auto* p : { &clean, &glitched })
            {
                setPlain (*p, ids::engaged, engaged ? 1.0f : 0.0f);
                prepareLikeAHost (*p, 48000.0, 128);
            }

            auto input = stereoPluck (2, 4800, 48000.0, 0.5f);
            // The same take with zeros where the glitches go: this is what the damaged one should
            // sound like.
            auto zeroed = input;
            for (const auto& g : c.glitches)
            {
                input[(size_t) g.channel][(size_t) g.at] = g.value;
                zeroed[(size_t) g.channel][(size_t) g.at] = 0.0f;
            }

            const auto heard = processInBlocks (glitched, input, 128);
            if (c.silenced)
            {
                // Equal over the whole take, not just at the glitch, so no trace may stay in the
                // filters, the oversampler or the dry line of either channel.
                EXPECT_EQ (bitsOf (heard), bitsOf (processInBlocks (clean, zeroed, 128)));
            }
            else
            {
                // A sample of exactly a million counts as signal, so the take must differ from the
                // zeroed one and still be sounding 3000 samples later.
                EXPECT_NE (heard, processInBlocks (clean, zeroed, 128));
                EXPECT_NE (heard[0][4000], 0.0f) << "still playing";
            }
        }
}

TEST (SignalChain, SoundChecks)
{
    constexpr double rate = 48000.0;
    // A new processor for each call, with its knobs set before preparing, so the runs share no
    // state and start without a glide. Tone stays at its default.
    const auto played = [] (float volume, float sustain, const std::vector<std::vector<float>>& input, int blockSize)
    {
        ClassicProcessor processor;
        setPlain (processor, ids::volume, volume);
        setPlain (processor, ids::sustain, sustain);
        prepareLikeAHost (processor, rate, blockSize);
        return processInBlocks (processor, input, blockSize);
    };
    // Largest absolute value in samples from to to - 1.
    const auto peak = [] (const std::vector<float>& channel, int from, int to)
    {
        float largest = 0.0f;
        for (int i = from; i < to; ++i)
            largest = std::max (largest, std::abs (channel[(size_t) i]));
        return largest;
    };
    // The level over half a second of a very quiet pluck, quiet enough for extra gain to show as
    // level.
    const auto rms = [&] (float sustain)
    {
        const auto out = played (0.5f, sustain, stereoPluck (1, 24000, rate, 0.05f), 256);
        double sum = 0.0;
        for (float s : out[0])
            sum += (double) s * s;
        return std::sqrt (sum / (double) out[0].size());
    };

    const struct
    {
        const char* what;
        // Must return void for the ASSERT macros to work inside. A fatal failure leaves just that
        // one check, and the loop at the end goes on to the next.
        std::function<void()> check;
    } checks[] = {
        { "a constant input is removed by the input high-pass: the output dies away", [&]
          {
              const std::vector<float> dc (48000, 0.5f);
              const auto out = played (0.5f, 0.5f, { dc, dc }, 480);
              // The onset passes the high-pass and must be heard in the first 100 ms; by the last
              // 100 ms of the second it must have died away. Without the first check, plain
              // silence would pass.
              EXPECT_GT (peak (out[0], 0, 4800), 0.1f);
              EXPECT_LT (peak (out[0], 43200, 48000), 1.0e-4f);
          } },
        { "Volume at zero while engaged: silence", [&]
          {
              for (const auto& channel : played (0.0f, 0.5f, stereoPluck (2, 9600, rate, 0.8f), 256))
                  ASSERT_EQ (peak (channel, 0, (int) channel.size()), 0.0f);
          } },
        { "more Sustain: a hotter, more compressed quiet pluck", [&]
          {
              EXPECT_LT (rms (0.0f), rms (0.5f));
              EXPECT_LT (rms (0.5f), rms (1.0f));
          } },
        { "mono blocks leave the second channel alone", [&]
          {
              // Mono blocks before the first stereo one: the second channel then sounds as if
              // they never were (its memories, its dry line and its oversampler are untouched).
              ClassicProcessor processor, stereoOnly;
              for (auto* p : { &processor, &stereoOnly })
                  prepareLikeAHost (*p, rate, 256);
              const auto stereo = stereoPluck (2, 4800, rate, 0.5f);
              processInBlocks (processor, stereoPluck (1, 4800, rate, 0.5f), 256);
              // Just the second channel is compared. The first has played the mono take, so its
              // filters hold a different past.
              EXPECT_EQ (processInBlocks (processor, stereo, 256)[1], processInBlocks (stereoOnly, stereo, 256)[1]);

              // Between stereo blocks, the chain leaves the second channel's memories as they were.
              ChannelState memories[2] {};
              // Values other than zero, so that clearing the second channel's memories shows up
              // just as clearly as running the chain on them.
              memories[1].lp2 = 0.25f;
              memories[1].hpIn = -0.125f;
              const auto second = memories[1];
              // This calls the chain directly, without the oversampler, so the signal is made at
              // the oversampled rate.
              auto mono = stereoPluck (1, 1024, voice::oversamplingFactor * rate, 0.5f)[0];
              float* channels[] = { mono.data() };
              const std::vector<float> half (1024, 0.5f);
              std::vector<float> scratch (2 * 1024);
              const fuzz::KnobCurves knobs { half.data(), half.data(), half.data(), true };
              // Where there is no fast path, both turns of the loop take the portable one.
              for (bool fastPath : { false, fuzz::fastPathAvailable() })
                  fuzz::process (memories, channels, 1, 1024, knobs, fuzz::coefficientsFor (voice::oversamplingFactor * rate), fastPath, scratch.data());
              // Shows that the chain really ran on the first channel; otherwise the untouched
              // second one would prove nothing.
              EXPECT_NE (memories[0].lp2, 0.0f);
              EXPECT_EQ (std::memcmp (&memories[1], &second, sizeof (second)), 0);
          } },
    };
    for (const auto& c : checks)
    {
        SCOPED_TRACE (c.what);
        c.check();
    }
}

TEST (SignalChain, BlocksOutsideThePreparedShapeAreSilencedOrPassedThrough)
{
    juce::MidiBuffer midi;

    // Before prepareToPlay every block is silent.
    {
        ClassicProcessor processor;
        // Filled with a level, so that silence has to be written and can't just be left over.
        auto block = bufferOf (2, 64, 0.5f);
        processor.processBlock (block, midi);
        EXPECT_EQ (block.getMagnitude (0, 64), 0.0f);
    }

    // Longer than prepared: silence, and the chain does not move, so the following blocks
    // match a twin that never saw the long block.
    {
        ClassicProcessor processor, twin;
        for (auto* p : { &processor, &twin })
            prepareLikeAHost (*p, 48000.0, 512);
        auto input = stereoPluck (2, 1024, 48000.0, 0.5f);
        // Both play first, so that the filters, ramps and dry lines hold something the long block
        // could disturb.
        processInBlocks (processor, input, 512);
        processInBlocks (twin, input, 512);

        auto tooLong = bufferOf (2, 600, 0.5f);
        processor.processBlock (tooLong, midi);
        EXPECT_EQ (tooLong.getMagnitude (0, 600), 0.0f);

        // The second take starts from the state the first left behind, so one sample of extra
        // movement in the long block would show up here.
        EXPECT_EQ (processInBlocks (processor, input, 512), processInBlocks (twin, input, 512));
    }

    // Three channels: passed through as they came.
    {
        ClassicProcessor processor;
        prepareLikeAHost (processor, 48000.0, 512);
        auto block = bufferOf (3, 256, 0.25f);
        // A NaN in the middle shows that the block is not cleaned, clamped or silenced on this
        // route.
        block.setSample (1, 10, std::numeric_limits<float>::quiet_NaN());
        processor.processBlock (block, midi);
        EXPECT_EQ (block.getSample (0, 0), 0.25f);
        EXPECT_EQ (block.getSample (2, 255), 0.25f);
        EXPECT_TRUE (std::isnan (block.getSample (1, 10)));
    }

    // No samples: nothing is heard of it. A knob moved before it ramps from the next block on,
    // as if the empty block had never come.
    {
        ClassicProcessor processor, twin;
        for (auto* p : { &processor, &twin })
        {
            prepareLikeAHost (*p, 48000.0, 512);
            // Moved after preparing, so a ramp is waiting for the next block. The empty block must
            // not start it or use any of it up.
            setPlain (*p, ids::volume, 0.9f);
        }
        juce::AudioBuffer<float> empty (2, 0);
        processor.processBlock (empty, midi);
        const auto input = stereoPluck (2, 2048, 48000.0, 0.5f);
        EXPECT_EQ (processInBlocks (processor, input, 512), processInBlocks (twin, input, 512));
    }
}

TEST (SignalChain, ResetRequestClearsTheChainAtTheNextBlock)
{
    ClassicProcessor processor, fresh;
    for (auto* p : { &processor, &fresh })
    {
        setPlain (*p, ids::engaged, 0.0f); // bypassed at rest: the output is the dry copy
        prepareLikeAHost (*p, 48000.0, 256);
    }
    const int latency = processor.getLatencySamples();

    auto input = stereoPluck (2, 4800, 48000.0, 0.5f);
    // Fills the dry delay and the filters, so that there is something to clear.
    processInBlocks (processor, input, 256);

    processor.resetRequested = true;
    auto afterReset = processInBlocks (processor, input, 256);
    EXPECT_FALSE (processor.resetRequested.load());
    // The emptied dry line gives as many zeros as the latency. Without the clearing, the tail of
    // the first take would come out here.
    for (int i = 0; i < latency; ++i)
        EXPECT_EQ (afterReset[0][(size_t) i], 0.0f);
    // Past the latency the new input arrives unchanged: output sample latency + 100 is input
    // sample 100.
    EXPECT_EQ (afterReset[0][(size_t) latency + 100], input[0][100]);

    // Cleared filters: the wet side now matches a processor that never played.
    setPlain (processor, ids::engaged, 1.0f);
    // Both are switched on from rest in bypass, so both fade in over the next blocks. To be equal,
    // the reset must clear the filters yet leave that fade as it is.
    setPlain (fresh, ids::engaged, 1.0f);
    processor.resetRequested = true;
    EXPECT_EQ (processInBlocks (processor, input, 256)[0], processInBlocks (fresh, input, 256)[0]);
}

TEST (SignalChain, ChangesSmallerThanRoundingStartNoRamp)
{
    // A knob nudged by less than a float's rounding sounds exactly as one left alone; a real
    // move is heard.
    ClassicProcessor nudged, moved, still;
    for (auto* p : { &nudged, &moved, &still })
        prepareLikeAHost (*p, 48000.0, 64);
    *nudged.apvts.getRawParameterValue (ids::volume) = std::nextafter (0.5f, 1.0f);
    *moved.apvts.getRawParameterValue (ids::volume) = 0.51f;

    const auto input = stereoPluck (2, 1024, 48000.0, 0.5f);
    const auto left = processInBlocks (still, input, 64);
    EXPECT_EQ (bitsOf (processInBlocks (nudged, input, 64)), bitsOf (left));
    // The control case: a step of 0.01 must be audible, or the equality above could come from a
    // processor that ignores the knob.
    EXPECT_NE (processInBlocks (moved, input, 64), left);
}

// Mono in / mono out or stereo in / stereo out, but stereo only in the VST3: Ardour 7.3 asks
// it for mono on a mono track and then hands it two channels, which JUCE's wrapper answers
// with silence.
TEST (Parameters, BusLayoutRuleAcceptsOnlyMatchingMonoOrStereo)
{
    using Set = juce::AudioChannelSet;
    // One input and output pair with its two expected answers, which differ just in the mono row.
    struct Case
    {
        Set in, out;
        bool supported, supportedInVst3;
    };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true, false },
        { Set::stereo(), Set::stereo(), true, true },
        { Set::mono(), Set::stereo(), false, false },
        { Set::stereo(), Set::mono(), false, false },
        { Set::disabled(), Set::stereo(), false, false },
        { Set::disabled(), Set::disabled(), false, false },
        { Set::create5point1(), Set::create5point1(), false, false },
        { Set::quadraphonic(), Set::quadraphonic(), false, false },
    };

    const auto elsewhere = processorFor (juce::AudioProcessor::wrapperType_Undefined);
    const auto vst3 = processorFor (juce::AudioProcessor::wrapperType_VST3);
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        const auto description = c.in.getDescription() + " -> " + c.out.getDescription();
        EXPECT_EQ (elsewhere->isBusesLayoutSupported (layout), c.supported) << description;
        EXPECT_EQ (vst3->isBusesLayoutSupported (layout), c.supportedInVst3) << description << " in the VST3";
    }

    // Not the same as a disabled input: here the list of input buses is empty, so the rule must
    // cope with having no first entry.
    juce::AudioProcessor::BusesLayout noInputBus;
    noInputBus.outputBuses.add (Set::stereo());
    EXPECT_FALSE (elsewhere->isBusesLayoutSupported (noInputBus));
    EXPECT_FALSE (vst3->isBusesLayoutSupported (noInputBus));
}

TEST (Parameters, PreparingReportsTheLatencyAndStartsTheKnobsWhereTheyAre)
{
    // Built like the processor's own, so the expected latency comes from the oversampler itself
    // and not from a number that would have to be kept in step.
    auto sameOversampler = voice::makeOversampler (2);
    sameOversampler->initProcessing (512);
    const int expectedLatency = (int) sameOversampler->getLatencyInSamples();
    // Keeps the comparison meaningful, since a processor that reports no latency would otherwise
    // match an oversampler that has none.
    ASSERT_GT (expectedLatency, 0);

    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (bool engaged : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << (engaged ? "engaged" : "bypassed"));
            // One processor is prepared with the controls already moved; the other plays, has
            // them moved and is prepared again before its next block. Both must start with no ramp
            // under way and an empty chain.
            ClassicProcessor setBefore, preparedAgain;
            const auto moveControls = [engaged] (ClassicProcessor& p)
            {
                setPlain (p, ids::volume, 0.2f);
                setPlain (p, ids::tone, 0.9f);
                setPlain (p, ids::sustain, 0.0f);
                setPlain (p, ids::engaged, engaged ? 1.0f : 0.0f);
            };
            moveControls (setBefore);
            prepareLikeAHost (setBefore, rate, 512);
            prepareLikeAHost (preparedAgain, rate, 512);
            const std::vector<std::vector<float>> pluck { pluckedSignal ((int) (rate / 10), rate, 0.5f, 1) };
            processInBlocks (preparedAgain, pluck, 512);
            // No block is played between moving the controls and preparing, so preparing itself
            // must pick up the new values. If it kept the old ramp positions, the first samples
            // would glide and the takes would differ.
            moveControls (preparedAgain);
            prepareLikeAHost (preparedAgain, rate, 512);

            EXPECT_EQ (setBefore.getLatencySamples(), expectedLatency);
            EXPECT_EQ (preparedAgain.getLatencySamples(), expectedLatency);
            EXPECT_EQ (processInBlocks (setBefore, pluck, 512), processInBlocks (preparedAgain, pluck, 512));
        }
}

TEST (Parameters, AZeroBlockSizeIsPreparedAsOneSample)
{
    ClassicProcessor zero, one;
    prepareLikeAHost (zero, 48000.0, 0);
    prepareLikeAHost (one, 48000.0, 1);
    const std::vector<std::vector<float>> pluck { pluckedSignal (480, 48000.0, 0.5f, 1) };
    // Played one sample at a time, the longest block this preparation allows.
    const auto heard = processInBlocks (zero, pluck, 1);
    EXPECT_EQ (heard, processInBlocks (one, pluck, 1));
    // Two silent processors would be equal too, so the take must also be heard.
    EXPECT_NE (heard[0][200], 0.0f) << "one-sample blocks play";
}

namespace
{
// What a plug-in validator throws at a processor: loud, odd and broken input, blocks of
// any size up to the prepared one, and parameters moving under the audio.
struct HostSimulator
{
    // A fixed seed makes the run repeatable, and two simulators with the same seed give the same
    // blocks as long as channels and maximum length agree.
    explicit HostSimulator (int seed) : random (seed) {}

    void fillInput (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                // About one sample in 250 is replaced by a NaN, an infinity, the smallest
                // subnormal or the largest float. The rest are noise between -4 and 4, well over
                // full scale.
                const int pick = random.nextInt (1000);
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
        // None, one or two moves per block, spread over the whole parameter list, so the
        // footswitch and the controller bindings move as well as the knobs.
        for (int moves = random.nextInt (3); moves > 0; --moves)
            parameters[random.nextInt (parameters.size())]->setValueNotifyingHost (random.nextFloat());
    }

    juce::Random random;
};

// Returns the first bad sample's description, or an empty string.
std::string checkOutput (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float s = buffer.getSample (c, i);
            // Finiteness is tested by itself because a NaN compares false with 1 and would pass
            // the range check. Subnormals are ruled out as well: they are inaudible but can slow
            // down later processing.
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
    // One block in five has a random length from 1 to the maximum; the others are full.
    const int n = host.random.nextInt (5) == 0 ? 1 + host.random.nextInt (maxBlock) : maxBlock;
    // The last argument keeps the memory already allocated when the block gets shorter. The old
    // contents are not kept, as the fill below overwrites them.
    buffer.setSize (channels, n, false, false, true);
    host.fillInput (buffer);
    host.automate (processor);

    // One block in eight goes through the host's bypass, so fades begin and turn round at
    // arbitrary points.
    if (host.random.nextInt (8) == 0)
        processor.processBlockBypassed (buffer, midi);
    else
        processor.processBlock (buffer, midi);
    return checkOutput (buffer);
}

void playFor (ClassicProcessor& processor, HostSimulator& host, int channels, double rate, int maxBlock, double seconds)
{
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    // At least four full blocks: 0.03 s at 22050 Hz is about 661 samples, which would be over
    // within a single block of 4096.
    const int total = std::max ((int) (rate * seconds), 4 * maxBlock);

    // The step is read after playBlock has resized the buffer, so it is the length really played.
    for (int done = 0; done < total; done += buffer.getNumSamples())
    {
        const auto problem = playBlock (processor, host, buffer, channels, maxBlock);
        // Returns from this function alone, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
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
                // A new seed for each combination, so they don't all hear the same noise and the
                // same knob moves.
                HostSimulator host (seed++);
                prepareLikeAHost (processor, rate, blockSize);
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
    // Rate and block size go up and down in turn, and the last entry repeats the first, so going
    // back to an earlier setup is tested too.
    const Setting settings[] = { { 48000.0, 512 }, { 96000.0, 64 }, { 44100.0, 4096 }, { 22050.0, 1 }, { 192000.0, 256 }, { 48000.0, 512 } };

    ClassicProcessor processor;
    HostSimulator host (99);
    for (const auto& setting : settings)
    {
        SCOPED_TRACE (testing::Message() << setting.rate << " Hz, block " << setting.blockSize);
        prepareLikeAHost (processor, setting.rate, setting.blockSize);

        // Prepared again, it plays as a new processor with the same settings prepared the same way.
        ClassicProcessor fresh;
        juce::MemoryBlock saved;
        // From the second round on, the parameters are wherever the random automation left them,
        // so they are copied to the new processor through its saved state.
        processor.getStateInformation (saved);
        ASSERT_TRUE (fresh.loadState (saved.getData(), (int) saved.getSize()).loaded());
        // Prepared after loading, so its ramps start at the loaded values, as those of the
        // processor under test did.
        prepareLikeAHost (fresh, setting.rate, setting.blockSize);
        EXPECT_EQ (processor.getLatencySamples(), fresh.getLatencySamples());
        const std::vector<std::vector<float>> pluck { pluckedSignal (2048, setting.rate, 0.5f, 1), pluckedSignal (2048, setting.rate, 0.5f, 2) };
        ASSERT_EQ (processInBlocks (processor, pluck, setting.blockSize), processInBlocks (fresh, pluck, setting.blockSize));

        // Leaves the filters, ramps and parameters in a random state for the next round to prepare
        // over.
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
        // Seeds 7 to 22, one per instance, so that a leak from a neighbour brings in foreign sound
        // and not an identical copy.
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
    // The same seed as for the crowded one below, so both get the same block lengths, input,
    // automation and bypass calls.
    HostSimulator sameHost (7);
    juce::AudioBuffer<float> aloneBuffer (2, maxBlock);
    ClassicProcessor crowded;
    prepareLikeAHost (crowded, 48000.0, maxBlock);
    HostSimulator crowdedHost (7);
    juce::AudioBuffer<float> crowdedBuffer (2, maxBlock);
    for (int block = 0; block < blocks; ++block)
    {
        playBlock (alone, sameHost, aloneBuffer, 2, maxBlock);
        // The other fifteen play between the two compared processors. State shared between
        // instances would be changed here, after the lone one has played and before the crowded
        // one does.
        for (int i = 1; i < numInstances; ++i)
            playBlock (*instances[(size_t) i], hosts[(size_t) i], buffers[(size_t) i], 2, maxBlock);
        playBlock (crowded, crowdedHost, crowdedBuffer, 2, maxBlock);
        // Compared byte for byte over the length of this block, which is the same in both buffers
        // because both simulators draw the same numbers.
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ (std::memcmp (aloneBuffer.getReadPointer (c), crowdedBuffer.getReadPointer (c), sizeof (float) * (size_t) aloneBuffer.getNumSamples()), 0) << "block " << block;
    }
}
