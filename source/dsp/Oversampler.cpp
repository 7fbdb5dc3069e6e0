/*
 * Raises a block to 2, 4 or more times the host's rate through a chain of half-band stages and
 * brings it back down, each stage being two allpass paths run side by side. prepare() designs the
 * filters and sizes one buffer per stage; up() fills the buffers from first to last and returns a
 * view of the last, the caller works in that view, and down() reads them back from last to first,
 * ending in a fractional delay that makes the latency whole. The sample loops sit in kernel tables
 * picked by path, channels and section count; the filter memories stay here between blocks.
 */
#include "OversamplerKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if OMBRELO_OVERSAMPLER_X86
    #include <immintrin.h>
#endif

using namespace oversampler_kernels;

namespace
{
#if OMBRELO_OVERSAMPLER_X86
// The operations the included kernels are written in, which they reach by the name LaneOps.
// Wherever a vector holds section state, lanes 0 and 1 are the direct path of the first and second
// channel and lanes 2 and 3 the delayed path of the same two.
struct Sse2Ops
{
    using V = __m128;

    // An aligned load, as the store below is aligned: p has to lie on a 16-byte boundary, or the
    // instruction faults.
    static V load (const float* p) { return _mm_load_ps (p); }
    static void store (float* p, V v) { _mm_store_ps (p, v); }
    static V zero() { return _mm_setzero_ps(); }
    static V broadcast (float x) { return _mm_set1_ps (x); }
    static V add (V a, V b) { return _mm_add_ps (a, b); }
    static V sub (V a, V b) { return _mm_sub_ps (a, b); }
    static V mul (V a, V b) { return _mm_mul_ps (a, b); }

    // Gives [x0, x1, x0, x1]: one sample of each channel, handed to the direct and the delayed
    // path at once.
    static V upInput (float x0, float x1)
    {
        const auto pair = _mm_unpacklo_ps (_mm_set_ss (x0), _mm_set_ss (x1));
        return _mm_movelh_ps (pair, pair);
    }

    // [c0[0], c1[0], c0[1], c1[1]] from two pairs of neighbouring samples.
    static V downInput (const float* c0, const float* c1)
    {
        // Each load takes exactly two floats, with no alignment asked, and leaves the upper lanes
        // zero. After the unpack the earlier sample of each channel is in the direct lanes and the
        // later one in the delayed lanes.
        const auto a = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (c0));
        const auto b = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (c1));
        return _mm_unpacklo_ps (a, b);
    }

    // Brings the delayed path's lanes down over the direct path's: [1, 2, 3, 4] gives [3, 4, 3,
    // 4].
    static V upperToLower (V v) { return _mm_movehl_ps (v, v); }
    static V set (float a, float b, float c, float d) { return _mm_setr_ps (a, b, c, d); }

    // Gives [x0, o0, x2, o2]: the first channel's lanes of two vectors, side by side. Lanes 1 and
    // 3 of both inputs are dropped.
    static V interleavePairs (V x, V o)
    {
        const auto evens = _mm_shuffle_ps (x, o, _MM_SHUFFLE (2, 0, 2, 0)); // [x0, x2, o0, o2]
        return _mm_shuffle_ps (evens, evens, _MM_SHUFFLE (3, 1, 2, 0));
    }

    // Takes lanes 0 and 2 from `fresh` when `even` is set, lanes 1 and 3 when `odd` is set, and
    // the others from `kept`. With even alone the result is [fresh0, kept1, fresh2, kept3]. The
    // choice is made on bits, so a value passes through unrounded, a NaN included.
    static V mixPairs (V fresh, V kept, bool even, bool odd)
    {
        const int e = even ? -1 : 0, o = odd ? -1 : 0;
        const auto mask = _mm_castsi128_ps (_mm_setr_epi32 (e, o, e, o));
        return _mm_or_ps (_mm_and_ps (mask, fresh), _mm_andnot_ps (mask, kept));
    }

    // The lane is a template argument because the shuffle takes its pattern as a constant in the
    // instruction.
    template <int index>
    static V broadcastLane (V v)
    {
        return _mm_shuffle_ps (v, v, _MM_SHUFFLE (index, index, index, index));
    }

    template <int index>
    static float lane (V v)
    {
        return _mm_cvtss_f32 (broadcastLane<index> (v));
    }
};

namespace sse2
{
    using LaneOps = Sse2Ops;
    constexpr bool packsOneChannel = true; // 16 registers: one channel's sections fit packed
    #include "OversamplerKernels.inl"
} // namespace sse2

// The same SSE2 code again, compiled for AVX-512VL: the same instructions and roundings, but
// three-operand forms and 32 vector registers, so every section's vectors stay in registers.
    #if defined(__clang__)
        #pragma clang attribute push(__attribute__((target("avx512f,avx512vl"))), apply_to = function)
    #else
        #pragma GCC push_options
        #pragma GCC target("avx512f,avx512vl")
    #endif
namespace avx512
{
    using LaneOps = Sse2Ops;
    constexpr bool packsOneChannel = false; // 32 registers: every section has its own, measured faster
    #include "OversamplerKernels.inl"
} // namespace avx512
    #if defined(__clang__)
        #pragma clang attribute pop
    #else
        #pragma GCC pop_options
    #endif
#endif

// JUCE snaps its section memories to zero at the end of every call, with JUCE_SNAP_TO_ZERO: the
// same macro here snaps ours exactly where JUCE's are snapped. JUCE alone would snap on Intel
// processors only; the build has it snap on every processor (CMakeLists.txt), so that a board
// plays a preset with a desktop's bits.
constexpr bool snapsToZero =
#if JUCE_DSP_ENABLE_SNAP_TO_ZERO
    true;
#else
    false;
#endif

// As juce::dsp::util::snapToZero: anything within 1e-8 of zero (a NaN too) becomes +0.
void snapMemories (Sections& sections)
{
    // The macro assigns to its argument, so both loops go by reference. It asks whether a value is
    // neither below -1e-8 nor above 1e-8; both comparisons fail for a NaN, which is why that is
    // cleared as well. A memory of 3e-9 becomes 0, one of 2e-8 stays.
    if constexpr (snapsToZero)
        for (auto& section : sections.memory)
            for (auto& value : section)
                JUCE_SNAP_TO_ZERO (value);
}

// One number is enough to pick a kernel: loadSections() asserts that the direct path has as many
// sections as the delayed one or one more, so 5 can only mean 3 and 2. The kernel tables are
// indexed by this count less one.
int sectionCount (const Sections& sections)
{
    return sections.numDirect + sections.numDelayed;
}

// What a mono block must leave alone on a two-channel stage: the second channel's lanes.
struct SecondChannel
{
    // For each section the second channel's direct lane, then its delayed lane.
    float memory[PolyphaseOversampler::maxSections][2];
    float lastDelayed;

    // Copies all the sections there is room for, used or not, so the count does not matter.
    void keep (const Sections& sections, float delayed)
    {
        for (int k = 0; k < PolyphaseOversampler::maxSections; ++k)
        {
            memory[k][0] = sections.memory[k][1];
            memory[k][1] = sections.memory[k][3];
        }
        lastDelayed = delayed;
    }

    // Writes back lanes 1 and 3 only; lanes 0 and 2 keep what the kernel has just computed for the
    // first channel.
    void restore (Sections& sections, float& delayed) const
    {
        for (int k = 0; k < PolyphaseOversampler::maxSections; ++k)
        {
            sections.memory[k][1] = memory[k][0];
            sections.memory[k][3] = memory[k][1];
        }
        delayed = lastDelayed;
    }
};

// JUCE's group delay of one stage's filter, from its polyphase structure: the two paths'
// allpasses multiplied out into one transfer function, as the framework's stage does.
double groupDelayOf (const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure)
{
    using Polynomial = juce::dsp::Polynomial<float>;
    constexpr auto one = 1.0f;
    // Multiplies a path's sections into one numerator and one denominator. JUCE stores a section's
    // coefficients already divided by the denominator's leading one, which is therefore absent and
    // put back here as `one`.
    const auto multiplyOut = [] (const auto& path, Polynomial& numerator, Polynomial& denominator)
    {
        for (auto* section : path)
        {
            const auto* c = section->getRawCoefficients();
            if (section->getFilterOrder() == 1)
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[2] }));
            }
            else
            {
                numerator = numerator.getProductWith (Polynomial ({ c[0], c[1], c[2] }));
                denominator = denominator.getProductWith (Polynomial ({ one, c[3], c[4] }));
            }
        }
    };

    Polynomial numerator1 ({ one }), denominator1 ({ one }), numerator2 ({ one }), denominator2 ({ one });
    multiplyOut (structure.directPath, numerator1, denominator1);
    multiplyOut (structure.delayedPath, numerator2, denominator2);

    // The sum of the two paths over a common denominator: N1/D1 + N2/D2 = (N1 D2 + N2 D1) / (D1
    // D2). No factor of a half is needed, since a constant positive gain leaves the phase alone.
    auto numerator = numerator1.getProductWith (denominator2).getSumWith (numerator2.getProductWith (denominator1));
    auto denominator = denominator1.getProductWith (denominator2);

    juce::dsp::IIR::Coefficients<float> combined;
    combined.coefficients.clear();
    // JUCE expects the numerator followed by the denominator without its first term, which has to
    // be 1. Everything is divided by that term, and the second loop starts at 1 to leave it out.
    const auto inversion = one / denominator[0];
    for (int i = 0; i <= numerator.getOrder(); ++i)
        combined.coefficients.add (numerator[i] * inversion);
    for (int i = 1; i <= denominator.getOrder(); ++i)
        combined.coefficients.add (denominator[i] * inversion);

    // The phase slope just above DC, at JUCE's probe frequency.
    constexpr double probe = 0.0001;
    // Delay is minus the phase over the angular frequency: a pure delay of one sample turns the
    // probe by -0.000628 radians, and dividing gives 1. The probe is so low that the phase would
    // wrap only beyond 5000 samples. The result counts samples at the rate the filter runs at, not
    // the host's.
    return -combined.getPhaseForFrequency (probe, 1.0) / (probe * juce::MathConstants<double>::twoPi);
}

void loadSections (Sections& sections, const juce::dsp::FilterDesign<float>::IIRPolyphaseAllpassStructure& structure)
{
    // The delayed path begins with the bare one-sample delay, which the interleaving makes.
    sections = {};
    // The assignment above has cleared coefficients and memories alike, so a new design starts
    // from silence.
    sections.numDirect = structure.directPath.size();
    sections.numDelayed = structure.delayedPath.size() - 1;
    jassert (sections.numDirect <= PolyphaseOversampler::maxSections && sections.numDelayed <= sections.numDirect
             && sections.numDirect - sections.numDelayed <= 1);

    for (int k = 0; k < sections.numDirect; ++k)
    {
        // The first numerator coefficient of an allpass section is its one parameter. It is
        // written twice, once for each channel.
        const float a = structure.directPath.getObjectPointer (k)->coefficients[0];
        sections.coefficient[k][0] = sections.coefficient[k][1] = a;
    }
    for (int k = 0; k < sections.numDelayed; ++k)
    {
        // k + 1 steps over the bare delay at the head of the path. Where the direct path has one
        // section more, the last section's delayed lanes stay at zero.
        const float a = structure.delayedPath.getObjectPointer (k + 1)->coefficients[0];
        sections.coefficient[k][2] = sections.coefficient[k][3] = a;
    }
}

#if OMBRELO_OVERSAMPLER_X86
// Filled by providePortableKernels(). Until then isAvailable() answers no for the portable path on
// an x86 build.
KernelTables portableKernels;
#endif

// The portable kernels, where this build has them (none when `stages` is null).
KernelTables portableTables() noexcept
{
#if OMBRELO_OVERSAMPLER_X86
    return portableKernels;
#else
    return portableKernelTables();
#endif
}

// Has to answer as the JUCE in use does: a delay just under 1 that only the approximate comparison
// takes for 1 gets no allpass, and the latency comes out one sample shorter.
bool fractionalDelayIsWhole (float delay)
{
#if JUCE_MAJOR_VERSION >= 8 // JUCE 8 compares approximately, 7 exactly
    return juce::approximatelyEqual (delay, 1.0f);
#else
    return std::equal_to<float>() (delay, 1.0f);
#endif
}
} // namespace

// A stage count out of range is clamped, and a debug build also asserts. Nothing is designed or
// allocated before prepare().
PolyphaseOversampler::PolyphaseOversampler (int stageCount, bool steepestFilters)
    : numStages (std::clamp (stageCount, 1, maxStages)), steepest (steepestFilters), path (fastestPath())
{
    jassert (stageCount == numStages);
}

// Both AVX-512 features are asked for because the kernels are compiled with both. SSE2 needs no
// question on an x86 build, as this code already uses it outside the kernels.
bool PolyphaseOversampler::isAvailable (Path candidate) noexcept
{
#if OMBRELO_OVERSAMPLER_X86
    switch (candidate)
    {
        case Path::portable:
            return portableTables().stages != nullptr;
        case Path::sse2:
            return true;
        case Path::avx512:
            return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl");
    }
    return false;
#else
    return candidate == Path::portable;
#endif
}

// Tries the candidates fastest first. The portable path needs no check: on x86 the loop has
// already returned SSE2, and elsewhere the portable kernels are the only ones.
PolyphaseOversampler::Path PolyphaseOversampler::fastestPath() noexcept
{
    for (auto candidate : { Path::avx512, Path::sse2 })
        if (isAvailable (candidate))
            return candidate;
    return Path::portable;
}

// A path that is not available leaves the current one in place. Filters and memories belong to the
// stages, not to the path, so they are untouched by a change.
void PolyphaseOversampler::usePath (Path newPath) noexcept
{
    jassert (isAvailable (newPath));
    if (isAvailable (newPath))
        path = newPath;
}

// Allocates, and clears all state through reset(). After it numChannels is at least 1, so the zero
// checks in up() and down() concern only an object that was never prepared.
void PolyphaseOversampler::prepare (int channelCount, int maximumBlockSize)
{
    numChannels = std::clamp (channelCount, 1, maxChannels);
    maxBlock = std::max (maximumBlockSize, 0);
    design();

    // Stage s puts out 2^(s + 1) samples for each host sample: with blocks of 512 and two stages
    // the buffers hold 1024 and 2048. A channel beyond those prepared gets an empty buffer.
    for (int s = 0; s < numStages; ++s)
        for (int c = 0; c < maxChannels; ++c)
            stages[(size_t) s].buffer[c].assign (c < numChannels ? (size_t) maxBlock << (s + 1) : 0, 0.0f);
    // Taken after the buffers have their size, since assign() may move them. up() returns its
    // block on these pointers.
    for (int c = 0; c < maxChannels; ++c)
        oversampledChannels[c] = c < numChannels ? stages[(size_t) numStages - 1].buffer[c].data() : nullptr;
    reset();
}

// The arguments JUCE's oversampler hands each of its half-band polyphase stages.
void PolyphaseOversampler::design()
{
    float groupDelay = 0.0f;
    for (int n = 0; n < numStages; ++n)
    {
        // The first stage has the narrowest transition, 0.06 against 0.12 going up, because there
        // the audio band reaches closest to the fold. Later stages also get by with less
        // attenuation: -70 dB, then -62, then -54. These stay in float, in this form, to give
        // JUCE's coefficients to the bit.
        const auto twUp = (steepest ? 0.10f : 0.12f) * (n == 0 ? 0.5f : 1.0f);
        const auto twDown = (steepest ? 0.12f : 0.15f) * (n == 0 ? 0.5f : 1.0f);
        const auto gaindBStartUp = steepest ? -90.0f : -70.0f;
        const auto gaindBStartDown = steepest ? -75.0f : -60.0f;
        const auto gaindBFactor = steepest ? 10.0f : 8.0f;

        using Design = juce::dsp::FilterDesign<float>;
        const auto up = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twUp, gaindBStartUp + gaindBFactor * (float) n);
        const auto down = Design::designIIRLowpassHalfBandPolyphaseAllpassMethod (twDown, gaindBStartDown + gaindBFactor * (float) n);

        auto& stage = stages[(size_t) n];
        loadSections (stage.upFilters, up);
        loadSections (stage.downFilters, down);

        // As JUCE: each stage's delay in float, divided by the rate it runs at.
        auto stageDelay = static_cast<float> (groupDelayOf (up));
        stageDelay += static_cast<float> (groupDelayOf (down));
        // Stage n runs at 2 << n times the host's rate, so 6 samples of delay in the second stage
        // count as 1.5 host samples.
        groupDelay += stageDelay / static_cast<float> (2 << n);
    }

    // JUCE's integer-latency compensation: a Thiran allpass of 0.618 to 1.618 samples.
    auto fractional = 1.0f - (groupDelay - std::floor (groupDelay));
    // Here `fractional` is what is missing to the next whole sample. A group delay of 5.3 lacks
    // 0.7, which is kept, and the latency is 6. One of 5.6 lacks 0.4, too short for the allpass,
    // so it becomes 1.4 and the latency 7. One of exactly 5 needs nothing and stays 5.
    if (fractionalDelayIsWhole (fractional))
        fractional = 0.0f;
    else if (fractional < 0.618f)
        fractional += 1.0f;

    thiranActive = fractional > 0.0f;
    latency = groupDelay + fractional;

    // As juce::dsp::DelayLine<float, Thiran>::setDelay: the whole part moves into the fraction.
    auto whole = (int) std::floor (fractional);
    // A delay of 1.4 splits into 1 and 0.4 and is joined again to 1.4 with no whole part; 0.7
    // passes unchanged.
    auto fraction = fractional - (float) whole;
    if (fraction < 0.618f && whole >= 1)
    {
        ++fraction;
        --whole;
    }
    jassert (whole == 0); // always, for a delay below 1.618
    // For delays of 0.618 to 1.618 the coefficient runs from about 0.236 to -0.236, so the
    // allpass's pole stays well inside the unit circle. A delay of 1.4 gives -0.4 / 2.4, about
    // -0.167.
    thiranAlpha = (1.0f - fraction) / (1.0f + fraction);
}

// Clears memories and buffers but keeps the design, the sizes and the path. It allocates nothing.
void PolyphaseOversampler::reset() noexcept
{
    for (auto& stage : stages)
    {
        for (auto* sections : { &stage.upFilters, &stage.downFilters })
            for (auto& section : sections->memory)
                std::fill (std::begin (section), std::end (section), 0.0f);
        std::fill (std::begin (stage.lastDelayed), std::end (stage.lastDelayed), 0.0f);
        for (auto& channel : stage.buffer)
            std::fill (channel.begin(), channel.end(), 0.0f);
    }
    std::fill (std::begin (thiranInput), std::end (thiranInput), 0.0f);
    std::fill (std::begin (thiranOutput), std::end (thiranOutput), 0.0f);
    // True at this point, as all the second channel's memories and buffers are now +0. The flag
    // must never be up while any of them holds sound: mono blocks skip the second channel's inner
    // stages on its word. Only a reset raises it again.
    secondChannelSilent = true;
}

namespace
{
KernelTables tablesFor (PolyphaseOversampler::Path path) noexcept
{
#if OMBRELO_OVERSAMPLER_X86
    if (path == PolyphaseOversampler::Path::avx512)
        return { &avx512::kernels(), &avx512::fusedKernels() };
    if (path == PolyphaseOversampler::Path::sse2)
        return { &sse2::kernels(), &sse2::fusedKernels() };
#endif
    juce::ignoreUnused (path);
    jassert (portableTables().stages != nullptr); // usePath() takes only the paths there are
    return portableTables();
}

// Keeps the second channel's lanes of a stage that a mono block must leave as they were.
class SecondChannelGuard
{
public:
    // Copies the lanes when built and puts them back when destroyed, so it has to be built before
    // the kernel runs and its scope has to close after it. When not active it does nothing.
    SecondChannelGuard (bool active, Sections& sectionsToGuard, float& delayedToGuard)
        : guarding (active), sections (sectionsToGuard), delayed (delayedToGuard)
    {
        if (guarding)
            kept.keep (sections, delayed);
    }

    ~SecondChannelGuard()
    {
        if (guarding)
            kept.restore (sections, delayed);
    }

    // A copy would put the same lanes back a second time.
    SecondChannelGuard (const SecondChannelGuard&) = delete;
    SecondChannelGuard& operator= (const SecondChannelGuard&) = delete;

private:
    bool guarding;
    Sections& sections;
    float& delayed;
    SecondChannel kept {};
};
} // namespace

// Whether one kernel can run stages 0 and 1 in a single pass, which takes a pair of section counts
// that the fused tables list; fusedIndex() is negative for others. Going down the fractional delay
// must be active too, because the fused down kernels are called with it built in.
bool PolyphaseOversampler::fusesFirstTwoStages (bool upwards) const noexcept
{
    if (! fusing || numStages < 2)
        return false;
    if (upwards)
        return fusedIndex (fusedUpPairs, sectionCount (stages[0].upFilters), sectionCount (stages[1].upFilters)) >= 0;
    return thiranActive && fusedIndex (fusedDownPairs, sectionCount (stages[0].downFilters), sectionCount (stages[1].downFilters)) >= 0;
}

// How many channels the stages after the first run. For a mono block on a stereo oversampler that
// is 1 while the second channel is silent, and 2 once it has played, so that its filters carry on.
int PolyphaseOversampler::innerChannels (int blockChannels) const noexcept
{
    return blockChannels < numChannels && secondChannelSilent ? blockChannels : numChannels;
}

namespace
{
// The first index of the fused tables. The third case runs stage 0 on one channel and stage 1 on
// two.
size_t fusedChannels (int blockChannels, int innerChannels)
{
    return blockChannels == 2 ? stereo : (innerChannels == 1 ? mono : monoThroughStereo);
}

// +0 everywhere, the second channel's state while only mono blocks have played. Four lanes at
// a time: a sample at a time, the check cost a mono block 5 % of the oversampler.
bool isSilent (const std::vector<float>& buffer, size_t numSamples)
{
    jassert (numSamples <= buffer.size());
    const float* samples = buffer.data();
    size_t i = 0;
#if OMBRELO_OVERSAMPLER_X86
    // Gathers the bits of all samples, so a single set bit anywhere survives to the end. Bits are
    // compared, not values: -0 and the smallest denormal both count as sound.
    auto any = _mm_setzero_si128();
    for (; i + 4 <= numSamples; i += 4)
        any = _mm_or_si128 (any, _mm_castps_si128 (_mm_loadu_ps (samples + i)));
    // The mask has one bit for each of the 16 bytes, so 0xffff means that all four lanes are zero.
    if (_mm_movemask_epi8 (_mm_cmpeq_epi32 (any, _mm_setzero_si128())) != 0xffff)
        return false;
#endif
    // The last three samples at most on x86, the whole buffer elsewhere.
    std::uint32_t bits = 0;
    for (; i < numSamples; ++i)
    {
        std::uint32_t sample;
        std::memcpy (&sample, samples + i, sizeof sample);
        bits |= sample;
    }
    return bits == 0;
}
} // namespace

juce::dsp::AudioBlock<float> PolyphaseOversampler::up (const juce::dsp::AudioBlock<const float>& input) noexcept
{
    const int blockChannels = std::min ((int) input.getNumChannels(), numChannels);
    const int numSamples = (int) input.getNumSamples();
    jassert (numSamples <= maxBlock);
    // An empty block comes back instead of a write past the buffers, so a caller that exceeds the
    // prepared size has nothing to work on.
    if (numChannels == 0 || numSamples > maxBlock)
        return {};
    // Stays down for the mono blocks that follow, whose inner stages then have to run both
    // channels.
    if (blockChannels > 1)
        secondChannelSilent = false;
    const int inner = innerChannels (blockChannels);

    const float* in0 = input.getChannelPointer (0);
    // A mono block passes its one channel twice, so the kernels get a valid pointer in both
    // places.
    const float* in1 = blockChannels > 1 ? input.getChannelPointer (1) : in0;
    int s = 0;
    if (fusesFirstTwoStages (true))
    {
        auto &first = stages[0], &second = stages[1];
        {
            // Going up there is no delayed sample to keep between calls; this only gives the
            // guards something to refer to.
            float unused[2] {};
            const SecondChannelGuard guardFirst (blockChannels < 2, first.upFilters, unused[0]);
            const SecondChannelGuard guardSecond (inner < 2, second.upFilters, unused[1]);
            const auto pair = fusedIndex (fusedUpPairs, sectionCount (first.upFilters), sectionCount (second.upFilters));
            const auto kernel = tablesFor (path).fused->up[fusedChannels (blockChannels, inner)][(size_t) pair];
            kernel (first.upFilters, second.upFilters, in0, in1, first.buffer[0].data(), first.buffer[1].data(), second.buffer[0].data(), second.buffer[1].data(), numSamples);
        }
        // The guards' scope has closed, so the second channel's lanes are back. Snapping them
        // again changes nothing, as they were snapped at the end of the call that wrote them.
        snapMemories (first.upFilters);
        snapMemories (second.upFilters);
        s = 2;
    }

    const auto& table = *tablesFor (path).stages;
    for (; s < numStages; ++s)
    {
        auto& stage = stages[(size_t) s];
        // JUCE's first stage runs the block's channels, the others all their own (a silent
        // second channel stays silent without them).
        const int channels = s == 0 ? blockChannels : inner;
        // Stage s reads numSamples << s samples and writes twice as many: for 512 host samples,
        // 512 to 1024 and then 1024 to 2048.
        const int inSamples = numSamples << s;
        const float* stageIn0 = s == 0 ? in0 : stages[(size_t) s - 1].buffer[0].data();
        const float* stageIn1 = channels < 2 ? stageIn0 : (s == 0 ? in1 : stages[(size_t) s - 1].buffer[1].data());
        float* out0 = stage.buffer[0].data();
        float* out1 = channels < 2 ? out0 : stage.buffer[1].data();
        {
            float unused = 0.0f;
            const SecondChannelGuard guard (channels < numChannels, stage.upFilters, unused);
            table.up[channels - 1][(size_t) sectionCount (stage.upFilters) - 1](stage.upFilters, stageIn0, stageIn1, out0, out1, inSamples);
        }
        snapMemories (stage.upFilters);
    }

    // The view has all the prepared channels even for a mono block; a second channel that never
    // played reads as zeros. It shows this object's own buffer, which the next up() overwrites.
    return { oversampledChannels, (size_t) numChannels, (size_t) numSamples << numStages };
}

// Takes its input from the last stage's buffer, as up() left it and the caller changed it, so the
// output must have the length of the block that went up.
void PolyphaseOversampler::down (juce::dsp::AudioBlock<float>& output) noexcept
{
    const int blockChannels = std::min ((int) output.getNumChannels(), numChannels);
    const int numSamples = (int) output.getNumSamples();
    jassert (numSamples <= maxBlock);
    if (numChannels == 0 || numSamples > maxBlock)
        return;

    // Silent still, unless the caller has written into the second channel since up().
    if (blockChannels > 1 || (secondChannelSilent && numChannels > 1 && ! isSilent (stages[(size_t) numStages - 1].buffer[1], (size_t) numSamples << numStages)))
        secondChannelSilent = false;
    const int inner = innerChannels (blockChannels);

    float* out0 = output.getChannelPointer (0);
    float* out1 = blockChannels > 1 ? output.getChannelPointer (1) : out0;
    const bool fuse = fusesFirstTwoStages (false);
    const ThiranState thiran { thiranAlpha, thiranInput, thiranOutput };
    // Copied before any kernel runs, as the kernels write the delay's state through `thiran`; a
    // mono block puts these back at the end.
    const float thiranInput1 = thiranInput[1], thiranOutput1 = thiranOutput[1];

    const auto& table = *tablesFor (path).stages;
    // Runs from the highest rate down. When the first two stages are fused the loop stops above
    // them and leaves them to the block below.
    for (int s = numStages - 1; s >= (fuse ? 2 : 0); --s)
    {
        auto& stage = stages[(size_t) s];
        const bool first = s == 0;
        const int channels = first ? blockChannels : inner;
        const int outSamples = numSamples << s;
        const float* in0 = stage.buffer[0].data();
        const float* in1 = channels < 2 ? in0 : stage.buffer[1].data();
        // Each stage writes into the buffer of the stage beneath it, over what up() had left
        // there; stage 0 writes to the host's block.
        float* stageOut0 = first ? out0 : stages[(size_t) s - 1].buffer[0].data();
        float* stageOut1 = channels < 2 ? stageOut0 : (first ? out1 : stages[(size_t) s - 1].buffer[1].data());
        {
            const SecondChannelGuard guard (channels < numChannels, stage.downFilters, stage.lastDelayed[1]);
            // The fractional delay belongs to the last step alone, where the signal is back at the
            // host's rate and the delay was computed in host samples.
            const auto& kernels = first && thiranActive ? table.downWithThiran : table.down;
            kernels[channels - 1][(size_t) sectionCount (stage.downFilters) - 1](stage.downFilters, stage.lastDelayed, in0, in1, stageOut0, stageOut1, outSamples, thiran);
        }
        snapMemories (stage.downFilters);
    }

    if (fuse)
    {
        auto &first = stages[0], &second = stages[1];
        {
            const SecondChannelGuard guardFirst (blockChannels < 2, first.downFilters, first.lastDelayed[1]);
            const SecondChannelGuard guardSecond (inner < 2, second.downFilters, second.lastDelayed[1]);
            const auto pair = fusedIndex (fusedDownPairs, sectionCount (first.downFilters), sectionCount (second.downFilters));
            const auto kernel = tablesFor (path).fused->down[fusedChannels (blockChannels, inner)][(size_t) pair];
            // The second stage comes first in the arguments because it runs first on the way down,
            // with the first stage's buffers between the two.
            kernel (second.downFilters, second.lastDelayed, first.downFilters, first.lastDelayed, second.buffer[0].data(), second.buffer[1].data(), first.buffer[0].data(), first.buffer[1].data(), out0, out1, numSamples, thiran);
        }
        snapMemories (second.downFilters);
        snapMemories (first.downFilters);
    }

    // A mono block leaves the second channel's fractional delay as it was.
    if (blockChannels < numChannels)
    {
        thiranInput[1] = thiranInput1;
        thiranOutput[1] = thiranOutput1;
    }
}

#if OMBRELO_OVERSAMPLER_X86
// Has to run before usePath() is asked for the portable path on x86, which is refused while the
// table is null. The table is written without a lock, so this belongs before any other thread
// processes on it.
void oversampler_kernels::providePortableKernels (KernelTables tables) noexcept
{
    portableKernels = tables;
}
#endif
