#include "FuzzKernel.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
    #define OMBRELO_X86 1
    #define OMBRELO_FAST_TARGET __attribute__ ((target ("avx2,fma")))
#else
    #define OMBRELO_X86 0
    #define OMBRELO_FAST_TARGET
#endif

namespace fuzz
{
namespace
{
    constexpr double twoPi = 6.283185307; // the filters were voiced with this value

    // Corner frequencies of the one-pole filters, in Hz.
    constexpr double inputHighPassHz = 32.0;
    constexpr double inputLowPassHz = 3600.0;
    constexpr double interstageHighPassHz = 28.0;
    constexpr double firstClipperLowPassHz = 3200.0;
    constexpr double secondClipperLowPassHz = 4200.0;
    constexpr double darkToneHz = 360.0;
    constexpr double brightToneHz = 1450.0;

    float onePoleCoefficient (double hz, double rate)
    {
        return (float) (1.0 - std::exp (-twoPi * hz / rate));
    }

    //==============================================================================
    // tanh, worked in double precision and rounded once to float. Below 0.25 the odd Taylor
    // series to x^9 (relative error under 1e-8); above, 1 - 2 / (exp (2x) + 1) with exp from a
    // Cody-Waite reduction and a degree-7 Taylor polynomial (relative error under 6e-9). A
    // float's half ulp is 3e-8 relative, so the result stays within one ulp of tanh.
    // Only plain multiplies, adds and one divide, in the same order on both paths, so the
    // vector and the scalar code round identically. (This file is built without contraction
    // of multiplies and adds into fused operations.)
    constexpr double seriesLimit = 0.25;
    constexpr double saturationLimit = 20.0; // tanh (20) is 1 to double precision
    constexpr double series[] = { -1.0 / 3.0, 2.0 / 15.0, -17.0 / 315.0, 62.0 / 2835.0 };
    constexpr double log2e = 1.4426950408889634;
    constexpr double ln2High = 0.693145751953125; // ln 2 split so that k * ln2High is exact
    constexpr double ln2Low = 1.42860682030941723212e-6;
    constexpr double expTaylor[] = { 1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040 };
    constexpr double roundsToOne = 9.1; // from here on tanh is within a quarter ulp of 1
    constexpr int seriesTerms = (int) std::size (series);
    constexpr int expTerms = (int) std::size (expTaylor);

    // tanh of a >= 0 (not NaN).
    double tanhOfMagnitude (double a)
    {
        const double s = a * a;
        double p = series[seriesTerms - 1];
        for (int i = seriesTerms - 2; i >= 0; --i)
            p = p * s + series[i];
        const double small = a + a * (s * p);

        const double y = 2.0 * std::min (saturationLimit, a);
        const double k = std::nearbyint (y * log2e);
        const double r = (y - k * ln2High) - k * ln2Low;
        double e = expTaylor[expTerms - 1];
        for (int i = expTerms - 2; i >= 0; --i)
            e = e * r + expTaylor[i];
        const double large = 1.0 - 2.0 / (e * std::ldexp (1.0, (int) k) + 1.0);

        return a < seriesLimit ? small : large;
    }

#if OMBRELO_X86
    OMBRELO_FAST_TARGET inline __m256d seriesOf (__m256d a)
    {
        const __m256d s = _mm256_mul_pd (a, a);
        __m256d p = _mm256_set1_pd (series[seriesTerms - 1]);
        for (int i = seriesTerms - 2; i >= 0; --i)
            p = _mm256_add_pd (_mm256_mul_pd (p, s), _mm256_set1_pd (series[i]));
        return _mm256_add_pd (a, _mm256_mul_pd (a, _mm256_mul_pd (s, p)));
    }

    OMBRELO_FAST_TARGET inline __m256d viaExpOf (__m256d a)
    {
        const __m256d y = _mm256_mul_pd (_mm256_set1_pd (2.0), _mm256_min_pd (_mm256_set1_pd (saturationLimit), a));
        const __m256d k = _mm256_round_pd (_mm256_mul_pd (y, _mm256_set1_pd (log2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256d r = _mm256_sub_pd (_mm256_sub_pd (y, _mm256_mul_pd (k, _mm256_set1_pd (ln2High))), _mm256_mul_pd (k, _mm256_set1_pd (ln2Low)));
        __m256d e = _mm256_set1_pd (expTaylor[expTerms - 1]);
        for (int i = expTerms - 2; i >= 0; --i)
            e = _mm256_add_pd (_mm256_mul_pd (e, r), _mm256_set1_pd (expTaylor[i]));

        // 2^k from its bits: k + 2^52 + 1023 holds k + 1023 in the low mantissa bits.
        const __m256d biased = _mm256_add_pd (k, _mm256_set1_pd (4503599627370496.0 + 1023.0));
        const __m256d powerOfTwo = _mm256_castsi256_pd (_mm256_slli_epi64 (_mm256_castpd_si256 (biased), 52));
        const __m256d one = _mm256_set1_pd (1.0);
        return _mm256_sub_pd (one, _mm256_div_pd (_mm256_set1_pd (2.0), _mm256_add_pd (_mm256_mul_pd (e, powerOfTwo), one)));
    }

    // The same values as the scalar tanhOfMagnitude, four at a time. Heavily driven clippers
    // spend most chunks fully saturated, where the answer is 1 without any arithmetic.
    OMBRELO_FAST_TARGET inline __m256d tanhOfMagnitude (__m256d a)
    {
        const int small = _mm256_movemask_pd (_mm256_cmp_pd (a, _mm256_set1_pd (seriesLimit), _CMP_LT_OQ));
        if (small == 0xf)
            return seriesOf (a);
        if (_mm256_movemask_pd (_mm256_cmp_pd (a, _mm256_set1_pd (roundsToOne), _CMP_GE_OQ)) == 0xf)
            return _mm256_set1_pd (1.0);
        const __m256d large = viaExpOf (a);
        if (small == 0)
            return large;
        return _mm256_blendv_pd (large, seriesOf (a), _mm256_cmp_pd (a, _mm256_set1_pd (seriesLimit), _CMP_LT_OQ));
    }

    OMBRELO_FAST_TARGET inline void saturateEight (float* values)
    {
        const __m256 x = _mm256_loadu_ps (values);
        const __m256 signBit = _mm256_set1_ps (-0.0f);
        const __m256 magnitude = _mm256_andnot_ps (signBit, x);
        const __m128 low = _mm256_cvtpd_ps (tanhOfMagnitude (_mm256_cvtps_pd (_mm256_castps256_ps128 (magnitude))));
        const __m128 high = _mm256_cvtpd_ps (tanhOfMagnitude (_mm256_cvtps_pd (_mm256_extractf128_ps (magnitude, 1))));
        const __m256 signedResult = _mm256_or_ps (_mm256_set_m128 (high, low), _mm256_and_ps (x, signBit));
        _mm256_storeu_ps (values, _mm256_blendv_ps (signedResult, x, _mm256_cmp_ps (x, x, _CMP_UNORD_Q)));
    }
#endif

    // The chain works through the oversampled block in chunks of this many samples: one AVX2
    // register of floats for the clippers, and short enough that the processor overlaps the
    // filter recursions of one chunk with the next.
    constexpr int chunkSize = 8;
} // namespace

// The chunked chain is compiled twice from one source: once for any x86-64 (or other) CPU,
// once with AVX2 and FMA. The only difference is how a chunk's clipping is evaluated, and
// both give the same bits.
namespace portable
{
    inline float fma (float a, float b, float c) { return std::fma (a, b, c); }
    template <typename V>
    V splat (float x);
    template <>
    inline float splat<float> (float x)
    {
        return x;
    }
    template <typename V>
    V load (const float* p);
    template <>
    inline float load<float> (const float* p)
    {
        return *p;
    }
    inline void store (float* p, float v) { *p = v; }

    inline void clipChunk (float* values, int count)
    {
        for (int i = 0; i < count; ++i)
            values[i] = saturate (values[i]);
    }

#include "FuzzChunks.inl"

    void processChunks (ChannelState* states, float* const* channels, int numChannels, int numSamples, const KnobCurves& knobs, const Coefficients& k)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto m = memoriesOf (states[c]);
            runStream<float, 1> (m, channels[c], numSamples, knobs, k);
            states[c] = channelStateOf (m);
        }
    }
} // namespace portable

#if OMBRELO_X86
    #pragma GCC push_options
    #pragma GCC target("avx2,fma")
namespace fast
{
    inline float fma (float a, float b, float c) { return std::fma (a, b, c); }

    // Both channels of a stereo sample in the two low lanes of an SSE register.
    struct Pair
    {
        __m128 v;
    };
    inline Pair operator- (Pair a, Pair b) { return { _mm_sub_ps (a.v, b.v) }; }
    inline Pair operator* (Pair a, Pair b) { return { _mm_mul_ps (a.v, b.v) }; }
    inline Pair fma (Pair a, Pair b, Pair c) { return { _mm_fmadd_ps (a.v, b.v, c.v) }; }

    template <typename V>
    V splat (float x);
    template <>
    inline float splat<float> (float x)
    {
        return x;
    }
    template <>
    inline Pair splat<Pair> (float x)
    {
        return { _mm_set1_ps (x) };
    }
    template <typename V>
    V load (const float* p);
    template <>
    inline float load<float> (const float* p)
    {
        return *p;
    }
    template <>
    inline Pair load<Pair> (const float* p)
    {
        return { _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))) };
    }
    inline void store (float* p, float v) { *p = v; }
    inline void store (float* p, Pair v) { _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v.v)); }

    inline void clipChunk (float* values, int count)
    {
        int i = 0;
        for (; i + chunkSize <= count; i += chunkSize)
            saturateEight (values + i);
        for (; i < count; ++i)
            values[i] = saturate (values[i]);
    }

    // Returns how many values it saturated: all whole chunks of eight.
    int saturateWholeChunks (float* values, int count)
    {
        int i = 0;
        for (; i + chunkSize <= count; i += chunkSize)
            saturateEight (values + i);
        return i;
    }

    #include "FuzzChunks.inl"

    inline Pair pairOf (float left, float right)
    {
        return { _mm_setr_ps (left, right, 0.0f, 0.0f) };
    }
    inline float leftOf (Pair p) { return _mm_cvtss_f32 (p.v); }
    inline float rightOf (Pair p) { return _mm_cvtss_f32 (_mm_shuffle_ps (p.v, p.v, 1)); }

    void processChunks (ChannelState* states, float* const* channels, int numChannels, int numSamples, const KnobCurves& knobs, const Coefficients& k, float* scratch)
    {
        if (numChannels == 1)
        {
            auto m = memoriesOf (states[0]);
            runStream<float, 1> (m, channels[0], numSamples, knobs, k);
            states[0] = channelStateOf (m);
            return;
        }

        // Stereo runs as one stream of pairs, the channels interleaved in the scratch buffer.
        const auto& l = states[0];
        const auto& r = states[1];
        Memories<Pair> m { pairOf (l.hpIn, r.hpIn), pairOf (l.lpIn, r.lpIn), pairOf (l.hp1, r.hp1), pairOf (l.hp2, r.hp2), pairOf (l.lp1, r.lp1), pairOf (l.lp2, r.lp2), pairOf (l.toneLp, r.toneLp), pairOf (l.toneHp, r.toneHp) };
        for (int n = 0; n < numSamples; ++n)
        {
            scratch[2 * n] = channels[0][n];
            scratch[2 * n + 1] = channels[1][n];
        }

        runStream<Pair, 2> (m, scratch, numSamples, knobs, k);

        for (int n = 0; n < numSamples; ++n)
        {
            channels[0][n] = scratch[2 * n];
            channels[1][n] = scratch[2 * n + 1];
        }
        states[0] = { leftOf (m.hpIn), leftOf (m.lpIn), leftOf (m.hp1), leftOf (m.hp2), leftOf (m.lp1), leftOf (m.lp2), leftOf (m.toneLp), leftOf (m.toneHp) };
        states[1] = { rightOf (m.hpIn), rightOf (m.lpIn), rightOf (m.hp1), rightOf (m.hp2), rightOf (m.lp1), rightOf (m.lp2), rightOf (m.toneLp), rightOf (m.toneHp) };
    }
} // namespace fast
    #pragma GCC pop_options
#endif

namespace
{
} // namespace

Coefficients coefficientsFor (double oversampledRate)
{
    return { onePoleCoefficient (inputHighPassHz, oversampledRate),
             onePoleCoefficient (inputLowPassHz, oversampledRate),
             onePoleCoefficient (interstageHighPassHz, oversampledRate),
             onePoleCoefficient (firstClipperLowPassHz, oversampledRate),
             onePoleCoefficient (secondClipperLowPassHz, oversampledRate),
             onePoleCoefficient (darkToneHz, oversampledRate),
             onePoleCoefficient (brightToneHz, oversampledRate) };
}

float saturate (float x)
{
    if (std::isnan (x))
        return x;
    return std::copysign ((float) tanhOfMagnitude (std::abs ((double) x)), x);
}

void saturate (float* values, int count, bool fastPath)
{
    int i = 0;
#if OMBRELO_X86
    if (fastPath && fastPathAvailable())
        i = fast::saturateWholeChunks (values, count);
#endif
    (void) fastPath;
    for (; i < count; ++i)
        values[i] = saturate (values[i]);
}

void mixAndGuard (float* wet, const float* dry, const float* mix, int numSamples, bool fastPath)
{
#if OMBRELO_X86
    if (fastPath && fastPathAvailable())
    {
        fast::mixAndGuard (wet, dry, mix, numSamples);
        return;
    }
#endif
    (void) fastPath;
    portable::mixAndGuard (wet, dry, mix, numSamples);
}

bool fastPathAvailable()
{
#if OMBRELO_X86
    static const bool available = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return available;
#else
    return false;
#endif
}

void process (ChannelState* states, float* const* channels, int numChannels, int numSamples, const KnobCurves& knobs, const Coefficients& coefficients, bool fastPath, float* scratch)
{
#if OMBRELO_X86
    if (fastPath && fastPathAvailable())
    {
        fast::processChunks (states, channels, numChannels, numSamples, knobs, coefficients, scratch);
        return;
    }
#endif
    (void) fastPath;
    portable::processChunks (states, channels, numChannels, numSamples, knobs, coefficients);
}
} // namespace fuzz
