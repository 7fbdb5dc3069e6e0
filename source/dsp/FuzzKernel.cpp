#include "FuzzKernel.h"
#include "PedalVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
    #include <immintrin.h>
    #define OMBRELO_X86 1
#else
    #define OMBRELO_X86 0
#endif

namespace fuzz
{
namespace
{
    float onePoleCoefficient (double hz, double rate)
    {
        return (float) (1.0 - std::exp (-voice::twoPi * hz / rate));
    }

    // The chain works through the oversampled block in chunks of this many samples: long
    // enough that a step's own work (the knob gains, starting the clippers) is small next to
    // its samples, short enough that the pipeline fills and drains quickly at a block's ends.
    // 32 measured best; see DEVELOPERS.md.
    constexpr int chunkSize = 32;

    // The one lane type: n floats in a GCC vector, which the compiler keeps in registers of
    // the instruction set at hand and computes on lane by lane with IEEE rounding.
    template <int n>
    struct VectorOf
    {
        typedef float Floats __attribute__ ((vector_size (n * sizeof (float))));
    };

    template <int n>
    using Floats = typename VectorOf<n>::Floats;

    template <typename V>
    constexpr int lanesOf = (int) (sizeof (V) / sizeof (float));
} // namespace

// The kernel is compiled twice from one source: once for any CPU and once with AVX2 and FMA.
// Only the fused multiply-add, the rounding to whole numbers and the reading of a comparison's
// lanes as bits differ between the two.
namespace portable
{
#if defined(__FP_FAST_FMAF)
    // Where the compiler makes std::fma one instruction (aarch64, an x86 build for a CPU with
    // FMA), the CPU fuses it.
    inline float fma (float a, float b, float c) { return std::fma (a, b, c); }
#else
    // Elsewhere std::fma is the C library's: glibc's works in software, 19 ns a call, measured,
    // against 2 ns for this (and 1.9 ns where the instruction exists), and MinGW-w64's fmaf
    // (the Windows build) rounds twice, so its bits are not a fused multiply-add's at all. The
    // product of two floats is exact in double; their sum, rounded to double with the last bit
    // forced odd where it is inexact, rounds to float exactly as the one rounding of a fused
    // multiply-add would (rounding to odd, Boldo and Melquiond). A plain double sum could round
    // twice.
    inline float fma (float a, float b, float c)
    {
        const double product = (double) a * (double) b;
        const double addend = c;
        const double sum = product + addend;
        const double productPart = sum - addend; // the sum's rounding error, exactly (TwoSum)
        const double error = (product - productPart) + (addend - (sum - productPart));
        std::uint64_t bits;
        std::memcpy (&bits, &sum, sizeof bits);
        if ((error < 0.0 || error > 0.0) && (bits & 1) == 0) // not for infinities and NaNs
        {
            const bool exactIsFurtherOut = (error > 0.0) == (sum > 0.0);
            bits = exactIsFurtherOut ? bits + 1 : bits - 1;
            double odd;
            std::memcpy (&odd, &bits, sizeof odd);
            return (float) odd;
        }
        return (float) sum;
    }
#endif

    template <typename V>
    inline V fma (V a, V b, V c)
    {
        for (int i = 0; i < lanesOf<V>; ++i)
            c[i] = fma (a[i], b[i], c[i]);
        return c;
    }

    template <typename V>
    inline V nearestWhole (V t)
    {
        for (int i = 0; i < lanesOf<V>; ++i)
            t[i] = std::nearbyint (t[i]);
        return t;
    }

    template <typename Mask>
    inline int laneBits (Mask holds)
    {
        int bits = 0;
        for (int i = 0; i < lanesOf<Mask>; ++i)
            bits |= (holds[i] != 0 ? 1 : 0) << i;
        return bits;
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
    inline float fma (float a, float b, float c) { return std::fma (a, b, c); }
    inline Floats<4> fma (Floats<4> a, Floats<4> b, Floats<4> c) { return _mm_fmadd_ps (a, b, c); }
    inline Floats<8> fma (Floats<8> a, Floats<8> b, Floats<8> c) { return _mm256_fmadd_ps (a, b, c); }

    constexpr int toNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    inline Floats<4> nearestWhole (Floats<4> t) { return _mm_round_ps (t, toNearest); }
    inline Floats<8> nearestWhole (Floats<8> t) { return _mm256_round_ps (t, toNearest); }

    template <typename Mask>
    inline int laneBits (Mask holds)
    {
        if constexpr (lanesOf<Mask> == 4)
            return _mm_movemask_ps ((__m128) holds);
        else
            return _mm256_movemask_ps ((__m256) holds);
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
    return portable::saturate (x);
}

void saturate (float* values, int count, Path path)
{
#if OMBRELO_X86
    if (path.isFast())
    {
        fast::clipChunk (values, count);
        return;
    }
#endif
    (void) path;
    portable::clipChunk (values, count);
}

void mixAndGuard (float* wet, const float* dry, const float* mix, int numSamples, Path path)
{
#if OMBRELO_X86
    if (path.isFast())
    {
        fast::mixAndGuard (wet, dry, mix, numSamples);
        return;
    }
#endif
    (void) path;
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

Path::Path (bool preferFast) noexcept : fast (preferFast && fastPathAvailable()) {}

float portableFma (float a, float b, float c)
{
    return portable::fma (a, b, c);
}

void process (ChannelState* states, float* const* channels, int numChannels, int numSamples, const KnobCurves& knobs, const Coefficients& coefficients, Path path, float* scratch)
{
#if OMBRELO_X86
    if (path.isFast())
    {
        fast::runChannels (states, channels, numChannels, numSamples, knobs, coefficients, scratch);
        return;
    }
#endif
    (void) path;
    portable::runChannels (states, channels, numChannels, numSamples, knobs, coefficients, scratch);
}
} // namespace fuzz
