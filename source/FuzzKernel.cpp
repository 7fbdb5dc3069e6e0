#include "FuzzKernel.h"
#include "PedalVoice.h"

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
    float onePoleCoefficient (double hz, double rate)
    {
        return (float) (1.0 - std::exp (-voice::twoPi * hz / rate));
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
    // enough that a step's own work (the knob gains, starting the clippers) is small next to
    // its samples, short enough that the pipeline fills and drains quickly at a block's ends.
    // 32 measured best; see DEVELOPERS.md.
    constexpr int chunkSize = 32;
} // namespace

// The chunked chain is compiled twice from one source: once for any x86-64 (or other) CPU,
// once with AVX2 and FMA. The two differ only in how the lanes of a step are held, and in
// how a chunk's clipping is evaluated; both give the same bits.
namespace portable
{
    template <int n>
    struct Floats
    {
        float v[(size_t) n];
    };

    template <int n>
    inline Floats<n> operator- (Floats<n> a, Floats<n> b)
    {
        for (int i = 0; i < n; ++i)
            a.v[i] -= b.v[i];
        return a;
    }

    template <int n>
    inline Floats<n> operator* (Floats<n> a, Floats<n> b)
    {
        for (int i = 0; i < n; ++i)
            a.v[i] *= b.v[i];
        return a;
    }

    template <int n>
    inline Floats<n> fma (Floats<n> a, Floats<n> b, Floats<n> c)
    {
        for (int i = 0; i < n; ++i)
            c.v[i] = std::fma (a.v[i], b.v[i], c.v[i]);
        return c;
    }

    // Lane stage * channels + c holds channel c of a stage.
    template <int channels>
    struct Lanes
    {
        using Band = Floats<3 * channels>;
        using Drive = Floats<2 * channels>;
        using Channels = Floats<channels>;
        struct Mask
        {
            bool stage[3];
            bool third;
        };

        template <int n>
        static Floats<n> perStage (const float* values)
        {
            Floats<n> f;
            for (int i = 0; i < n; ++i)
                f.v[i] = values[i / channels];
            return f;
        }

        static Band stages (float first, float second, float third)
        {
            const float values[] = { first, second, third };
            return perStage<3 * channels> (values);
        }

        static Drive drives (float first, float second)
        {
            const float values[] = { first, second };
            return perStage<2 * channels> (values);
        }

        static Channels splat (float x)
        {
            const float values[] = { x };
            return perStage<channels> (values);
        }

        static Band band (const float (&perStage)[3][(size_t) channels])
        {
            Band b;
            for (int i = 0; i < 3 * channels; ++i)
                b.v[i] = perStage[i / channels][i % channels];
            return b;
        }

        static Channels perChannel (const float (&values)[(size_t) channels])
        {
            Channels c;
            std::copy (values, values + channels, c.v);
            return c;
        }

        static void unpack (Band b, float (&out)[3][(size_t) channels])
        {
            for (int i = 0; i < 3 * channels; ++i)
                out[i / channels][i % channels] = b.v[i];
        }

        static void unpack (Channels c, float (&out)[(size_t) channels]) { std::copy (c.v, c.v + channels, out); }

        static Band gather (const float* first, const float* second, const float* third)
        {
            const float* const in[3] = { first, second, third };
            Band b;
            for (int i = 0; i < 3 * channels; ++i)
                b.v[i] = in[i / channels][i % channels];
            return b;
        }

        static Drive driveOf (Band b)
        {
            Drive d;
            std::copy (b.v, b.v + 2 * channels, d.v);
            return d;
        }

        static void scatter (Drive d, float* first, float* second)
        {
            std::copy (d.v, d.v + channels, first);
            std::copy (d.v + channels, d.v + 2 * channels, second);
        }

        static Channels fuzzOf (Band lowPass)
        {
            Channels c;
            std::copy (lowPass.v + 2 * channels, lowPass.v + 3 * channels, c.v);
            return c;
        }

        static void storeFuzz (Channels c, float* out) { std::copy (c.v, c.v + channels, out); }

        static Mask mask (bool first, bool second, bool third) { return { { first, second, third }, third }; }

        static Band select (Mask m, Band yes, Band no)
        {
            for (int i = 0; i < 3 * channels; ++i)
                if (! m.stage[i / channels])
                    yes.v[i] = no.v[i];
            return yes;
        }
    };

    inline void clipChunk (float* values, int count)
    {
        for (int i = 0; i < count; ++i)
            values[i] = saturate (values[i]);
    }

#include "FuzzChunks.inl"
} // namespace portable

#if OMBRELO_X86
// Everything in `fast` may use AVX2 and FMA; it runs only where the CPU has them.
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx2,fma")
    #endif
namespace fast
{
    struct Eight
    {
        __m256 v;
    };
    struct Four
    {
        __m128 v;
    };
    inline Eight operator- (Eight a, Eight b) { return { _mm256_sub_ps (a.v, b.v) }; }
    inline Eight operator* (Eight a, Eight b) { return { _mm256_mul_ps (a.v, b.v) }; }
    inline Eight fma (Eight a, Eight b, Eight c) { return { _mm256_fmadd_ps (a.v, b.v, c.v) }; }
    inline Four operator- (Four a, Four b) { return { _mm_sub_ps (a.v, b.v) }; }
    inline Four operator* (Four a, Four b) { return { _mm_mul_ps (a.v, b.v) }; }
    inline Four fma (Four a, Four b, Four c) { return { _mm_fmadd_ps (a.v, b.v, c.v) }; }

    template <int channels>
    struct Lanes;

    // Stereo: the band as [1L 1R 2L 2R 3L 3R - -] in an AVX register, whose low half is the
    // drive; the channels in the two low lanes of an SSE register. Spare lanes stay at zero.
    template <>
    struct Lanes<2>
    {
        using Band = Eight;
        using Drive = Four;
        using Channels = Four;
        struct Mask
        {
            __m256 stage;
            bool third;
        };

        static Band stages (float first, float second, float third) { return { _mm256_setr_ps (first, first, second, second, third, third, 0.0f, 0.0f) }; }
        static Drive drives (float first, float second) { return { _mm_setr_ps (first, first, second, second) }; }
        static Channels splat (float x) { return { _mm_set1_ps (x) }; }
        static Band band (const float (&s)[3][2]) { return { _mm256_setr_ps (s[0][0], s[0][1], s[1][0], s[1][1], s[2][0], s[2][1], 0.0f, 0.0f) }; }
        static Channels perChannel (const float (&c)[2]) { return { _mm_setr_ps (c[0], c[1], 0.0f, 0.0f) }; }

        static void unpack (Band b, float (&out)[3][2])
        {
            float all[8];
            _mm256_storeu_ps (all, b.v);
            for (size_t i = 0; i < 6; ++i)
                out[i / 2][i % 2] = all[i];
        }

        static void unpack (Channels c, float (&out)[2]) { storePair (out, c.v); }

        static __m128 pairAt (const float* p) { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); }
        static void storePair (float* p, __m128 v) { _mm_store_sd (reinterpret_cast<double*> (p), _mm_castps_pd (v)); }

        static Band gather (const float* first, const float* second, const float* third)
        {
            const __m128 low = _mm_loadh_pi (pairAt (first), reinterpret_cast<const __m64*> (second));
            return { _mm256_set_m128 (pairAt (third), low) };
        }

        static Drive driveOf (Band b) { return { _mm256_castps256_ps128 (b.v) }; }

        static void scatter (Drive d, float* first, float* second)
        {
            storePair (first, d.v);
            _mm_storeh_pi (reinterpret_cast<__m64*> (second), d.v);
        }

        static Channels fuzzOf (Band lowPass) { return { _mm256_extractf128_ps (lowPass.v, 1) }; }
        static void storeFuzz (Channels c, float* out) { storePair (out, c.v); }

        static Mask mask (bool first, bool second, bool third)
        {
            const auto all = [] (bool on)
            { return on ? -1 : 0; };
            return { _mm256_castsi256_ps (_mm256_setr_epi32 (all (first), all (first), all (second), all (second), all (third), all (third), 0, 0)), third };
        }

        static Band select (Mask m, Band yes, Band no) { return { _mm256_blendv_ps (no.v, yes.v, m.stage) }; }
    };

    // Mono: the band as [1 2 3 -] in an SSE register, whose two low lanes are the drive; the
    // channel in the lowest lane.
    template <>
    struct Lanes<1>
    {
        using Band = Four;
        using Drive = Four;
        using Channels = Four;
        struct Mask
        {
            __m128 stage;
            bool third;
        };

        static Band stages (float first, float second, float third) { return { _mm_setr_ps (first, second, third, 0.0f) }; }
        static Drive drives (float first, float second) { return stages (first, second, 0.0f); }
        static Channels splat (float x) { return { _mm_set1_ps (x) }; }
        static Band band (const float (&s)[3][1]) { return stages (s[0][0], s[1][0], s[2][0]); }
        static Channels perChannel (const float (&c)[1]) { return { _mm_set_ss (c[0]) }; }

        static void unpack (Band b, float (&out)[3][1])
        {
            float all[4];
            _mm_storeu_ps (all, b.v);
            for (size_t i = 0; i < 3; ++i)
                out[i][0] = all[i];
        }

        static void unpack (Channels c, float (&out)[1]) { _mm_store_ss (out, c.v); }

        static Band gather (const float* first, const float* second, const float* third) { return stages (*first, *second, *third); }
        static Drive driveOf (Band b) { return b; }

        static void scatter (Drive d, float* first, float* second)
        {
            _mm_store_ss (first, d.v);
            _mm_store_ss (second, _mm_movehdup_ps (d.v));
        }

        static Channels fuzzOf (Band lowPass) { return { _mm_movehl_ps (lowPass.v, lowPass.v) }; }
        static void storeFuzz (Channels c, float* out) { _mm_store_ss (out, c.v); }

        static Mask mask (bool first, bool second, bool third)
        {
            const auto all = [] (bool on)
            { return on ? -1 : 0; };
            return { _mm_castsi128_ps (_mm_setr_epi32 (all (first), all (second), all (third), 0)), third };
        }

        static Band select (Mask m, Band yes, Band no) { return { _mm_blendv_ps (no.v, yes.v, m.stage) }; }
    };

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
} // namespace fast
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif

Coefficients coefficientsFor (double oversampledRate)
{
    return { onePoleCoefficient (voice::inputHighPassHz, oversampledRate),
             onePoleCoefficient (voice::inputLowPassHz, oversampledRate),
             onePoleCoefficient (voice::interstageHighPassHz, oversampledRate),
             onePoleCoefficient (voice::interstageLowPassHz, oversampledRate),
             onePoleCoefficient (voice::outputLowPassHz, oversampledRate),
             onePoleCoefficient (voice::darkToneHz, oversampledRate),
             onePoleCoefficient (voice::brightToneHz, oversampledRate) };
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
        fast::runChannels (states, channels, numChannels, numSamples, knobs, coefficients, scratch);
        return;
    }
#endif
    (void) fastPath;
    portable::runChannels (states, channels, numChannels, numSamples, knobs, coefficients, scratch);
}
} // namespace fuzz
