#pragma once

// What the oversampler's kernels share across the files that compile them: the kernel tables'
// shape and the section counts that have fused kernels. Only Oversampler.cpp and
// OversamplerPortable.cpp include this.

#include "Oversampler.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64)
    #define OMBRELO_OVERSAMPLER_X86 1
#else
    #define OMBRELO_OVERSAMPLER_X86 0
#endif

// The kernels' steps must melt into their loops, so that every section's memory stays in a
// register instead of going through memory at every sample: measured, ordinary inlining makes
// the oversampler 1.9x slower.
#if OMBRELO_NO_FORCED_INLINING
    #define OMBRELO_ALWAYS_INLINE inline
#else
    #define OMBRELO_ALWAYS_INLINE inline __attribute__ ((always_inline))
#endif

namespace oversampler_kernels
{
using Sections = PolyphaseOversampler::Sections;

// What the kernels of each instruction set share: the fractional delay's state and the tables'
// shape.
struct ThiranState
{
    float alpha;
    float* lastInput; // two channels
    float* lastOutput;
};

using UpKernel = void (*) (Sections&, const float*, const float*, float*, float*, int);
using DownKernel = void (*) (Sections&, float*, const float*, const float*, float*, float*, int, const ThiranState&);

// The kernels of one instruction set, by channel count and section count (1 to maxSectionCount).
constexpr int maxSectionCount = 2 * PolyphaseOversampler::maxSections;

struct Kernels
{
    std::array<UpKernel, maxSectionCount> up[2];
    std::array<DownKernel, maxSectionCount> down[2], downWithThiran[2];
};

// The section counts of the first stage and the second.
struct SectionPair
{
    int first, second;
};

// The first two stages run fused only for the section counts JUCE's designs give them, the
// steepest filters first, then the gentler ones: each fused kernel is large, and every other
// pair would be code no oversampler runs. Any other pair runs the stages one after the other,
// with the same bits. The tests check that every design here finds its pair.
constexpr std::array<SectionPair, 2> fusedUpPairs { { { 7, 5 }, { 5, 4 } } };
constexpr std::array<SectionPair, 2> fusedDownPairs { { { 6, 4 }, { 4, 3 } } };

// Where a pair sits in its table, or -1 when it has no fused kernel.
template <size_t count>
constexpr int fusedIndex (const std::array<SectionPair, count>& pairs, int first, int second)
{
    for (size_t i = 0; i < count; ++i)
        if (pairs[i].first == first && pairs[i].second == second)
            return (int) i;
    return -1;
}

// The first two stages fused, by the channel counts (see `FusedChannels`) and by pair. Down
// runs the second stage first, so its kernels take the second stage's sections first.
using FusedUpKernel = void (*) (Sections& first, Sections& second, const float*, const float*, float*, float*, float*, float*, int);
using FusedDownKernel = void (*) (Sections& second, float*, Sections& first, float*, const float*, const float*, float*, float*, float*, float*, int, const ThiranState&);

struct FusedKernels
{
    std::array<FusedUpKernel, fusedUpPairs.size()> up[3];
    std::array<FusedDownKernel, fusedDownPairs.size()> down[3];
};

// The channels of the first stage and the second, as the fused tables hold them.
enum FusedChannels
{
    monoThroughStereo, // a mono block: the second stage runs both channels' buffers
    stereo,
    mono, // a mono block with the second channel silent, or a one-channel oversampler
};

struct KernelTables
{
    const Kernels* stages = nullptr;
    const FusedKernels* fused = nullptr;
};

// The plain C++ kernels, what every other path must equal (OversamplerPortable.cpp). Off x86
// they are the only ones; on x86 no processor takes them, so only the tests, which compare
// them with the others, compile them in, and they announce themselves to the oversampler.
KernelTables portableKernelTables() noexcept;
#if OMBRELO_OVERSAMPLER_X86
void providePortableKernels (KernelTables tables) noexcept;
#endif
} // namespace oversampler_kernels
