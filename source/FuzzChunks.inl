// The chained fuzz, chunk by chunk. Included by FuzzKernel.cpp into one namespace per
// instruction set, each of which defines before including it:
//   clipChunk (values, count)   the clippers' tanh over contiguous values
//   fma (a, b, c)               a * b + c rounded once, for every sample type used

// memory + a * (input - memory), rounded once so that every machine hears the same pedal.
template <typename V>
inline V onePole (V memory, V input, V a)
{
    return fma (a, input - memory, memory);
}

// The filter memories of ChannelState, for one sample type: a float for one channel, or a
// pair of floats for both channels of a stereo block.
template <typename V>
struct Memories
{
    V hpIn, lpIn, hp1, hp2, lp1, lp2, toneLp, toneHp;
};

// The knobs' gains for one chunk, one entry per sample, shared by all channels.
struct ChunkGains
{
    float firstPre[chunkSize], firstDrive[chunkSize], secondDrive[chunkSize], output[chunkSize], dark[chunkSize], bright[chunkSize];

    void forInputStage (const float* sustain, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            firstPre[i] = std::fma (3.0f, sustain[i], 1.4f);
            firstDrive[i] = std::fma (35.0f, sustain[i], 5.0f);
        }
    }

    void forInterstage (const float* sustain, int n)
    {
        for (int i = 0; i < n; ++i)
            secondDrive[i] = std::fma (7.0f, sustain[i], 2.0f);
    }

    void forOutputStage (const float* volume, const float* tone, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            output[i] = 1.7f * volume[i];
            dark[i] = 1.0f - tone[i];
            bright[i] = tone[i];
        }
    }
};

// The coefficients as samples of type V.
template <typename V>
struct Poles
{
    explicit Poles (const Coefficients& k)
        : inputHighPass (splat<V> (k.inputHighPass)), inputLowPass (splat<V> (k.inputLowPass)), interstageHighPass (splat<V> (k.interstageHighPass)), firstLowPass (splat<V> (k.firstLowPass)), secondLowPass (splat<V> (k.secondLowPass)), darkTone (splat<V> (k.darkTone)), brightTone (splat<V> (k.brightTone))
    {
    }
    V inputHighPass, inputLowPass, interstageHighPass, firstLowPass, secondLowPass, darkTone, brightTone;
};

// 1. Input high-pass (32 Hz) and band limit (3.6 kHz), driven into the first clipper.
template <typename V>
inline V inputStage (Memories<V>& m, V x, V firstPre, V firstDrive, const Poles<V>& k)
{
    m.hpIn = onePole (m.hpIn, x, k.inputHighPass);
    m.lpIn = onePole (m.lpIn, x - m.hpIn, k.inputLowPass);
    return firstPre * (firstDrive * m.lpIn);
}

// 2. After the first clipper: high-pass (28 Hz) and band limit (3.2 kHz), driven into the second.
template <typename V>
inline V interstage (Memories<V>& m, V clipped, V secondDrive, const Poles<V>& k)
{
    m.hp1 = onePole (m.hp1, clipped, k.interstageHighPass);
    m.lp1 = onePole (m.lp1, clipped - m.hp1, k.firstLowPass);
    return secondDrive * m.lp1;
}

// 3. After the second clipper: high-pass (28 Hz) and band limit (4.2 kHz) give the fuzz; the
//    tone control blends its dark side (360 Hz low-pass) with its bright side (above 1450 Hz),
//    and the volume scales the result.
template <typename V>
inline V outputStage (Memories<V>& m, V clipped, V output, V dark, V bright, const Poles<V>& k)
{
    m.hp2 = onePole (m.hp2, clipped, k.interstageHighPass);
    m.lp2 = onePole (m.lp2, clipped - m.hp2, k.secondLowPass);
    const V fuzz = m.lp2;
    m.toneLp = onePole (m.toneLp, fuzz, k.darkTone);
    m.toneHp = onePole (m.toneHp, fuzz, k.brightTone);
    return output * fma (m.toneLp, dark, bright * (fuzz - m.toneHp));
}

// Runs one stream of samples of type V (stored `lanes` floats per sample) through the chain, in
// place: input stage, first clipper, interstage, second clipper, output stage. The stream is
// cut into chunks and the stages run as a pipeline over them: while one chunk is in the input
// stage, the one before it is in the interstage and the one before that in the output stage.
// Each filter still sees its samples one after another, so the result is exactly that of the
// stages run sample by sample; the pipeline only lets the CPU overlap the three recursions.
template <typename V, int lanes>
void runStream (Memories<V>& m, float* data, int numSamples, const KnobCurves& knobs, const Coefficients& coefficients)
{
    const Poles<V> k (coefficients);
    const int numChunks = (numSamples + chunkSize - 1) / chunkSize;
    const auto lengthOf = [numSamples] (int chunk) { return std::min (chunkSize, numSamples - chunk * chunkSize); };
    const auto at = [data] (int sample) { return data + sample * lanes; };
    ChunkGains first, second, third;

    for (int step = 0; step < numChunks + 2; ++step)
    {
        const int a = step * chunkSize, b = a - chunkSize, d = b - chunkSize;
        const int inFirst = step < numChunks ? lengthOf (step) : 0;
        const int inSecond = step >= 1 && step - 1 < numChunks ? lengthOf (step - 1) : 0;
        const int inThird = step >= 2 ? lengthOf (step - 2) : 0;
        first.forInputStage (knobs.sustain + a, inFirst);
        second.forInterstage (knobs.sustain + b, inSecond);
        third.forOutputStage (knobs.volume + d, knobs.tone + d, inThird);

        if (inFirst == chunkSize && inSecond == chunkSize && inThird == chunkSize)
        {
            for (int i = 0; i < chunkSize; ++i)
            {
                store (at (a + i), inputStage (m, load<V> (at (a + i)), splat<V> (first.firstPre[i]), splat<V> (first.firstDrive[i]), k));
                store (at (b + i), interstage (m, load<V> (at (b + i)), splat<V> (second.secondDrive[i]), k));
                store (at (d + i), outputStage (m, load<V> (at (d + i)), splat<V> (third.output[i]), splat<V> (third.dark[i]), splat<V> (third.bright[i]), k));
            }
        }
        else
        {
            for (int i = 0; i < inFirst; ++i)
                store (at (a + i), inputStage (m, load<V> (at (a + i)), splat<V> (first.firstPre[i]), splat<V> (first.firstDrive[i]), k));
            for (int i = 0; i < inSecond; ++i)
                store (at (b + i), interstage (m, load<V> (at (b + i)), splat<V> (second.secondDrive[i]), k));
            for (int i = 0; i < inThird; ++i)
                store (at (d + i), outputStage (m, load<V> (at (d + i)), splat<V> (third.output[i]), splat<V> (third.dark[i]), splat<V> (third.bright[i]), k));
        }

        clipChunk (at (a), inFirst * lanes);
        clipChunk (at (b), inSecond * lanes);
    }
}

inline Memories<float> memoriesOf (const ChannelState& s)
{
    return { s.hpIn, s.lpIn, s.hp1, s.hp2, s.lp1, s.lp2, s.toneLp, s.toneHp };
}

inline ChannelState channelStateOf (const Memories<float>& m)
{
    return { m.hpIn, m.lpIn, m.hp1, m.hp2, m.lp1, m.lp2, m.toneLp, m.toneHp };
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
