#include "Renderer.h"

#include "SoundFiles.h"
#include "dsp/PedalVoice.h"
#include "files/RegularFile.h"
#include "state/StateStream.h"

#include <charconv>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace renderer
{
namespace
{
    Result failure (const juce::String& message)
    {
        Result result;
        result.ok = false;
        result.message = message;
        return result;
    }

    // The standalone keeps the sound in its settings file, among the audio device's settings;
    // a state file is what its "Save current state..." writes. Told apart by the XML's start,
    // without parsing it.
    bool isTheStandalonesSettings (const std::vector<char>& bytes, size_t size)
    {
        std::string_view text (bytes.data(), std::min<size_t> (size, 4096));
        // JUCE's binary and compressed forms of a settings file, which it reads as well.
        if (text.substr (0, 4) == "PROP" || text.substr (0, 4) == "CPRP")
            return true;
        if (text.substr (0, 3) == "\xef\xbb\xbf") // a byte-order mark an editor may have added
            text.remove_prefix (3);
        text.remove_prefix (std::min (text.size(), text.find_first_not_of (" \t\r\n")));
        const auto startsWith = [&] (std::string_view prefix)
        { return text.substr (0, prefix.size()) == prefix; };
        return (startsWith ("<?xml") || startsWith ("<PROPERTIES")) && text.find ("<PROPERTIES") != std::string_view::npos;
    }

    // A state written out as text, as the settings file and hosts' sessions keep it: base 64,
    // JUCE's own form ("115.xxxx") or the common one, and nothing else but white space.
    bool isStateInBase64 (const std::vector<char>& bytes, size_t size)
    {
        std::string_view text (bytes.data(), size);
        text.remove_prefix (std::min (text.size(), text.find_first_not_of ("0123456789")));
        if (text.size() < size && ! text.empty() && text.front() == '.')
            text.remove_prefix (1);
        // JUCE's alphabet has "." where the common one has "/".
        const auto alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/.=\r\n\t ";
        return text.size() >= 16 && text.find_first_not_of (alphabet) == std::string_view::npos;
    }

    // How many bytes follow the value tree at the start of a block that loaded: a state file
    // is the tree and nothing after it. The block has passed the loader's checks, so JUCE's
    // reader may walk it.
    size_t bytesAfterTheState (const std::vector<char>& bytes, size_t size)
    {
        juce::MemoryInputStream stream (bytes.data(), size, false);
        juce::ValueTree::readFromStream (stream);
        return size - (size_t) stream.getPosition();
    }

    bool endsWith (const std::string& path, const char* extension)
    {
        return sound_files::shown (path).endsWithIgnoreCase (extension);
    }

    // The same file by any path: a link, "./", a hard link.
    bool sameFile (const std::string& a, const std::string& b)
    {
        struct stat first
        {
        }, second {};
        return stat (a.c_str(), &first) == 0 && stat (b.c_str(), &second) == 0
               && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }

    std::optional<int> outputFormatFor (const Settings& settings)
    {
        const int sampleFormat = settings.floatingPoint    ? SF_FORMAT_FLOAT
                                 : settings.bitDepth == 16 ? SF_FORMAT_PCM_16
                                                           : SF_FORMAT_PCM_24;
        if (endsWith (settings.output, ".wav"))
            return SF_FORMAT_WAV | sampleFormat;
        if (endsWith (settings.output, ".flac") && ! settings.floatingPoint)
            return SF_FORMAT_FLAC | sampleFormat;
        return std::nullopt;
    }

    // A state file is a few hundred bytes; one byte more than the loader accepts is enough
    // to know a file is too large, however large it is.
    Result loadStateFile (ClassicProcessor& processor, const std::string& path)
    {
        juce::String error;
        const int fd = sound_files::openRegularFile (path, "state file", error);
        if (fd < 0)
            return failure (error);

        std::vector<char> bytes;
        const int readError = regular_file::readUpTo (fd, state_stream::largestState + 1, bytes);
        close (fd);
        if (readError != 0)
            return failure ("cannot read the state file " + sound_files::shown (path) + ": " + juce::String::fromUTF8 (std::strerror (readError)));
        const size_t size = bytes.size();

        if (isTheStandalonesSettings (bytes, size))
            return failure (sound_files::shown (path) + " is the standalone application's settings file, not a state file: save the sound with its Options menu, \"Save current state...\", and pass that file to --state");
        if (isStateInBase64 (bytes, size))
            return failure (sound_files::shown (path) + " holds a state written out as text in base 64, as a settings file or a host's session keeps it, not a state file: save the sound with the standalone application's \"Save current state...\" and pass that file to --state");
        const auto loaded = processor.loadState (bytes.data(), (int) size);
        if (! loaded.loaded())
            return failure ("not a valid Ombrelo state file: " + sound_files::shown (path) + " (" + loaded.describe() + ")");
        if (const auto after = bytesAfterTheState (bytes, size); after > 0)
            return failure ("not a valid Ombrelo state file: " + sound_files::shown (path) + " (" + juce::String ((juce::uint64) after) + " bytes of something else follow the state)");
        return {};
    }

    // The state first, then a program, then single knobs, so the most specific choice wins.
    Result configure (ClassicProcessor& processor, const Settings& settings)
    {
        if (settings.stateFile.has_value())
            if (auto loaded = loadStateFile (processor, *settings.stateFile); ! loaded.ok)
                return loaded;
        if (settings.program.has_value())
            processor.setCurrentProgram (*settings.program);

        const std::pair<const char*, std::optional<float>> knobs[] = { { parameter_ids::volume, settings.volume }, { parameter_ids::tone, settings.tone }, { parameter_ids::sustain, settings.sustain } };
        for (const auto& [id, value] : knobs)
            if (value.has_value())
                setPlainValue (*processor.apvts.getParameter (id), *value);
        if (settings.bypass)
            setPlainValue (*processor.apvts.getParameter (parameter_ids::engaged), 0.0f);
        return {};
    }

    // Moves blocks between the files' interleaved frames and the pedal's channels.
    struct Block
    {
        Block (int numChannels, int blockSize) : audio (numChannels, blockSize), frames ((size_t) (numChannels * blockSize)) {}

        void fromFrames (int numFrames)
        {
            const int channels = audio.getNumChannels();
            for (int c = 0; c < channels; ++c)
            {
                auto* samples = audio.getWritePointer (c);
                const float* frame = frames.data() + c;
                for (int i = 0; i < numFrames; ++i)
                    samples[i] = frame[i * channels];
                std::fill (samples + numFrames, samples + audio.getNumSamples(), 0.0f);
            }
        }

        const float* toFrames (int start, int numFrames)
        {
            const int channels = audio.getNumChannels();
            for (int c = 0; c < channels; ++c)
            {
                const auto* samples = audio.getReadPointer (c, start);
                float* frame = frames.data() + c;
                for (int i = 0; i < numFrames; ++i)
                    frame[i * channels] = samples[i];
            }
            return frames.data();
        }

        juce::AudioBuffer<float> audio;
        std::vector<float> frames;
    };

    // Reads the input to its end block by block, runs the pedal and writes what comes out.
    // With latency compensation the first `latency` output samples are dropped and the input
    // is followed by as many zeros, so the output lines up with the input and has its length.
    // Returns the frames read, or -1 when writing failed.
    juce::int64 process (ClassicProcessor& processor,
                         sound_files::Input& input,
                         sound_files::Output& output,
                         const Settings& settings,
                         const std::function<void (double)>& progress,
                         float& peak)
    {
        const juce::int64 toSkip = settings.compensateLatency ? processor.getLatencySamples() : 0;
        const auto expected = (double) std::max<sf_count_t> (input.expectedFrames(), 1);
        const int channels = input.channels();
        Block block (channels, settings.blockSize);
        juce::MidiBuffer midi;
        juce::int64 read = 0, fed = 0, written = 0;
        bool ended = false;

        for (;;)
        {
            const int n = ended ? 0 : (int) input.read (block.frames.data(), settings.blockSize);
            ended = ended || n < settings.blockSize;
            read += n;

            // Once the file has ended, only the tail is left: silence until the last input
            // frame has come out of the pedal.
            const int length = ended ? (int) std::min<juce::int64> (settings.blockSize, read + toSkip - fed) : n;
            if (length <= 0)
                break;

            block.fromFrames (n);
            juce::AudioBuffer<float> audio (block.audio.getArrayOfWritePointers(), channels, length);
            processor.processBlock (audio, midi);

            const int skip = (int) std::clamp<juce::int64> (toSkip - fed, 0, length);
            const int keep = (int) std::min<juce::int64> (length - skip, read - written);
            fed += length;
            if (keep > 0)
            {
                for (int c = 0; c < channels; ++c)
                    peak = std::max (peak, block.audio.getMagnitude (c, skip, keep));
                if (! output.write (block.toFrames (skip, keep), keep))
                    return -1;
                written += keep;
            }

            if (progress)
                progress (std::min (1.0, (double) written / expected));
        }
        return read;
    }
} // namespace

std::optional<int> findProgram (const juce::String& indexOrName)
{
    const auto trimmed = indexOrName.trim();
    if (auto index = parseWhole (trimmed.toStdString(), 0, voice::numFactoryPrograms - 1))
        return index;
    for (int i = 0; i < voice::numFactoryPrograms; ++i)
        if (trimmed.equalsIgnoreCase (voice::factoryPrograms[i].name))
            return i;
    return std::nullopt;
}

std::optional<int> parseWhole (const std::string& text, int lowest, int highest)
{
    // Digits only: from_chars would take a sign. A number too large for an int is out of
    // range, not wrapped.
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string::npos)
        return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

juce::String programNames()
{
    juce::StringArray names;
    for (const auto& program : voice::factoryPrograms)
        names.add (program.name);
    return names.joinIntoString (", ");
}

std::optional<int> oversamplingStagesFor (int factor)
{
    for (int stages = voice::oversamplingStages; stages <= PolyphaseOversampler::maxStages; ++stages)
        if (factor == 1 << stages)
            return stages;
    return std::nullopt;
}

Result render (const Settings& settings, const std::function<void (double)>& progress)
{
    const auto stages = oversamplingStagesFor (settings.oversampling);
    if (! stages.has_value())
        return failure ("the oversampling must be 4, 8 or 16, not " + juce::String (settings.oversampling));
    const auto format = outputFormatFor (settings);
    if (! format.has_value())
        return failure (settings.floatingPoint && endsWith (settings.output, ".flac")
                            ? juce::String ("32-bit float output needs a .wav file")
                            : "the output must end in .wav or .flac: " + sound_files::shown (settings.output));

    juce::String error;
    auto input = sound_files::Input::open (settings.input, settings.salvage, error);
    if (input == nullptr)
        return failure (error);
    if (sameFile (settings.input, settings.output))
        return failure ("the output would overwrite the input: " + sound_files::shown (settings.output));
    if (input->channels() < 1 || input->channels() > 2)
        return failure ("the input has " + juce::String (input->channels()) + " channels; the pedal takes mono or stereo");
    if (input->sampleRate() <= 0)
        return failure ("the input has no sample rate");
    if (input->sampleRate() < voice::lowestSampleRate || input->sampleRate() > voice::highestSampleRate)
        return failure ("the input's rate, " + juce::String (input->sampleRate()) + " Hz, is outside the " + juce::String (voice::lowestSampleRate) + " to "
                        + juce::String (voice::highestSampleRate) + " Hz the pedal plays at");
    // The highest rate libFLAC writes; libsndfile's own word for it names neither file.
    constexpr int highestFlacRate = 655350;
    if ((*format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && input->sampleRate() > highestFlacRate)
        return failure ("the input's rate, " + juce::String (input->sampleRate()) + " Hz, is above the " + juce::String (highestFlacRate) + " Hz a FLAC file can hold: write a .wav");

    Result result;
    if (settings.verbose)
        result.libraryLog = input->libraryLog();
    if (input->warning().isNotEmpty())
        result.warnings.add (input->warning());

    const int channels = input->channels();
    ClassicProcessor processor;
    if (auto configured = configure (processor, settings); ! configured.ok)
        return configured;
    processor.setOversamplingStages (*stages);
    processor.setPlayConfigDetails (channels, channels, input->sampleRate(), settings.blockSize);
    processor.prepareToPlay (input->sampleRate(), settings.blockSize);

    auto output = sound_files::Output::create (settings.output, *format, channels, input->sampleRate(), error);
    if (output == nullptr)
        return failure (error);

    const auto read = process (processor, *input, *output, settings, progress, result.peak);
    if (read < 0)
        return failure (output->writeError());

    if (auto damaged = input->damage (read); damaged.isNotEmpty())
    {
        if (! settings.salvage)
            return failure (damaged + " (--salvage renders what it holds)");
        result.warnings.add (damaged + "; rendered the " + juce::String (read) + " frames before it");
    }

    if (auto remark = input->remark(); remark.isNotEmpty())
        result.warnings.add (remark);

    if (! output->commit (error))
        return failure (error);
    result.framesWritten = read;
    result.sampleRate = input->sampleRate();
    return result;
}

void removeTemporaryFilesOnSignals() { sound_files::removeTemporaryFilesOnSignals(); }
} // namespace renderer
