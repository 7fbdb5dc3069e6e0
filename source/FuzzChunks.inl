// The chained fuzz, chunk by chunk. Included by FuzzKernel.cpp into one namespace per
// instruction set, each of which defines before including it:
//   clipChunk (values, count)   the clippers' tanh over contiguous values
//   Lanes<channels>             the register layout below, for one channel and for two
//
// The chain has three stages, and in each the signal first meets a one-pole high-pass (a
// tracker subtracted from its input) and then a one-pole low-pass:
//   1. 32 Hz and 3.6 kHz, then the drive into the first clipper;
//   2. 28 Hz and 3.2 kHz, then the drive into the second clipper;
//   3. 28 Hz and 4.2 kHz: the fuzz, which the tone control blends from a dark side (360 Hz
//      low-pass) and a bright side (above 1450 Hz), scaled by the volume.
// A `Band` register holds one sample of every stage side by side (per stage, one lane for
// each channel), each stage at work on its own chunk of the block: while stage 1 reads
// chunk n, stage 2 reads chunk n - 1, which the first clipper has already been through, and
// stage 3 reads chunk n - 2, past the second clipper. One register operation thus updates
// the same filter of all three stages, and every filter still sees its own samples one after
// another, so the result is exactly that of the chain run sample by sample.
//   `Drive`     stages 1 and 2 of a Band: what goes into the two clippers;
//   `Channels`  one lane per channel: the fuzz and the tone control.
//
// Every lane computes with the same rounded operations as the plain per-sample formulas:
// a one-pole update is one fused multiply-add, and products are taken in the same order.

// memory + a * (input - memory), rounded once so that every machine hears the same pedal.
template <typename V>
inline V onePole (V memory, V input, V a)
{
    return fma (a, input - memory, memory);
}

template <int channels>
struct Chain
{
    using L = Lanes<channels>;
    typename L::Band highPass, lowPass; // hpIn | hp1 | hp2, and lpIn | lp1 | lp2
    typename L::Channels darkLowPass, brightTracker; // toneLp and toneHp

    static Chain of (const ChannelState* states)
    {
        float hp[3][(size_t) channels], lp[3][(size_t) channels], dark[(size_t) channels], bright[(size_t) channels];
        for (int c = 0; c < channels; ++c)
        {
            const auto& s = states[c];
            hp[0][c] = s.hpIn, hp[1][c] = s.hp1, hp[2][c] = s.hp2;
            lp[0][c] = s.lpIn, lp[1][c] = s.lp1, lp[2][c] = s.lp2;
            dark[c] = s.toneLp, bright[c] = s.toneHp;
        }
        return { L::band (hp), L::band (lp), L::perChannel (dark), L::perChannel (bright) };
    }

    void storeIn (ChannelState* states) const
    {
        float hp[3][(size_t) channels], lp[3][(size_t) channels], dark[(size_t) channels], bright[(size_t) channels];
        L::unpack (highPass, hp);
        L::unpack (lowPass, lp);
        L::unpack (darkLowPass, dark);
        L::unpack (brightTracker, bright);
        for (int c = 0; c < channels; ++c)
        {
            auto& s = states[c];
            s.hpIn = hp[0][c], s.hp1 = hp[1][c], s.hp2 = hp[2][c];
            s.lpIn = lp[0][c], s.lp1 = lp[1][c], s.lp2 = lp[2][c];
            s.toneLp = dark[c], s.toneHp = bright[c];
        }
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
        : highPass (L::stages (k.inputHighPass, k.interstageHighPass, k.interstageHighPass)),
          lowPass (L::stages (k.inputLowPass, k.interstageLowPass, k.outputLowPass)),
          darkTone (L::splat (k.darkTone)),
          brightTone (L::splat (k.brightTone)),
          slopeA (L::drives (voice::firstDrive.slope, voice::secondDrive.slope)),
          offsetA (L::drives (voice::firstDrive.offset, voice::secondDrive.offset)),
          slopeB (L::drives (voice::firstDriveShape.slope, 0.0f)),
          offsetB (L::drives (voice::firstDriveShape.offset, 1.0f))
    {
    }

    typename L::Band highPass, lowPass;
    typename L::Channels darkTone, brightTone;
    typename L::Drive slopeA, offsetA, slopeB, offsetB;
};

template <int channels>
struct DriveGains
{
    typename Lanes<channels>::Drive first, second;

    // `sustain` holds the first clipper's Sustain in its lanes, then the second's.
    static DriveGains of (const Poles<channels>& k, typename Lanes<channels>::Drive sustain)
    {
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

// Where one step of the three stages reads and writes: sample i of each stage's chunk.
struct StageSamples
{
    const float* in[3];
    float* out[3];
};

// One sample through all three stages. In a partial step at either end of the block, `active`
// says which stages have a sample here; the filters of the others keep their memories.
template <int channels, bool partial>
inline void stepStages (Chain<channels>& chain, const Poles<channels>& k, const StageSamples& at, const DriveGains<channels>& drive, const OutputGains& output, int i, typename Lanes<channels>::Mask active)
{
    using L = Lanes<channels>;
    using Band = typename L::Band;
    using Channels = typename L::Channels;

    const Band x = L::gather (at.in[0], at.in[1], at.in[2]);
    const Band highPass = onePole (chain.highPass, x, k.highPass);
    const Band lowPass = onePole (chain.lowPass, x - highPass, k.lowPass);
    L::scatter ((L::driveOf (lowPass) * drive.first) * drive.second, at.out[0], at.out[1]);

    const Channels fuzz = L::fuzzOf (lowPass);
    const Channels darkLowPass = onePole (chain.darkLowPass, fuzz, k.darkTone);
    const Channels brightTracker = onePole (chain.brightTracker, fuzz, k.brightTone);
    const Channels bright = L::splat (output.bright[i]) * (fuzz - brightTracker);
    L::storeFuzz (L::splat (output.volume[i]) * fma (darkLowPass, L::splat (output.dark[i]), bright), at.out[2]);

    if constexpr (partial)
    {
        chain.highPass = L::select (active, highPass, chain.highPass);
        chain.lowPass = L::select (active, lowPass, chain.lowPass);
        if (! active.third)
            return;
    }
    else
    {
        chain.highPass = highPass;
        chain.lowPass = lowPass;
    }
    chain.darkLowPass = darkLowPass;
    chain.brightTracker = brightTracker;
}

// Samples `from` to `to` of one step, in which the same stages are active throughout. A
// stage without a sample here reads silence, writes nowhere that matters and, in a partial
// run, keeps its memories.
template <int channels, bool partial>
inline void runSegment (Chain<channels>& chain, const Poles<channels>& k, const StageSamples& chunks, const bool (&active)[3], const float* const (&sustain)[2], bool sustainAtRest, const OutputGains& output, int from, int to)
{
    using L = Lanes<channels>;
    const auto mask = L::mask (active[0], active[1], active[2]);
    // A stage without samples stays on its one silent sample.
    int stride[3];
    for (int s = 0; s < 3; ++s)
        stride[s] = active[s] ? channels : 0;
    const int sustainStride[2] = { active[0] ? 1 : 0, active[1] ? 1 : 0 };

    const auto runWith = [&] (auto driveAt)
    {
        for (int i = from; i < to; ++i)
        {
            const StageSamples here { { chunks.in[0] + i * stride[0], chunks.in[1] + i * stride[1], chunks.in[2] + i * stride[2] },
                                      { chunks.out[0] + i * stride[0], chunks.out[1] + i * stride[1], chunks.out[2] + i * stride[2] } };
            stepStages<channels, partial> (chain, k, here, driveAt (i), output, i, mask);
        }
    };

    if (sustainAtRest)
    {
        const auto drive = DriveGains<channels>::of (k, L::drives (*sustain[0], *sustain[1]));
        runWith ([drive] (int)
                 { return drive; });
    }
    else
        runWith ([&] (int i)
                 { return DriveGains<channels>::of (k, L::drives (sustain[0][i * sustainStride[0]], sustain[1][i * sustainStride[1]])); });
}

// Runs `numSamples` samples of `channels` interleaved channels through the chain, in place,
// as a pipeline over chunks: each step moves one chunk into stage 1, the chunk before it
// into stage 2 and the one before that into stage 3; then the new stage-1 output goes
// through the first clipper and the new stage-2 output through the second, ready for the
// next step. At the start and the end of the block some stages have no chunk, or a shorter
// one; those parts of a step run only the stages that have samples.
template <int channels>
void runStream (ChannelState* states, float* data, int numSamples, const KnobCurves& knobs, const Coefficients& coefficients)
{
    const Poles<channels> k (coefficients);
    auto chain = Chain<channels>::of (states);
    const int numChunks = (numSamples + chunkSize - 1) / chunkSize;
    const auto at = [data] (int sample)
    { return data + sample * channels; };
    const float silence[(size_t) channels] = {};
    float discard[(size_t) channels];
    OutputGains output {};

    for (int step = 0; step < numChunks + 2; ++step)
    {
        const int start[3] = { step * chunkSize, (step - 1) * chunkSize, (step - 2) * chunkSize };
        int length[3];
        for (int s = 0; s < 3; ++s)
            length[s] = std::clamp (numSamples - start[s], 0, start[s] < 0 ? 0 : chunkSize);
        output.take (knobs.volume + std::max (start[2], 0), knobs.tone + std::max (start[2], 0), length[2]);

        for (int from = 0; from < chunkSize;)
        {
            int to = chunkSize;
            for (int s = 0; s < 3; ++s)
                if (length[s] > from)
                    to = std::min (to, length[s]);
            const bool active[3] = { from < length[0], from < length[1], from < length[2] };
            if (! (active[0] || active[1] || active[2]))
                break;

            StageSamples chunks;
            for (int s = 0; s < 3; ++s)
            {
                chunks.in[s] = active[s] ? at (start[s]) : silence;
                chunks.out[s] = active[s] ? at (start[s]) : discard;
            }
            const float* const sustain[2] = { active[0] ? knobs.sustain + start[0] : silence, active[1] ? knobs.sustain + start[1] : silence };

            if (active[0] && active[1] && active[2])
                runSegment<channels, false> (chain, k, chunks, active, sustain, knobs.sustainAtRest, output, from, to);
            else
                runSegment<channels, true> (chain, k, chunks, active, sustain, knobs.sustainAtRest, output, from, to);
            from = to;
        }

        clipChunk (at (std::max (start[0], 0)), length[0] * channels);
        clipChunk (at (std::max (start[1], 0)), length[1] * channels);
    }

    chain.storeIn (states);
}

// Runs the chain over one channel in place, or over two interleaved through `scratch` so
// that both share the registers.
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
        const float mixed = std::fma (wet[i] - dry[i], mix[i], dry[i]);
        wet[i] = std::isfinite (mixed) ? std::min (1.0f, std::max (-1.0f, mixed)) : 0.0f;
    }
}
