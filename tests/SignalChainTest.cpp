#include "ExactFma.h"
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
// One sample of one channel through the chain at the oversampled `rate`, written out plainly
// from its formulas. `m` holds the filter memories in ChannelState's order.
float chainSample (float (&m)[8], float x, float V, float T, float S, double rate, float (*clip) (float))
{
    enum
    {
        hpIn,
        lpIn,
        hp1,
        hp2,
        lp1,
        lp2,
        toneLp,
        toneHp
    };
    const auto a = [rate] (double hz)
    { return (float) (1.0 - std::exp (-voice::twoPi * hz / rate)); };
    const auto pole = [] (float& memory, float input, float coefficient)
    { memory = exactFma (coefficient, input - memory, memory); };

    using namespace voice;
    const auto drive = [S] (DriveLine line)
    { return exactFma (line.slope, S, line.offset); };
    const float g1 = drive (firstDriveShape), g2 = drive (firstDrive), g3 = drive (secondDrive);
    pole (m[hpIn], x, a (inputHighPassHz));
    pole (m[lpIn], x - m[hpIn], a (inputLowPassHz));
    const float t1 = clip (g1 * (g2 * m[lpIn]));
    pole (m[hp1], t1, a (interstageHighPassHz));
    pole (m[lp1], t1 - m[hp1], a (interstageLowPassHz));
    const float t2 = clip (g3 * m[lp1]);
    pole (m[hp2], t2, a (interstageHighPassHz));
    pole (m[lp2], t2 - m[hp2], a (outputLowPassHz));
    const float y = m[lp2];
    pole (m[toneLp], y, a (darkToneHz));
    pole (m[toneHp], y, a (brightToneHz));
    return (volumeGain * V) * exactFma (m[toneLp], 1.0f - T, T * (y - m[toneHp]));
}

//==============================================================================
// The pedal written out plainly from its formulas, with its own oversampler, ramps and
// delay line, to check the processor against.
class ReferencePedal
{
public:
    // Plain values as the parameters hold them. `engaged` is the footswitch, which process()
    // combines with the host's bypass flag into one fade target.
    struct Knobs
    {
        float volume, tone, sustain;
        bool engaged;
    };

    using Clipper = float (*) (float);

    int latencySamples() const { return latency; }

    // The oversampler is built for two channels even when a test plays mono. `rate` is the
    // oversampled rate, at which the filters and the ramps run: three stages at 44100 Hz give
    // 44100 * 8 = 352800.
    ReferencePedal (double sampleRate, int maxBlock, Knobs initial, Clipper clipperToUse, int numStages = voice::oversamplingStages)
        : clip (clipperToUse), oversampler (voice::makeOversampler (2, numStages)), rate (sampleRate * (1 << numStages))
    {
        oversampler->initProcessing ((size_t) maxBlock);
        oversampler->reset();
        // The dry line below is filled with this many zeros, so the dry signal comes out level
        // with the wet one, which the oversampler delays by the same amount.
        latency = (int) oversampler->getLatencyInSamples();
        for (auto& line : dryLine)
            line.assign ((size_t) latency, 0.0f);

        const int rampLength = (int) std::floor (rate * voice::smoothingSeconds);
        const float start[] = { initial.volume, initial.tone, initial.sustain, initial.engaged ? 1.0f : 0.0f };
        // Value and target start equal with no steps left, so the first block is played at the
        // initial knobs without a ramp. The last field is the number of oversampled steps in one
        // host sample, which the engaged ramp needs.
        for (int k = 0; k < 4; ++k)
            ramps[k] = Ramp { start[k], start[k], 0.0f, 0, rampLength, 1 << numStages };
    }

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
                if (! std::isfinite (x))
                    x = 0.0f;
                buffer.setSample (c, i, x);
                dryLine[c].push_back (x);
                dry[(size_t) c][(size_t) i] = dryLine[c].front();
                dryLine[c].pop_front();
            }
        }

        ramps[0].setTarget (knobs.volume);
        ramps[1].setTarget (knobs.tone);
        ramps[2].setTarget (knobs.sustain);
        ramps[3].setTarget (bypassed || ! knobs.engaged ? 0.0f : 1.0f);

        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampler->processSamplesUp (block);
        for (size_t s = 0; s < up.getNumSamples(); ++s)
        {
            const float V = ramps[0].next(), T = ramps[1].next(), S = ramps[2].next();
            for (int c = 0; c < numChannels; ++c)
            {
                auto& x = up.getChannelPointer ((size_t) c)[s];
                x = chainSample (memories[c], x, V, T, S, rate, clip);
            }
        }
        oversampler->processSamplesDown (block);

        for (int i = 0; i < n; ++i)
        {
            const float m = ramps[3].nextHostSample();
            for (int c = 0; c < numChannels; ++c)
            {
                const float wet = buffer.getSample (c, i);
                const float d = dry[(size_t) c][(size_t) i];
                float out = exactFma (wet - d, m, d);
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
        // `value` is where the ramp is now and `target` where it is going. `countdown` is the
        // number of steps left, in oversampled samples, with 0 meaning at rest, and `length` is
        // what a restart sets it to.
        float value, target, step;
        int countdown, length;
        int steps; // oversampled steps per host sample

        void setTarget (float t)
        {
            // The tolerance is relative, with the smallest normal float as its floor for targets
            // near zero. From 0.5 to the next float is 2^-24, and epsilon * 0.5 is 2^-24 as well,
            // so that nudge starts nothing. The comparison is with the old target and not the
            // current value, so repeating a target in mid-ramp does not restart it.
            const float tolerance = std::max (std::numeric_limits<float>::min(),
                                              std::numeric_limits<float>::epsilon() * std::max (std::abs (t), std::abs (target)));
            if (std::abs (t - target) <= tolerance)
                return;
            target = t;
            countdown = length;
            // A restart leaves from the current value and takes the full length again, so a knob
            // moved in mid-ramp bends the curve without a jump.
            step = (target - value) / (float) length;
        }

        float next()
        {
            if (countdown <= 0)
                return target;
            // The last step assigns the target instead of adding, so rounding gathered over the
            // many additions cannot leave the knob slightly off. The step is taken before the
            // value is returned: the first sample after a change has already moved.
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
            // One step left lands on the target at once. With none left, the same branch returns
            // the resting value.
            if (countdown <= 1)
            {
                countdown = 0;
                value = target;
                return target;
            }
            // Returns the value after the first step of this host sample, then skips the rest.
            // With length 8, 4 steps per sample and a fade from 1 to 0, step is -0.125: the first
            // call returns 0.875 and leaves value at 0.5, the second returns 0.375 and finishes
            // the ramp, the third returns 0.
            const float m = value + step;
            if (countdown <= steps)
            {
                countdown = 0;
                value = target;
            }
            else
            {
                // The product is one multiplication and one addition rather than steps - 1
                // separate additions. The two round differently, and the fade has to match to the
                // bit.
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
    float memories[2][8] {};
    std::deque<float> dryLine[2];
};

void applyKnobs (ClassicProcessor& processor, ReferencePedal::Knobs knobs)
{
    setPlain (processor, ids::volume, knobs.volume);
    setPlain (processor, ids::tone, knobs.tone);
    setPlain (processor, ids::sustain, knobs.sustain);
    setPlain (processor, ids::engaged, knobs.engaged ? 1.0f : 0.0f);
}

// Channel c passes 11 + c as the last argument, so channel 0 comes from the same call whether one
// or two channels are asked for.
std::vector<std::vector<float>> stereoPluck (int channels, int numSamples, double rate, float amplitude)
{
    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c)
        input.push_back (pluckedSignal (numSamples, rate, amplitude, 11 + c));
    return input;
}

// Comparing bits tells 0.0 from -0.0, which == calls equal, and lets a NaN equal itself, which ==
// does not. memcpy is the well-defined way to read them.
std::uint32_t bitsOf (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    return bits;
}

// Every sample as its bit pattern: equal only if the signals are the same to the bit, the sign
// of a zero included.
std::vector<std::vector<std::uint32_t>> bitsOf (const std::vector<std::vector<float>>& signal)
{
    std::vector<std::vector<std::uint32_t>> bits;
    for (const auto& channel : signal)
    {
        bits.emplace_back();
        for (float s : channel)
            bits.back().push_back (bitsOf (s));
    }
    return bits;
}

juce::AudioBuffer<float> bufferOf (int channels, int n, float value)
{
    // JUCE leaves the samples of a newly sized buffer uninitialised, so the fill below is what
    // gives every one a defined value.
    juce::AudioBuffer<float> buffer (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, n);
    return buffer;
}
} // namespace

//==============================================================================
TEST (SignalChain, MatchesTheReferenceAcrossRatesBlockSizesChannelsAndKnobs)
{
    // Against the plain per-sample formulas with the pedal's own tanh, the processor must agree
    // to the bit, on the fast path and on the portable one. With the library's tanh instead, the
    // two differ only by that tanh's rounding: far below anything audible.
    constexpr float libraryTanhTolerance = 1.0e-5f;

    // Each row is the setting before and after the move at mid-signal. The first moves all three
    // knobs, the second goes to the ends of the ranges and switches the pedal off, the third
    // starts switched off and comes on.
    const ReferencePedal::Knobs settings[][2] = {
        { { 0.5f, 0.5f, 0.5f, true }, { 0.7f, 0.2f, 0.9f, true } },
        { { 1.0f, 0.0f, 1.0f, true }, { 1.0f, 1.0f, 0.0f, false } },
        { { 0.3f, 1.0f, 0.0f, false }, { 0.3f, 0.6f, 0.4f, true } },
    };
    const double rates[] = { 44100.0, 48000.0, 96000.0 };
    const int blockSizes[] = { 1, 64, 512, 77 };
    // Both names are overloaded; the Clipper type picks the version that takes and returns one
    // float.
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
                    // The reference gets the values read back from the processor, not those in the
                    // table, so any rounding on the way through the parameters reaches both sides.
                    const auto knobsOf = [] (ClassicProcessor& p)
                    {
                        return ReferencePedal::Knobs { raw (p, ids::volume), raw (p, ids::tone), raw (p, ids::sustain), raw (p, ids::engaged) > 0.5f };
                    };
                    ReferencePedal sameTanh (rate, blockSize, knobsOf (fast), ownTanh);
                    ReferencePedal withLibraryTanh (rate, blockSize, knobsOf (fast), libraryTanh);

                    const int total = (int) (rate * 0.06);
                    // Rounded down to a block boundary, because targets are read at the start of a
                    // block. At 48000 Hz the total is 2880 samples: half is 1440, which gives 1024
                    // with blocks of 512 and 1386 with blocks of 77.
                    const int changeAt = (total / 2 / blockSize) * blockSize; // knobs move between blocks
                    const auto input = stereoPluck (channels, total, rate, 0.6f);
                    auto expected = input, expectedWithLibraryTanh = input;

                    // Only the two references play in this loop. The processors' parameters are
                    // moved along so that knobsOf reads the new setting from changeAt on, but the
                    // processors themselves process nothing here.
                    for (int start = 0; start < total; start += blockSize)
                    {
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
                        // The loop above left the parameters at the second setting. They go back
                        // to the first before preparing, so that the ramps start at rest there, as
                        // the reference's did in its constructor. The second setting then comes
                        // after preparing and is ramped to.
                        applyKnobs (p, setting[0]);
                        prepareLikeAHost (p, rate, blockSize);
                        auto out = changeAt > 0 ? processInBlocks (p, firstHalf, blockSize) : firstHalf;
                        applyKnobs (p, setting[1]);
                        const auto rest = processInBlocks (p, secondHalf, blockSize);
                        for (int c = 0; c < channels; ++c)
                            out[(size_t) c].insert (out[(size_t) c].end(), rest[(size_t) c].begin(), rest[(size_t) c].end());
                        outputs[which] = out;
                    }

                    // The two paths are compared with each other first, so a failure tells whether
                    // one of them went astray or both differ from the formulas. If both lines
                    // pass, the fast path equals the reference too.
                    EXPECT_EQ (bitsOf (outputs[0]), bitsOf (outputs[1])) << "the fast and the portable path differ";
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

    for (int stages : { 3, 4 })
        for (int channels = 1; channels <= 2; ++channels)
            for (int blockSize : { 1, 64, 77 })
            {
                SCOPED_TRACE (testing::Message() << (1 << stages) << "x, " << channels << " ch, block " << blockSize);
                ClassicProcessor processor;
                // Set before preparing, since it decides the oversampler, the latency and the rate
                // of the ramps.
                processor.setOversamplingStages (stages);
                applyKnobs (processor, before);
                prepareLikeAHost (processor, rate, blockSize);
                ReferencePedal reference (rate, blockSize, knobsOf (processor), fuzz::saturate, stages);
                // Fatal, because a different latency would shift every later sample and make the
                // bit comparison meaningless.
                ASSERT_EQ (processor.getLatencySamples(), reference.latencySamples());

                const int total = (int) (rate * 0.05);
                // The total is 2205 samples, so the knobs move at 1102 with blocks of 1, at 1088
                // with blocks of 64 and at 1078 with blocks of 77.
                const int changeAt = (total / 2 / blockSize) * blockSize;
                const auto input = stereoPluck (channels, total, rate, 0.6f);
                std::vector<std::vector<float>> firstHalf, secondHalf;
                for (const auto& channel : input)
                {
                    firstHalf.emplace_back (channel.begin(), channel.begin() + changeAt);
                    secondHalf.emplace_back (channel.begin() + changeAt, channel.end());
                }
                auto played = processInBlocks (processor, firstHalf, blockSize);
                applyKnobs (processor, after);
                const auto rest = processInBlocks (processor, secondHalf, blockSize);
                for (int c = 0; c < channels; ++c)
                    played[(size_t) c].insert (played[(size_t) c].end(), rest[(size_t) c].begin(), rest[(size_t) c].end());

                auto expected = input;
                // The processor has already played to the end and holds the second setting, so its
                // parameters can only stand for the blocks from changeAt on; earlier blocks take
                // `before`.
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
    const int fadeSamples = rampSteps / factor;
    // Longer than the fade of 720 samples, so one block shows all of it and the rest position
    // after it.
    constexpr int blockSize = 1000;
    constexpr float dryLevel = 0.5f;

    for (bool hostBypass : { false, true })
    {
        SCOPED_TRACE (hostBypass ? "host bypass" : "footswitch");
        ClassicProcessor processor;
        // Set before preparing, so the volume rests at zero. Moved afterwards it would ramp down,
        // and the wet signal would leak into the measured fade.
        setPlain (processor, ids::volume, 0.0f);
        prepareLikeAHost (processor, 48000.0, blockSize);
        juce::MidiBuffer midi;

        auto warmUp = bufferOf (2, blockSize, dryLevel); // fills the dry delay with the level
        processor.processBlock (warmUp, midi);

        auto block = bufferOf (2, blockSize, dryLevel);
        if (hostBypass)
            processor.processBlockBypassed (block, midi);
        else
        {
            setPlain (processor, ids::engaged, 0.0f);
            processor.processBlock (block, midi);
        }

        for (int k = 0; k < blockSize; ++k)
        {
            ASSERT_EQ (block.getSample (0, k), block.getSample (1, k));
            // The output is 0.5 * (1 - m), so dividing by the level and subtracting from 1 gives m
            // back: an output of 0.125 means m = 0.75.
            const float m = 1.0f - block.getSample (0, k) / dryLevel;
            // Sample k has taken factor * k + 1 steps: the +1 is there because the first sample
            // has already moved by one. Once the fade is over m must be exactly zero, which holds
            // because the last step assigns its target.
            const float expected = k < fadeSamples ? 1.0f - ((float) (factor * k) + 1.0f) / (float) rampSteps : 0.0f;
            ASSERT_NEAR (m, expected, 2.0e-5f) << "k = " << k;
            if (k >= fadeSamples)
            {
                ASSERT_EQ (m, 0.0f) << "k = " << k;
            }
        }
        // The last sample of the fade is read after the first of its `factor` steps, so factor - 1
        // steps are still to go.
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
    // A dry share at sample 100 shows that the pedal fades back in rather than switching at once.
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
        // A square wave with 24 samples per half, 1 kHz at this rate. Both levels lie outside the
        // output range and differ in size, so each side of the clamp is exercised.
        for (int i = 0; i < 4800; ++i)
            loud[0][(size_t) i] = loud[1][(size_t) i] = (i / 24) % 2 == 0 ? 1.5f : -3.0f;

        const auto out = processInBlocks (processor, loud, 512);
        float peak = 0.0f;
        for (const auto& channel : out)
            for (float s : channel)
                peak = std::max (peak, std::abs (s));
        EXPECT_LE (peak, 1.0f) << (engaged ? "engaged" : "bypassed");

        const int latency = processor.getLatencySamples();
        // The loop condition skips the engaged case, where the output is the fuzz and has no
        // simple expected value. Bypassed, each sample is the delayed input cut to the range: 1.5
        // becomes 1 and -3 becomes -1.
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
    // The first float above the limit, 1000000.0625, as floats of this size are 1/16 apart.
    // Together with the last case, which plays 1.0e6 itself, it pins the limit to a single float.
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
        // Whether the marked samples must be heard as zeros. Where it is false, the output must
        // differ from the zeroed take and still be sounding later.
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
            auto zeroed = input;
            for (const auto& g : c.glitches)
            {
                input[(size_t) g.channel][(size_t) g.at] = g.value;
                // Only the damaged sample of the damaged channel is zeroed, so the expected sound
                // also proves that its neighbours and the other channel play on unchanged.
                zeroed[(size_t) g.channel][(size_t) g.at] = 0.0f;
            }

            const auto heard = processInBlocks (glitched, input, 128);
            if (c.silenced)
            {
                EXPECT_EQ (bitsOf (heard), bitsOf (processInBlocks (clean, zeroed, 128)));
            }
            else
            {
                EXPECT_NE (heard, processInBlocks (clean, zeroed, 128));
                EXPECT_NE (heard[0][4000], 0.0f) << "still playing";
            }
        }
}

TEST (SignalChain, SoundChecks)
{
    constexpr double rate = 48000.0;
    // Each call plays a new processor, with the knobs set before preparing, so no check inherits
    // ramps or filter memories from another.
    const auto played = [] (float volume, float sustain, const std::vector<std::vector<float>>& input, int blockSize)
    {
        ClassicProcessor processor;
        setPlain (processor, ids::volume, volume);
        setPlain (processor, ids::sustain, sustain);
        prepareLikeAHost (processor, rate, blockSize);
        return processInBlocks (processor, input, blockSize);
    };
    const auto peak = [] (const std::vector<float>& channel, int from, int to)
    {
        float largest = 0.0f;
        for (int i = from; i < to; ++i)
            largest = std::max (largest, std::abs (channel[(size_t) i]));
        return largest;
    };
    const auto rms = [&] (float sustain)
    {
        // The pluck is quiet, 0.05, so that the clipping stages leave room for Sustain to raise
        // the level.
        const auto out = played (0.5f, sustain, stereoPluck (1, 24000, rate, 0.05f), 256);
        double sum = 0.0;
        for (float s : out[0])
            sum += (double) s * s;
        return std::sqrt (sum / (double) out[0].size());
    };

    const struct
    {
        const char* what;
        std::function<void()> check;
    } checks[] = {
        { "a constant input is removed by the input high-pass: the output dies away", [&]
          {
              const std::vector<float> dc (48000, 0.5f);
              const auto out = played (0.5f, 0.5f, { dc, dc }, 480);
              // The first tenth of a second must be heard, or a chain that is silent throughout
              // would pass the check on the last tenth.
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
              // Only the second channels are compared: the first has an extra 4800 mono samples
              // behind it in one processor and not in the other.
              EXPECT_EQ (processInBlocks (processor, stereo, 256)[1], processInBlocks (stereoOnly, stereo, 256)[1]);

              // Between stereo blocks, the chain leaves the second channel's memories as they were.
              ChannelState memories[2] {};
              memories[1].lp2 = 0.25f;
              memories[1].hpIn = -0.125f;
              // Copied after the two odd values are set, so that a kernel that cleared or advanced
              // the second channel's memories would show up in the byte comparison.
              const auto second = memories[1];
              auto mono = stereoPluck (1, 1024, voice::oversamplingFactor * rate, 0.5f)[0];
              float* channels[] = { mono.data() };
              const std::vector<float> half (1024, 0.5f);
              std::vector<float> scratch (2 * 1024);
              const fuzz::KnobCurves knobs { half.data(), half.data(), half.data(), true };
              // Without the fast path both passes run the portable one. The samples are processed
              // in place, so the second pass is fed the first one's output; that does no harm, as
              // only the memories are checked.
              for (bool fastPath : { false, fuzz::fastPathAvailable() })
                  fuzz::process (memories, channels, 1, 1024, knobs, fuzz::coefficientsFor (voice::oversamplingFactor * rate), fastPath, scratch.data());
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
        processInBlocks (processor, input, 512);
        processInBlocks (twin, input, 512);

        // 600 samples against the 512 prepared. The block is sent to one twin only, and the later
        // comparison would show any movement of its filters, ramps or dry line.
        auto tooLong = bufferOf (2, 600, 0.5f);
        processor.processBlock (tooLong, midi);
        EXPECT_EQ (tooLong.getMagnitude (0, 600), 0.0f);

        EXPECT_EQ (processInBlocks (processor, input, 512), processInBlocks (twin, input, 512));
    }

    // Three channels: passed through as they came.
    {
        ClassicProcessor processor;
        prepareLikeAHost (processor, 48000.0, 512);
        auto block = bufferOf (3, 256, 0.25f);
        // A NaN that comes out again shows that a block of three channels is not even cleaned or
        // clamped.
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
            // Moved after preparing, so the new volume is still waiting for its ramp when the
            // empty block arrives. Were that block to use up the change or some of its steps, the
            // twins would differ.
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
    processInBlocks (processor, input, 256);

    // The flag is taken up by the next block, which also lowers it; nothing is cleared at this
    // line.
    processor.resetRequested = true;
    auto afterReset = processInBlocks (processor, input, 256);
    EXPECT_FALSE (processor.resetRequested.load());
    // Without the reset, the first `latency` samples would be the tail of the previous take still
    // in the dry delay.
    for (int i = 0; i < latency; ++i)
        EXPECT_EQ (afterReset[0][(size_t) i], 0.0f);
    EXPECT_EQ (afterReset[0][(size_t) latency + 100], input[0][100]);

    // Cleared filters: the wet side now matches a processor that never played.
    setPlain (processor, ids::engaged, 1.0f);
    // `fresh` has been prepared but has not played yet. Both pedals are switched on at the same
    // point, so the fade is the same in both and a difference could only come from something the
    // reset left behind.
    setPlain (fresh, ids::engaged, 1.0f);
    processor.resetRequested = true;
    EXPECT_EQ (processInBlocks (processor, input, 256)[0], processInBlocks (fresh, input, 256)[0]);
}

TEST (SignalChain, ChangesSmallerThanRoundingStartNoRamp)
{
    // A knob nudged by less than a float's rounding sounds exactly as one left alone; a real
    // move is heard.
    ClassicProcessor nudged, moved, still;
    // The raw values are written after preparing, past the conversion to and from 0..1, which
    // could round so small a nudge away. The test counts on the volume starting at 0.5.
    for (auto* p : { &nudged, &moved, &still })
        prepareLikeAHost (*p, 48000.0, 64);
    *nudged.apvts.getRawParameterValue (ids::volume) = std::nextafter (0.5f, 1.0f);
    *moved.apvts.getRawParameterValue (ids::volume) = 0.51f;

    const auto input = stereoPluck (2, 1024, 48000.0, 0.5f);
    const auto left = processInBlocks (still, input, 64);
    EXPECT_EQ (bitsOf (processInBlocks (nudged, input, 64)), bitsOf (left));
    EXPECT_NE (processInBlocks (moved, input, 64), left);
}

TEST (DryPath, StaysInsideItsRingWhateverTheDelay)
{
    // Should an oversampler ever report more latency than the ring holds, the dry copy is
    // delayed by the ring's full length and nothing is written past it.
    // Also short delays against blocks shorter and longer than the ring, and none at all.
    constexpr int capacity = DryPath::ringCapacity;
    const struct
    {
        // Around the ring's capacity these are one below, equal, one above and far above. The
        // short delays of 7 meet blocks that are shorter, equal and longer, and a delay of zero
        // must return the block just captured.
        int delay, blockSize;
    } cases[] = { { capacity - 1, 512 }, { capacity, 512 }, { capacity + 1, 512 }, { 1 << 20, 512 }, { 0, 64 }, { 1, 1 }, { 7, 3 }, { 7, 7 }, { 7, 64 } };
    for (const auto [delay, blockSize] : cases)
    {
        SCOPED_TRACE (testing::Message() << "delay " << delay << ", block " << blockSize);
        DryPath dry;
        dry.prepare (48000.0, 512, delay, voice::oversamplingFactor, 0.0f);
        EXPECT_EQ (dry.delay(), std::min (delay, capacity));

        // Three times the capacity, so the writing position wraps around the ring more than once.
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
                    // The expected sample is looked up in the whole input by its absolute
                    // position; before the delay has filled, the position is negative and silence
                    // is due. The clipped delay from dry.delay() counts here, not the one asked
                    // for.
                    const int at = start + i - dry.delay();
                    ASSERT_EQ (dry.delayed (c)[i], at < 0 ? 0.0f : input[(size_t) c][(size_t) at]) << start + i;
                }
        }
    }
}

TEST (SignalChain, ClipperTanhIsWithinTwoUlpOddExactAndTheSameOnBothPaths)
{
    const auto ulpDistance = [] (float a, float b)
    {
        // Maps the bits to integers that rise with the value, so neighbouring floats differ by 1.
        // Negative floats have bits that run the other way: -0.0 becomes 0, like +0.0, and the
        // negative number closest to zero becomes -1. The difference is taken in 64 bits, as two
        // large floats of opposite sign are further apart than an int32 can hold.
        const auto ordered = [] (float f)
        {
            std::int32_t bits;
            std::memcpy (&bits, &f, sizeof (bits));
            return bits < 0 ? std::numeric_limits<std::int32_t>::min() - bits : bits;
        };
        return std::abs ((std::int64_t) ordered (a) - (std::int64_t) ordered (b));
    };

    // A dense sweep of every 211th positive float, plus the places where the method changes.
    std::vector<float> values;
    // The bits of infinity are the upper bound, so this covers finite positive floats from zero
    // up, about ten million of them.
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 211)
    {
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        values.push_back (f);
    }
    // Sixty-four neighbours from each edge on, towards 1.0e30. The largest float therefore walks
    // down and stays finite, while the others walk up; the loop after this one takes the lower
    // side of 0.25.
    for (float edge : { 0.25f, 0.55f, 9.1f, 20.0f, 0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min(), std::numeric_limits<float>::max() })
        for (float f = edge, i = 0; i < 64; ++i, f = std::nextafter (f, 1.0e30f))
            values.push_back (f);
    for (float f = 0.25f, i = 0; i < 64; ++i, f = std::nextafter (f, 0.0f))
        values.push_back (f);
    for (float f = 0.54f; f < 0.62f; f = std::nextafter (f, 1.0f)) // every float where the series hands over
        values.push_back (f);

    std::int64_t worst = 0;
    float worstAt = 0.0f;
    for (float x : values)
    {
        // Computed in double and rounded once to float, which is far finer than the two ulp
        // allowed.
        const float expected = (float) std::tanh ((double) x);
        const float actual = fuzz::saturate (x);
        const auto distance = ulpDistance (actual, expected);
        if (distance > worst)
        {
            worst = distance;
            worstAt = x;
        }
        // Compared as bits, so the negative side has the very same error as the positive one, and
        // at zero the sign must follow the input.
        ASSERT_EQ (bitsOf (fuzz::saturate (-x)), bitsOf (-actual)) << "odd at " << x;
    }
    std::cout << "worst tanh error: " << worst << " ulp, at " << worstAt << std::endl;
    RecordProperty ("worstTanhUlp", std::to_string (worst));
    EXPECT_LE (worst, 2);

    EXPECT_EQ (bitsOf (fuzz::saturate (0.0f)), 0u);
    EXPECT_TRUE (std::signbit (fuzz::saturate (-0.0f)));
    EXPECT_EQ (fuzz::saturate (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (fuzz::saturate (-std::numeric_limits<float>::infinity()), -1.0f);
    // Exactly 1 is the correct rounding here: tanh (9.2) falls short of 1 by about 2.0e-8, less
    // than half the gap of 6.0e-8 to the float below 1.
    EXPECT_EQ (fuzz::saturate (9.2f), 1.0f);
    EXPECT_EQ (fuzz::saturate (1.0e30f), 1.0f);
    EXPECT_TRUE (std::isnan (fuzz::saturate (std::numeric_limits<float>::quiet_NaN())));
    // 1.0f + 1.0e-7f rounds to the next float above 1, so the strict comparison allows 1 itself
    // and nothing larger.
    for (float x : values)
        ASSERT_LT (std::abs (fuzz::saturate (x)), 1.0f + 1.0e-7f);

    // The skip comes after the scalar checks, so those run on every CPU.
    if (! fuzz::fastPathAvailable())
        GTEST_SKIP() << "this CPU has no AVX2 + FMA: only the portable path exists here";

    // The vector path, eight at a time, gives the scalar path's bits, NaN and the signs included.
    values.push_back (std::numeric_limits<float>::quiet_NaN());
    // The size is read once, before the loop: push_back makes the vector grow, and a condition on
    // values.size() would not be reached.
    for (size_t i = 0, n = values.size(); i < n; ++i)
        values.push_back (-values[i]);
    auto vectorised = values;
    fuzz::saturate (vectorised.data(), (int) vectorised.size(), true);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float scalar = fuzz::saturate (values[i]);
        // NaN is tested apart, since its bits may differ between the two paths without any audible
        // meaning.
        if (std::isnan (scalar))
            ASSERT_TRUE (std::isnan (vectorised[i]));
        else
            ASSERT_EQ (bitsOf (vectorised[i]), bitsOf (scalar)) << values[i];
    }
}

// The portable path's multiply-add must round once, as the fast path's FMA does. A
// sum in double rounded to float rounds twice and misses by an ulp where the exact value lies
// just off a float halfway point; the rest is a sweep of random bits and near cancellations.
TEST (FuzzKernel, PortableFmaRoundsOnce)
{
    const auto same = [] (float expected, float actual)
    { return std::isnan (expected) ? std::isnan (actual) : bitsOf (expected) == bitsOf (actual); };
    const auto check = [&] (float a, float b, float c)
    {
        const float expected = exactFma (a, b, c), actual = fuzz::portableFma (a, b, c);
        if (same (expected, actual))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << (testing::Message() << std::hexfloat << a << " * " << b << " + " << c << ": " << actual << ", not " << expected);
    };

    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float hard[][3] = {
        { 0x1.001p+0f, 0x1.001p+0f, 0x1p-80f }, // a * b halfway between two floats, c tips it up
        { -0x1.001p+0f, 0x1.001p+0f, -0x1p-80f },
        { 0x1.003p+0f, 0x1.001p+0f, -0x1p-80f }, // and down
        { 0x1.001p+0f, 0x1.001p+0f, -0x1p-80f },
        { 0x1.37df24p+1f, -0x1.81b734p+1f, 0x1.e9ffcp-35f },
        { 0x1.001p-75f, 0x1.001p-75f, 0x1p-149f }, // results among the subnormals
        { 0x1p-149f, 0x1p-1f, 0.0f },
        { 0x1p-149f, -0x1p-1f, 0x1p-149f },
        { 0x1.fffffep+127f, 0x1.fffffep+127f, -inf },
        { 0x1.fffffep+127f, 2.0f, 0.0f }, // overflows to infinity
        { 0.0f, 1.0f, -0.0f },
        { -0.0f, 1.0f, -0.0f },
        { 0.0f, inf, 1.0f },
        { 0.0f, 0.0f, -inf },
        { inf, 1.0f, -inf },
        { nan, 1.0f, 1.0f },
        { 1.0f, 1.0f, -1.0f },
    };
    for (const auto& h : hard)
        EXPECT_TRUE (check (h[0], h[1], h[2]));

    juce::Random random (36);
    const auto anyFloat = [&random]
    {
        const auto bits = (std::uint32_t) random.nextInt();
        float f;
        std::memcpy (&f, &bits, sizeof f);
        return f;
    };
    for (int i = 0; i < 1000000; ++i)
    {
        ASSERT_TRUE (check (anyFloat(), anyFloat(), anyFloat()));
        const float a = random.nextFloat() * 8.0f - 4.0f, b = random.nextFloat() * 8.0f - 4.0f;
        const int towards = random.nextInt (3) - 1;
        const float nearProduct = -(towards == 0 ? a * b : std::nextafter (a * b, (float) towards * inf));
        ASSERT_TRUE (check (a, b, nearProduct));
        ASSERT_TRUE (check (a, b, std::ldexp (random.nextFloat(), -random.nextInt (60))));
    }
}

TEST (FuzzKernel, EveryBlockLengthOnBothPathsIsTheChainSampleBySample)
{
    // The kernel runs a block as a pipeline of 32-sample chunks that fills at the block's start
    // and drains at its end, where the stages' chunks have different lengths. Whatever the
    // length, the samples and the memories left for the next block are the chain's, sample by
    // sample, to the bit: after a first block that leaves the memories busy, for every length
    // up to past three chunks and a few long ones, mono and stereo, Sustain still and moving.
    const double rate = voice::oversamplingFactor * 48000.0;
    const auto coefficients = fuzz::coefficientsFor (rate);
    std::vector<int> lengths;
    // Zero is included: an empty block must leave the memories as they were. 100 is just past
    // three chunks of 32.
    for (int n = 0; n <= 100; ++n)
        lengths.push_back (n);
    for (int n : { 127, 128, 129, 1000, 2048 })
        lengths.push_back (n);
    // One full chunk and 13 samples over, so the second block starts from memories left by an
    // incomplete chunk.
    constexpr int firstBlock = 45;

    const auto memoriesOf = [] (const ChannelState& s)
    {
        // Read by field name, so the comparison does not depend on how ChannelState is laid out in
        // memory; only the order of this list has to match the enum in chainSample.
        const float m[] = { s.hpIn, s.lpIn, s.hp1, s.hp2, s.lp1, s.lp2, s.toneLp, s.toneHp };
        std::vector<std::uint32_t> bits;
        for (float f : m)
            bits.push_back (bitsOf (f));
        return bits;
    };

    for (bool fastPath : { false, fuzz::fastPathAvailable() })
        for (int channels = 1; channels <= 2; ++channels)
            for (bool sustainMoves : { false, true })
                for (int length : lengths)
                {
                    SCOPED_TRACE (testing::Message() << (fastPath ? "fast" : "portable") << ", " << channels << " ch, "
                                                     << (sustainMoves ? "Sustain moving" : "Sustain still") << ", length " << length);
                    const int total = firstBlock + length;
                    std::vector<float> volume ((size_t) total), tone ((size_t) total), sustain ((size_t) total);
                    for (int i = 0; i < total; ++i)
                    {
                        volume[(size_t) i] = 0.3f + 0.5f * (float) i / (float) total;
                        tone[(size_t) i] = 0.9f - 0.7f * (float) i / (float) total;
                        // The still curve must be constant, because KnobCurves is told below, by
                        // its last field, that Sustain does not move.
                        sustain[(size_t) i] = sustainMoves ? (float) i / (float) total : 0.8f;
                    }
                    auto input = stereoPluck (channels, total, rate, 0.7f);

                    // The chain sample by sample.
                    auto expected = input;
                    // One run over both blocks with the memories carried along. The kernel has to
                    // reach the same state in two calls, so anything lost between blocks shows up.
                    float memories[2][8] {};
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < total; ++i)
                        {
                            auto& x = expected[(size_t) c][(size_t) i];
                            x = chainSample (memories[c], x, volume[(size_t) i], tone[(size_t) i], sustain[(size_t) i], rate, fuzz::saturate);
                        }

                    // The kernel, in two blocks.
                    ChannelState states[2] {};
                    std::vector<float> scratch ((size_t) (2 * total));
                    int start = 0;
                    for (int n : { firstBlock, length })
                    {
                        // With one channel the second pointer stays null, so the kernel must not
                        // touch it.
                        float* blocks[2] = {};
                        for (int c = 0; c < channels; ++c)
                            blocks[c] = input[(size_t) c].data() + start;
                        // The curves are advanced by `start` like the samples, as the kernel reads
                        // them from the block's first sample. With length 0 they point one past
                        // the end and must not be read.
                        const fuzz::KnobCurves knobs { volume.data() + start, tone.data() + start, sustain.data() + start, ! sustainMoves };
                        fuzz::process (states, blocks, channels, n, knobs, coefficients, fastPath, scratch.data());
                        start += n;
                    }

                    ASSERT_EQ (bitsOf (input), bitsOf (expected));
                    for (int c = 0; c < channels; ++c)
                    {
                        std::vector<std::uint32_t> expectedMemories;
                        for (float m : memories[c])
                            expectedMemories.push_back (bitsOf (m));
                        ASSERT_EQ (memoriesOf (states[c]), expectedMemories) << "channel " << c;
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
        // The dry zeros have been captured by now, so the same buffer can be refilled with ones to
        // play the wet signal. The mix is then (1 - 0) * m + 0 = m.
        block = bufferOf (2, blockSize, 1.0f);
        dry.mixInto (block, false);

        int fading = 0;
        while (fading < blockSize && block.getSample (0, fading) > 0.0f)
            ++fading;
        // One sample of tolerance, because the count depends on the steps. With one step per
        // sample the last step lands on zero at sample 719, which makes 719; with more, that
        // sample still holds (steps - 1) / length and the count is 720.
        EXPECT_NEAR (fading, fadeSamples, 1);
        EXPECT_LT (block.getSample (0, fadeSamples / 2), 0.51f);
        EXPECT_GT (block.getSample (0, fadeSamples / 2), 0.49f);
        EXPECT_FALSE (dry.fading());
    }
}

namespace
{
// Plays `input` (one or two channels) through the engine alone in blocks, in place.
std::vector<std::vector<float>> throughEngine (FuzzEngine& engine, std::vector<std::vector<float>> signal, int blockSize)
{
    // The signal is taken by value, so these pointers lead into the local copy and the caller's
    // input stays as it was. The list has to outlive the blocks made from it, since an AudioBlock
    // refers to it rather than copying it.
    std::vector<float*> channels;
    for (auto& channel : signal)
        channels.push_back (channel.data());
    const int total = (int) signal[0].size();
    for (int start = 0; start < total; start += blockSize)
    {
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
    // Brings `still` to the same point as the other two, one take after a clean start, so that the
    // last comparison differs by the knob move alone.
    throughEngine (still, input, blockSize);

    // Both engines get the move at the same place between blocks, so their ramps also have to
    // agree: reset() must leave nothing that changes a later knob move.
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
        auto glitch = stereoPluck (channels, blockSize, rate, 0.5f);
        // Both values are finite, but the step between them, 6.8e38, is beyond the largest float.
        // In stereo only the last channel is hit, yet the whole block is expected to be silent,
        // the healthy channel included.
        glitch.back()[10] = -3.4e38f;
        glitch.back()[11] = 3.4e38f;
        for (const auto& channel : throughEngine (glitched, glitch, blockSize))
            for (float s : channel)
                ASSERT_EQ (s, 0.0f);

        const auto after = stereoPluck (channels, 2400, rate, 0.5f);
        // `fresh` has played nothing, so equality means that the overflow left no trace in either
        // channel, nor did the 1000 samples played before it.
        EXPECT_EQ (bitsOf (throughEngine (glitched, after, blockSize)), bitsOf (throughEngine (fresh, after, blockSize)));
    }
}
