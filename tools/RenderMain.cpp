// ombrelo-render: the pedal on audio files, from the command line.

#include "Renderer.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
const char* const usage = R"(usage: ombrelo-render INPUT OUTPUT [options]

Plays INPUT (WAV, AIFF, FLAC or Ogg Vorbis, mono or stereo) through the Ombrelo pedal and
writes OUTPUT (.wav or .flac) at the input's sample rate and channel count.

  --program N|NAME      a factory program by index (0-3) or name, e.g. "Woolly Wall"
  --volume V            Volume knob, 0 to 1
  --tone V              Tone knob, 0 to 1
  --sustain V           Sustain knob, 0 to 1
  --bypass              footswitch off: the dry signal
  --state FILE          a state file as the standalone application saves it
  --bits 16|24|32f      output sample format (default 24; 32f is WAV only)
  --block N             block size in samples, 1 to 65536 (default 512)
  --compensate-latency  line the output up with the input, sample for sample, same length
  --progress            show a progress bar even when standard error is not a terminal
  --quiet               no progress bar
  --help                this text
  --version             the version

A state file is applied first, then --program, then single knobs.
)";

int fail (const juce::String& message)
{
    std::cerr << "ombrelo-render: error: " << message << std::endl;
    return 2;
}

struct ParseResult
{
    renderer::Settings settings;
    bool showProgress = false;
    juce::String error;
};

bool parseUnit (const juce::String& text, std::optional<float>& destination)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || ! trimmed.containsOnly ("0123456789.+-eE"))
        return false;
    const double value = trimmed.getDoubleValue();
    if (! (value >= 0.0 && value <= 1.0))
        return false;
    destination = (float) value;
    return true;
}

ParseResult parse (const juce::StringArray& args)
{
    ParseResult result;
    auto& s = result.settings;
    bool quiet = false, forceProgress = false;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        const auto needValue = [&] (juce::String& value)
        {
            if (i + 1 >= args.size())
                return false;
            value = args[++i];
            return true;
        };
        juce::String value;

        if (! arg.startsWith ("--") || arg == "-")
            positional.add (arg);
        else if (arg == "--bypass")
            s.bypass = true;
        else if (arg == "--compensate-latency")
            s.compensateLatency = true;
        else if (arg == "--quiet")
            quiet = true;
        else if (arg == "--progress")
            forceProgress = true;
        else if (! needValue (value))
            result.error = arg + " needs a value";
        else if (arg == "--program")
        {
            s.program = renderer::findProgram (value);
            if (! s.program.has_value())
                result.error = "unknown program \"" + value + "\" (0-3, or Ombrelo, Creamy Sustain, Woolly Wall, Cutting Cloud)";
        }
        else if (arg == "--volume" || arg == "--tone" || arg == "--sustain")
        {
            auto& knob = arg == "--volume" ? s.volume : arg == "--tone" ? s.tone
                                                                        : s.sustain;
            if (! parseUnit (value, knob))
                result.error = arg + " must be a number from 0 to 1, not \"" + value + "\"";
        }
        else if (arg == "--state")
            s.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (value);
        else if (arg == "--bits")
        {
            if (value == "16" || value == "24")
                s.bitDepth = value.getIntValue();
            else if (value == "32f")
                s.floatingPoint = true;
            else
                result.error = "--bits must be 16, 24 or 32f, not \"" + value + "\"";
        }
        else if (arg == "--block")
        {
            const int block = value.getIntValue();
            if (! value.containsOnly ("0123456789") || block < 1 || block > 65536)
                result.error = "--block must be a whole number from 1 to 65536, not \"" + value + "\"";
            s.blockSize = block;
        }
        else
            result.error = "unknown option " + arg;

        if (result.error.isNotEmpty())
            return result;
    }

    if (positional.size() != 2)
    {
        result.error = "needs an INPUT and an OUTPUT file (see --help)";
        return result;
    }
    s.input = juce::File::getCurrentWorkingDirectory().getChildFile (positional[0]);
    s.output = juce::File::getCurrentWorkingDirectory().getChildFile (positional[1]);
    result.showProgress = ! quiet && (forceProgress || isatty (STDERR_FILENO) != 0);
    return result;
}

// A bar on standard error, redrawn only when it grows by a step.
struct ProgressBar
{
    void operator() (double fraction)
    {
        constexpr int width = 40;
        const int filled = (int) (fraction * width);
        if (filled == shown)
            return;
        shown = filled;
        std::fprintf (stderr, "\r[%-*s] %3d%%", width, std::string ((size_t) filled, '#').c_str(), (int) (fraction * 100.0));
        std::fflush (stderr);
    }
    ~ProgressBar()
    {
        if (shown >= 0)
            std::fprintf (stderr, "\n");
    }
    int shown = -1;
};
} // namespace

int main (int argc, char** argv)
{
    const juce::StringArray args (argv + 1, argc - 1);
    if (args.contains ("--help"))
    {
        std::cout << usage;
        return 0;
    }
    if (args.contains ("--version"))
    {
        std::cout << "ombrelo-render " << JucePlugin_VersionString << std::endl;
        return 0;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const auto parsed = parse (args);
    if (parsed.error.isNotEmpty())
        return fail (parsed.error);

    renderer::Result result;
    if (parsed.showProgress)
    {
        ProgressBar bar;
        result = renderer::render (parsed.settings, std::ref (bar));
    }
    else
        result = renderer::render (parsed.settings);

    return result.ok ? 0 : fail (result.message);
}
