#include "TestHelpers.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace testing_support;

namespace
{
struct Run
{
    int exitCode;
    juce::String output; // standard output and standard error together
};

Run runCommand (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, "could not start " + command[0] };
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

Run render (juce::StringArray args)
{
    args.insert (0, OMBRELO_RENDER_BINARY);
    return runCommand (args);
}

struct Audio
{
    double rate = 0.0;
    int bits = 0;
    std::vector<std::vector<float>> channels;
    int length() const { return channels.empty() ? 0 : (int) channels[0].size(); }
};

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

struct RendererFixture : public ::testing::Test
{
    juce::File file (const char* name) const { return folder.getChildFile (name); }

    juce::File sox (const char* name, juce::StringArray effect, int channels = 2, int rate = 48000)
    {
        juce::StringArray command { "sox", "-n", "-r", juce::String (rate), "-c", juce::String (channels), "-b", "24", file (name).getFullPathName(), "synth" };
        command.addArray (effect);
        const auto run = runCommand (command);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        return file (name);
    }

    juce::StringArray filesInFolder() const
    {
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    juce::TemporaryFile temporaryFolder;
    juce::File folder = [this]
    { temporaryFolder.getFile().createDirectory(); return temporaryFolder.getFile(); }();
};

// What the pedal itself makes of the same samples at the same settings.
std::vector<std::vector<float>> processDirectly (const Audio& input, const std::function<void (ClassicProcessor&)>& configure, int blockSize)
{
    ClassicProcessor processor;
    configure (processor);
    prepareLikeAHost (processor, input.rate, blockSize);
    return processInBlocks (processor, input.channels, blockSize);
}

int latencyAt (double rate)
{
    ClassicProcessor processor;
    prepareLikeAHost (processor, rate, 512);
    return processor.getLatencySamples();
}

float largestDifference (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b, int offset = 0)
{
    float worst = 0.0f;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i + (size_t) offset < b[c].size() && i < a[c].size(); ++i)
            worst = std::max (worst, std::abs (a[c][i] - b[c][i + (size_t) offset]));
    return worst;
}
} // namespace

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
        bool compensated;
    };
    const auto defaults = [] (ClassicProcessor&) {};
    const Case cases[] = {
        { "48 kHz stereo, 24-bit", sine, {}, defaults, 2.0e-7f, false },
        { "44.1 kHz mono, float", noise, { "--bits", "32f" }, defaults, 0.0f, false },
        { "latency compensated, FLAC", sine, { "--compensate-latency" }, defaults, 2.0e-7f, true },
        { "program by name and a knob", noise, { "--program", "CREAMY sustain", "--tone", "0.9", "--bits", "32f", "--block", "77" }, [] (ClassicProcessor& p)
          { p.setCurrentProgram (1); setPlain (p, "b", 0.9f); },
          0.0f,
          false },
        { "16-bit silence", silence, { "--bits", "16" }, defaults, 0.0f, false },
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
        EXPECT_EQ (output.length(), input.length());

        const int block = c.options.contains ("--block") ? 77 : 512;
        const auto expected = processDirectly (input, c.configure, block);
        const int latency = c.compensated ? latencyAt (input.rate) : 0;
        const float difference = largestDifference (output.channels, expected, latency);
        EXPECT_LE (difference, c.tolerance);
        out.deleteFile();
    }
}

TEST_F (RendererFixture, BypassWithLatencyCompensationGivesBackTheInput)
{
    const auto sine = sox ("sine.wav", { "1", "sine", "440", "vol", "0.7" });
    const auto run = render ({ sine.getFullPathName(), file ("dry.wav").getFullPathName(), "--bypass", "--compensate-latency", "--quiet" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    const auto input = readAudio (sine), output = readAudio (file ("dry.wav"));
    ASSERT_EQ (output.length(), input.length());
    EXPECT_LE (largestDifference (output.channels, input.channels), 2.0e-7f);
}

TEST_F (RendererFixture, StateFileAndProgressBar)
{
    ClassicProcessor source;
    source.setCurrentProgram (3);
    setPlain (source, "enabled", 1.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);
    file ("pedal.state").replaceWithData (state.getData(), state.getSize());

    const auto sine = sox ("sine.wav", { "0.5", "sine", "110", "vol", "0.5" });
    const auto run = render ({ sine.getFullPathName(), file ("out.wav").getFullPathName(), "--state", file ("pedal.state").getFullPathName(), "--bits", "32f", "--progress" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("100%")) << run.output;

    const auto expected = processDirectly (
        readAudio (sine), [] (ClassicProcessor& p)
        { p.setCurrentProgram (3); },
        512);
    EXPECT_EQ (largestDifference (readAudio (file ("out.wav")).channels, expected), 0.0f);

    EXPECT_TRUE (render ({ "--version" }).output.contains ("0.1.0"));
    EXPECT_TRUE (render ({ "--help" }).output.contains ("--compensate-latency"));
}

TEST_F (RendererFixture, BadInputIsRefusedAndNothingIsWritten)
{
    const auto sine = sox ("sine.wav", { "0.3", "sine", "440" });
    const auto threeChannels = sox ("three.wav", { "0.3", "sine", "440" }, 3);
    file ("notes.txt").replaceWithText ("not audio at all");
    file ("fake.wav").replaceWithText ("RIFF but not really");
    juce::MemoryBlock junk (100);
    juce::Random (1).fillBitsRandomly (junk.getData(), junk.getSize());
    file ("junk.state").replaceWithData (junk.getData(), junk.getSize());
    const auto out = file ("out.wav").getFullPathName();

    struct Case
    {
        const char* what;
        juce::StringArray args;
        const char* message;
    };
    const Case cases[] = {
        { "missing input", { file ("nothing.wav").getFullPathName(), out }, "no such input file" },
        { "unreadable input", { file ("fake.wav").getFullPathName(), out }, "cannot read" },
        { "unknown input format", { file ("notes.txt").getFullPathName(), out }, "cannot read" },
        { "three channels", { threeChannels.getFullPathName(), out }, "3 channels" },
        { "unknown program", { sine.getFullPathName(), out, "--program", "Fuzz Factory" }, "unknown program" },
        { "program index out of range", { sine.getFullPathName(), out, "--program", "4" }, "unknown program" },
        { "knob above range", { sine.getFullPathName(), out, "--volume", "1.5" }, "--volume must be a number from 0 to 1" },
        { "knob not a number", { sine.getFullPathName(), out, "--sustain", "loud" }, "--sustain must be a number from 0 to 1" },
        { "bad bit depth", { sine.getFullPathName(), out, "--bits", "8" }, "--bits must be" },
        { "bad block size", { sine.getFullPathName(), out, "--block", "0" }, "--block must be" },
        { "missing option value", { sine.getFullPathName(), out, "--tone" }, "--tone needs a value" },
        { "invalid state file", { sine.getFullPathName(), out, "--state", file ("junk.state").getFullPathName() }, "not a valid Ombrelo state file" },
        { "missing state file", { sine.getFullPathName(), out, "--state", file ("none.state").getFullPathName() }, "cannot read the state file" },
        { "output is the input", { sine.getFullPathName(), sine.getFullPathName() }, "would overwrite the input" },
        { "output is the input by another path", { sine.getFullPathName(), folder.getFullPathName() + "/./sine.wav" }, "would overwrite the input" },
        { "unknown output format", { sine.getFullPathName(), file ("out.mp3").getFullPathName() }, "must end in .wav or .flac" },
        { "unwritable destination", { sine.getFullPathName(), "/nonexistent-folder/out.wav" }, "cannot write" },
        { "unknown option", { sine.getFullPathName(), out, "--gain", "3" }, "unknown option --gain" },
        { "no output named", { sine.getFullPathName() }, "needs an INPUT and an OUTPUT" },
    };

    const auto before = filesInFolder();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto run = render (c.args);
        EXPECT_EQ (run.exitCode, 2);
        EXPECT_TRUE (run.output.contains (c.message)) << run.output;
        EXPECT_TRUE (run.output.startsWith ("ombrelo-render: error: ")) << run.output;
        EXPECT_EQ (run.output.trimEnd().indexOfChar ('\n'), -1) << "one line: " << run.output;
        EXPECT_EQ (filesInFolder(), before) << "nothing written, no temporary file left";
    }

    // A failed render leaves an existing output untouched.
    file ("out.wav").replaceWithText ("the old take");
    const auto run = render ({ sine.getFullPathName(), out, "--state", file ("junk.state").getFullPathName() });
    EXPECT_EQ (run.exitCode, 2);
    EXPECT_EQ (file ("out.wav").loadFileAsString(), "the old take");
}
