#include "ExactFma.h"
#include "dsp/FuzzKernel.h"
#include "ReferenceChain.h"
#include "Signals.h"
#include "dsp/PedalVoice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace testing_support;

TEST (SignalChain, ClipperTanhIsWithinTwoUlpOddExactAndTheSameOnBothPaths)
{
    const auto ulpDistance = [] (float a, float b)
    {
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
    for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 211)
    {
        float f;
        std::memcpy (&f, &bits, sizeof (f));
        values.push_back (f);
    }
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
        const float expected = (float) std::tanh ((double) x);
        const float actual = fuzz::saturate (x);
        const auto distance = ulpDistance (actual, expected);
        if (distance > worst)
        {
            worst = distance;
            worstAt = x;
        }
        ASSERT_EQ (bitsOf (fuzz::saturate (-x)), bitsOf (-actual)) << "odd at " << x;
    }
    std::cout << "worst tanh error: " << worst << " ulp, at " << worstAt << std::endl;
    RecordProperty ("worstTanhUlp", std::to_string (worst));
    EXPECT_LE (worst, 2);

    EXPECT_EQ (bitsOf (fuzz::saturate (0.0f)), 0u);
    EXPECT_TRUE (std::signbit (fuzz::saturate (-0.0f)));
    EXPECT_EQ (fuzz::saturate (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (fuzz::saturate (-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_EQ (fuzz::saturate (9.2f), 1.0f);
    EXPECT_EQ (fuzz::saturate (1.0e30f), 1.0f);
    EXPECT_TRUE (std::isnan (fuzz::saturate (std::numeric_limits<float>::quiet_NaN())));
    for (float x : values)
        ASSERT_LT (std::abs (fuzz::saturate (x)), 1.0f + 1.0e-7f);

    if (! fuzz::fastPathAvailable())
        GTEST_SKIP() << "this CPU has no AVX2 + FMA: only the portable path exists here";

    // The vector path, eight at a time, gives the scalar path's bits, NaN and the signs included.
    values.push_back (std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0, n = values.size(); i < n; ++i)
        values.push_back (-values[i]);
    auto vectorised = values;
    fuzz::saturate (vectorised.data(), (int) vectorised.size(), true);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float scalar = fuzz::saturate (values[i]);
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
    for (int n = 0; n <= 100; ++n)
        lengths.push_back (n);
    for (int n : { 127, 128, 129, 1000, 2048 })
        lengths.push_back (n);
    constexpr int firstBlock = 45;

    const auto memoriesOf = [] (const ChannelState& s)
    {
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
                        sustain[(size_t) i] = sustainMoves ? (float) i / (float) total : 0.8f;
                    }
                    auto input = stereoPluck (channels, total, rate, 0.7f);

                    // The chain sample by sample.
                    auto expected = input;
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
                        float* blocks[2] = {};
                        for (int c = 0; c < channels; ++c)
                            blocks[c] = input[(size_t) c].data() + start;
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
