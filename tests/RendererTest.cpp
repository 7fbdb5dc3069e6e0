/*
 * Runs the renderer binary as a child process on files made in a temporary folder and holds its
 * exit code, its text and its output samples against what the pedal's processor gives in this
 * process. Odd and damaged inputs are made by patching the bytes of good ones, and snapshots of
 * the folder before and after a run show whether a refusal left or changed something. The last
 * tests call the renderer's sound file code directly on bytes in memory. Tools such as sox,
 * sndfile-convert and /usr/bin/time must be installed for the tests that start them.
 */
#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <SoundFiles.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace testing_support;

namespace
{
// What a finished child process left behind. An exit code of -1 marks a command that could not be
// started or was killed after the time limit; output then holds that reason instead of the
// command's own text.
struct Run
{
    int exitCode;
    juce::String output; // standard output and standard error together
    // Stays 0 unless render() fills it in, so a run made through runCommand() alone says nothing
    // about memory.
    juce::int64 peakKilobytes = 0;

    // Gives the whole output when it holds no newline, so a message without a line end is still
    // found.
    juce::String firstLine() const { return output.upToFirstOccurrenceOf ("\n", false, false); }
};

// A render that has not finished by then is hung, not slow: a damaged file once made the tool
// write hours of silence.
constexpr int hungAfterMilliseconds = 60000;

// Reads the output to its end before it waits, so that a child with much to say cannot block on a
// full pipe. The reading lasts as long as some process holds the pipe open, and the time limit
// starts after it: a command that may hang with its output open needs a limit of its own, such as
// `timeout`.
Run runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    // Both streams arrive as one text, which is what lets the tests ask that a refusal be a single
    // line in all.
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command[0] };
    const auto output = process.readAllProcessOutput();
    if (! process.waitForProcessToFinish (hungAfterMilliseconds))
    {
        process.kill();
        return { -1, "still running after a minute: " + command.joinIntoString (" ") };
    }
    return { (int) process.getExitCode(), output };
}

// Runs the renderer under /usr/bin/time, which reports the largest resident size it reached.
Run render (juce::StringArray args)
{
    const juce::TemporaryFile report;
    // With -o the report goes to its own file and stays out of the renderer's output. Without -q,
    // time would put a line about a non-zero exit status into the report ahead of the number, and
    // the number would then read as 0 for each refused render.
    juce::StringArray command { "/usr/bin/time", "-q", "-f", "%M", "-o", report.getFile().getFullPathName(), OMBRELO_RENDER_BINARY };
    command.addArray (args);
    auto run = runCommand (command);
    // %M is in kilobytes. The exit code needs no such care, as time ends with the status of the
    // command it ran.
    run.peakKilobytes = report.getFile().loadFileAsString().trim().getLargeIntValue();
    return run;
}

// A sound file's samples, one vector of equal length per channel. The default value, with no
// channels and a rate of 0, stands for a file that no reader could open, so its length() is 0 just
// as for a file without frames.
struct Audio
{
    double rate = 0.0;
    int bits = 0;
    std::vector<std::vector<float>> channels;
    int length() const { return channels.empty() ? 0 : (int) channels[0].size(); }
};

// Holds the whole file in memory as floats, and for a moment twice, in the buffer and in the
// vectors. That suits takes of a few minutes; the file past 4 GiB is opened with sf_open instead,
// for its frame count alone.
Audio readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    Audio audio;
    if (reader == nullptr)
        return audio;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    audio.rate = reader->sampleRate;
    audio.bits = (int) reader->bitsPerSample;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        audio.channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
    return audio;
}

// Gives a test its own folder and the helpers that fill it. GoogleTest builds a new fixture object
// for each test, so names such as out.wav and take.wav can be used again in test after test
// without meeting.
struct RendererFixture : public ::testing::Test
{
    juce::File file (const char* name) const { return folder.getChildFile (name); }

    // Makes a sound from nothing: -n is sox's null input and synth generates the signal the effect
    // arguments describe, so { "1.5", "sine", "196" } at 48000 Hz gives 72000 frames. The
    // extension of the name picks the format. A failure of sox is recorded as a test failure and
    // the file is returned all the same.
    juce::File sox (const char* name, juce::StringArray effect, int channels = 2, int rate = 48000)
    {
        juce::StringArray command { "sox", "-n", "-r", juce::String (rate), "-c", juce::String (channels), "-b", "24", file (name).getFullPathName(), "synth" };
        command.addArray (effect);
        const auto run = runCommand (command);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return file (name);
    }

    // Every entry of the folder, hidden ones included, with a checksum of each regular file's
    // bytes, so that "nothing left behind, nothing harmed" is one comparison.
    std::map<std::string, std::string> folderContents() const
    {
        namespace fs = std::filesystem;
        // A sorted map, because directory_iterator promises no order: two snapshots of the same
        // folder compare equal whatever order the entries came in.
        std::map<std::string, std::string> entries;
        for (const auto& entry : fs::directory_iterator (folder.getFullPathName().toStdString()))
        {
            // The status of the entry itself, not of what a link points to. A link is then
            // recorded by its target's path, and a FIFO by its kind without being opened, which
            // would block.
            const auto status = entry.symlink_status();
            std::string what = fs::is_regular_file (status) ? "file " + std::to_string (fs::file_size (entry.path())) + " "
                               : fs::is_symlink (status)    ? "link to " + fs::read_symlink (entry.path()).string()
                               : fs::is_directory (status)  ? "directory"
                               : fs::is_fifo (status)       ? "fifo"
                                                            : "other";
            // Large files (a sparse 3 GB state) by their size alone.
            if (fs::is_regular_file (status) && fs::file_size (entry.path()) < (1u << 24))
            {
                // Reached below 16777216 bytes. The mono take of two minutes holds 120 x 48000 x 3
                // = 17280000 bytes of samples, so it too is compared by its size and not by its
                // contents.
                juce::MemoryBlock bytes;
                juce::File (entry.path().string()).loadFileAsData (bytes);
                what += std::to_string (std::hash<std::string> {}(bytes.toString().toStdString()));
            }
            entries[entry.path().filename().string()] = what;
        }
        return entries;
    }

    // Returns the file it wrote, so that an entry in a table of cases can make its own input in
    // place. A file already there under that name is replaced.
    juce::File raw (const char* name, const juce::MemoryBlock& bytes) const
    {
        file (name).replaceWithData (bytes.getData(), bytes.getSize());
        return file (name);
    }

    // Must stay declared before `folder`: members are initialised in the order of their
    // declaration, and the initialiser of `folder` turns this object's path into a directory.
    juce::TemporaryFile temporaryFolder;
    juce::File folder = [this]
    { temporaryFolder.getFile().createDirectory(); return temporaryFolder.getFile(); }();
};

// What the pedal itself makes of the same samples at the same settings.
std::vector<std::vector<float>> processDirectly (const Audio& input, const std::function<void (ClassicProcessor&)>& configure, int blockSize, int stages = voice::oversamplingStages)
{
    // The stages and the settings are in place before the processor is prepared, in the same order
    // as in latencyAt(). Callers pass the block size they give to --block, or 512 where they give
    // none.
    ClassicProcessor processor;
    processor.setOversamplingStages (stages);
    configure (processor);
    prepareLikeAHost (processor, input.rate, blockSize);
    return processInBlocks (processor, input.channels, blockSize);
}

// The delay in samples, at the file's own rate, that a processor reports once it is prepared. The
// block size is fixed here at 512 while one compensated case renders in blocks of 77, so the tests
// take the latency not to depend on it.
int latencyAt (double rate, int stages = voice::oversamplingStages)
{
    ClassicProcessor processor;
    processor.setOversamplingStages (stages);
    prepareLikeAHost (processor, rate, 512);
    return processor.getLatencySamples();
}

// Holds a[i] against b[i + offset] as far as both reach. With 1000 samples each and an offset of
// 60, a[0] meets b[60] and a[939] meets b[999]; the last 60 samples of a have no partner and are
// passed over. Lengths are not compared, and an empty a gives 0, so a caller that cares about
// length checks it apart. b needs at least as many channels as a.
float largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b, int offset = 0)
{
    float worst = 0.0f;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i + (size_t) offset < b[c].size() && i < a[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i] - b[c][i + (size_t) offset]));
    return worst;
}
} // namespace

// Each case is rendered by the binary and processed in this process with the same settings, block
// size and oversampling, and the two results are compared sample by sample.
TEST_F (RendererFixture, RendersFilesAsTheProcessorWould)
{
    const auto sine = sox ("sine.wav", { "1.5", "sine", "196", "vol", "0.6" });
    const auto noise = sox ("noise.wav", { "1", "pinknoise", "vol", "0.3" }, 1, 44100);
    const auto silence = sox ("silence.flac", { "0.5", "sine", "0", "vol", "0" });

    struct Case
    {
        const char* what;
        juce::File input;
        juce::StringArray options;
        std::function<void (ClassicProcessor&)> configure;
        float tolerance; // one step of the output's sample format, and a little
        // Also decides the output format: compensated cases are written as FLAC and the others as
        // WAV, so both writers are covered.
        bool compensated;
        int blockSize = 512;
        // Counts doublings: 3 stages go with --oversampling 8 and 4 with --oversampling 16. The
        // case that asks for 4 leaves the default in place and must still match to the bit, which
        // ties the default to 4x.
        int stages = voice::oversamplingStages;
    };
    const auto defaults = [] (ClassicProcessor&) {};
    // A 24-bit step is 2^-23, about 1.19e-7, so 2.0e-7 admits one step of rounding but not two.
    // Float output has nothing to round and must match exactly. So must the 16-bit silence, which
    // leaves no room for added dither noise.
    const Case cases[] = {
        { "48 kHz stereo, 24-bit", sine, {}, defaults, 2.0e-7f, false },
        { "44.1 kHz mono, float", noise, { "--bits", "32f" }, defaults, 0.0f, false },
        { "latency compensated, FLAC", sine, { "--compensate-latency" }, defaults, 2.0e-7f, true },
        { "program by name and a knob", noise, { "--program", "CREAMY sustain", "--tone", "0.9", "--bits", "32f", "--block", "77" }, [] (ClassicProcessor& p)
          { p.setCurrentProgram (1); setPlain (p, ids::tone, 0.9f); },
          0.0f,
          false,
          77 },
        { "16-bit silence", silence, { "--bits", "16" }, defaults, 0.0f, false },
        { "4x, the pedal's own", noise, { "--oversampling", "4", "--bits", "32f" }, defaults, 0.0f, false },
        { "8x, latency compensated", sine, { "--oversampling=8", "--compensate-latency" }, defaults, 2.0e-7f, true, 512, 3 },
        { "16x mono, latency compensated", noise, { "--compensate-latency", "--oversampling", "16", "--block", "77" }, defaults, 2.0e-7f, true, 77, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto out = file (c.compensated ? "out.flac" : "out.wav");
        juce::StringArray args { c.input.getFullPathName(), out.getFullPathName(), "--quiet" };
        args.addArray (c.options);
        const auto run = render (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto input = readAudio (c.input), output = readAudio (out);
        EXPECT_EQ (output.rate, input.rate);
        EXPECT_EQ (output.channels.size(), input.channels.size());
        // Holds for compensated renders too: dropping the delay at the start must not make the
        // file shorter.
        EXPECT_EQ (output.length(), input.length());

        const auto expected = processDirectly (input, c.configure, c.blockSize, c.stages);
        // A compensated output begins `latency` samples into what the processor gives, so
        // output[i] belongs with expected[i + latency]. Without compensation the offset is 0 and
        // the delay is in both.
        const int latency = c.compensated ? latencyAt (input.rate, c.stages) : 0;
        const float difference = largestDifference (output.channels, expected, latency);
        EXPECT_LE (difference, c.tolerance);
        // Without this, a later case whose render wrote nothing could still be judged on the file
        // of an earlier one.
        out.deleteFile();
    }
}

// The comparison has no offset and the lengths are asserted equal first, so each sample counts,
// the last ones included. A delay left over by one sample would already show on a 440 Hz sine.
TEST_F (RendererFixture, BypassWithLatencyCompensationGivesBackTheInput)
{
    const auto sine = sox ("sine.wav", { "1", "sine", "440", "vol", "0.7" });
    const auto run = render ({ sine.getFullPathName(), file ("dry.wav").getFullPathName(), "--bypass", "--compensate-latency", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto input = readAudio (sine), output = readAudio (file ("dry.wav"));
    ASSERT_EQ (output.length(), input.length());
    EXPECT_LE (largestDifference (output.channels, input.channels), 2.0e-7f);
}

// Saves a state from a processor in this process, has the binary load it, and expects the render
// to equal the pedal's own at that program to the last bit. The same run covers the progress bar
// and the summary line; help and version are checked at the end.
TEST_F (RendererFixture, StateFileAndProgressBar)
{
    ClassicProcessor source;
    source.setCurrentProgram (3);
    setPlain (source, ids::engaged, 1.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    file ("pedal.state").replaceWithData (state.getData(), state.getSize());

    const auto sine = sox ("sine.wav", { "0.5", "sine", "110", "vol", "0.5" });
    const auto run = render ({ sine.getFullPathName(), file ("out.wav").getFullPathName(), "--state", file ("pedal.state").getFullPathName(), "--bits", "32f", "--progress" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("100%")) << run.output;
    // The summary, on a terminal or with --progress: frames, length and peak of the output.
    const auto last = juce::StringArray::fromLines (run.output.trimEnd()).strings.getLast();
    // Half a second at 48000 Hz is 24000 frames. The text stops after the minus sign, so the peak
    // may be any figure below full scale.
    EXPECT_TRUE (last.startsWith ("ombrelo-render: wrote " + file ("out.wav").getFullPathName() + ": 24000 frames, 0.500 s, peak -")) << last;
    EXPECT_TRUE (last.endsWith (" dBFS")) << last;
    EXPECT_EQ (render ({ sine.getFullPathName(), file ("quiet.wav").getFullPathName(), "--progress", "--quiet" }).output, "") << "--quiet: no bar, no summary";

    const auto expected = processDirectly (
        readAudio (sine), [] (ClassicProcessor& p)
        { p.setCurrentProgram (3); },
        512);
    EXPECT_EQ (largestDifference (readAudio (file ("out.wav")).channels, expected), 0.0f);

    // The version is written out here, so it has to be changed together with the tool's.
    EXPECT_TRUE (render ({ "--version" }).output.contains ("0.1.0"));
    for (const char* help : { "--help", "-h" })
    {
        SCOPED_TRACE (help);
        // An input is named and an output is not, which alone would be an error: help has to win
        // over the check for missing files.
        const auto shown = render ({ sine.getFullPathName(), help });
        EXPECT_EQ (shown.exitCode, 0);
        EXPECT_TRUE (shown.output.startsWith ("Usage: ombrelo-render")) << shown.output;
        // These lines quote the range of program numbers and the default of each knob, so a new
        // program or another default in the pedal means a change here as well.
        for (const char* line : { "--compensate-latency", "(0-3)", "(default 0, \"Ombrelo\")", "Volume knob, 0 to 1 (default 0.5)", "Tone knob, 0 to 1 (default 0.5)", "Sustain knob, 0 to 1 (default 0.5)" })
            EXPECT_TRUE (shown.output.contains (line)) << line;
    }
}

// Byte-level surgery on a RIFF WAV file: where a chunk's header starts, and its size field.
size_t chunkAt (const juce::MemoryBlock& wav, const char* id)
{
    // The walk begins at byte 12, after "RIFF", the file size and "WAVE". As no chunk can start
    // before that, the 0 returned at the end means that the id was not found.
    const auto* bytes = static_cast<const juce::uint8*> (wav.getData());
    for (size_t at = 12; at + 8 <= wav.getSize();)
    {
        if (std::memcmp (bytes + at, id, 4) == 0)
            return at;
        // The size is copied in the machine's own byte order, and withChunkSize() writes it the
        // same way, so both count on a little-endian host, as the RIFF format is little-endian.
        juce::uint32 size = 0;
        std::memcpy (&size, bytes + at + 4, 4);
        // A chunk is 8 bytes of header, then its body, padded to an even length: a body of 5 bytes
        // moves the walk on by 8 + 5 + 1 = 14. Without the padding byte the next id would be read
        // one byte too early.
        at += 8 + size + (size & 1);
    }
    return 0;
}

// The block comes in by value, so the caller's good copy stays good for the next case. The chunk
// must be there: for an absent one chunkAt() gives 0 and the size would land at byte 4, in the
// size field of the file itself.
juce::MemoryBlock withChunkSize (juce::MemoryBlock wav, const char* id, juce::uint32 size)
{
    std::memcpy (static_cast<char*> (wav.getData()) + chunkAt (wav, id) + 4, &size, 4);
    return wav;
}

// Copies the bytes from `from` up to but not including `to`. Nothing is checked here, so from <=
// to <= the size of the block is up to the caller.
juce::MemoryBlock slice (const juce::MemoryBlock& bytes, size_t from, size_t to)
{
    return juce::MemoryBlock (static_cast<const char*> (bytes.getData()) + from, to - from);
}

// Inverts `count` bytes, one in each `stride`, and stops early at the end of the block. A count of
// 300 with a stride of 7 spreads the damage over 2100 bytes. Inverting changes any value, so each
// byte touched really differs from what it was, which overwriting with a constant would not
// ensure.
juce::MemoryBlock flippedFrom (juce::MemoryBlock bytes, size_t from, size_t count, size_t stride)
{
    for (size_t i = from; i < from + count * stride && i < bytes.getSize(); i += stride)
        static_cast<juce::uint8*> (bytes.getData())[i] ^= 0xff;
    return bytes;
}

// Gives an empty block when the file cannot be read.
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Gives 0 both for a file without frames and for one that cannot be read, so a test that expects 0
// has to look at the exit code too.
int framesIn (const juce::File& file) { return readAudio (file).length(); }

// One second of 48 kHz stereo written by libsndfile in this process into a file it leaves open
// (for the caller to close), or nullptr where libsndfile cannot write it.
SNDFILE* openWithOneSecond (const juce::File& file, int format)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = format;
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sound == nullptr)
        return nullptr;
    // 96000 values are 48000 interleaved stereo frames.
    std::vector<float> frames (96000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.25f * std::sin (0.01f * (float) i);
    // The count is in frames, not in values, so 48000 uses up the whole vector.
    sf_writef_float (sound, frames.data(), 48000);
    return sound;
}

// A recorder that died before closing its file: libsndfile writes the header when it opens a
// file and its sizes when it closes it, so a copy taken before the close is what such a
// recorder leaves. One second of 48 kHz stereo 24-bit.
juce::File unfinishedRecording (const juce::File& file, int format)
{
    // Written under another name beside the target and removed afterwards, so the folder ends up
    // with the unfinished copy and not the finished file. The extension is kept from the target.
    const auto writing = file.getSiblingFile ("writing").withFileExtension (file.getFileExtension());
    SNDFILE* sound = openWithOneSecond (writing, format | SF_FORMAT_PCM_24);
    if (sound == nullptr)
        return {};
    // Has to stay ahead of sf_close: after it the copy would have a complete header and be an
    // ordinary whole file. The cases expect all 48000 frames in the copy.
    writing.copyFileTo (file);
    sf_close (sound);
    writing.deleteFile();
    return file;
}

// A file of the same samples in another format, by libsndfile's own converter ("" for an
// encoding of the format's own, as MP3's).
juce::File converted (const juce::File& source, const juce::File& destination, const char* encoding = "-pcm24")
{
    juce::StringArray command { "sndfile-convert", encoding, source.getFullPathName(), destination.getFullPathName() };
    command.removeEmptyStrings();
    const auto run = runCommand (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return destination;
}

// Overwrites bytes in place without changing the length. The patch must fit between `at` and the
// end of the block, as the copy does not check it.
juce::MemoryBlock withBytes (juce::MemoryBlock bytes, size_t at, std::initializer_list<juce::uint8> patch)
{
    std::copy (patch.begin(), patch.end(), static_cast<juce::uint8*> (bytes.getData()) + at);
    return bytes;
}

juce::MemoryBlock firstHalf (const juce::File& file)
{
    // An odd size is rounded down, and nothing lines the cut up with a frame, so the last frame
    // kept may be a partial one.
    const auto bytes = bytesOf (file);
    return slice (bytes, 0, bytes.getSize() / 2);
}

// Peak memory of a refused file stays near the tool's own: the damage was gigabytes.
constexpr juce::int64 modestKilobytes = 300 * 1024;

// Each case is rendered twice. Without --salvage the tool must refuse it with exit code 2, one
// line that names the damage, modest memory and an untouched folder. With --salvage it must warn
// and render what is there, or refuse again when the damage leaves no audio to find.
TEST_F (RendererFixture, DamagedInputsAreRefusedOrSalvaged)
{
    const auto take = sox ("take.wav", { "2", "sine", "196", "vol", "0.5" }); // 96000 stereo 24-bit frames
    const auto wav = bytesOf (take);
    const auto dataAt = chunkAt (wav, "data");
    // Two channels of 3 bytes each.
    constexpr int frameBytes = 6;
    // Whole frames left when the WAV is cut to `bytes` bytes; 8 is the header of the data chunk.
    // With that chunk at byte 72, a cut at 19000 leaves (19000 - 72 - 8) / 6 = 3153 frames, and
    // the division drops the partial last one.
    const auto heldAfterCut = [&] (size_t bytes)
    { return (int) ((bytes - dataAt - 8) / frameBytes); };

    const auto aiff = sox ("take.aiff", { "1", "sine", "300" }, 1, 44100);
    const auto flac = sox ("take.flac", { "2", "pinknoise", "vol", "0.5" });
    const auto ogg = sox ("take.ogg", { "2", "pinknoise", "vol", "0.5" });
    const auto flacBytes = bytesOf (flac), oggBytes = bytesOf (ogg);
    const auto rf64 = converted (take, file ("take.rf64"));
    const auto withJunk = [&]
    {
        // A JUNK chunk before the audio whose size runs far past the end of the file.
        juce::MemoryBlock bytes = slice (wav, 0, dataAt);
        // The id, a size of 0xffffffff and 4 bytes of body. A reader that believes the size skips
        // past the end of the file and never meets the data chunk that follows, hence "cannot
        // read" even though the audio is intact.
        const juce::uint8 junk[] = { 'J', 'U', 'N', 'K', 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0 };
        bytes.append (junk, sizeof (junk));
        bytes.append (static_cast<const char*> (wav.getData()) + dataAt, wav.getSize() - dataAt);
        return bytes;
    }();

    struct Case
    {
        const char* what;
        juce::File input;
        const char* message;
        // A positive number must be matched exactly. 0 stands for a count that only decoding can
        // tell, where the test asks for more than no frames and fewer than 96000. The two negative
        // values are named below.
        int salvagedFrames; // what --salvage renders
    };
    // For damage to the header itself: without a usable fmt or data chunk the samples cannot be
    // located or understood, so --salvage is refused as well.
    constexpr int nothingToSalvage = -1;
    constexpr int heldInMessage = -2; // as many frames as the message says the file holds
    // The claims in the messages follow from the patched sizes: 0xfffffff0 bytes / 6 = 715827880
    // frames, and in the RF64 the eight bytes at 28 are the data size in its ds64 chunk, where a 1
    // in the sixth byte means 2^40 bytes, or 183251937962 frames. GSM 6.10 packs 160 samples into
    // 33 bytes, so 44100 frames take 276 blocks, or 9108 bytes.
    const Case cases[] = {
        { "data claims 4 GB in a 19 KB file", raw ("huge.wav", withChunkSize (slice (wav, 0, 19000), "data", 0xfffffff0)), "huge.wav is truncated: its header claims 715827880 frames, the file holds 3153", heldAfterCut (19000) },
        { "cut short with head -c", raw ("cut.wav", slice (wav, 0, 300000)), "cut.wav is truncated: its header claims 96000 frames, the file holds 49986", heldAfterCut (300000) },
        { "an AIFF cut short", raw ("cut.aiff", slice (bytesOf (aiff), 0, 50000)), "cut.aiff is truncated: its header claims 44100 frames, the file holds ", heldInMessage },
        // Compressed: what it holds is counted in bytes, and its frames only by decoding them.
        { "a GSM AIFF cut in half", raw ("half-gsm.aiff", firstHalf (converted (aiff, file ("gsm.aiff"), "-gsm610"))), "half-gsm.aiff is truncated: its header claims 9108 bytes of audio, the file holds 4518", 0 },
        { "a FLAC cut in half", raw ("half.flac", slice (flacBytes, 0, flacBytes.getSize() / 2)), "half.flac is damaged: flac decoder lost sync after", 0 },
        { "a FLAC with flipped bytes", raw ("flipped.flac", flippedFrom (flacBytes, flacBytes.getSize() / 2, 300, 7)), "flipped.flac is damaged: ", 0 },
        { "an Ogg Vorbis with 500 damaged bytes", raw ("damaged.ogg", flippedFrom (oggBytes, oggBytes.getSize() / 3, 500, 1)), "damaged.ogg is damaged: the Ogg stream lost sync", 0 },
        { "fmt size 0xFFFFFFFF", raw ("fmt-huge.wav", withChunkSize (wav, "fmt ", 0xffffffff)), "cannot read", nothingToSalvage },
        { "fmt size 0", raw ("fmt-zero.wav", withChunkSize (wav, "fmt ", 0)), "cannot read", nothingToSalvage },
        { "a JUNK chunk of 0xFFFFFFFF bytes", raw ("junk.wav", withJunk), "cannot read", nothingToSalvage },
        { "no data chunk", raw ("no-data.wav", slice (wav, 0, dataAt)), "cannot read", nothingToSalvage },
        // Every PCM container read is checked against its header (the counts are 24-bit stereo
        // frames of the 2 s take; CAF's header is libsndfile's, which it then cannot open).
        { "a W64 cut in half", raw ("half.w64", firstHalf (converted (take, file ("take.w64")))), "half.w64 is truncated: its header claims 96000 frames, the file holds 47991", heldInMessage },
        { "an RF64 cut in half", raw ("half.rf64", firstHalf (rf64)), "half.rf64 is truncated: its header claims 96000 frames, the file holds 47991", heldInMessage },
        { "an AU cut in half", raw ("half.au", firstHalf (converted (take, file ("take.au")))), "half.au is truncated: its header claims 96000 frames, the file holds 47998", heldInMessage },
        { "a CAF cut in half", raw ("half.caf", firstHalf (converted (take, file ("take.caf")))), "half.caf is truncated: its header claims 576000 bytes of audio, the file holds 285952", 285952 / frameBytes },
        { "an RF64 whose ds64 claims 1 TB", raw ("tera.rf64", withBytes (bytesOf (rf64), 28, { 0, 0, 0, 0, 0, 1, 0, 0 })), "tera.rf64 is truncated: its header claims 183251937962 frames, the file holds 96000", 96000 },
        // Recorders that died before writing their sizes; libsndfile alone mends a WAV whose
        // RIFF size is missing, not one whose data size says 0.
        { "an unfinished RF64", unfinishedRecording (file ("died.rf64"), SF_FORMAT_RF64), "died.rf64 is an unfinished recording: its header was never completed and says it holds no audio, the file holds 48000 frames", 48000 },
        { "an unfinished AIFF", unfinishedRecording (file ("died.aiff"), SF_FORMAT_AIFF), "died.aiff is an unfinished recording", 48000 },
        { "an unfinished CAF", unfinishedRecording (file ("died.caf"), SF_FORMAT_CAF), "died.caf is an unfinished recording", 48000 },
        { "an unfinished AU", unfinishedRecording (file ("died.au"), SF_FORMAT_AU), "died.au is an unfinished recording", 48000 },
        { "a WAV whose data chunk says 0 bytes", raw ("zero.wav", withChunkSize (wav, "data", 0)), "zero.wav is an unfinished recording: its header was never completed and says it holds no audio, the file holds 96000 frames", 96000 },
        { "an MP3 with 3000 bytes flipped", raw ("damaged.mp3", flippedFrom (bytesOf (converted (take, file ("take.mp3"), "")), 2000, 3000, 2)), "damaged.mp3 is damaged: the MP3 decoder ", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Written anew for each case, because the salvaged render of the case before has replaced
        // it. The snapshot that follows must therefore come after this line.
        file ("out.wav").replaceWithText ("the old take");
        const auto before = folderContents();
        const auto refused = render ({ c.input.getFullPathName(), file ("out.wav").getFullPathName() });
        EXPECT_EQ (refused.exitCode, 2) << refused.output;
        EXPECT_TRUE (refused.firstLine().contains (c.message)) << refused.output;
        EXPECT_EQ (refused.output.trimEnd().indexOfChar ('\n'), -1) << "one line, no decoder's own: " << refused.output;
        EXPECT_LT (refused.peakKilobytes, modestKilobytes);
        EXPECT_EQ (folderContents(), before) << "a refused render leaves nothing behind and harms nothing";

        const auto salvaged = render ({ c.input.getFullPathName(), file ("out.wav").getFullPathName(), "--salvage" });
        if (c.salvagedFrames == nothingToSalvage)
        {
            EXPECT_EQ (salvaged.exitCode, 2) << "nothing to salvage";
            continue;
        }
        EXPECT_EQ (salvaged.exitCode, 0) << salvaged.output;
        EXPECT_TRUE (salvaged.firstLine().startsWith ("ombrelo-render: warning: ")) << salvaged.output;
        // The refusal has already said how many frames the file holds, and the salvaged render is
        // held to that very number, so the two answers cannot drift apart. getIntValue() stops at
        // the first character that is not a digit.
        const int held = c.salvagedFrames == heldInMessage ? refused.firstLine().fromFirstOccurrenceOf ("the file holds ", false, false).getIntValue() : c.salvagedFrames;
        if (held > 0)
        {
            EXPECT_EQ (framesIn (file ("out.wav")), held) << "only what the file holds, no invented silence";
        }
        else
        {
            // 96000 is the length of the two-second takes, so a damaged stream must lose something
            // and still give something. The GSM file comes from a take of 44100 frames, for which
            // the upper bound is loose.
            EXPECT_GT (framesIn (file ("out.wav")), 0);
            EXPECT_LT (framesIn (file ("out.wav")), 96000);
        }
    }
}

// The render of one WAV is the yardstick. Lossless copies of it must render to identical samples,
// lossy ones to the same number of frames. After that come files whose headers are unusual but
// whose audio is whole, and these must be rendered to the end.
TEST_F (RendererFixture, EveryFormatRendersTheSameSamples)
{
    const auto reference = sox ("take.wav", { "1", "pinknoise", "vol", "0.4" });
    ASSERT_EQ (render ({ reference.getFullPathName(), file ("reference.wav").getFullPathName(), "--bits", "32f" }).exitCode, 0);
    const auto expected = readAudio (file ("reference.wav"));

    for (const char* format : { "w64", "aiff", "caf", "au", "flac" })
    {
        SCOPED_TRACE (format);
        // This local hides the helper function of the same name inside the loop.
        const auto converted = file ("take").withFileExtension (format);
        ASSERT_EQ (runCommand ({ "sox", reference.getFullPathName(), converted.getFullPathName() }).exitCode, 0);
        const auto run = render ({ converted.getFullPathName(), file ("out.wav").getFullPathName(), "--bits", "32f" });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // Compares the vectors whole, so a different length or channel count fails here too.
        EXPECT_EQ (readAudio (file ("out.wav")).channels, expected.channels) << "bit for bit the render of the WAV";
    }

    // RF64 comes from libsndfile's own converter: sox does not write it.
    ASSERT_EQ (runCommand ({ "sndfile-convert", "-pcm24", reference.getFullPathName(), file ("take.rf64").getFullPathName() }).exitCode, 0);
    ASSERT_EQ (render ({ file ("take.rf64").getFullPathName(), file ("out.wav").getFullPathName(), "--bits", "32f" }).exitCode, 0);
    EXPECT_EQ (readAudio (file ("out.wav")).channels, expected.channels) << "RF64: bit for bit the render of the WAV";

    // An RF64 whose 32-bit data size holds the real size instead of all ones: the ds64 chunk
    // says the same, and the file is whole.
    const auto rf64 = bytesOf (file ("take.rf64"));
    // One second of 24-bit stereo is 48000 x 6 = 288000 bytes, or 0x00046500, which goes in low
    // byte first, 4 bytes after the start of the chunk's id.
    const auto dataAt = chunkAt (rf64, "data");
    raw ("field.rf64", withBytes (rf64, dataAt + 4, { 0x00, 0x65, 0x04, 0x00 })); // 288000
    // The empty output matters as much as the samples: a warning about the size field would be
    // false here.
    ASSERT_EQ (render ({ file ("field.rf64").getFullPathName(), file ("out.wav").getFullPathName(), "--bits", "32f" }).output, "");
    EXPECT_EQ (readAudio (file ("out.wav")).channels, expected.channels) << "RF64 with a 32-bit data size";

    // Lossy formats cannot match the samples, but every frame must come out.
    const std::pair<const char*, juce::StringArray> lossy[] = {
        { "ogg", { "sox", reference.getFullPathName(), file ("take.ogg").getFullPathName() } },
        { "opus", { "sndfile-convert", reference.getFullPathName(), file ("take.opus").getFullPathName() } },
        { "mp3", { "sndfile-convert", reference.getFullPathName(), file ("take.mp3").getFullPathName() } },
    };
    for (const auto& [format, convert] : lossy)
    {
        SCOPED_TRACE (format);
        ASSERT_EQ (runCommand (convert).exitCode, 0);
        const auto run = render ({ file ("take").withFileExtension (format).getFullPathName(), file ("out.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // Lossy codecs add delay and padding around the audio, so an equal count shows that these
        // were taken off again and nothing else was.
        EXPECT_EQ (framesIn (file ("out.wav")), expected.length());
    }

    // Bytes after an Ogg stream's last page are not audio lost: every frame, one line saying so.
    for (const auto* name : { "junk.ogg", "junk.opus" })
    {
        SCOPED_TRACE (name);
        // Takes its bytes from take.ogg and take.opus, which the loop above has made, so the two
        // loops must keep their order.
        auto bytes = bytesOf (file ("take").withFileExtension (file (name).getFileExtension()));
        // 48 is the length of the text without its terminating nul, and the warning below has to
        // name that number.
        bytes.append ("not an Ogg page, just bytes a tagger left behind", 48);
        const auto junk = raw (name, bytes);
        const auto run = render ({ junk.getFullPathName(), file ("out.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        EXPECT_EQ (run.output.trim(), "ombrelo-render: warning: " + junk.getFullPathName() + " has 48 bytes of something else after its last Ogg page; the audio before them is whole and was rendered");
        EXPECT_EQ (framesIn (file ("out.wav")), expected.length());
    }

    // A FLAC written as a stream, which could not say its length (STREAMINFO's 36-bit count
    // of samples is 0): every frame, and no claim of 2^63 frames.
    auto flac = bytesOf (file ("take.flac"));
    // Past the 4-byte "fLaC" marker and the 4-byte header of the first metadata block, which FLAC
    // requires to be STREAMINFO. The offsets below count from the start of its body.
    auto* streamInfo = static_cast<juce::uint8*> (flac.getData()) + 8;
    // If something such as a tag stood in front of the marker, the patch below would hit other
    // bytes and the test would prove nothing.
    ASSERT_EQ (std::memcmp (flac.getData(), "fLaC", 4), 0);
    // The count's top 4 bits share this byte with the low bits of the sample size, so the upper
    // half is kept and the lower half cleared. The other 32 bits are the four bytes cleared next.
    streamInfo[13] &= 0xf0;
    std::fill (streamInfo + 14, streamInfo + 18, (juce::uint8) 0);
    const auto streamed = render ({ raw ("streamed.flac", flac).getFullPathName(), file ("out.wav").getFullPathName(), "--bits", "32f" });
    EXPECT_EQ (streamed.exitCode, 0) << streamed.output;
    EXPECT_EQ (readAudio (file ("out.wav")).channels, expected.channels) << "a FLAC without its length";

    // An empty take with its metadata after the sound chunk is empty, not unfinished.
    const auto wav = bytesOf (reference);
    // Keeps everything up to the end of the data chunk's header and says 0 bytes there. The file
    // size in the RIFF header is left as it was for the full take.
    auto empty = withChunkSize (slice (wav, 0, chunkAt (wav, "data") + 8), "data", 0);
    // A LIST chunk with a body of 4 bytes, its type INFO and no entries: the smallest sign that
    // the writer went on after the sound and so had finished it.
    const juce::uint8 list[] = { 'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O' };
    empty.append (list, sizeof (list));
    const auto emptyRun = render ({ raw ("empty-list.wav", empty).getFullPathName(), file ("out.wav").getFullPathName() });
    EXPECT_EQ (emptyRun.exitCode, 0) << emptyRun.output;
    // framesIn() gives 0 for an unreadable file as well, so this line says something only together
    // with the exit code above.
    EXPECT_EQ (framesIn (file ("out.wav")), 0);

    // A VBR MP3 without its Xing frame: loud, then quiet, so the length its first frame
    // suggests is a fraction of the stream. Decoded to its end, all of it comes out (the
    // encoder's delay and padding too, which only the Xing frame would have said).
    const auto loudThenQuiet = sox ("vbr.wav", { "0.5", "pinknoise", "vol", "0.4", "pad", "0", "3" });
    auto mp3 = bytesOf (converted (loudThenQuiet, file ("vbr.mp3"), ""));
    const auto* header = static_cast<const juce::uint8*> (mp3.getData());
    ASSERT_TRUE (header[0] == 0xff && header[1] == 0xfb && header[2] >> 4 == 9 && ((header[2] >> 2) & 3) == 1) << "the Xing frame is 128 kbit/s at 48 kHz";
    // A Layer III frame of MPEG-1 takes 144 x bit rate / sample rate bytes, here 144 x 128000 /
    // 48000 = 384. The division has no remainder, so no frame needs a padding byte and the slice
    // starts exactly on the second frame. The header checked above vouches for both rates.
    constexpr size_t xingFrameBytes = 144 * 128000 / 48000;
    const auto noXing = raw ("no-xing.mp3", slice (mp3, xingFrameBytes, mp3.getSize()));
    const auto run = render ({ noXing.getFullPathName(), file ("out.wav").getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.output, "");
    constexpr int mp3Frame = 1152;
    // The take is 0.5 s of noise and 3 s of silence: 3.5 x 48000 = 168000 frames. The upper bound
    // leaves room for three MP3 frames of delay and padding, 171456 in all.
    EXPECT_GE (framesIn (file ("out.wav")), 168000);
    EXPECT_LE (framesIn (file ("out.wav")), 168000 + 3 * mp3Frame);
}

// Covers wrong arguments, unusable inputs, outputs that cannot be written and broken state files.
// For each the tool must end with exit code 2 and a single error line holding the expected words,
// and the folder must be the same as before.
TEST_F (RendererFixture, BadInputIsRefusedAndNothingIsWritten)
{
    const auto sine = sox ("sine.wav", { "0.3", "sine", "440" });
    const auto threeChannels = sox ("three.wav", { "0.3", "sine", "440" }, 3);
    file ("notes.txt").replaceWithText ("not audio at all");
    file ("fake.wav").replaceWithText ("RIFF but not really");
    // The seed is fixed, so the junk is the same in each run and a failure can be repeated.
    juce::MemoryBlock junk (100);
    juce::Random (1).fillBitsRandomly (junk.getData(), junk.getSize());
    file ("junk.state").replaceWithData (junk.getData(), junk.getSize());
    file ("folder.wav").createDirectory();
    file ("folder.state").createDirectory();
    // Opening a FIFO for reading blocks until someone writes to it. Nobody does here, so a tool
    // that opened it before looking at its kind would hang.
    ASSERT_EQ (mkfifo (file ("fifo.wav").getFullPathName().toRawUTF8(), 0644), 0);
    file ("huge.state").create();
    std::filesystem::resize_file (file ("huge.state").getFullPathName().toStdString(), 3ull << 30); // sparse: no disk used

    // Starts from the good state of a new processor, lets `edit` change the tree and writes it
    // back, so the file is wrong in just the one way the edit makes it wrong. The result is the
    // path, ready to use as an argument.
    const auto stateWith = [&] (const char* name, const std::function<void (juce::ValueTree&)>& edit)
    {
        ClassicProcessor source;
        juce::MemoryBlock bytes;
        source.getStateInformation (bytes);
        auto tree = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());
        edit (tree);
        juce::MemoryOutputStream stream;
        tree.writeToStream (stream);
        return raw (name, stream.getMemoryBlock()).getFullPathName();
    };
    const auto bypassBinding = [] (juce::ValueTree& t)
    { return t.getChildWithProperty ("id", ids::footswitchBinding); };
    // 64 as text and not as a number: the value would be an acceptable one, and its type is what
    // must be refused.
    const auto textBinding = stateWith ("text.state", [&] (auto& t)
                                        { bypassBinding (t).setProperty ("value", "64", nullptr); });
    // A proper number this time, so it passes the check that stops the text above and has to be
    // caught by the range.
    const auto outOfRange = stateWith ("range.state", [&] (auto& t)
                                       { bypassBinding (t).setProperty ("value", 128.0, nullptr); });
    // The tree comes in by reference, so assigning to it swaps the whole tree that stateWith()
    // then writes. The children and properties stay as they were and only the root's type is
    // another.
    const auto wrongRoot = stateWith ("root.state", [] (auto& t)
                                      { juce::ValueTree other ("PEDAL"); other.copyPropertiesAndChildrenFrom (t, nullptr); t = other; });
    const auto missing = stateWith ("missing.state", [] (auto& t)
                                    { t.removeChild (0, nullptr); });
    // The second child takes the id of the first. There are still eight children, so counting them
    // would not notice that one id is there twice and another is gone.
    const auto repeated = stateWith ("repeated.state", [] (auto& t)
                                     { t.getChild (1).setProperty ("id", t.getChild (0).getProperty ("id"), nullptr); });

    // Formats libsndfile reads but whose completeness the tool cannot check: refused by name,
    // whole or cut (cut in half, each once rendered half its frames without a word).
    const auto refusedFormat = [&] (const char* name)
    { return raw (name, firstHalf (converted (sine, file (name), "-pcm16"))).getFullPathName(); };
    // 100 KB of nothing but MPEG frame headers.
    juce::MemoryBlock headers;
    // 25600 headers of 4 bytes make 102400 bytes. Each looks like the start of a frame, but
    // another header follows where the frame's data should be.
    for (int i = 0; i < 25600; ++i)
        headers.append ("\xff\xfb\x90\x64", 4);
    const auto mp3Headers = raw ("headers.mp3", headers).getFullPathName();
    // The standalone's settings file, as it writes it: XML with the state in base 64.
    file ("Ombrelo.settings").replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"115.OMBRELO\"/>\n</PROPERTIES>\n");
    // The newline would split the error into two lines and the escape sequence would colour a
    // terminal. The case that uses this name expects both spelled out in the message.
    const std::string controlCharacters = "take\n\x1b[31mred.wav";

    // Used by most cases as the good pair, so that such a case has one thing wrong with it.
    // sine.wav exists and out.wav will hold the old take.
    const auto in = sine.getFullPathName(), out = file ("out.wav").getFullPathName();
    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::String message;
    };
    // The huge numbers are chosen to become valid if they wrap: 4294967299 is 2^32 + 3, which is
    // program 3 in 32 bits; 18446744073709551616 is 2^64, which is 0 in 64 bits; and 4294967808
    // gives a block size of 512. A parser that overflowed quietly would accept them.
    const Case cases[] = {
        { "missing input", { file ("nothing.wav").getFullPathName(), out }, "no such input file" },
        { "a directory as input", { file ("folder.wav").getFullPathName(), out }, "folder.wav is a directory" },
        { "a FIFO as input", { file ("fifo.wav").getFullPathName(), out }, "fifo.wav is a FIFO, not a regular file" },
        { "a device as input", { "/dev/zero", out }, "/dev/zero is a character device" },
        { "unreadable input", { file ("fake.wav").getFullPathName(), out }, "cannot read" },
        { "unknown input format", { file ("notes.txt").getFullPathName(), out }, "cannot read" },
        { "three channels", { threeChannels.getFullPathName(), out }, "3 channels" },
        { "unknown program", { in, out, "--program", "Fuzz Factory" }, "unknown program" },
        { "program index out of range", { in, out, "--program", "4" }, "unknown program \"4\"" },
        { "a program that wraps to 3 as 32 bits", { in, out, "--program", "4294967299" }, "unknown program" },
        { "a program of 2^31", { in, out, "--program", "2147483648" }, "unknown program" },
        { "a program of 20 digits", { in, out, "--program", "18446744073709551616" }, "unknown program" },
        { "knob above range", { in, out, "--volume", "1.5" }, "--volume must be a number from 0 to 1" },
        { "knob not a number", { in, out, "--sustain", "loud" }, "--sustain must be a number from 0 to 1" },
        { "knob with trailing text", { in, out, "--tone=0.5x" }, "--tone must be a number from 0 to 1" },
        { "bad bit depth", { in, out, "--bits", "8" }, "--bits must be" },
        { "bad block size", { in, out, "--block", "0" }, "--block must be" },
        { "oversampling below the pedal's", { in, out, "--oversampling", "2" }, "--oversampling must be 4, 8 or 16, not \"2\"" },
        { "oversampling past 16x", { in, out, "--oversampling=32" }, "--oversampling must be 4, 8 or 16" },
        { "oversampling not a power of two", { in, out, "--oversampling", "12" }, "--oversampling must be 4, 8 or 16" },
        { "oversampling as a word", { in, out, "--oversampling", "16x" }, "--oversampling must be 4, 8 or 16" },
        { "a block size of 2^32 + 512", { in, out, "--block", "4294967808" }, "--block must be" },
        { "missing option value", { in, out, "--tone" }, "--tone needs a value" },
        { "an empty option value", { in, out, "--tone=" }, "the value of --tone is empty" },
        { "a value for a flag", { in, out, "--bypass=yes" }, "--bypass takes no value" },
        { "unknown option last", { in, out, "--gain" }, "unknown option --gain" },
        { "unknown option first", { "--gain", "3", in, out }, "unknown option --gain" },
        { "an ambiguous abbreviation", { in, out, "--s", "1" }, "ambiguous option --s (--sustain, --state, --salvage)" },
        { "an unknown short option", { in, out, "-x" }, "unknown option -x" },
        { "invalid state file", { in, out, "--state", file ("junk.state").getFullPathName() }, "not a valid Ombrelo state file" },
        { "missing state file", { in, out, "--state", file ("none.state").getFullPathName() }, "no such state file" },
        { "/dev/zero as the state", { in, out, "--state", "/dev/zero" }, "/dev/zero is a character device" },
        { "/dev/urandom as the state", { in, out, "--state", "/dev/urandom" }, "/dev/urandom is a character device" },
        { "a FIFO as the state", { in, out, "--state", file ("fifo.wav").getFullPathName() }, "is a FIFO" },
        { "a directory as the state", { in, out, "--state", file ("folder.state").getFullPathName() }, "is a directory" },
        { "a 3 GB state", { in, out, "--state", file ("huge.state").getFullPathName() }, "it is larger than 65536 bytes" },
        { "a binding that is text", { in, out, "--state", textBinding }, "the value of \"ccBypass\" is missing or not a number" },
        { "a binding out of range", { in, out, "--state", outOfRange }, "the value of \"ccBypass\" is out of range" },
        { "a state with another root", { in, out, "--state", wrongRoot }, "its root is not OMBRELO" },
        { "a state missing a parameter", { in, out, "--state", missing }, "does not hold each of the eight parameters once" },
        { "a state holding a parameter twice", { in, out, "--state", repeated }, "twice" },
        { "output is the input", { in, in }, "would overwrite the input" },
        { "output is the input by another path", { in, folder.getFullPathName() + "/./sine.wav" }, "would overwrite the input" },
        { "a directory at the output path", { in, file ("folder.wav").getFullPathName() }, "folder.wav is a directory; the output must be a file" },
        { "a FIFO at the output path", { in, file ("fifo.wav").getFullPathName() }, "fifo.wav is a FIFO" },
        { "unknown output format", { in, file ("out.mp3").getFullPathName() }, "must end in .wav or .flac" },
        { "float FLAC", { in, file ("out.flac").getFullPathName(), "--bits", "32f" }, "32-bit float output needs a .wav file" },
        { "unwritable destination", { in, "/nonexistent-folder/out.wav" }, "cannot write beside" },
        { "no output named", { in }, "needs an INPUT and an OUTPUT" },
        { "a NIST file", { refusedFormat ("half.nist"), out }, "half.nist is in the WAV (NIST Sphere) format, which the tool does not read: it cannot tell whether such a file is whole (it reads WAV, RF64, W64, AIFF, CAF, AU, FLAC, Ogg Vorbis, Opus and MP3)" },
        { "a VOC file", { refusedFormat ("half.voc"), out }, "half.voc is in the VOC (Creative Labs) format, which the tool does not read" },
        { "an IRCAM file", { refusedFormat ("half.ircam"), out }, "half.ircam is in the SF (Berkeley/IRCAM/CARL) format, which the tool does not read" },
        { "a PAF file", { refusedFormat ("half.paf"), out }, "half.paf is in the PAF (Ensoniq PARIS) format, which the tool does not read" },
        { "a MAT4 file", { refusedFormat ("half.mat4"), out }, "half.mat4 is in the MAT4 (GNU Octave 2.0 / Matlab 4.2) format" },
        { "a MAT5 file", { refusedFormat ("half.mat5"), out }, "half.mat5 is in the MAT5 (GNU Octave 2.1 / Matlab 5.0) format" },
        { "an AVR file", { refusedFormat ("half.avr"), out }, "half.avr is in the AVR (Audio Visual Research) format" },
        { "a refused format with --salvage", { refusedFormat ("half.voc"), out, "--salvage" }, "half.voc is in the VOC (Creative Labs) format" },
        { "100 KB of MP3 frame headers", { mp3Headers, out }, "cannot read " + mp3Headers + " as audio: no audio could be decoded from it" },
        { "the standalone's settings file as the state", { in, out, "--state", file ("Ombrelo.settings").getFullPathName() }, "Ombrelo.settings is the standalone application's settings file, not a state file: save the sound with its Options menu, \"Save current state...\", and pass that file to --state" },
        { "a name that is not UTF-8", { file ("take-\xff\xfe.wav").getFullPathName(), out }, "no such input file: " + folder.getFullPathName() + "/take-\\xff\\xfe.wav" },
        { "a name with a newline and an escape sequence", { file (controlCharacters.c_str()).getFullPathName(), out }, "no such input file: " + folder.getFullPathName() + "/take\\n\\x1b[31mred.wav" },
    };

    // Empty arguments go through a shell: the framework's child process drops them.
    const auto emptyArgument = [&] (const char* args)
    { return juce::StringArray { "sh", "-c", juce::String ("exec \"$0\" ") + args, OMBRELO_RENDER_BINARY }; };
    // Neither in.wav nor a state is set up for these, and the message must still be about the
    // empty name, so that check has to come before the tool looks for its files.
    const Case emptyCases[] = {
        { "an empty input name", emptyArgument ("'' out.wav"), "the input file name is empty" },
        { "an empty output name", emptyArgument ("in.wav ''"), "the output file name is empty" },
        { "an empty state name", emptyArgument ("in.wav out.wav --state ''"), "the value of --state is empty" },
    };

    // Refused renders may not touch it, so one snapshot serves all the cases of both tables and no
    // case needs to restore anything.
    file ("out.wav").replaceWithText ("the old take");
    const auto before = folderContents();
    for (const auto& c : emptyCases)
    {
        SCOPED_TRACE (c.what);
        // These commands already contain a shell and the binary, so they go to runCommand(), not
        // to render(), which would put the binary in front again.
        const auto run = runCommand (c.args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_EQ (run.output.trim(), "ombrelo-render: error: " + juce::String (c.message));
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = render (c.args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_TRUE (run.output.startsWith ("ombrelo-render: error: ")) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        // Catches a tool that loads the 3 GB state, or reads on from /dev/zero, before it decides
        // to refuse.
        EXPECT_LT (run.peakKilobytes, modestKilobytes);
        EXPECT_EQ (folderContents(), before) << "nothing written, no temporary file left, nothing harmed";
    }
}

// One reference render is made with a state file and a volume on top of it. The same request is
// then put in other ways, with other names, other spellings and another order of arguments, and
// has to give identical samples each time.
TEST_F (RendererFixture, ArgumentsAreUtf8AndOptionsMayStandAnywhere)
{
    const auto sine = sox ("sine.wav", { "0.5", "sine", "110", "vol", "0.5" });
    ClassicProcessor source;
    // Not the first program, so that a run which ignored the state file would be set differently
    // from the reference.
    source.setCurrentProgram (2);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    const auto named = [&] (const char* name)
    { return folder.getChildFile (juce::String::fromUTF8 (name)).getFullPathName(); };
    juce::File (named ("Zustand-ä.state")).replaceWithData (state.getData(), state.getSize());
    ASSERT_TRUE (sine.copyFileTo (named ("Gitarre-ümlaut.wav")));
    const auto reference = render ({ named ("sine.wav"), named ("reference.wav"), "--state", named ("Zustand-ä.state"), "--volume", "0.4", "--bits", "32f" });
    ASSERT_EQ (reference.exitCode, 0) << reference.output;
    const auto expected = readAudio (file ("reference.wav")).channels;

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* output;
    };
    const Case cases[] = {
        { "UTF-8 names in, out and state", { named ("Gitarre-ümlaut.wav"), named ("Ausgabe-ö.wav"), "--state", named ("Zustand-ä.state"), "--volume", "0.4", "--bits", "32f" }, "Ausgabe-ö.wav" },
        { "--name=value", { "--volume=0.4", named ("sine.wav"), "--state=" + named ("Zustand-ä.state"), named ("eq.wav"), "--bits=32f" }, "eq.wav" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = render (c.args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // The path is built from the bytes of the literal and checked through the file system,
        // without a detour through a JUCE string.
        EXPECT_TRUE (std::filesystem::is_regular_file (folder.getFullPathName().toStdString() + "/" + c.output)) << "named by the bytes given";
        EXPECT_EQ (readAudio (juce::File (named (c.output))).channels, expected);
    }

    // GNU's unambiguous abbreviations, and options after the files even when POSIXLY_CORRECT
    // asks getopt to stop at the first file.
    const auto posix = runCommand ({ "env", "POSIXLY_CORRECT=1", OMBRELO_RENDER_BINARY, named ("sine.wav"), named ("posix.wav"), "--state", named ("Zustand-ä.state"), "--vol", "0.4", "--bits=32f" });
    ASSERT_EQ (posix.exitCode, 0) << posix.output;
    EXPECT_EQ (readAudio (file ("posix.wav")).channels, expected);

    // "--" ends the options, so that a file name may begin with a dash.
    const auto dashed = runCommand ({ "sh", "-c", juce::String::fromUTF8 ("cd \"$1\" && exec \"$2\" --state Zustand-ä.state --volume 0.4 --bits 32f -- sine.wav -dash.wav"), "sh", folder.getFullPathName(), OMBRELO_RENDER_BINARY });
    // The shell changes into the folder first because the name must begin with a dash as an
    // argument; a full path would begin with a slash and would need no "--".
    ASSERT_EQ (dashed.exitCode, 0) << dashed.output;
    EXPECT_EQ (readAudio (file ("-dash.wav")).channels, expected);

    // A link at the output path is replaced by the render, as it always was; what it pointed
    // to is left alone.
    file ("target.wav").replaceWithText ("somebody else's take");
    // The link is link.wav and it points at target.wav. The render is given the link's name.
    ASSERT_TRUE (file ("target.wav").createSymbolicLink (file ("link.wav"), true));
    ASSERT_EQ (render ({ named ("sine.wav"), named ("link.wav") }).exitCode, 0);
    EXPECT_FALSE (file ("link.wav").isSymbolicLink());
    EXPECT_EQ (file ("target.wav").loadFileAsString(), "somebody else's take");
}

namespace
{
// Starts the renderer as a child of its own, so that a test can signal it.
pid_t startRender (const std::vector<std::string>& args)
{
    // posix_spawn wants the program name first and a null pointer last. The pointers lead into
    // `args` and are needed until the call returns.
    std::vector<char*> argv { const_cast<char*> (OMBRELO_RENDER_BINARY) };
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    // The process started is the renderer itself, with no shell and no time in between, so a
    // signal sent to this id reaches it directly. The caller has to collect the process with
    // waitpid; -1 means that none was started.
    return posix_spawn (&pid, OMBRELO_RENDER_BINARY, nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Looks every 5 ms and returns true as soon as the condition holds. The condition is tried before
// the clock is looked at, so one that already holds succeeds whatever the timeout.
bool waitFor (const std::function<bool()>& happened, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
    while (! happened())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (5);
    }
    return true;
}
} // namespace

// For each signal a slow render is started, caught once its temporary file has appeared, and
// signalled. The process must then die of that same signal, with the folder back as it was.
TEST_F (RendererFixture, SignalsRemoveTheUnfinishedOutput)
{
    // Two minutes at 48 kHz in blocks of one sample: long enough to be caught mid-render on
    // any machine, and the test waits for the render to have begun, not for a time.
    const auto longTake = sox ("long.wav", { "120", "sine", "82.4", "vol", "0.5" }, 1);
    file ("out.wav").replaceWithText ("the old take");
    const auto before = folderContents();

    // A signal that dumps core should not leave a core file either.
    const rlimit noCore { 0, 0 };
    // The renderers started below inherit the limit. It also stays in force for the rest of this
    // test process.
    setrlimit (RLIMIT_CORE, &noCore);

    // Every signal whose default action ends the process and that a process can catch.
    for (int signalNumber : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGRTMIN + 3 })
    {
        SCOPED_TRACE (strsignal (signalNumber));
        const pid_t render = startRender ({ longTake.getFullPathName().toStdString(), file ("out.wav").getFullPathName().toStdString(), "--block", "1", "--quiet" });
        ASSERT_GT (render, 0);

        // out.wav is there already, so an additional entry in the folder can only be the
        // renderer's temporary file.
        const bool started = waitFor ([&]
                                      { return folderContents().size() > before.size(); },
                                      hungAfterMilliseconds);
        int status = 0;
        if (started)
            kill (render, signalNumber);
        else
            kill (render, SIGKILL);
        // The child is collected before `started` is asserted, so that a failed start leaves no
        // process behind. That is also why a render that never began is killed above instead of
        // being left running.
        ASSERT_EQ (waitpid (render, &status, 0), render);
        ASSERT_TRUE (started) << "the render never began writing its temporary file";

        // An exit with some code after cleaning up would not do: whoever started the tool should
        // see that it was ended by the signal.
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signalNumber) << "ends as the signal says, status " << status;
        EXPECT_EQ (folderContents(), before) << "the temporary file is gone and the old take is unharmed";
    }
}

TEST_F (RendererFixture, AClosedStandardErrorOnlyStopsTheProgress)
{
    // `head` leaves after five bytes of the bar; the render must go on to its end (SIGPIPE
    // used to end it and leave its temporary file).
    const auto take = sox ("take.wav", { "60", "sine", "196" });
    // The bar goes down the pipe with 2>&1, and `head` closes its end after 5 bytes. PIPESTATUS[0]
    // is the status of the renderer, where $? would be that of `head`. It is a feature of bash, so
    // plain sh cannot run this script.
    const auto script = "\"$0\" \"$1\" \"$2\" --progress --block 64 2>&1 | head -c5 > /dev/null; echo \"${PIPESTATUS[0]}\"";
    const auto run = runCommand ({ "bash", "-c", script, OMBRELO_RENDER_BINARY, take.getFullPathName(), file ("out.wav").getFullPathName() });
    EXPECT_EQ (run.output.trim(), "0") << "the render's exit status";
    // 60 s at 48000 Hz are 2880000 frames, so the render went on long after the pipe was gone.
    EXPECT_EQ (framesIn (file ("out.wav")), 60 * 48000);
    EXPECT_EQ (folderContents().size(), 2u) << "the take and the output, no temporary file";
}

TEST_F (RendererFixture, OutputsKeepTheirModeAndAnyNameFits)
{
    const auto sine = sox ("sine.wav", { "0.2", "sine", "440" });
    // The permission bits with setuid, setgid and sticky, or -1 when there is no such file, which
    // equals no mode.
    const auto modeOf = [] (const juce::File& f)
    {
        // The word `struct` is needed, as the function stat hides the type of the same name.
        struct stat status
        {
        };
        return stat (f.getFullPathName().toRawUTF8(), &status) == 0 ? (int) (status.st_mode & 07777) : -1;
    };

    // A private take replaced by a render stays private.
    file ("private.wav").replaceWithText ("the old take");
    // Narrower than what a new file usually gets, so a render that simply made a new file would
    // show up as another mode.
    chmod (file ("private.wav").getFullPathName().toRawUTF8(), 0600);
    ASSERT_EQ (render ({ sine.getFullPathName(), file ("private.wav").getFullPathName() }).exitCode, 0);
    EXPECT_EQ (modeOf (file ("private.wav")), 0600);
    EXPECT_GT (framesIn (file ("private.wav")), 0);

    // Names of 240 to 255 bytes, the longest a file system takes: the temporary name must fit
    // too.
    for (size_t length : { 240u, 250u, 255u })
    {
        SCOPED_TRACE (length);
        // Four bytes go to the extension, so the whole name has exactly `length` bytes. A
        // temporary name made by adding to it would pass 255 at once.
        const auto name = std::string (length - 4, 'n') + ".wav";
        const auto run = render ({ sine.getFullPathName(), folder.getFullPathName() + "/" + juce::String (name) });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_GT (framesIn (file (name.c_str())), 0);
        file (name.c_str()).deleteFile();
    }
    // The long names were deleted one by one, so sine.wav and private.wav are what remains.
    EXPECT_EQ (folderContents().size(), 2u) << "nothing left behind";
}

TEST_F (RendererFixture, AWavPast4GiBIsWrittenAsRF64)
{
    // The renderer's own writer, past the 32-bit sizes of a WAV (a 3-hour 32-bit float stereo
    // render): without RF64 the sizes wrapped and readers saw a minute of it. Written here
    // without the pedal, which would take minutes to make so much.
    constexpr sf_count_t framesPast4GiB = (4ll << 30) / 8 + 48000;
    juce::String error;
    // Two channels of 4-byte floats are 8 bytes a frame, so the frame count above, 2^32 / 8 +
    // 48000 = 536918912, is one second more than 4 GiB of samples.
    auto output = sound_files::Output::create (file ("long.wav").getFullPathName().toStdString(), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, error);
    ASSERT_NE (output, nullptr) << error;
    std::vector<float> silence (2 * 65536, 0.0f);
    // The same block of silence is written again and again, which keeps memory small: 8192 writes
    // of 65536 frames and a last one of 48000.
    for (sf_count_t written = 0; written < framesPast4GiB;)
    {
        const auto n = std::min<sf_count_t> (65536, framesPast4GiB - written);
        ASSERT_TRUE (output->write (silence.data(), n)) << output->writeError();
        written += n;
    }
    // Each write and the commit are asserted, so a full disk on the test machine shows up here
    // with its reason and not as a wrong frame count further on.
    ASSERT_TRUE (output->commit (error)) << error;
    // The writer is destroyed before the file is opened again for reading.
    output.reset();

    SF_INFO info {};
    SNDFILE* written = sf_open (file ("long.wav").getFullPathName().toRawUTF8(), SFM_READ, &info);
    ASSERT_NE (written, nullptr);
    // sf_open has already filled in `info` from the header, so the file can be closed before the
    // checks.
    sf_close (written);
    EXPECT_EQ (info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
    EXPECT_EQ (info.frames, framesPast4GiB);
    // Gives back more than 4 GiB of disk before the test goes on.
    file ("long.wav").deleteFile();

    // Below 4 GiB the same writer leaves a plain WAV, as every reader knows it.
    const auto sine = sox ("sine.wav", { "0.2", "sine", "440" });
    ASSERT_EQ (render ({ sine.getFullPathName(), file ("short.wav").getFullPathName() }).exitCode, 0);
    // An RF64 file begins with the letters RF64 where a plain WAV has RIFF.
    EXPECT_TRUE (bytesOf (file ("short.wav")).toString().startsWith ("RIFF"));
}

TEST_F (RendererFixture, AFullDiskIsReportedAndLeavesNothing)
{
    // A one-megabyte file system of our own, in a mount namespace, for a three-megabyte render.
    const auto take = sox ("take.wav", { "6", "sine", "196" });
    const auto disk = file ("disk");
    disk.createDirectory();
    // Mounts the small disk, puts an old take on it, renders over it, and then prints an empty
    // line, the names on the disk and the old take's text. The renderer's status is kept aside and
    // given back at the end. A mount that is refused ends with 77, a code these tests never expect
    // from the renderer.
    const auto script = "mount -t tmpfs -o size=1m tmpfs \"$1\" || exit 77; echo the old take > \"$1/out.wav\"; "
                        "\"$2\" \"$3\" \"$1/out.wav\"; status=$?; echo; ls -A \"$1\"; cat \"$1/out.wav\"; exit $status";
    const auto run = runCommand ({ "unshare", "--mount", "--map-root-user", "sh", "-c", script, "sh", disk.getFullPathName(), OMBRELO_RENDER_BINARY, take.getFullPathName() });
    // Making a mount namespace without privileges is not allowed on all systems, so a refusal
    // skips the test and does not fail it.
    if (run.exitCode == 77 || run.output.contains ("unshare failed"))
        GTEST_SKIP() << "no mount namespace here: " << run.output;

    EXPECT_EQ (run.exitCode, 2) << run.output;
    EXPECT_TRUE (run.output.startsWith ("ombrelo-render: error: the disk is full: cannot write ")) << run.output;
    // The renderer's error line ends with a newline and the script's echo adds an empty line, so
    // the first double newline marks where the listing starts. `ls -A` shows hidden names too: a
    // temporary file left behind would be an extra line here.
    const auto listing = juce::StringArray::fromLines (run.output.fromFirstOccurrenceOf ("\n\n", false, false).trim());
    EXPECT_EQ (listing, juce::StringArray ({ "out.wav", "the old take" })) << "only the old take is left, unharmed";
}

namespace
{
// A 44.1 kHz stereo MP3 of a sine, written by libsndfile in this process at a constant or a
// variable bit rate, without an ID3 tag (as libsndfile writes it).
juce::File mp3 (const juce::File& file, int bitrateMode, double seconds)
{
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    SNDFILE* sound = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (sound == nullptr)
        return {};
    // Has to come between the opening and the first write, while the encoder can still be set up.
    sf_command (sound, SFC_SET_BITRATE_MODE, &bitrateMode, sizeof (bitrateMode));
    // Two values a frame: 3.0 seconds give 264600 values, or 132300 frames.
    std::vector<float> frames ((size_t) (2 * seconds * 44100));
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.4f * std::sin (0.03f * (float) (i / 2));
    sf_writef_float (sound, frames.data(), (sf_count_t) frames.size() / 2);
    sf_close (sound);
    return file;
}

// Cuts `count` bytes out, starting at the middle. From 40000 bytes with a count of 5000 it keeps 0
// to 20000 and 25000 to 40000. The count must not be more than half the size, and an odd last byte
// is dropped as well.
juce::MemoryBlock withoutTheMiddle (const juce::MemoryBlock& bytes, size_t count)
{
    auto cut = slice (bytes, 0, bytes.getSize() / 2);
    cut.append (static_cast<const char*> (bytes.getData()) + bytes.getSize() / 2 + count, bytes.getSize() / 2 - count);
    return cut;
}

// Files made by the encoders' own tools, with the serial number each stream is given, so that
// joined one after the other they make a chained Ogg file as `cat` makes it.
juce::File encoded (const juce::File& wav, const juce::File& destination, int serial)
{
    // The extension picks the encoder: .ogg goes to oggenc and anything else to opusenc. They take
    // the output name in different places, hence two whole commands.
    const auto ogg = destination.hasFileExtension ("ogg");
    const juce::StringArray command = ogg ? juce::StringArray { "oggenc", "-Q", "--serial", juce::String (serial), "-o", destination.getFullPathName(), wav.getFullPathName() }
                                          : juce::StringArray { "opusenc", "--quiet", "--serial", juce::String (serial), wav.getFullPathName(), destination.getFullPathName() };
    const auto run = runCommand (command);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    return destination;
}

juce::MemoryBlock joined (std::initializer_list<juce::File> files)
{
    juce::MemoryBlock bytes;
    for (const auto& f : files)
        bytes.append (bytesOf (f).getData(), bytesOf (f).getSize());
    return bytes;
}
} // namespace

// Every frame a stream holds comes out, whatever the first part of it or its header says.
TEST_F (RendererFixture, StreamsAreReadToTheirEnd)
{
    // The two takes differ in length and pitch, so a chain that lost a part, or repeated the first
    // one, would give another number of frames.
    const auto low = sox ("low.wav", { "1", "sine", "110", "vol", "0.5" }, 2, 44100);
    const auto high = sox ("high.wav", { "0.5", "sine", "330", "vol", "0.5" }, 2, 44100);
    // Renders a file by itself and counts what comes out. The expected length of a chain is the
    // sum of these, so it includes whatever each codec adds or trims and no length has to be
    // assumed.
    const auto framesRendered = [&] (const juce::File& input)
    {
        const auto run = render ({ input.getFullPathName(), file ("alone.wav").getFullPathName() });
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return framesIn (file ("alone.wav"));
    };

    // A FLAC whose STREAMINFO counts half its samples: libsndfile stopped there.
    auto flac = bytesOf (converted (low, file ("low.flac")));
    // The same place as in the FLAC without a length: 8 bytes to the body of STREAMINFO, then byte
    // 13 with the top 4 bits of the count. The four bytes after it are the rest, high byte first.
    auto* count = static_cast<juce::uint8*> (flac.getData()) + 8 + 13;
    ASSERT_EQ (std::memcmp (flac.getData(), "fLaC", 4), 0);
    // Makes sure that the offset really is the sample count, 44100 for one second, before it is
    // overwritten with half of that.
    ASSERT_EQ (juce::ByteOrder::bigEndianInt (count + 1), 44100u);
    // FLAC stores its numbers high byte first, so the value is swapped on a little-endian machine
    // before its bytes are copied in.
    const juce::uint32 half = juce::ByteOrder::swapIfLittleEndian (22050u);
    std::memcpy (count + 1, &half, 4);

    struct Case
    {
        const char* what;
        juce::File input;
        int frames;
        juce::String output;
    };
    const auto halfCounted = raw ("half-counted.flac", flac);
    // The order of the columns matters: the input column encodes 1.ogg and 2.ogg, and the frames
    // column then renders them. A braced list is evaluated from left to right, so the files exist
    // by the time they are needed.
    const Case cases[] = {
        // Chained Ogg files, `cat one.ogg two.ogg`: libsndfile read the first stream alone.
        { "two chained Ogg Vorbis streams", raw ("chain.ogg", joined ({ encoded (low, file ("1.ogg"), 1), encoded (high, file ("2.ogg"), 2) })), framesRendered (file ("1.ogg")) + framesRendered (file ("2.ogg")), "" },
        { "three chained Opus streams", raw ("chain.opus", joined ({ encoded (low, file ("1.opus"), 1), encoded (high, file ("2.opus"), 2), encoded (low, file ("3.opus"), 3) })), 2 * framesRendered (file ("1.opus")) + framesRendered (file ("2.opus")), "" },
        { "a FLAC that counts half its samples", halfCounted, 44100, "ombrelo-render: warning: " + halfCounted.getFullPathName() + " holds 44100 frames, more than the 22050 its header counts; all of them were rendered" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = render ({ c.input.getFullPathName(), file ("out.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;
        // For the chains this means no output at all: several streams in one file are normal and
        // deserve no warning.
        EXPECT_EQ (run.output.trim(), c.output);
        EXPECT_EQ (framesIn (file ("out.wav")), c.frames);
    }
}

// What cannot be rendered whole is refused with the reason, not rendered in part without a
// word.
TEST_F (RendererFixture, StreamsThatCannotBeRenderedWholeAreRefused)
{
    const auto stereo = sox ("stereo.wav", { "1", "sine", "110", "vol", "0.5" }, 2, 44100);
    const auto mono = sox ("mono.wav", { "1", "sine", "110", "vol", "0.5" }, 1, 48000);
    // One stream is 44100 Hz stereo and the other 48000 Hz mono, so no single output file could
    // hold both as they are.
    const auto differ = raw ("differ.ogg", joined ({ encoded (stereo, file ("stereo.ogg"), 1), encoded (mono, file ("mono.ogg"), 2) }));
    constexpr int mp3Frame = 1152;

    struct Case
    {
        const char* what;
        juce::File input;
        juce::String message; // after the input's name
        int salvagedFrames; // with --salvage: the frames before the damage; -1, refused still
    };
    // At a constant bit rate the middle of the bytes is the middle of the time, so the cut falls
    // near 1.5 s, or 66150 frames. At a variable rate the middle byte says little about the time,
    // so 0 is given and the lower bound below lets any count through.
    const Case cases[] = {
        { "chained Ogg streams of other rates and channels", differ, " chains 2 Ogg streams that differ: the first is 44100 Hz stereo, stream 2 is 48000 Hz mono; one render takes one rate and channel count", -1 },
        // Once rendered with a click where the hole was; a VBR stream cut so was refused.
        { "a CBR MP3 with 5000 bytes cut from its middle", raw ("cbr-cut.mp3", withoutTheMiddle (bytesOf (mp3 (file ("cbr.mp3"), SF_BITRATE_MODE_CONSTANT, 3.0)), 5000)), " is damaged: the MP3 decoder lost its frames near byte ", 66150 },
        { "a VBR MP3 cut so", raw ("vbr-cut.mp3", withoutTheMiddle (bytesOf (mp3 (file ("vbr.mp3"), SF_BITRATE_MODE_VARIABLE, 3.0)), 5000)), " is damaged: the MP3 decoder ", 0 },
    };
    file ("out.wav").replaceWithText ("the old take");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto before = folderContents();
        const auto refused = render ({ c.input.getFullPathName(), file ("out.wav").getFullPathName() });
        EXPECT_EQ (refused.exitCode, 2) << refused.output;
        EXPECT_TRUE (refused.output.startsWith ("ombrelo-render: error: " + c.input.getFullPathName() + c.message)) << refused.output;
        EXPECT_EQ (refused.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << refused.output;
        // Each input was made while the table was built, before the snapshot, so a new entry here
        // could only come from the refused render.
        EXPECT_EQ (folderContents(), before) << "nothing written";

        const auto salvaged = render ({ c.input.getFullPathName(), file ("out.wav").getFullPathName(), "--salvage" });
        if (c.salvagedFrames < 0)
        {
            EXPECT_EQ (salvaged.exitCode, 2) << "not damage, and --salvage does not make it one render: " << salvaged.output;
            EXPECT_EQ (folderContents(), before);
            continue;
        }
        EXPECT_EQ (salvaged.exitCode, 0) << salvaged.output;
        EXPECT_TRUE (salvaged.output.startsWith ("ombrelo-render: warning: " + c.input.getFullPathName() + c.message)) << salvaged.output;
        const int frames = framesIn (file ("out.wav"));
        // The decoder may notice the hole a little early, so two frames are allowed: more than
        // 66150 - 2304 = 63846 must come out.
        EXPECT_GT (frames, c.salvagedFrames - 2 * mp3Frame) << "what comes before the hole";
        // The uncut take has 132300 frames. Staying under 132300 - 4608 = 127692 shows that the
        // rendering ended at the hole and did not pick up again behind it.
        EXPECT_LT (frames, 3 * 44100 - 4 * mp3Frame) << "nothing from after it";
        // The salvaged render has replaced the old take, so it is put back for the next case to
        // start from.
        file ("out.wav").replaceWithText ("the old take");
    }
}

// libsndfile, reading a stream it does not know by its first bytes (an MP3 without an ID3
// tag among them), opened "._" and ".AppleDouble/" in the working folder as a resource fork.
TEST_F (RendererFixture, TheWorkingFolderHasNoEffectOnAnInput)
{
    // An MP3 without a tag and a WAV are both rendered from a working folder that holds one of the
    // odd entries, and neither the result nor the text may change because of it.
    const auto cbr = mp3 (file ("take.mp3"), SF_BITRATE_MODE_CONSTANT, 1.0);
    const auto wav = sox ("take.wav", { "0.5", "sine", "220" });
    file ("notes.txt").replaceWithText ("not audio at all");
    const auto there = file ("there");
    // All paths are absolute, because the renderer runs in another folder than this test.
    const auto out = file ("out.wav").getFullPathName();

    struct Case
    {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        { "an empty file named ._", [&]
          { there.getChildFile ("._").create(); } },
        { "a FIFO named ._", [&]
          { mkfifo (there.getChildFile ("._").getFullPathName().toRawUTF8(), 0644); } },
        { "a folder named .AppleDouble", [&]
          { there.getChildFile (".AppleDouble").createDirectory(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Emptied before each case, so that the folder holds one odd entry at a time.
        there.deleteRecursively();
        there.createDirectory();
        c.make();
        // Under `timeout`: a render hung on the FIFO keeps its output open, and would keep
        // the test waiting for it.
        const auto inThere = [&] (const juce::File& input)
        { return runCommand ({ "timeout", "30", "sh", "-c", "cd \"$1\" && exec \"$0\" \"$2\" \"$3\"", OMBRELO_RENDER_BINARY, there.getFullPathName(), input.getFullPathName(), out }); };

        for (const auto& input : { cbr, wav })
        {
            SCOPED_TRACE (input.getFileName());
            const auto run = inThere (input);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            EXPECT_EQ (run.output, "");
            // Half a second at 48000 Hz for the WAV and one second at 44100 Hz for the MP3. The
            // MP3's count is exact, so the encoder's delay and padding must not be in it.
            EXPECT_EQ (framesIn (file ("out.wav")), input == wav ? 24000 : 44100);
        }
        // The refusal of a file that is no audio is checked from the same folder, since a stray ._
        // could otherwise be taken for a part of it.
        const auto text = inThere (file ("notes.txt"));
        EXPECT_EQ (text.exitCode, 2);
        EXPECT_EQ (text.output.trim(), "ombrelo-render: error: cannot read " + file ("notes.txt").getFullPathName() + " as audio: it is not a sound file in a format the tool knows");
    }
}

// Started with its standard descriptors closed, the tool took the first file it opened for
// one of them.
TEST_F (RendererFixture, ClosedStandardDescriptorsStillRender)
{
    const auto take = sox ("take.wav", { "0.5", "sine", "220" });
    // Shell redirections that close descriptors 0, 1 and 2 in different mixtures. A newly opened
    // file gets the lowest free number, so with these closed the first files a program opens land
    // on the numbers of the standard streams.
    for (const char* closed : { "0<&- 1>&- 2>&-", "2>&-", "0<&- 1>&-" })
    {
        SCOPED_TRACE (closed);
        // Removed so that the frames counted below can only come from this round.
        file ("out.wav").deleteFile();
        // The shell's own output stays open for the exit status.
        const auto script = juce::String ("\"$0\" \"$1\" \"$2\" ") + closed + "; echo $?";
        const auto run = runCommand ({ "sh", "-c", script, OMBRELO_RENDER_BINARY, take.getFullPathName(), file ("out.wav").getFullPathName() });
        EXPECT_EQ (run.output.trim(), "0") << "the exit status";
        EXPECT_EQ (framesIn (file ("out.wav")), 24000);
    }
}

namespace
{
// Starts the renderer with its standard error going to `log`.
pid_t startRenderLogging (const std::vector<std::string>& args, const juce::File& log)
{
    std::vector<char*> argv { const_cast<char*> (OMBRELO_RENDER_BINARY) };
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Carried out in the child before the renderer starts, so this process keeps its own standard
    // error. O_TRUNC empties the log, so a second run does not add to the first one's text.
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const bool started = posix_spawn (&pid, OMBRELO_RENDER_BINARY, &actions, nullptr, argv.data(), environ) == 0;
    // The list of actions is freed whether or not the start succeeded.
    posix_spawn_file_actions_destroy (&actions);
    return started ? pid : -1;
}
} // namespace

// A WAV cut while it renders (stopped, cut, continued) rendered what was left of it, exit 0,
// without a word; its header's count is held against what came out.
TEST_F (RendererFixture, AnInputCutWhileItRendersIsRefused)
{
    // Runs twice, without and with --salvage. The render is frozen once it has begun, its input is
    // shortened on disk, and it is let go on, so the header it has read promises more than the
    // file can still give.
    const auto take = sox ("take.wav", { "120", "sine", "82.4", "vol", "0.5" }, 1);
    const auto wav = bytesOf (take);
    const auto cutAt = chunkAt (wav, "data") + 8 + 3 * 48000 * 60; // 60 s of 24-bit mono
    const juce::TemporaryFile log;

    for (const bool salvage : { false, true })
    {
        SCOPED_TRACE (salvage ? "--salvage" : "refused");
        // Brings back the full take, which the round before has cut.
        raw ("take.wav", wav);
        file ("out.wav").replaceWithText ("the old take");
        const auto before = folderContents();
        std::vector<std::string> args { take.getFullPathName().toStdString(), file ("out.wav").getFullPathName().toStdString(), "--block", "1", "--quiet" };
        if (salvage)
            args.push_back ("--salvage");
        const pid_t render = startRenderLogging (args, log.getFile());
        ASSERT_GT (render, 0);

        // Stopped as soon as it writes its temporary file, long before it has read 60 s.
        const bool started = waitFor ([&]
                                      { return folderContents().size() > before.size(); },
                                      hungAfterMilliseconds);
        // SIGSTOP cannot be caught or ignored, so the renderer stands still while the file is cut.
        // A render that never began is killed, or the waitpid below would wait for it to finish.
        kill (render, started ? SIGSTOP : SIGKILL);
        if (started)
        {
            // Shortens the file in place, so the renderer, which has it open, meets the new end
            // when it reads on.
            std::filesystem::resize_file (take.getFullPathName().toStdString(), cutAt);
            kill (render, SIGCONT);
        }
        int status = 0;
        ASSERT_EQ (waitpid (render, &status, 0), render);
        ASSERT_TRUE (started) << "the render never began writing its temporary file";
        ASSERT_TRUE (WIFEXITED (status));

        const auto said = log.getFile().loadFileAsString().trim();
        // The header counts 120 s x 48000 = 5760000 frames. The cut leaves 60 s, so 2880000.
        const auto message = take.getFullPathName() + " is truncated: its header claims 5760000 frames, the file holds 2880000";
        if (! salvage)
        {
            EXPECT_EQ (WEXITSTATUS (status), 2);
            EXPECT_EQ (said, "ombrelo-render: error: " + message + " (--salvage renders what it holds)");
            // The take itself was cut by this test and differs from the snapshot for that reason,
            // so it is left out on both sides before the comparison.
            auto now = folderContents();
            now.erase ("take.wav");
            auto then = before;
            then.erase ("take.wav");
            EXPECT_EQ (now, then) << "nothing written, the old take unharmed";
            continue;
        }
        EXPECT_EQ (WEXITSTATUS (status), 0);
        EXPECT_EQ (said, "ombrelo-render: warning: " + message + "; rendered the 2880000 frames before it");
        EXPECT_EQ (framesIn (file ("out.wav")), 2880000);
    }
}

// What is wrong with an input, an output or a state is said in the tool's words, and what a
// file is, where it is something else.
TEST_F (RendererFixture, RefusalsSayWhatIsWrong)
{
    // The inputs, outputs and states here are things a user might plausibly pass by mistake. What
    // is tested is that the single line names the actual reason.
    const auto take = sox ("take.wav", { "0.2", "sine", "440" });
    const auto wav = bytesOf (take);
    const auto fmtAt = chunkAt (wav, "fmt ");
    // 700000 Hz lies inside the pedal's range of 8000 to 768000 Hz but above what FLAC can hold,
    // so the output format is the one reason to refuse it. The next two lie outside the range, one
    // below and one above.
    const auto high = sox ("high.wav", { "0.1", "sine", "1000" }, 1, 700000);
    const auto slow = sox ("slow.wav", { "2", "sine", "1" }, 1, 4);
    const auto fast = sox ("fast.wav", { "0.01", "sine", "1000" }, 1, 1000000);

    ClassicProcessor source;
    juce::MemoryBlock state;
    source.getStateInformation (state);
    auto trailing = state;
    // 19 is the length of the text without its nul, and the message has to give that number.
    trailing.append ("and a line of notes", 19);
    // The settings file as an editor that adds a byte-order mark leaves it.
    file ("bom.settings").replaceWithText (juce::String::fromUTF8 ("\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"115.OMBRELO\"/>\n</PROPERTIES>\n"));
    {
        // As PropertiesFile writes a settings file when asked for its binary form.
        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsBinary;
        juce::PropertiesFile settings (file ("binary.settings"), options);
        settings.setValue ("filterState", state.toBase64Encoding());
        // Saved explicitly, so that the file is on disk before the cases read it.
        ASSERT_TRUE (settings.save());
    }
    // JUCE's own text form, which puts the size and a dot in front and uses another alphabet than
    // standard base 64. The next line writes the standard form, as the tool is expected to know
    // both.
    file ("juce.b64").replaceWithText (state.toBase64Encoding());
    file ("plain.b64").replaceWithText (juce::Base64::toBase64 (state.getData(), state.getSize()) + "\n");

    const auto in = take.getFullPathName(), out = file ("out.wav").getFullPathName();
    const auto stateAs = [&] (const char* name)
    { return juce::StringArray { in, out, "--state", file (name).getFullPathName() }; };
    const auto base64 = [&] (const char* name)
    { return file (name).getFullPathName() + " holds a state written out as text in base 64, as a settings file or a host's session keeps it, not a state file"; };
    struct Case
    {
        const char* what;
        juce::StringArray args;
        juce::String message;
    };
    // In a fmt chunk the 8 bytes of header are followed by a 2-byte format tag, then the channel
    // count at 10 and the sample rate at 12. That is where the first two cases write their zeros.
    const Case cases[] = {
        { "a WAV of 0 channels", { raw ("none.wav", withBytes (wav, fmtAt + 10, { 0, 0 })).getFullPathName(), out }, "none.wav as audio: its header says it has no channels" },
        { "a WAV at 0 Hz", { raw ("still.wav", withBytes (wav, fmtAt + 12, { 0, 0, 0, 0 })).getFullPathName(), out }, "still.wav as audio: its header gives a sample rate of 0 Hz" },
        { "a WAV at 4 Hz", { slow.getFullPathName(), out }, "the input's rate, 4 Hz, is outside the 8000 to 768000 Hz the pedal plays at" },
        { "a WAV at 1 MHz", { fast.getFullPathName(), out }, "the input's rate, 1000000 Hz, is outside the 8000 to 768000 Hz the pedal plays at" },
        { "a FLAC output above 655350 Hz", { high.getFullPathName(), file ("high.flac").getFullPathName() }, "the input's rate, 700000 Hz, is above the 655350 Hz a FLAC file can hold: write a .wav" },
        { "a state with bytes after it", { in, out, "--state", raw ("trailing.state", trailing).getFullPathName() }, "trailing.state (19 bytes of something else follow the state)" },
        { "a state in JUCE's base 64", stateAs ("juce.b64"), base64 ("juce.b64") },
        { "a state in base 64", stateAs ("plain.b64"), base64 ("plain.b64") },
        { "the settings file with a byte-order mark", stateAs ("bom.settings"), "bom.settings is the standalone application's settings file, not a state file" },
        { "the settings file in JUCE's binary form", stateAs ("binary.settings"), "binary.settings is the standalone application's settings file, not a state file" },
    };
    file ("out.wav").replaceWithText ("the old take");
    const auto before = folderContents();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = render (c.args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.startsWith ("ombrelo-render: error: ")) << run.output;
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_FALSE (run.output.contains ("Error :")) << "libsndfile's own prefix: " << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        EXPECT_EQ (folderContents(), before) << "nothing written";
    }
}

// The rename of a finished output lives in its folder, which reaches the disk after it.
TEST_F (RendererFixture, TheOutputsFolderIsSyncedAfterTheRename)
{
    // Whether a folder was synced cannot be seen in the files, so the renderer is run under strace
    // and its system calls are read back in order.
    const auto take = sox ("take.wav", { "0.2", "sine", "440" });
    const juce::TemporaryFile trace;
    // The trace goes to a file of its own with -o, so run.output holds only what the programs say.
    // With -f, calls made by other threads or children are recorded too.
    const auto run = runCommand ({ "strace", "-f", "-e", "trace=rename,renameat,renameat2,openat,fsync,fdatasync", "-o", trace.getFile().getFullPathName(), OMBRELO_RENDER_BINARY, take.getFullPathName(), file ("out.wav").getFullPathName() });
    if (run.output.contains ("ptrace"))
        GTEST_SKIP() << "strace cannot trace here: " << run.output;
    ASSERT_EQ (run.exitCode, 0) << run.output;

    const auto calls = juce::StringArray::fromLines (trace.getFile().loadFileAsString());
    int renamed = -1;
    juce::String folderDescriptor;
    bool synced = false;
    // Looks for three steps in this order: a successful rename onto the output, then an open of
    // the folder as a directory, then a sync of the descriptor that open returned. If the open
    // ends in "= 5", fsync(5) or fdatasync(5) must follow. A sync ahead of the rename does not
    // count, as it would not cover the new name.
    for (int i = 0; i < calls.size(); ++i)
    {
        const auto& call = calls[i];
        if (call.contains ("rename") && call.contains ("\"" + file ("out.wav").getFullPathName() + "\"") && call.trimEnd().endsWith ("= 0"))
            renamed = i;
        else if (renamed >= 0 && call.contains ("openat(") && call.contains ("\"" + folder.getFullPathName() + "\"") && call.contains ("O_DIRECTORY"))
            folderDescriptor = call.fromLastOccurrenceOf ("= ", false, false).trim();
        else if (folderDescriptor.isNotEmpty() && (call.contains ("fsync(" + folderDescriptor + ")") || call.contains ("fdatasync(" + folderDescriptor + ")")))
            synced = true;
    }
    ASSERT_GE (renamed, 0) << "no rename onto the output:\n"
                           << calls.joinIntoString ("\n");
    EXPECT_TRUE (synced) << "the folder is not synced after the rename:\n"
                         << calls.joinIntoString ("\n");
}

namespace
{
// One second of 48 kHz stereo written by libsndfile in this process, as bytes.
juce::MemoryBlock written (const juce::File& file, int format)
{
    SNDFILE* sound = openWithOneSecond (file, format);
    if (sound == nullptr)
        return {};
    // Closing completes the header, so the bytes are read after it. Without it they would be those
    // of an unfinished recording.
    sf_close (sound);
    return bytesOf (file);
}
} // namespace

// The reading the renderer's fuzzer drives: bytes from memory through the same checks as a
// file, in this process (so the sanitized runs cover it), and the same answer as from a file.
TEST (RendererReading, BytesInMemoryPassTheChecksOfAFile)
{
    // Files written in this process are read into memory and decoded from there, with good, cut,
    // unfinished, unsupported and meaningless bytes. Where the decoding succeeds, the same bytes
    // are read again as a file and must give as many frames.
    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    folder.createDirectory();
    const auto wav = written (folder.getChildFile ("take.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const auto flac = written (folder.getChildFile ("take.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const auto voc = written (folder.getChildFile ("take.voc"), SF_FORMAT_VOC | SF_FORMAT_PCM_16);
    const auto unfinished = bytesOf (unfinishedRecording (folder.getChildFile ("died.au"), SF_FORMAT_AU));
    // Random bytes from a fixed seed, so the same noise is tried in each run.
    juce::MemoryBlock noise (4096);
    juce::Random (7).fillBitsRandomly (noise.getData(), noise.getSize());
    // The renderer's fuzzer's first finding: an AIFF whose comment chunk is not UTF-8, which
    // libsndfile copies into its log and JUCE's UTF-8 reader then overran its buffer on.
    juce::MemoryOutputStream finding;
    juce::Base64::convertFromBase64 (finding, "Rk9STQAAD1BBSUZGQ09NVAAAABoAAedN3c8AAAAQUP9+Y2VzgAAAAAAAAFNTTkNPTU0AAAASAAIAAgPAABBADruAAAAAAAAAU1NORAAAD09nZ1MIAAAAAAAAAAAAAQAAAaQBpQNJA0gE7ATsBo8GjwgvCDAJ0AnQC2/zxPPFmsWaxkvGSsfNP80/Vu5WKc4=");

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        bool salvage;
        bool ok;
        sf_count_t frames;
        // The start of the expected message. An empty text accepts any message.
        const char* message;
    };
    const auto half = slice (wav, 0, wav.getSize() / 2);
    // Whole frames behind the header of the data chunk, at 6 bytes for a frame of 24-bit stereo.
    // The division drops the frame that the cut went through.
    const auto framesInHalf = (sf_count_t) (half.getSize() - chunkAt (wav, "data") - 8) / 6;
    const Case cases[] = {
        { "a whole WAV", wav, false, true, 48000, "" },
        { "a whole FLAC", flac, false, true, 48000, "" },
        { "a WAV cut in half", half, false, false, 0, "the input is truncated: its header claims 48000 frames, the file holds " },
        { "the same, salvaged", half, true, true, framesInHalf, "the input is truncated" },
        { "an unfinished AU", unfinished, false, false, 0, "the input is an unfinished recording" },
        { "the same, salvaged", unfinished, true, true, 48000, "the input is an unfinished recording" },
        { "a VOC", voc, false, false, 0, "the input is in the VOC (Creative Labs) format, which the tool does not read" },
        { "an AIFF whose comment is not UTF-8", finding.getMemoryBlock(), false, true, 0, "" },
        { "noise", noise, false, false, 0, "cannot read the input as audio: " },
        { "nothing", juce::MemoryBlock(), true, false, 0, "cannot read the input as audio: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto decoded = sound_files::decodeMemory (c.bytes.getData(), c.bytes.getSize(), c.salvage);
        EXPECT_EQ (decoded.ok, c.ok) << decoded.message;
        EXPECT_TRUE (decoded.message.startsWith (c.message)) << decoded.message;
        // A refused input has no frame count, channels or rate to compare, so the rest is for the
        // decoded ones.
        if (! c.ok)
            continue;
        EXPECT_EQ (decoded.frames, c.frames);
        // The cases that succeed are all stereo at 48000 Hz. One with other properties would need
        // these two values in the table.
        EXPECT_EQ (decoded.channels, 2);
        EXPECT_EQ (decoded.sampleRate, 48000);

        // From a file of the same bytes: the same frames.
        const auto asFile = folder.getChildFile ("same");
        asFile.replaceWithData (c.bytes.getData(), c.bytes.getSize());
        juce::String error;
        auto input = sound_files::Input::open (asFile.getFullPathName().toStdString(), c.salvage, error);
        ASSERT_NE (input, nullptr) << error;
        // Room for 4096 stereo frames. read() is asked for frames, not for values, so the buffer
        // has to hold twice that number.
        std::vector<float> frames (2 * 4096);
        sf_count_t total = 0;
        for (sf_count_t n; (n = input->read (frames.data(), 4096)) > 0;)
            total += n;
        EXPECT_EQ (total, decoded.frames);
    }
}

// Whatever bytes a name or a library's log holds, the text made of them is well-formed and one
// line: JUCE reads malformed UTF-8 past the end of its buffer, and a newline or an escape
// sequence in a name would split a message or reach the terminal.
TEST (RendererReading, NamesAndLibraryTextAreShownSafely)
{
    // Well-formed characters of two, three and four bytes pass unchanged, while control characters
    // and malformed bytes are spelled out one by one. Among the malformed are a slash written in
    // two bytes, a surrogate, a code beyond U+10FFFF and a character cut off after two of its
    // three bytes. The string with a nul gives its length, 12, as it would otherwise end at the
    // nul.
    const std::pair<std::string, juce::String> names[] = {
        { "take.wav", "take.wav" },
        { "Gitarre-\xc3\xbc\xe2\x82\xac\xf0\x9d\x84\x9e.wav", juce::CharPointer_UTF8 ("Gitarre-\xc3\xbc\xe2\x82\xac\xf0\x9d\x84\x9e.wav") },
        { "take\n\x1b[31mred\t.wav", "take\\n\\x1b[31mred\\t.wav" },
        { "stray \xff\xfe bytes", "stray \\xff\\xfe bytes" },
        { "overlong \xc0\xaf slash", "overlong \\xc0\\xaf slash" },
        { "a surrogate \xed\xa0\x80", "a surrogate \\xed\\xa0\\x80" },
        { "past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80" },
        { "cut off \xe2\x82", "cut off \\xe2\\x82" },
        { std::string ("a nul \0 byte", 12), "a nul \\0 byte" },
    };
    for (const auto& [bytes, expected] : names)
    {
        SCOPED_TRACE (expected);
        EXPECT_EQ (sound_files::shown (bytes), expected);
    }
    // A library's log keeps its lines, and only its malformed bytes are escaped.
    EXPECT_EQ (sound_files::text ("COMT : 26\n  string : P\xff~ces\x80\n"), "COMT : 26\n  string : P\\xff~ces\\x80\n");
}

// A chained Ogg file read from memory, as the renderer's fuzzer reads it: every stream, as from
// a file of the same bytes.
TEST (RendererReading, AChainedOggStreamInMemoryIsReadWhole)
{
    // Builds the chain from one stream and a second copy of it with another serial number, without
    // outside tools. The whole must then decode to exactly twice the frames of the single stream.
    const juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    folder.createDirectory();
    const auto one = written (folder.getChildFile ("one.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS);
    auto chain = one;
    // Must be done before a pointer to the bytes is taken below, as growing the block may move it.
    chain.append (one.getData(), one.getSize());
    // Another serial number in the second stream's pages, as in `cat 1.ogg 2.ogg`, and each
    // page's checksum made again over it (Ogg's CRC-32: polynomial 0x04c11db7, not reflected).
    auto* bytes = static_cast<juce::uint8*> (chain.getData());
    // Starts at the second copy and goes from page to page, 27 being the length of a page header
    // without its segment table.
    for (size_t at = one.getSize(); at + 27 <= chain.getSize();)
    {
        // Each step must land on a page's capture pattern. If a size had been worked out wrongly,
        // the changes below would go into the audio.
        ASSERT_EQ (std::memcmp (bytes + at, "OggS", 4), 0);
        // Byte 26 is the number of segments, and the table after the header holds one length for
        // each. Two segments of 255 and 10 bytes make a page of 27 + 2 + 265 = 294 bytes.
        size_t size = 27 + bytes[at + 26];
        for (int i = 0; i < bytes[at + 26]; ++i)
            size += bytes[at + 27 + (size_t) i];
        // Bytes 14 to 17 are the serial number. Changing one of them in the same way on each page
        // keeps the pages of the second stream together and apart from the first.
        bytes[at + 14] ^= 0x5a;
        // Ogg computes the checksum with its own four bytes set to zero, so they are cleared
        // before the sum is made.
        std::fill (bytes + at + 22, bytes + at + 26, (juce::uint8) 0);
        juce::uint32 crc = 0;
        for (size_t i = at; i < at + size; ++i)
        {
            // Bytes enter at the top and the register shifts to the left, which is what "not
            // reflected" means here. A CRC-32 routine of the reflected kind, as zlib has, would
            // give other values and the pages would be rejected.
            crc ^= (juce::uint32) bytes[i] << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
        }
        // The checksum is stored low byte first, whatever the order of the machine.
        for (int i = 0; i < 4; ++i)
            bytes[at + 22 + (size_t) i] = (juce::uint8) (crc >> (8 * i));
        at += size;
    }

    // The single stream is decoded first to learn its length, so the test needs no assumption
    // about what Vorbis adds or trims.
    const auto alone = sound_files::decodeMemory (one.getData(), one.getSize(), false);
    ASSERT_TRUE (alone.ok) << alone.message;
    const auto whole = sound_files::decodeMemory (chain.getData(), chain.getSize(), false);
    EXPECT_TRUE (whole.ok) << whole.message;
    // No warning either: a chain is a whole file, even when it comes from memory.
    EXPECT_EQ (whole.message, "");
    EXPECT_EQ (whole.frames, 2 * alone.frames);
}
