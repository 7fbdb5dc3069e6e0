// How much CPU the pedal costs, as a real-time factor (seconds of audio per CPU second),
// next to the floor: the bare four-times oversampler doing only its up- and down-sampling.

#include "Renderer.h"
#include "dsp/Oversampler.h"
#include "dsp/PedalVoice.h"
#include "plugin/PluginProcessor.h"

#include "MedianReporter.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <map>

namespace
{
// The rate enters each real-time factor below as well as the set-up calls. A block of 64 samples
// therefore stands for 64 / 48000 s, about 1.33 ms of audio.
constexpr double sampleRate = 48000.0;

// A plain sine of 0.0108 radians a sample, which is about 82.5 Hz at 48 kHz. The offset is the
// position of the buffer's first sample in the whole signal, so consecutive buffers join without a
// jump in phase. The second channel is scaled by 0.8 so that the two are not identical.
void fillWithPluck (juce::AudioBuffer<float>& buffer, int offset)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, 0.5f * std::sin (0.0108f * (float) (offset + i)) * (c == 0 ? 1.0f : 0.8f));
}

// The counter is the audio time of one iteration, multiplied by the iterations and divided by the
// CPU time. With 64 samples and 20 us an iteration, 1333 us / 20 us gives about 67. The name must
// stay "rtf": MedianReporter skips runs without it.
void setRealTimeFactor (benchmark::State& state, int blockSize)
{
    state.counters["rtf"] = benchmark::Counter ((double) blockSize / sampleRate,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

// Everything ahead of the state loop is set-up and stays out of the timing, although the library
// may call the function several times while it looks for a suitable iteration count.
void renderBench (benchmark::State& state, int channels, bool moveSustain)
{
    const int blockSize = (int) state.range (0);
    ClassicProcessor processor;
    // prepareToPlay does not store the rate and block size in JUCE's base class, so they are set
    // there first.
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    // Looked up once here, so the search by parameter name is not timed with the blocks.
    auto* sustain = processor.apvts.getParameter (parameter_ids::sustain);

    // The processor works in place, so the input is kept apart and copied in before each block;
    // otherwise the pedal would be fed its own output. The copy is timed, but the floor makes the
    // same one.
    juce::AudioBuffer<float> source (channels, blockSize), buffer (channels, blockSize);
    fillWithPluck (source, 0);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        // The value is normalised: it climbs from 0.00 to 0.99 over 100 blocks, then drops back to
        // 0 in one step.
        if (moveSustain)
            sustain->setValueNotifyingHost ((float) (block % 100) / 100.0f); // a slow sweep, one step per block
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, 0, blockSize);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        ++block;
    }
    setRealTimeFactor (state, blockSize);
}

// The denominator of the ratio table. It has the same input, copy and block sizes as renderBench,
// so what differs is the work done on the block.
void oversamplerFloor (benchmark::State& state, int channels)
{
    const int blockSize = (int) state.range (0);
    auto floor = voice::makeOversampler (2);
    auto& oversampler = *floor;
    // Sizes the internal buffers for the largest block to come, so it has to precede the first
    // up-sampling.
    oversampler.initProcessing ((size_t) blockSize);

    juce::AudioBuffer<float> source (channels, blockSize), buffer (channels, blockSize);
    fillWithPluck (source, 0);

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, 0, blockSize);
        juce::dsp::AudioBlock<float> block (buffer);
        oversampler.processSamplesUp (block);
        // The block returned by the up-sampling is not needed: the oversampler keeps the
        // up-sampled audio in its own buffers, and this call reads it from there and writes the
        // result over the host block.
        oversampler.processSamplesDown (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setRealTimeFactor (state, blockSize);
}

// Our own oversampler doing the floor's work: the same up and down, the same bits.
void ourOversampler (benchmark::State& state, int channels, PolyphaseOversampler::Path path)
{
    const int blockSize = (int) state.range (0);
    PolyphaseOversampler oversampler (voice::oversamplingStages);
    oversampler.prepare (2, blockSize);
    oversampler.usePath (path);

    juce::AudioBuffer<float> source (channels, blockSize), buffer (channels, blockSize);
    fillWithPluck (source, 0);

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, 0, blockSize);
        juce::dsp::AudioBlock<float> block (buffer);
        oversampler.up (block);
        oversampler.down (block);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    setRealTimeFactor (state, blockSize);
}

// The fuzz chain alone, on one host block's worth of oversampled audio with the knobs at
// rest: what the kernel costs next to the oversampler.
void fuzzKernel (benchmark::State& state, int channels)
{
    // The kernel runs at the oversampled rate: at four times, a host block of 64 becomes 256
    // samples.
    const int blockSize = (int) state.range (0), oversampled = voice::oversamplingFactor * blockSize;
    juce::AudioBuffer<float> source (channels, oversampled), buffer (channels, oversampled);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < oversampled; ++i)
            source.setSample (c, i, 0.5f * std::sin (0.0027f * (float) i) * (c == 0 ? 1.0f : 0.8f));
    // One value per oversampled sample. All three knob curves point at this one array, which has
    // to live as long as they are in use.
    std::vector<float> half ((size_t) oversampled, 0.5f), scratch ((size_t) (2 * oversampled));
    const fuzz::KnobCurves knobs { half.data(), half.data(), half.data(), true };
    const auto coefficients = fuzz::coefficientsFor (voice::oversamplingFactor * sampleRate);
    // Kept from one iteration to the next, so the chain carries on from its last state instead of
    // starting from zero at each block.
    ChannelState states[2] {};

    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, source, c, 0, oversampled);
        fuzz::process (states, buffer.getArrayOfWritePointers(), channels, oversampled, knobs, coefficients, fuzz::fastPathAvailable(), scratch.data());
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    // The host's block size, not the oversampled count: 256 samples at 192 kHz last as long as 64
    // at 48 kHz.
    setRealTimeFactor (state, blockSize);
}

// The function names become the benchmark names, and RatioReporter pairs them by text: the
// "render" or "oversampler" prefix, "Mono" or its absence, and the "floorMono" and "floorStereo"
// it looks up. A renamed function can silently lose its row.
void renderStereo (benchmark::State& s) { renderBench (s, 2, false); }
void renderMono (benchmark::State& s) { renderBench (s, 1, false); }
void renderStereoMovingSustain (benchmark::State& s) { renderBench (s, 2, true); }
void renderMonoMovingSustain (benchmark::State& s) { renderBench (s, 1, true); }
void floorStereo (benchmark::State& s) { oversamplerFloor (s, 2); }
void floorMono (benchmark::State& s) { oversamplerFloor (s, 1); }
void oversamplerStereo (benchmark::State& s) { ourOversampler (s, 2, PolyphaseOversampler::fastestPath()); }
void oversamplerMono (benchmark::State& s) { ourOversampler (s, 1, PolyphaseOversampler::fastestPath()); }
// Registered on x86 only, the one processor with an SSE2 path.
[[maybe_unused]] void oversamplerSse2Stereo (benchmark::State& s) { ourOversampler (s, 2, PolyphaseOversampler::Path::sse2); }
[[maybe_unused]] void oversamplerSse2Mono (benchmark::State& s) { ourOversampler (s, 1, PolyphaseOversampler::Path::sse2); }
void fuzzKernelStereo (benchmark::State& s) { fuzzKernel (s, 2); }
void fuzzKernelMono (benchmark::State& s) { fuzzKernel (s, 1); }
} // namespace

// The offline renderer on a 10-minute 48 kHz stereo WAV: decoding, the pedal and encoding.
void renderTenMinuteFile (benchmark::State& state)
{
    constexpr double seconds = 600.0;
    // Supplies an unused name in the temporary folder, which is then made a directory for both WAV
    // files.
    juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    const auto input = folder.getFile().getChildFile ("ten-minutes.wav");
    {
        // One second of audio, so the loop below writes 600 of them. The enclosing scope matters:
        // the writer has to be destroyed before the render opens the file, as that completes the
        // WAV header and flushes the data.
        constexpr int block = 48000;
        juce::AudioBuffer<float> buffer (2, block);
#if JUCE_VERSION >= 0x080009 // 8.0.9 describes the file in options and deprecates the raw stream
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (input);
        auto writer = juce::WavAudioFormat().createWriterFor (stream, juce::AudioFormatWriterOptions().withSampleRate (sampleRate).withNumChannels (2).withBitsPerSample (24));
#else
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
            new juce::FileOutputStream (input), sampleRate, 2, 24, {}, 0));
#endif
        for (int second = 0; second < (int) seconds; ++second)
        {
            fillWithPluck (buffer, second * block);
            writer->writeFromAudioSampleBuffer (buffer, 0, block);
        }
    }

    renderer::Settings settings;
    settings.input = input.getFullPathName().toStdString();
    settings.output = folder.getFile().getChildFile ("rendered.wav").getFullPathName().toStdString();
    for (auto _ : state)
        if (! renderer::render (settings).ok)
            state.SkipWithError ("the render failed");
    state.counters["rtf"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
    // A directory that still holds files is not removed by the TemporaryFile's own clean-up, so it
    // is emptied and deleted here.
    folder.getFile().deleteRecursively();
}

// The plug-in as a host sees it: many instances side by side, each playing 48 kHz stereo in
// 64-sample blocks. The cost per instance should not grow with the count.
void manyInstances (benchmark::State& state)
{
    constexpr int blockSize = 64;
    const int count = (int) state.range (0);
    // Held by pointer, because a processor cannot be copied or moved when the vector grows.
    std::vector<std::unique_ptr<ClassicProcessor>> instances;
    std::vector<juce::AudioBuffer<float>> buffers;
    for (int i = 0; i < count; ++i)
    {
        instances.push_back (std::make_unique<ClassicProcessor>());
        instances.back()->setRateAndBufferSizeDetails (sampleRate, blockSize);
        instances.back()->prepareToPlay (sampleRate, blockSize);
        buffers.emplace_back (2, blockSize);
    }
    // A second of the pluck made beforehand and played in a loop: made in the loop, its sines
    // would weigh on one instance a hundred times as much as on each of a hundred.
    constexpr int blocksInSource = 750;
    juce::AudioBuffer<float> source (2, blockSize * blocksInSource);
    fillWithPluck (source, 0);
    juce::MidiBuffer midi;
    int block = 0;

    for (auto _ : state)
    {
        // Steps through the source a block at a time: block 749 starts at sample 47936, the last
        // 64, and block 750 is back at 0. All instances play the same stretch.
        const int start = (block++ % blocksInSource) * blockSize;
        for (int i = 0; i < count; ++i)
        {
            auto& buffer = buffers[(size_t) i];
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                buffer.copyFrom (c, 0, source, c, start, blockSize);
            instances[(size_t) i]->processBlock (buffer, midi);
        }
    }
    // One iteration plays a block on every instance, so this is the speed of the whole group,
    // while the next counter multiplies by the count. If ten instances take 200 us, they read
    // about 6.7 and 67; the second is the one to compare between counts.
    state.counters["rtf"] = benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rtf per instance"] = benchmark::Counter ((double) blockSize * count / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The argument here is the number of instances, not the block size.
BENCHMARK (manyInstances)->Arg (1)->Arg (10)->Arg (100);

// Fixed at one iteration, as each one renders the whole ten minutes.
BENCHMARK (renderTenMinuteFile)->Iterations (1)->Unit (benchmark::kSecond);

BENCHMARK (renderStereo)->Arg (64)->Arg (512);
BENCHMARK (renderMono)->Arg (64)->Arg (512);
BENCHMARK (renderStereoMovingSustain)->Arg (64)->Arg (512);
BENCHMARK (renderMonoMovingSustain)->Arg (64)->Arg (512);
// The floors need each block size the renders and oversamplers use, since a row without a floor of
// the same size is left out of the ratio table.
BENCHMARK (floorStereo)->Arg (64)->Arg (512);
BENCHMARK (floorMono)->Arg (64)->Arg (512);
BENCHMARK (oversamplerStereo)->Arg (64)->Arg (512);
BENCHMARK (oversamplerMono)->Arg (64)->Arg (512);
#if defined(__x86_64__)
BENCHMARK (oversamplerSse2Stereo)->Arg (64)->Arg (512);
BENCHMARK (oversamplerSse2Mono)->Arg (64)->Arg (512);
#endif
BENCHMARK (fuzzKernelStereo)->Arg (64)->Arg (512);
BENCHMARK (fuzzKernelMono)->Arg (64)->Arg (512);

namespace
{
// Prints the usual table, then each render's cost as a multiple of its floor.
class RatioReporter : public MedianReporter
{
public:
    // Call after the benchmarks have run, since the factors are gathered as they report.
    void printRatios() const
    {
        std::printf ("\n%-36s %12s %12s %10s\n", "render", "rtf", "floor rtf", "cost/floor");
        for (const auto& [name, rtf] : factors())
        {
            // rfind with position 0 tests for a prefix, so the floors, the fuzz kernel and
            // manyInstances get no row.
            if ((name.rfind ("render", 0) != 0 && name.rfind ("oversampler", 0) != 0) || name.find ('/') == std::string::npos)
                continue;
            const bool mono = name.find ("Mono") != std::string::npos;
            // From the slash on, the name carries the argument: "renderMonoMovingSustain/512" is
            // matched with "floorMono/512".
            const auto block = name.substr (name.find ('/'));
            const auto floor = factors().find (std::string (mono ? "floorMono" : "floorStereo") + block);
            // Happens when a filter on the command line left the floor out, and for the ten-minute
            // file, whose suffix is its iteration count and matches no floor.
            if (floor == factors().end())
                continue;
            // Cost is the inverse of speed, so the floor's factor is divided by the render's: 400
            // against 100 prints 4.00.
            std::printf ("%-36s %12.1f %12.1f %10.2f\n", name.c_str(), rtf.value, floor->second.value, floor->second.value / rtf.value);
        }
    }
};
} // namespace

int main (int argc, char** argv)
{
    {
        // A short-lived instance, prepared only to read its latency and gone before anything is
        // timed. The context has to be added before the run, because it is printed above the
        // table.
        ClassicProcessor processor;
        processor.setRateAndBufferSizeDetails (sampleRate, 512);
        processor.prepareToPlay (sampleRate, 512);
        benchmark::AddCustomContext ("reported latency (samples)", std::to_string (processor.getLatencySamples()));
    }
    // Takes the library's own flags out of the arguments; whatever is left over is reported as
    // unrecognised and ends the program with 1.
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
