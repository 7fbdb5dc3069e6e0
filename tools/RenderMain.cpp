// ombrelo-render: the pedal on audio files, from the command line.

#include "Renderer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// Turns a command line into renderer settings, runs one render and reports how it went through the
// exit status. Parsing walks the arguments once, sends flags and valued options to separate
// helpers, and stops at the first error or at a request for help or the version. Those outcomes
// end the program before the signal handling and JUCE are set up. Otherwise the settings go to the
// renderer, with a progress bar as its callback if one is wanted, and warnings are printed before
// any error.
const char* const usage = R"(Usage: ombrelo-render INPUT OUTPUT [options]

Plays INPUT (WAV, W64, RF64, AIFF, CAF, FLAC, Ogg Vorbis, Opus, MP3 and the other formats
libsndfile reads; mono or stereo) through the Ombrelo pedal and writes OUTPUT (.wav or .flac)
at the input's sample rate and channel count.

  --program N|NAME      a factory program by index (0-3) or name, e.g. "Woolly Wall"
  --volume V            Volume knob, 0 to 1
  --tone V              Tone knob, 0 to 1
  --sustain V           Sustain knob, 0 to 1
  --bypass              footswitch off: the dry signal
  --state FILE          a state file as the standalone application saves it
  --bits 16|24|32f      output sample format (default 24; 32f is WAV only)
  --block N             block size in samples, 1 to 65536 (default 512)
  --compensate-latency  line the output up with the input, sample for sample, same length
  --salvage             render what a damaged or cut-short input still holds, with a warning,
                        instead of refusing it
  --progress            show a progress bar even when standard error is not a terminal
  --quiet               no progress bar
  --help                this text
  --version             the version

A state file is applied first, then --program, then single knobs. Options may also be
written --name=value, and "--" ends them.

Exit status: 0 when the output was written (with --salvage, also when the input was damaged:
a warning says so); 2 for any error, with one line on standard error and the output left as
it was. Interrupted by SIGINT, SIGTERM or SIGHUP, it removes its unfinished output and ends
by that signal.
)";

// Returns the exit status, so main can print the error and end in one statement.
int fail (const juce::String& message)
{
    std::cerr << "ombrelo-render: error: " << message << std::endl;
    return 2;
}

// An empty error means the parse succeeded. The input and output paths are filled in only then,
// and not when help or version ended the parse early.
struct ParseResult
{
    renderer::Settings settings;
    bool showProgress = false;
    bool help = false, version = false;
    juce::String error;
};

juce::String shown (const std::string& text) { return juce::String::fromUTF8 (text.c_str(), (int) text.size()); }

// A knob value: a plain decimal number from 0 to 1, all of the text and nothing else.
bool parseUnit (const std::string& text, std::optional<float>& destination)
{
    // strtod alone would also accept leading spaces, hexadecimal, "inf" and "nan"; this character
    // check turns them away first.
    if (text.empty() || text.find_first_not_of ("0123456789.+-eE") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    // The end pointer catches text that strtod reads only in part: "0.5.1" stops at the second dot
    // and is refused, while "1e-1" is read whole as 0.1. The destination is written only after
    // both checks pass.
    if (end != text.c_str() + text.size() || ! (value >= 0.0 && value <= 1.0))
        return false;
    destination = (float) value;
    return true;
}

// A name in this set also needs its line in applyFlag, and one in the next set its branch in
// applyOption; without that it would be accepted and do nothing.
const std::set<std::string> flags { "--bypass", "--compensate-latency", "--quiet", "--progress", "--salvage", "--help", "--version" };
const std::set<std::string> optionsWithValues { "--program", "--volume", "--tone", "--sustain", "--state", "--bits", "--block" };

// Applies one option with its value; returns what is wrong with it, if anything.
juce::String applyOption (const std::string& name, const std::string& value, renderer::Settings& s)
{
    const auto quoted = "\"" + shown (value) + "\"";
    if (name == "--program")
    {
        s.program = renderer::findProgram (shown (value));
        if (! s.program.has_value())
            return "unknown program " + quoted + " (0-3, or " + renderer::programNames() + ")";
    }
    else if (name == "--volume" || name == "--tone" || name == "--sustain")
    {
        // Binds to the setting itself, not a copy, so parseUnit fills in the chosen knob directly.
        auto& knob = name == "--volume" ? s.volume : name == "--tone" ? s.tone
                                                                      : s.sustain;
        if (! parseUnit (value, knob))
            return shown (name) + " must be a number from 0 to 1, not " + quoted;
    }
    else if (name == "--state")
        s.stateFile = value;
    else if (name == "--bits")
    {
        // Set on every --bits, so the last one wins: "--bits 32f --bits 16" ends with floating
        // point off and a depth of 16.
        s.floatingPoint = value == "32f";
        if (value == "16" || value == "24")
            s.bitDepth = std::stoi (value);
        else if (! s.floatingPoint)
            return "--bits must be 16, 24 or 32f, not " + quoted;
    }
    else if (name == "--block")
    {
        const auto block = renderer::parseWhole (value, 1, 65536);
        if (! block.has_value())
            return "--block must be a whole number from 1 to 65536, not " + quoted;
        s.blockSize = *block;
    }
    return {};
}

// Each flag is or-ed with its old value because this runs once per flag: a later one must not
// clear an earlier one.
void applyFlag (const std::string& name, ParseResult& result, bool& quiet, bool& forceProgress)
{
    auto& s = result.settings;
    s.bypass = s.bypass || name == "--bypass";
    s.compensateLatency = s.compensateLatency || name == "--compensate-latency";
    s.salvage = s.salvage || name == "--salvage";
    quiet = quiet || name == "--quiet";
    forceProgress = forceProgress || name == "--progress";
    result.help = result.help || name == "--help";
    result.version = result.version || name == "--version";
}

// Options may stand anywhere, as "--name value" or "--name=value"; "--" ends them, so that a
// file name may begin with a dash.
ParseResult parse (const std::vector<std::string>& args)
{
    ParseResult result;
    bool quiet = false, forceProgress = false, optionsEnded = false;
    std::vector<std::string> positional;

    for (size_t i = 0; i < args.size() && result.error.isEmpty(); ++i)
    {
        const auto& arg = args[i];
        // A lone "-" and an empty argument count as file names here; the empty one is refused once
        // the loop is done.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
        {
            positional.push_back (arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Only the first equals sign splits, so "--state=a=b" gives the value "a=b". Without one,
        // substr takes the whole argument as the name.
        const auto equals = arg.find ('=');
        const auto name = arg.substr (0, equals);
        if (flags.count (name) != 0)
        {
            if (equals != std::string::npos)
                result.error = shown (name) + " takes no value";
            applyFlag (name, result, quiet, forceProgress);
        }
        else if (optionsWithValues.count (name) == 0)
            result.error = "unknown option " + shown (name);
        else if (equals == std::string::npos && i + 1 >= args.size())
            result.error = shown (name) + " needs a value";
        else
        {
            // The separate form consumes the next argument whatever it looks like, so "--volume
            // -1" gets the message about the range and not one about an unknown option.
            const auto value = equals != std::string::npos ? arg.substr (equals + 1) : args[++i];
            result.error = value.empty() ? "the value of " + shown (name) + " is empty"
                                         : applyOption (name, value, result.settings);
        }
        // Returns before the file names are counted, so --help works without any.
        if (result.help || result.version)
            return result;
    }
    if (result.error.isNotEmpty())
        return result;

    if (positional.size() != 2)
        result.error = "needs an INPUT and an OUTPUT file (see --help)";
    else if (positional[0].empty())
        result.error = "the input file name is empty";
    else if (positional[1].empty())
        result.error = "the output file name is empty";
    else
    {
        result.settings.input = positional[0];
        result.settings.output = positional[1];
    }
    // --quiet wins over --progress in whichever order they come.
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
        // The percentage moves only when the bar does, in steps of 2.5 points: 0.5 draws 20 of the
        // 40 marks and "50%", and 0.51 still gives 20, so nothing is redrawn.
        if (filled == shown)
            return;
        shown = filled;
        std::fprintf (stderr, "\r[%-*s] %3d%%", width, std::string ((size_t) filled, '#').c_str(), (int) (fraction * 100.0));
        std::fflush (stderr);
    }
    ~ProgressBar()
    {
        // Ends the bar's line, but only if a bar was ever drawn.
        if (shown >= 0)
            std::fprintf (stderr, "\n");
    }
    // Starts below any real count so that a first call with 0 still draws the empty bar.
    int shown = -1;
};
} // namespace

int main (int argc, char** argv)
{
    // Arguments are bytes: paths go to the file system as they are, and messages show them as
    // UTF-8.
    const std::vector<std::string> args (argv + 1, argv + argc);
    const auto parsed = parse (args);
    if (parsed.help)
    {
        std::cout << usage;
        return 0;
    }
    if (parsed.version)
    {
        std::cout << "ombrelo-render " << JucePlugin_VersionString << std::endl;
        return 0;
    }
    if (parsed.error.isNotEmpty())
        return fail (parsed.error);

    // Comes before the render so that an interruption during it is already covered.
    renderer::removeTemporaryFilesOnSignals();
    // Stays alive until main returns, and so outlasts the result declared after it.
    juce::ScopedJuceInitialiser_GUI juce;

    renderer::Result result;
    if (parsed.showProgress)
    {
        // The bar's scope closes before the warnings are printed, so they start on a fresh line.
        // It is passed by reference because a copy would keep its own count and end the line
        // itself.
        ProgressBar bar;
        result = renderer::render (parsed.settings, std::ref (bar));
    }
    else
        result = renderer::render (parsed.settings);

    for (const auto& warning : result.warnings)
        std::cerr << "ombrelo-render: warning: " << warning << std::endl;
    // Warnings alone leave the status at 0; only a result that is not ok gives 2.
    return result.ok ? 0 : fail (result.message);
}
