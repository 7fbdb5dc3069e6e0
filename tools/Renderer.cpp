/*
 * Renders one audio file into another through a ClassicProcessor, without a host. render checks
 * the paths and the formats, sets the processor up from the settings, prepares it for the input's
 * rate and channel count, and hands reader and writer to process, which moves the audio block by
 * block. The writer fills a temporary file, which takes the output's place after the writer has
 * been destroyed. Problems found on the way come back as a Result with a message, and process
 * reports its own as -1. findProgram stands apart and asks a processor of its own for the program
 * names.
 */
#include "Renderer.h"

#include <filesystem>

namespace renderer
{
namespace
{
    Result failure (const juce::String& message) { return { false, message, 0 }; }

    bool sameFile (const juce::File& a, const juce::File& b)
    {
        if (a == b)
            return true;
        // Different paths can still lead to one file, for instance through a link. With the
        // error_code overload a failed comparison gives false instead of throwing, so an output
        // that does not exist yet counts as a different file.
        std::error_code error;
        return std::filesystem::equivalent (a.getFullPathName().toStdString(), b.getFullPathName().toStdString(), error);
    }

    // Null means an unsupported extension; render turns that into a message before it creates any
    // file.
    std::unique_ptr<juce::AudioFormat> outputFormatFor (const juce::File& output)
    {
        if (output.hasFileExtension ("wav"))
            return std::make_unique<juce::WavAudioFormat>();
        if (output.hasFileExtension ("flac"))
            return std::make_unique<juce::FlacAudioFormat>();
        return nullptr;
    }

    // Takes the value in the parameter's own units and converts it to the 0 to 1 range that the
    // host call expects. The id must name an existing parameter, because the pointer is used
    // without a check.
    void setPlain (ClassicProcessor& processor, const char* id, float value)
    {
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // The state first, then a program, then single knobs, so the most specific choice wins.
    Result configure (ClassicProcessor& processor, const Settings& settings)
    {
        if (settings.stateFile.has_value())
        {
            juce::MemoryBlock state;
            if (! settings.stateFile->loadFileAsData (state))
                return failure ("cannot read the state file " + settings.stateFile->getFullPathName());
            processor.setStateInformation (state.getData(), (int) state.getSize());
            // setStateInformation returns nothing, so this flag is the evidence: still false after
            // the call means the state was not accepted. The test has meaning only if the flag was
            // false before.
            if (! processor.resetRequested.load())
                return failure ("not a valid Ombrelo state file: " + settings.stateFile->getFullPathName());
        }
        if (settings.program.has_value())
            processor.setCurrentProgram (*settings.program);

        // A knob without a value is left out, so it keeps what the state or the program gave it.
        const std::pair<const char*, std::optional<float>> knobs[] = { { "a", settings.volume }, { "b", settings.tone }, { "c", settings.sustain } };
        for (const auto& [id, value] : knobs)
            if (value.has_value())
                setPlain (processor, id, *value);
        if (settings.bypass)
            setPlain (processor, "enabled", 0.0f);
        return {};
    }

    // Reads the input block by block, runs the pedal and writes what comes out. With latency
    // compensation the first `latency` output samples are dropped and the input is followed
    // by as many zeros, so the output lines up with the input and has its length.
    juce::int64 process (ClassicProcessor& processor,
                         juce::AudioFormatReader& reader,
                         juce::AudioFormatWriter& writer,
                         const Settings& settings,
                         const std::function<void (double)>& progress)
    {
        const int channels = (int) reader.numChannels;
        const juce::int64 length = reader.lengthInSamples;
        const juce::int64 toSkip = settings.compensateLatency ? processor.getLatencySamples() : 0;
        juce::AudioBuffer<float> buffer (channels, settings.blockSize);
        juce::MidiBuffer midi;
        juce::int64 read = 0, produced = 0, written = 0;

        while (written < length)
        {
            // Input of 1000 frames, latency 100, blocks of 512: n is 512, 512 and 76, and 412, 512
            // and 76 frames are kept, 1000 in all.
            const int n = (int) std::min<juce::int64> (settings.blockSize, length + toSkip - produced);
            // processBlock gets the whole buffer even when n or fromFile is smaller, so whatever
            // the file does not fill must be silence, not the previous block.
            buffer.clear();
            const int fromFile = (int) std::max<juce::int64> (0, std::min<juce::int64> (n, length - read));
            if (fromFile > 0 && ! reader.read (&buffer, 0, fromFile, read, true, channels > 1))
                return -1;
            read += fromFile;

            processor.processBlock (buffer, midi);

            // A latency longer than a block is dropped over several rounds: with 700 samples and
            // blocks of 512, the first round skips 512 and keeps none, the second skips 188 and
            // keeps 324.
            const int skip = (int) std::clamp<juce::int64> (toSkip - produced, 0, n);
            const int keep = (int) std::min<juce::int64> (n - skip, length - written);
            produced += n;
            if (keep > 0 && ! writer.writeFromAudioSampleBuffer (buffer, skip, keep))
                return -1;
            written += keep;

            if (progress)
                progress ((double) written / (double) std::max<juce::int64> (length, 1));
        }
        return written;
    }
} // namespace

std::optional<int> findProgram (const juce::String& indexOrName)
{
    ClassicProcessor processor;
    const auto trimmed = indexOrName.trim();
    // Digits are taken as an index and never tried as a name. The second test is needed because
    // containsOnly is also true for an empty string.
    if (trimmed.containsOnly ("0123456789") && trimmed.isNotEmpty())
    {
        const int index = trimmed.getIntValue();
        return index < processor.getNumPrograms() ? std::optional<int> (index) : std::nullopt;
    }
    for (int i = 0; i < processor.getNumPrograms(); ++i)
        if (processor.getProgramName (i).equalsIgnoreCase (trimmed))
            return i;
    return std::nullopt;
}

Result render (const Settings& settings, const std::function<void (double)>& progress)
{
    if (! settings.input.existsAsFile())
        return failure ("no such input file: " + settings.input.getFullPathName());
    if (sameFile (settings.input, settings.output))
        return failure ("the output would overwrite the input: " + settings.output.getFullPathName());

    auto format = outputFormatFor (settings.output);
    if (format == nullptr)
        return failure ("the output must end in .wav or .flac: " + settings.output.getFileName());
    if (settings.floatingPoint && ! settings.output.hasFileExtension ("wav"))
        return failure ("32-bit float output needs a .wav file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (settings.input));
    if (reader == nullptr)
        return failure ("cannot read " + settings.input.getFullPathName() + " as WAV, AIFF, FLAC or Ogg Vorbis");
    if (reader->numChannels < 1 || reader->numChannels > 2)
        return failure ("the input has " + juce::String (reader->numChannels) + " channels; the pedal takes mono or stereo");
    if (reader->sampleRate <= 0.0)
        return failure ("the input has no sample rate");

    const int channels = (int) reader->numChannels;
    ClassicProcessor processor;
    // The settings go in before prepareToPlay, and process asks for the latency after it.
    if (auto configured = configure (processor, settings); ! configured.ok)
        return configured;
    processor.setPlayConfigDetails (channels, channels, reader->sampleRate, settings.blockSize);
    processor.prepareToPlay (reader->sampleRate, settings.blockSize);

    juce::TemporaryFile temporary (settings.output, juce::TemporaryFile::useHiddenFile);
    // Declared after the temporary file, so on an early return the writer is destroyed first and
    // has closed its stream before the temporary file is deleted.
    std::unique_ptr<juce::AudioFormatWriter> writer;
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());
        if (! stream->openedOk())
            return failure ("cannot write beside " + settings.output.getFullPathName());
        writer.reset (format->createWriterFor (stream.get(), reader->sampleRate, (unsigned int) channels, settings.floatingPoint ? 32 : settings.bitDepth, {}, 0));
        // Without a writer the stream still belongs to the unique_ptr, which closes it on return.
        if (writer == nullptr)
            return failure ("cannot write " + juce::String (settings.bitDepth) + "-bit " + format->getFormatName());
        stream.release(); // the writer owns it now
    }

    const auto written = process (processor, *reader, *writer, settings, progress);
    writer.reset(); // finishes the file: headers, FLAC stream info
    if (written < 0 || temporary.getFile().getSize() == 0)
        return failure ("writing " + settings.output.getFullPathName() + " failed");
    if (! temporary.overwriteTargetFileWithTemporary())
        return failure ("cannot replace " + settings.output.getFullPathName());
    return { true, {}, written };
}
} // namespace renderer
