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
    // tanh in single precision, with every multiply-add fused. Below 0.55 the odd Taylor series
    // to x^17 (truncation under 1e-8 relative); above, 1 - 2 / (exp (2x) + 1), where the result
    // is at least 0.5 and the rounding of exp, the sum and the quotient cost at most about one
    // ulp of it; exp comes from a Cody-Waite reduction and a degree-7 Taylor polynomial. From
    // 9.1 on, tanh rounds to 1. The vector and the scalar code run the same operations in the
    // same order, so they give the same bits.
    constexpr float seriesLimit = 0.55f;
    constexpr float roundsToOne = 9.1f;
    constexpr float series[] = { -1.0f / 3.0f, 2.0f / 15.0f, -17.0f / 315.0f, 62.0f / 2835.0f, -1382.0f / 155925.0f, 21844.0f / 6081075.0f, -929569.0f / 638512875.0f, 6404582.0f / 10854718875.0f };
    constexpr float log2e = 1.44269504f;
    constexpr float ln2High = 0.693145751953125f; // ln 2 split so that k * ln2High is exact
    constexpr float ln2Low = 1.42860677e-6f;
    constexpr float expTaylor[] = { 1.0f, 1.0f, 1.0f / 2, 1.0f / 6, 1.0f / 24, 1.0f / 120, 1.0f / 720, 1.0f / 5040 };
    constexpr int seriesTerms = (int) std::size (series);
    constexpr int expTerms = (int) std::size (expTaylor);

    // tanh of a >= 0 (not NaN).
    float tanhOfMagnitude (float a)
    {
        const float s = a * a;
        float p = series[seriesTerms - 1];
        for (int i = seriesTerms - 2; i >= 0; --i)
            p = std::fma (p, s, series[i]);
        const float small = std::fma (a * s, p, a);

        const float y = 2.0f * std::min (roundsToOne, a);
        const float k = std::nearbyint (y * log2e);
        const float r = std::fma (-k, ln2Low, std::fma (-k, ln2High, y));
        float e = expTaylor[expTerms - 1];
        for (int i = expTerms - 2; i >= 0; --i)
            e = std::fma (e, r, expTaylor[i]);
        const float large = 1.0f - 2.0f / (e * std::ldexp (1.0f, (int) k) + 1.0f);

        return a < seriesLimit ? small : large;
    }

#if OMBRELO_X86
    OMBRELO_FAST_TARGET inline __m256 seriesOf (__m256 a)
    {
        const __m256 s = _mm256_mul_ps (a, a);
        __m256 p = _mm256_set1_ps (series[seriesTerms - 1]);
        for (int i = seriesTerms - 2; i >= 0; --i)
            p = _mm256_fmadd_ps (p, s, _mm256_set1_ps (series[i]));
        return _mm256_fmadd_ps (_mm256_mul_ps (a, s), p, a);
    }

    OMBRELO_FAST_TARGET inline __m256 viaExpOf (__m256 a)
    {
        const __m256 y = _mm256_mul_ps (_mm256_set1_ps (2.0f), _mm256_min_ps (_mm256_set1_ps (roundsToOne), a));
        const __m256 k = _mm256_round_ps (_mm256_mul_ps (y, _mm256_set1_ps (log2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256 minusK = _mm256_sub_ps (_mm256_setzero_ps(), k);
        const __m256 r = _mm256_fmadd_ps (minusK, _mm256_set1_ps (ln2Low), _mm256_fmadd_ps (minusK, _mm256_set1_ps (ln2High), y));
        __m256 e = _mm256_set1_ps (expTaylor[expTerms - 1]);
        for (int i = expTerms - 2; i >= 0; --i)
            e = _mm256_fmadd_ps (e, r, _mm256_set1_ps (expTaylor[i]));

        // 2^k from its bits: k is a small whole number, so k + 127 is the exponent field.
        const __m256i exponent = _mm256_add_epi32 (_mm256_cvtps_epi32 (k), _mm256_set1_epi32 (127));
        const __m256 powerOfTwo = _mm256_castsi256_ps (_mm256_slli_epi32 (exponent, 23));
        const __m256 one = _mm256_set1_ps (1.0f);
        return _mm256_sub_ps (one, _mm256_div_ps (_mm256_set1_ps (2.0f), _mm256_add_ps (_mm256_mul_ps (e, powerOfTwo), one)));
    }

    // The same values as the scalar tanhOfMagnitude, eight at a time. Heavily driven clippers
    // spend most chunks fully saturated, where the answer is 1 without any arithmetic.
    OMBRELO_FAST_TARGET inline __m256 tanhOfMagnitude (__m256 a)
    {
        const __m256 isSmall = _mm256_cmp_ps (a, _mm256_set1_ps (seriesLimit), _CMP_LT_OQ);
        const int small = _mm256_movemask_ps (isSmall);
        if (small == 0xff)
            return seriesOf (a);
        if (_mm256_movemask_ps (_mm256_cmp_ps (a, _mm256_set1_ps (roundsToOne), _CMP_GE_OQ)) == 0xff)
            return _mm256_set1_ps (1.0f);
        const __m256 large = viaExpOf (a);
        if (small == 0)
            return large;
        return _mm256_blendv_ps (large, seriesOf (a), isSmall);
    }

    OMBRELO_FAST_TARGET inline void saturateEight (float* values)
    {
        const __m256 x = _mm256_loadu_ps (values);
        const __m256 signBit = _mm256_set1_ps (-0.0f);
        const __m256 magnitude = _mm256_andnot_ps (signBit, x);
        const __m256 signedResult = _mm256_or_ps (tanhOfMagnitude (magnitude), _mm256_and_ps (x, signBit));
        _mm256_storeu_ps (values, _mm256_blendv_ps (signedResult, x, _mm256_cmp_ps (x, x, _CMP_UNORD_Q)));
    }
#endif

    // The chain works through the oversampled block in chunks of this many samples: long
    // enough that the knob gains and the clippers' tanh of a chunk vectorise, short enough that
    // the processor overlaps the three stages' filter recursions from one chunk to the next.
    constexpr int chunkSize = 32;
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

    // Eight at a time, then the rest one by one: the same bits either way.
    inline void clipChunk (float* values, int count)
    {
        constexpr int floatsPerRegister = 8;
        int i = 0;
        for (; i + floatsPerRegister <= count; i += floatsPerRegister)
            saturateEight (values + i);
        for (; i < count; ++i)
            values[i] = saturate (values[i]);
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
    return std::copysign (tanhOfMagnitude (std::abs (x)), x);
}

void saturate (float* values, int count, bool fastPath)
{
#if OMBRELO_X86
    if (fastPath && fastPathAvailable())
    {
        fast::clipChunk (values, count);
        return;
    }
#endif
    (void) fastPath;
    portable::clipChunk (values, count);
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
