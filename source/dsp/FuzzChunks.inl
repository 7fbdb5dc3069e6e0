// The fuzz chain over one lane type, a GCC vector of floats. Included by FuzzKernel.cpp into
// one namespace per instruction set, each of which defines before including it only
//   fma (a, b, c)      a * b + c on floats and on its vectors, rounded once in every lane
//   nearestWhole (t)   every lane rounded to the nearest whole number, ties to even
//   laneBits (mask)    bit i set where lane i of a comparison holds
// Everything else is the same source, so every path computes the same bits.

// The scalar forms, for the values a chunk's vectors leave over and for the reference.
inline float nearestWhole (float t) { return std::nearbyint (t); }
inline int laneBits (bool holds) { return holds ? 1 : 0; }

template <typename V>
constexpr int everyLane = (1 << lanesOf<V>) -1;

template <typename V>
inline V splat (float x)
{
    return x - V {}; // x - 0 is x in every lane, -0 included
}

//==============================================================================
// The clippers' tanh, for a float or lane by lane for a vector of them, with every
// multiply-add fused. Below 0.55 the odd Taylor series to x^17 (truncation under 1e-8
// relative); above, 1 - 2 / (exp (2x) + 1), where the result is at least 0.5 and the rounding
// of exp, the sum and the quotient cost at most about one ulp of it; exp comes from a
// Cody-Waite reduction and a degree-7 Taylor polynomial. From 9.1 on, tanh rounds to 1.
constexpr float seriesLimit = 0.55f;
constexpr float roundsToOne = 9.1f;
constexpr float series[] = { -1.0f / 3.0f, 2.0f / 15.0f, -17.0f / 315.0f, 62.0f / 2835.0f, -1382.0f / 155925.0f, 21844.0f / 6081075.0f, -929569.0f / 638512875.0f, 6404582.0f / 10854718875.0f };
constexpr float log2e = 1.44269504f;
constexpr float ln2High = 0.693145751953125f; // ln 2 split so that k * ln2High is exact
constexpr float ln2Low = 1.42860677e-6f;
constexpr float expTaylor[] = { 1.0f, 1.0f, 1.0f / 2, 1.0f / 6, 1.0f / 24, 1.0f / 120, 1.0f / 720, 1.0f / 5040 };
constexpr int seriesTerms = (int) std::size (series);
constexpr int expTerms = (int) std::size (expTaylor);

template <typename V>
inline V seriesOf (V a)
{
    const V s = a * a;
    V p = splat<V> (series[seriesTerms - 1]);
    for (int i = seriesTerms - 2; i >= 0; --i)
        p = fma (p, s, splat<V> (series[i]));
    return fma (a * s, p, a);
}

// 2^k for a whole k in [-126, 127], from its bits: k + 127 is the exponent field.
inline float powerOfTwo (float k) { return std::ldexp (1.0f, (int) k); }

template <typename V>
inline V powerOfTwo (V k)
{
    using Ints = decltype (k < k);
    return (V) ((__builtin_convertvector(k, Ints) + 127) << 23);
}

template <typename V>
inline V viaExpOf (V a)
{
    const V y = 2.0f * (a < roundsToOne ? a : splat<V> (roundsToOne));
    const V k = nearestWhole (y * log2e);
    const V minusK = 0.0f - k;
    const V r = fma (minusK, splat<V> (ln2Low), fma (minusK, splat<V> (ln2High), y));
    V e = splat<V> (expTaylor[expTerms - 1]);
    for (int i = expTerms - 2; i >= 0; --i)
        e = fma (e, r, splat<V> (expTaylor[i]));
    return 1.0f - 2.0f / (e * powerOfTwo (k) + 1.0f);
}

// tanh of a >= 0 (not NaN). Heavily driven clippers spend most chunks fully saturated, where
// the answer is 1 without any arithmetic.
template <typename V>
inline V tanhOfMagnitude (V a)
{
    const auto isSmall = a < seriesLimit;
    const int small = laneBits (isSmall);
    if (small == everyLane<V>)
        return seriesOf (a);
    if (laneBits (a >= roundsToOne) == everyLane<V>)
        return splat<V> (1.0f);
    const V large = viaExpOf (a);
    if (small == 0)
        return large;
    return isSmall ? seriesOf (a) : large;
}

inline float magnitudeOf (float x) { return std::abs (x); }
inline float withSignOf (float magnitude, float x) { return std::copysign (magnitude, x); }

template <typename V>
inline V magnitudeOf (V x)
{
    using Ints = decltype (x < x);
    return (V) ((Ints) x & 0x7fffffff);
}

template <typename V>
inline V withSignOf (V magnitude, V x)
{
    using Ints = decltype (x < x);
    return (V) ((Ints) magnitude | ((Ints) x & ~0x7fffffff));
}

inline bool isNaN (float x) { return std::isnan (x); }

// A NaN's magnitude is the only one above infinity's, bit for bit.
template <typename V>
inline auto isNaN (V x)
{
    using Ints = decltype (x < x);
    return (Ints) magnitudeOf (x) > 0x7f800000;
}

// Odd, NaN for NaN.
template <typename V>
inline V saturate (V x)
{
    const V clipped = withSignOf (tanhOfMagnitude (magnitudeOf (x)), x);
    return isNaN (x) ? x : clipped;
}

// A chunk of the clippers' input, in place: eight lanes at a time, then the rest one by one.
inline void clipChunk (float* values, int count)
{
    using Eight = Floats<8>;
    int i = 0;
    for (; i + lanesOf<Eight> <= count; i += lanesOf<Eight>)
    {
        Eight x;
        std::memcpy (&x, values + i, sizeof (x));
        x = saturate (x);
        std::memcpy (values + i, &x, sizeof (x));
    }
    for (; i < count; ++i)
        values[i] = saturate (values[i]);
}

//==============================================================================
// The chain has three stages, and in each the signal first meets a one-pole high-pass (a
// tracker subtracted from its input) and then a one-pole low-pass:
//   0. 32 Hz and 3.6 kHz, then the drive into the first clipper;
//   1. 28 Hz and 3.2 kHz, then the drive into the second clipper;
//   2. 28 Hz and 4.2 kHz: the fuzz, which the tone control blends from a dark side (360 Hz
//      low-pass) and a bright side (above 1450 Hz), scaled by the volume.
// One vector holds one sample of every stage for every channel: lane stage * channels +
// channel (stereo [0L 0R 1L 1R 2L 2R - -], mono [0 1 2 -]). Each stage works on its own chunk
// of the block: while stage 0 reads chunk n, stage 1 reads chunk n - 1, which the first
// clipper has already been through, and stage 2 reads chunk n - 2, past the second clipper.
// One vector operation thus updates the same filter of all three stages, and every filter
// still sees its own samples one after another, so the result is exactly that of the chain
// run sample by sample. The tone's two filters take the fuzz where it is, in stage 2's lanes;
// what the other lanes compute there is never read.
template <int channels>
using Lanes = Floats<4 * channels>;

template <int channels>
inline Lanes<channels> perStage (float first, float second, float third)
{
    const float values[] = { first, second, third };
    Lanes<channels> lanes {};
    for (int s = 0; s < 3; ++s)
        for (int c = 0; c < channels; ++c)
            lanes[s * channels + c] = values[s];
    return lanes;
}

// Where each stage reads and writes its chunk, `channels` interleaved floats per sample.
struct Chunks
{
    const float* in[3];
    float* out[3];
};

// One sample of one stage, all its channels: one float in mono, two side by side in stereo,
// moved as one value so that a sample of a stage is one load and one store.
template <int channels>
using StageSample = std::conditional_t<channels == 1, float, double>;

template <int channels>
struct StageSamples
{
    typedef StageSample<channels> Vector __attribute__ ((vector_size (sizeof (Lanes<channels>))));
};

template <int channels>
inline StageSample<channels> sampleAt (const float* chunk, int i)
{
    StageSample<channels> sample;
    std::memcpy (&sample, chunk + i * channels, sizeof (sample));
    return sample;
}

template <int channels>
inline Lanes<channels> gather (const Chunks& chunks, int i)
{
    const typename StageSamples<channels>::Vector samples { sampleAt<channels> (chunks.in[0], i), sampleAt<channels> (chunks.in[1], i), sampleAt<channels> (chunks.in[2], i) };
    return (Lanes<channels>) samples;
}

template <int channels>
inline void scatter (Lanes<channels> lanes, int stage, const Chunks& chunks, int i)
{
    const auto sample = ((typename StageSamples<channels>::Vector) lanes)[stage];
    std::memcpy (chunks.out[stage] + i * channels, &sample, sizeof (sample));
}

// memory + a * (input - memory), rounded once so that every machine hears the same pedal.
template <typename V>
inline V onePole (V memory, V input, V a)
{
    return fma (a, input - memory, memory);
}

template <int channels>
struct Chain
{
    Lanes<channels> highPass, lowPass; // hpIn | hp1 | hp2, and lpIn | lp1 | lp2
    Lanes<channels> dark, bright; // toneLp and toneHp, in stage 2's lanes

    static Chain of (const ChannelState* states)
    {
        Chain chain {};
        for (int c = 0; c < channels; ++c)
        {
            const auto& s = states[c];
            const auto at = [c] (int stage)
            { return stage * channels + c; };
            chain.highPass[at (0)] = s.hpIn, chain.highPass[at (1)] = s.hp1, chain.highPass[at (2)] = s.hp2;
            chain.lowPass[at (0)] = s.lpIn, chain.lowPass[at (1)] = s.lp1, chain.lowPass[at (2)] = s.lp2;
            chain.dark[at (2)] = s.toneLp, chain.bright[at (2)] = s.toneHp;
        }
        return chain;
    }

    void storeIn (ChannelState* states) const
    {
        for (int c = 0; c < channels; ++c)
        {
            auto& s = states[c];
            const auto at = [c] (int stage)
            { return stage * channels + c; };
            s.hpIn = highPass[at (0)], s.hp1 = highPass[at (1)], s.hp2 = highPass[at (2)];
            s.lpIn = lowPass[at (0)], s.lp1 = lowPass[at (1)], s.lp2 = lowPass[at (2)];
            s.toneLp = dark[at (2)], s.toneHp = bright[at (2)];
        }
    }

    // Lanes outside `active` take their memories back from `before`.
    template <typename Mask>
    void keepOutside (Mask active, const Chain& before)
    {
        highPass = active ? highPass : before.highPass;
        lowPass = active ? lowPass : before.lowPass;
        dark = active ? dark : before.dark;
        bright = active ? bright : before.bright;
    }
};

// The coefficients and the drive gains' constants, in lanes. A clipper's drive is
// lowPass * (slopeA * S + offsetA) * (slopeB * S + offsetB) for Sustain S, each factor one
// fused multiply-add, with the voice's drive lines: the first clipper's two, the second's
// one and then 1.
template <int channels>
struct Poles
{
    using L = Lanes<channels>;

    explicit Poles (const Coefficients& k)
        : highPass (perStage<channels> (k.inputHighPass, k.interstageHighPass, k.interstageHighPass)),
          lowPass (perStage<channels> (k.inputLowPass, k.interstageLowPass, k.outputLowPass)),
          darkTone (splat<L> (k.darkTone)),
          brightTone (splat<L> (k.brightTone)),
          slopeA (perStage<channels> (voice::firstDrive.slope, voice::secondDrive.slope, 0.0f)),
          offsetA (perStage<channels> (voice::firstDrive.offset, voice::secondDrive.offset, 0.0f)),
          slopeB (perStage<channels> (voice::firstDriveShape.slope, 0.0f, 0.0f)),
          offsetB (perStage<channels> (voice::firstDriveShape.offset, 1.0f, 0.0f))
    {
    }

    L highPass, lowPass, darkTone, brightTone;
    L slopeA, offsetA, slopeB, offsetB;
};

template <int channels>
struct DriveGains
{
    Lanes<channels> first, second;

    static DriveGains at (const Poles<channels>& k, float firstSustain, float secondSustain)
    {
        const auto sustain = perStage<channels> (firstSustain, secondSustain, 0.0f);
        return { fma (k.slopeA, sustain, k.offsetA), fma (k.slopeB, sustain, k.offsetB) };
    }
};

// The output stage's knobs for one chunk: the volume's gain and the tone's two weights.
struct OutputGains
{
    float volume[chunkSize], dark[chunkSize], bright[chunkSize];

    void take (const float* volumeCurve, const float* toneCurve, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            volume[i] = voice::volumeGain * volumeCurve[i];
            dark[i] = 1.0f - toneCurve[i];
            bright[i] = toneCurve[i];
        }
    }
};

// Samples `from` to `to` of one step through all three stages. `sustain` holds each clipper's
// Sustain curve for its stage's chunk.
template <int channels, bool sustainMoves>
inline void runSamples (Chain<channels>& memories, const Poles<channels>& k, const Chunks& chunks, const float* const (&sustain)[2], const OutputGains& output, int from, int to)
{
    using L = Lanes<channels>;
    auto chain = memories; // in registers for the loop
    auto drive = DriveGains<channels>::at (k, sustain[0][from], sustain[1][from]);
    for (int i = from; i < to; ++i)
    {
        if constexpr (sustainMoves)
            drive = DriveGains<channels>::at (k, sustain[0][i], sustain[1][i]);

        const L x = gather<channels> (chunks, i);
        chain.highPass = onePole (chain.highPass, x, k.highPass);
        chain.lowPass = onePole (chain.lowPass, x - chain.highPass, k.lowPass);
        const L driven = (chain.lowPass * drive.first) * drive.second;
        scatter<channels> (driven, 0, chunks, i);
        scatter<channels> (driven, 1, chunks, i);

        const L fuzz = chain.lowPass;
        chain.dark = onePole (chain.dark, fuzz, k.darkTone);
        chain.bright = onePole (chain.bright, fuzz, k.brightTone);
        const L bright = output.bright[i] * (fuzz - chain.bright);
        scatter<channels> (output.volume[i] * fma (chain.dark, splat<L> (output.dark[i]), bright), 2, chunks, i);
    }
    memories = chain;
}

// Runs `numSamples` samples of `channels` interleaved channels through the chain, in place,
// as a pipeline over chunks: each step moves one chunk into stage 0, the chunk before it
// into stage 1 and the one before that into stage 2; then the new stage-0 output goes
// through the first clipper and the new stage-1 output through the second, ready for the
// next step. At the start and the end of the block some stages have no chunk, or a shorter
// one: the step then runs in segments over which the same stages have samples, and the
// stages without any read silence, write nowhere and keep their memories.
template <int channels>
void runStream (ChannelState* states, float* data, int numSamples, const KnobCurves& knobs, const Coefficients& coefficients)
{
    const Poles<channels> k (coefficients);
    auto chain = Chain<channels>::of (states);
    constexpr size_t chunkFloats = chunkSize * channels;
    const float silence[chunkFloats] = {};
    float discard[chunkFloats];
    OutputGains output {};
    const int numChunks = (numSamples + chunkSize - 1) / chunkSize;

    for (int step = 0; step < numChunks + 2; ++step)
    {
        int start[3], length[3];
        for (int s = 0; s < 3; ++s)
        {
            start[s] = std::max (step - s, 0) * chunkSize;
            length[s] = step < s ? 0 : std::clamp (numSamples - start[s], 0, chunkSize);
        }
        output.take (knobs.volume + start[2], knobs.tone + start[2], length[2]);

        for (int from = 0; from < std::max ({ length[0], length[1], length[2] });)
        {
            int to = chunkSize;
            bool active[3];
            Chunks chunks;
            for (int s = 0; s < 3; ++s)
            {
                active[s] = from < length[s];
                if (active[s])
                    to = std::min (to, length[s]);
                chunks.in[s] = active[s] ? data + start[s] * channels : silence;
                chunks.out[s] = active[s] ? data + start[s] * channels : discard;
            }
            const float* const sustain[2] = { active[0] ? knobs.sustain + start[0] : silence,
                                              active[1] ? knobs.sustain + start[1] : silence };

            const auto before = chain;
            if (knobs.sustainAtRest)
                runSamples<channels, false> (chain, k, chunks, sustain, output, from, to);
            else
                runSamples<channels, true> (chain, k, chunks, sustain, output, from, to);
            if (! (active[0] && active[1] && active[2]))
                chain.keepOutside (perStage<channels> (active[0], active[1], active[2]) > 0.0f, before);
            from = to;
        }

        for (int s = 0; s < 2; ++s)
            if (length[s] > 0)
                clipChunk (data + start[s] * channels, length[s] * channels);
    }

    chain.storeIn (states);
}

// Runs the chain over one channel in place, or over two interleaved through `scratch` so
// that both share the vectors.
inline void runChannels (ChannelState* states, float* const* channels, int numChannels, int numSamples, const KnobCurves& knobs, const Coefficients& coefficients, float* scratch)
{
    if (numChannels == 1)
    {
        runStream<1> (states, channels[0], numSamples, knobs, coefficients);
        return;
    }

    float* const left = channels[0];
    float* const right = channels[1];
    for (int n = 0; n < numSamples; ++n)
    {
        scratch[2 * n] = left[n];
        scratch[2 * n + 1] = right[n];
    }
    runStream<2> (states, scratch, numSamples, knobs, coefficients);
    for (int n = 0; n < numSamples; ++n)
    {
        left[n] = scratch[2 * n];
        right[n] = scratch[2 * n + 1];
    }
}

// The footswitch's cross-fade between the wet and the aligned dry signal, then the output
// guard: a sample that is not finite becomes silence, and nothing leaves [-1, 1].
inline void mixAndGuard (float* wet, const float* dry, const float* mix, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float mixed = fma (wet[i] - dry[i], mix[i], dry[i]);
        wet[i] = std::isfinite (mixed) ? std::min (1.0f, std::max (-1.0f, mixed)) : 0.0f;
    }
}
