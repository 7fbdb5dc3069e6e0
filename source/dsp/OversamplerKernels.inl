// The oversampler's stage kernels, written once over a four-lane type `Ops` and included by
// Oversampler.cpp once per x86 instruction set and by OversamplerPortable.cpp for plain C++.
// Included inside a namespace; needs <algorithm>, <utility> and OversamplerKernels.h.
//
// One vector per allpass section: lanes [channel 0 direct, channel 1 direct, channel 0 delayed,
// channel 1 delayed], so one add, two multiplies and one subtraction update four filters. The
// sections are skewed: in step t section k works on sample t - k, taking what section k - 1 made
// in step t - 1, so no section waits for another inside a step and the steps' recursions
// overlap. A block starts with the sections behind the first sample idle and ends by draining
// them, so every sample passes every section before the call returns.
//
// `numSections` is JUCE's allpass count for the stage: the direct path has the larger half.

template <int numSections>
struct SectionCounts
{
    static constexpr int delayed = numSections / 2;
    static constexpr int direct = numSections - delayed; // the vectors a step updates
};

// One allpass section on four lanes, as JUCE computes it on each: out = a * in + s;
// s = in - a * out. Every operation is rounded on its own.
template <class Ops>
OMBRELO_ALWAYS_INLINE typename Ops::V allpass (typename Ops::V coefficient, typename Ops::V& memory, typename Ops::V input)
{
    const auto output = Ops::add (Ops::mul (coefficient, input), memory);
    memory = Ops::sub (input, Ops::mul (coefficient, output));
    return output;
}

// The sections of one stage, skewed. With both channels one vector holds section k of both
// paths of both channels. With one channel (`packed`) half the lanes would idle, so vector j
// holds section j in lanes 0 and 2 and section j + half in lanes 1 and 3 (direct, delayed):
// half the vectors, so they all stay in registers, and the same work per lane. It pays where
// registers are few; with enough of them the shuffles it takes only add work.
template <class Ops, int numSections, bool packed = false>
struct SkewedSections
{
    using V = typename Ops::V;
    static constexpr int count = SectionCounts<numSections>::direct; // sections per path
    static constexpr int half = (count + 1) / 2;
    static constexpr int vectors = packed ? half : count;

    V coefficient[(size_t) vectors], memory[(size_t) vectors], output[(size_t) vectors];

    OMBRELO_ALWAYS_INLINE explicit SkewedSections (const Sections& sections)
    {
        for (int j = 0; j < vectors; ++j)
        {
            coefficient[j] = lanesOf (sections.coefficient, j);
            memory[j] = lanesOf (sections.memory, j);
            output[j] = Ops::zero();
        }
    }

    // Vector j from the tables' four lanes per section.
    OMBRELO_ALWAYS_INLINE static V lanesOf (const float (*lanes)[4], int j)
    {
        if constexpr (! packed)
            return Ops::load (lanes[j]);
        const bool paired = j + half < count;
        return Ops::set (lanes[j][0], paired ? lanes[j + half][0] : 0.0f, lanes[j][2], paired ? lanes[j + half][2] : 0.0f);
    }

    OMBRELO_ALWAYS_INLINE void storeMemories (Sections& sections) const
    {
        for (int j = 0; j < vectors; ++j)
        {
            if constexpr (! packed)
            {
                Ops::store (sections.memory[j], memory[j]);
                continue;
            }
            alignas (16) float lanes[4];
            Ops::store (lanes, memory[j]);
            sections.memory[j][0] = lanes[0];
            sections.memory[j][2] = lanes[2];
            if (j + half < count)
            {
                sections.memory[j + half][0] = lanes[1];
                sections.memory[j + half][2] = lanes[3];
            }
        }
    }

    // Section k takes what section k - 1 made in the step before, so go from the last one back.
    // Packed, vector 0's second sections take what section half - 1 made.
    OMBRELO_ALWAYS_INLINE void step (V input)
    {
        if constexpr (packed)
            input = Ops::interleavePairs (input, output[half - 1]);
        for (int j = vectors - 1; j > 0; --j)
            output[j] = allpass<Ops> (coefficient[j], memory[j], output[j - 1]);
        output[0] = allpass<Ops> (coefficient[0], memory[0], input);
    }

    // A step at either end of the block, where only the sections that have a sample of this
    // block (t - k in [0, numSamples)) may change their memories.
    OMBRELO_ALWAYS_INLINE void partialStep (V input, int t, int numSamples)
    {
        V kept[(size_t) vectors];
        for (int j = 0; j < vectors; ++j)
            kept[j] = memory[j];
        step (input);
        const auto working = [t, numSamples] (int k)
        { return k <= t && t - k < numSamples; };
        for (int j = 0; j < vectors; ++j)
        {
            if constexpr (packed)
                memory[j] = Ops::mixPairs (memory[j], kept[j], working (j), working (j + half));
            else if (! working (j))
                memory[j] = kept[j];
        }
    }

    // The delayed path's output after this step in lanes 2 (and 3): section numDelayed - 1's,
    // or the input itself when the delayed path is the bare delay.
    OMBRELO_ALWAYS_INLINE V delayedOutput (V input) const
    {
        constexpr int last = SectionCounts<numSections>::delayed - 1;
        if constexpr (last < 0)
            return input;
        else if constexpr (! packed || last < half)
            return output[last];
        else
            return Ops::template broadcastLane<3> (output[last - half]);
    }

    // The direct path's output after this step in lanes 0 (and 1).
    OMBRELO_ALWAYS_INLINE V directOutput() const
    {
        constexpr int last = count - 1;
        if constexpr (! packed || last < half)
            return output[last];
        else
            return Ops::template broadcastLane<1> (output[last - half]);
    }

    // How many steps after its input a sample leaves each path.
    static constexpr int directLag = count - 1;
    static constexpr int delayedLag = std::max (SectionCounts<numSections>::delayed - 1, 0);
};

// The Thiran allpass that rounds the oversampler's latency up to whole samples:
// y[n] = x[n - 1] + alpha * (x[n] - y[n - 1]), on lanes 0 and 1.
template <class Ops>
struct ThiranLanes
{
    typename Ops::V alpha, lastInput, lastOutput;

    OMBRELO_ALWAYS_INLINE typename Ops::V process (typename Ops::V input)
    {
        const auto output = Ops::add (lastInput, Ops::mul (alpha, Ops::sub (input, lastOutput)));
        lastInput = input;
        lastOutput = output;
        return output;
    }
};

// Up: both paths filter x[i]; the direct path gives y[2i], the delayed path y[2i + 1].
template <class Ops, int numSections, int numChannels>
struct UpStage
{
    using V = typename Ops::V;
    using Chain = SkewedSections<Ops, numSections, packsOneChannel && numChannels == 1>;

    Chain chain;
    const float *in0, *in1;
    float *out0, *out1;
    int numSamples, steps;

    OMBRELO_ALWAYS_INLINE UpStage (const Sections& sections, const float* i0, const float* i1, float* o0, float* o1, int n)
        : chain (sections), in0 (i0), in1 (i1), out0 (o0), out1 (o1), numSamples (n), steps (n > 0 ? n + Chain::directLag : 0)
    {
    }

    OMBRELO_ALWAYS_INLINE void emit (int t, V input, bool checked)
    {
        const int direct = t - Chain::directLag, delayed = t - Chain::delayedLag;
        if (! checked || (direct >= 0 && direct < numSamples))
        {
            out0[2 * direct] = Ops::template lane<0> (chain.directOutput());
            if constexpr (numChannels == 2)
                out1[2 * direct] = Ops::template lane<1> (chain.directOutput());
        }
        if (! checked || (delayed >= 0 && delayed < numSamples))
        {
            const auto d = chain.delayedOutput (input);
            out0[2 * delayed + 1] = Ops::template lane<2> (d);
            if constexpr (numChannels == 2)
                out1[2 * delayed + 1] = Ops::template lane<3> (d);
        }
    }

    OMBRELO_ALWAYS_INLINE void fullStep (int t)
    {
        const auto input = Ops::upInput (in0[t], in1[t]);
        chain.step (input);
        emit (t, input, false);
    }

    OMBRELO_ALWAYS_INLINE void partialStep (int t)
    {
        const auto input = t < numSamples ? Ops::upInput (in0[t], in1[t]) : Ops::zero();
        chain.partialStep (input, t, numSamples);
        emit (t, input, true);
    }

    // Step t, wherever it falls; nothing outside the block's steps.
    OMBRELO_ALWAYS_INLINE void run (int t)
    {
        if (t >= Chain::directLag && t < numSamples)
            fullStep (t);
        else if (t >= 0 && t < steps)
            partialStep (t);
    }

    OMBRELO_ALWAYS_INLINE void runAll()
    {
        int t = 0;
        for (; t < std::min (Chain::directLag, steps); ++t)
            partialStep (t);
        for (; t < numSamples; ++t)
            fullStep (t);
        for (; t < steps; ++t)
            partialStep (t);
    }
};

template <class Ops, int numSections, int numChannels>
void upStage (Sections& sections, const float* in0, const float* in1, float* out0, float* out1, int numSamples)
{
    UpStage<Ops, numSections, numChannels> stage (sections, in0, in1, out0, out1, numSamples);
    stage.runAll();
    stage.chain.storeMemories (sections);
}

// Down: the direct path filters x[2i], the delayed path x[2i + 1], and
// y[i] = (delayed output of sample i - 1 + direct output of sample i) * 0.5.
template <class Ops, int numSections, int numChannels, bool withThiran>
struct DownStage
{
    using V = typename Ops::V;
    using Chain = SkewedSections<Ops, numSections, packsOneChannel && numChannels == 1>;

    // The direct output of sample i meets the delayed output of sample i - 1, which came out
    // one step earlier when both paths are as long, two when the delayed path is one shorter.
    static constexpr bool delayedAheadByOne = SectionCounts<numSections>::delayed != 0
                                              && SectionCounts<numSections>::delayed < Chain::count;

    Chain chain;
    const float *in0, *in1;
    float *out0, *out1;
    int numSamples, steps;
    // The delayed outputs made so far, newest first, in lanes 2 and 3; the previous block's
    // last one stands in before this block has made any.
    V newestDelayed, olderDelayed;
    V half = Ops::broadcast (0.5f);
    ThiranLanes<Ops> fractionalDelay {};

    OMBRELO_ALWAYS_INLINE DownStage (const Sections& sections, const float* lastDelayed, const float* i0, const float* i1, float* o0, float* o1, int n, const ThiranState& thiran)
        : chain (sections), in0 (i0), in1 (i1), out0 (o0), out1 (o1), numSamples (n), steps (n > 0 ? n + Chain::directLag : 0)
    {
        newestDelayed = olderDelayed = Ops::upInput (lastDelayed[0], lastDelayed[1]);
        if constexpr (withThiran)
            fractionalDelay = { Ops::broadcast (thiran.alpha),
                                Ops::upInput (thiran.lastInput[0], thiran.lastInput[1]),
                                Ops::upInput (thiran.lastOutput[0], thiran.lastOutput[1]) };
    }

    OMBRELO_ALWAYS_INLINE void emit (int t, V input, bool checked)
    {
        const int direct = t - Chain::directLag, delayed = t - Chain::delayedLag;
        if (! checked || (direct >= 0 && direct < numSamples))
        {
            const V previous = Ops::upperToLower (delayedAheadByOne ? olderDelayed : newestDelayed);
            V output = Ops::mul (Ops::add (previous, chain.directOutput()), half);
            if constexpr (withThiran)
                output = fractionalDelay.process (output);
            out0[direct] = Ops::template lane<0> (output);
            if constexpr (numChannels == 2)
                out1[direct] = Ops::template lane<1> (output);
        }
        if (! checked || (delayed >= 0 && delayed < numSamples))
        {
            olderDelayed = newestDelayed;
            newestDelayed = chain.delayedOutput (input);
        }
    }

    OMBRELO_ALWAYS_INLINE void fullStep (int t)
    {
        const auto input = Ops::downInput (in0 + 2 * t, in1 + 2 * t);
        chain.step (input);
        emit (t, input, false);
    }

    OMBRELO_ALWAYS_INLINE void partialStep (int t)
    {
        const auto input = t < numSamples ? Ops::downInput (in0 + 2 * t, in1 + 2 * t) : Ops::zero();
        chain.partialStep (input, t, numSamples);
        emit (t, input, true);
    }

    OMBRELO_ALWAYS_INLINE void run (int t)
    {
        if (t >= Chain::directLag && t < numSamples)
            fullStep (t);
        else if (t >= 0 && t < steps)
            partialStep (t);
    }

    OMBRELO_ALWAYS_INLINE void runAll()
    {
        int t = 0;
        for (; t < std::min (Chain::directLag, steps); ++t)
            partialStep (t);
        for (; t < numSamples; ++t)
            fullStep (t);
        for (; t < steps; ++t)
            partialStep (t);
    }

    OMBRELO_ALWAYS_INLINE void finish (Sections& sections, float* lastDelayed, const ThiranState& thiran) const
    {
        chain.storeMemories (sections);
        // One channel leaves the second one's state alone.
        lastDelayed[0] = Ops::template lane<2> (newestDelayed);
        if constexpr (numChannels == 2)
            lastDelayed[1] = Ops::template lane<3> (newestDelayed);
        if constexpr (withThiran)
        {
            thiran.lastInput[0] = Ops::template lane<0> (fractionalDelay.lastInput);
            thiran.lastOutput[0] = Ops::template lane<0> (fractionalDelay.lastOutput);
            if constexpr (numChannels == 2)
            {
                thiran.lastInput[1] = Ops::template lane<1> (fractionalDelay.lastInput);
                thiran.lastOutput[1] = Ops::template lane<1> (fractionalDelay.lastOutput);
            }
        }
    }
};

template <class Ops, int numSections, int numChannels, bool withThiran>
void downStage (Sections& sections,
                float* lastDelayed,
                const float* in0,
                const float* in1,
                float* out0,
                float* out1,
                int numSamples,
                const ThiranState& thiran)
{
    DownStage<Ops, numSections, numChannels, withThiran> stage (sections, lastDelayed, in0, in1, out0, out1, numSamples, thiran);
    stage.runAll();
    stage.finish (sections, lastDelayed, thiran);
}

// The first two stages in one loop, for a two-channel oversampler: each step of the first
// stage runs beside two of the second's, so the CPU overlaps the two stages' recursions. The
// second stage runs `lag` steps of the first behind, so every sample it reads is written.
// The loops in the middle, where every step is a whole one, skip the checks at the ends.
template <class Ops, int sectionsFirst, int sectionsSecond, int channelsFirst, int channelsSecond>
void upTwoStages (Sections& first, Sections& second, const float* in0, const float* in1, float* mid0, float* mid1, float* out0, float* out1, int numSamples)
{
    using First = UpStage<Ops, sectionsFirst, channelsFirst>;
    using Second = UpStage<Ops, sectionsSecond, channelsSecond>;
    First upFirst (first, in0, channelsFirst == 2 ? in1 : in0, mid0, mid1, numSamples);
    Second upSecond (second, mid0, channelsSecond == 2 ? mid1 : mid0, out0, out1, 2 * numSamples);
    constexpr int lag = First::Chain::directLag + 1;
    const int iterations = std::max (upFirst.steps, lag + (upSecond.steps + 1) / 2);
    const int wholeFrom = std::min (std::max (First::Chain::directLag, lag + (Second::Chain::directLag + 1) / 2), iterations);

    int i = 0;
    for (; i < wholeFrom; ++i)
    {
        upFirst.run (i);
        upSecond.run (2 * (i - lag));
        upSecond.run (2 * (i - lag) + 1);
    }
    for (; i < numSamples; ++i)
    {
        upFirst.fullStep (i);
        upSecond.fullStep (2 * (i - lag));
        upSecond.fullStep (2 * (i - lag) + 1);
    }
    for (; i < iterations; ++i)
    {
        upFirst.run (i);
        upSecond.run (2 * (i - lag));
        upSecond.run (2 * (i - lag) + 1);
    }
    upFirst.chain.storeMemories (first);
    upSecond.chain.storeMemories (second);
}

// Down through the second stage and then the first (with the Thiran delay) in one loop.
template <class Ops, int sectionsSecond, int sectionsFirst, int channelsFirst, int channelsSecond>
void downTwoStages (Sections& second,
                    float* lastDelayedSecond,
                    Sections& first,
                    float* lastDelayedFirst,
                    const float* in0,
                    const float* in1,
                    float* mid0,
                    float* mid1,
                    float* out0,
                    float* out1,
                    int numSamples,
                    const ThiranState& thiran)
{
    using Second = DownStage<Ops, sectionsSecond, channelsSecond, false>;
    using First = DownStage<Ops, sectionsFirst, channelsFirst, true>;
    Second downSecond (second, lastDelayedSecond, in0, channelsSecond == 2 ? in1 : in0, mid0, mid1, 2 * numSamples, thiran);
    First downFirst (first, lastDelayedFirst, mid0, channelsFirst == 2 ? mid1 : mid0, out0, out1, numSamples, thiran);
    constexpr int lag = (Second::Chain::count + 2) / 2;
    const int iterations = std::max ((downSecond.steps + 1) / 2, lag + downFirst.steps);
    const int wholeFrom = std::min (std::max ((Second::Chain::directLag + 1) / 2, lag + First::Chain::directLag), iterations);

    int i = 0;
    for (; i < wholeFrom; ++i)
    {
        downSecond.run (2 * i);
        downSecond.run (2 * i + 1);
        downFirst.run (i - lag);
    }
    for (; i < numSamples; ++i)
    {
        downSecond.fullStep (2 * i);
        downSecond.fullStep (2 * i + 1);
        downFirst.fullStep (i - lag);
    }
    for (; i < iterations; ++i)
    {
        downSecond.run (2 * i);
        downSecond.run (2 * i + 1);
        downFirst.run (i - lag);
    }
    downSecond.finish (second, lastDelayedSecond, thiran);
    downFirst.finish (first, lastDelayedFirst, thiran);
}

template <class Ops, int numChannels, size_t... counts>
constexpr std::array<UpKernel, sizeof...(counts)> upKernels (std::index_sequence<counts...>)
{
    return { &upStage<Ops, (int) counts + 1, numChannels>... };
}

template <class Ops, int numChannels, bool withThiran, size_t... counts>
constexpr std::array<DownKernel, sizeof...(counts)> downKernels (std::index_sequence<counts...>)
{
    return { &downStage<Ops, (int) counts + 1, numChannels, withThiran>... };
}

const Kernels& kernels()
{
    using Counts = std::make_index_sequence<maxSectionCount>;
    static constexpr Kernels table {
        { upKernels<LaneOps, 1> (Counts {}), upKernels<LaneOps, 2> (Counts {}) },
        { downKernels<LaneOps, 1, false> (Counts {}), downKernels<LaneOps, 2, false> (Counts {}) },
        { downKernels<LaneOps, 1, true> (Counts {}), downKernels<LaneOps, 2, true> (Counts {}) },
    };
    return table;
}

// Only the pairs in `fusedUpPairs` and `fusedDownPairs`: see there.
template <class Ops, int channelsFirst, int channelsSecond, size_t... pairs>
constexpr std::array<FusedUpKernel, sizeof...(pairs)> fusedUpKernels (std::index_sequence<pairs...>)
{
    return { &upTwoStages<Ops, fusedUpPairs[pairs].first, fusedUpPairs[pairs].second, channelsFirst, channelsSecond>... };
}

template <class Ops, int channelsFirst, int channelsSecond, size_t... pairs>
constexpr std::array<FusedDownKernel, sizeof...(pairs)> fusedDownKernels (std::index_sequence<pairs...>)
{
    return { &downTwoStages<Ops, fusedDownPairs[pairs].second, fusedDownPairs[pairs].first, channelsFirst, channelsSecond>... };
}

const FusedKernels& fusedKernels()
{
    using UpPairs = std::make_index_sequence<fusedUpPairs.size()>;
    using DownPairs = std::make_index_sequence<fusedDownPairs.size()>;
    static constexpr FusedKernels table {
        { fusedUpKernels<LaneOps, 1, 2> (UpPairs {}), fusedUpKernels<LaneOps, 2, 2> (UpPairs {}), fusedUpKernels<LaneOps, 1, 1> (UpPairs {}) },
        { fusedDownKernels<LaneOps, 1, 2> (DownPairs {}), fusedDownKernels<LaneOps, 2, 2> (DownPairs {}), fusedDownKernels<LaneOps, 1, 1> (DownPairs {}) },
    };
    return table;
}
