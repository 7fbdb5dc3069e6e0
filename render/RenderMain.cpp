// ombrelo-render: the pedal on audio files, from the command line.

#include "Renderer.h"
#include "SoundFiles.h"
#include "dsp/PedalVoice.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <getopt.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// The defaults are the pedal's own: a fresh pedal plays the first factory program.
juce::String usage()
{
    const auto& knobs = voice::factoryPrograms[0].knobs;
    const auto lastProgram = juce::String (voice::numFactoryPrograms - 1);
    return juce::String (R"(Usage: ombrelo-render INPUT OUTPUT [options]

Plays INPUT ()")
           + sound_files::formatsRead() + R"(; mono or
stereo) through the Ombrelo pedal and writes OUTPUT (.wav or .flac) at the input's sample
rate and channel count.

  --program N|NAME      a factory program by index (0-)"
           + lastProgram + R"() or name, e.g. "Woolly Wall"
                        (default 0, ")"
           + voice::factoryPrograms[0].name + R"(")
  --volume V            Volume knob, 0 to 1 (default )"
           + juce::String (knobs[0]) + R"()
  --tone V              Tone knob, 0 to 1 (default )"
           + juce::String (knobs[1]) + R"()
  --sustain V           Sustain knob, 0 to 1 (default )"
           + juce::String (knobs[2]) + R"()
  --bypass              footswitch off: the dry signal
  --state FILE          a state file as the standalone application's "Save current state..."
                        writes it
  --bits 16|24|32f      output sample format (default 24; 32f is WAV only)
  --block N             block size in samples, 1 to 65536 (default 512)
  --oversampling 4|8|16 how many times the input's rate the fuzz runs at (default 4, the
                        pedal's own sound, as in every host; 8 and 16 alias less)
  --compensate-latency  line the output up with the input, sample for sample, same length
  --salvage             render what a damaged, cut-short or unfinished input still holds,
                        with a warning, instead of refusing it
  --progress            show a progress bar and the summary even when standard error is not
                        a terminal
  --quiet               no progress bar, no summary
  --verbose             also print what the audio libraries said about the input
  -h, --help            this text
  --version             the version

A state file is applied first, then --program, then single knobs. Options may stand anywhere
and may also be written --name=value; "--" ends them. A WAV output past 4 GiB is written as
RF64.

Exit status: 0 when the output was written (with --salvage, also when the input was damaged:
a warning says so); 2 for any error, with one line on standard error and the output left as
it was. Ended by a signal, it removes its unfinished output and ends by that signal.
)";
}

int fail (const juce::String& message)
{
    std::cerr << "ombrelo-render: error: " << message << std::endl;
    return 2;
}

struct ParseResult
{
    renderer::Settings settings;
    bool showProgress = false;
    bool help = false, version = false;
    juce::String error;
};

// A knob value: a plain decimal number from 0 to 1, all of the text and nothing else.
bool parseUnit (const std::string& text, std::optional<float>& destination)
{
    if (text.empty() || text.find_first_not_of ("0123456789.+-eE") != std::string::npos)
        return false;
    char* end = nullptr;
    const double value = std::strtod (text.c_str(), &end);
    if (end != text.c_str() + text.size() || ! (value >= 0.0 && value <= 1.0))
        return false;
    destination = (float) value;
    return true;
}

// getopt_long's codes for the long options: above any character, so that a code tells a
// long option from a short one.
enum Option
{
    program = 256,
    volume,
    tone,
    sustain,
    state,
    bits,
    block,
    oversampling,
    bypass,
    compensateLatency,
    salvage,
    progress,
    quiet,
    verbose,
    help,
    version
};

const option longOptions[] = {
    { "program", required_argument, nullptr, program },
    { "volume", required_argument, nullptr, volume },
    { "tone", required_argument, nullptr, tone },
    { "sustain", required_argument, nullptr, sustain },
    { "state", required_argument, nullptr, state },
    { "bits", required_argument, nullptr, bits },
    { "block", required_argument, nullptr, block },
    { "oversampling", required_argument, nullptr, oversampling },
    { "bypass", no_argument, nullptr, bypass },
    { "compensate-latency", no_argument, nullptr, compensateLatency },
    { "salvage", no_argument, nullptr, salvage },
    { "progress", no_argument, nullptr, progress },
    { "quiet", no_argument, nullptr, quiet },
    { "verbose", no_argument, nullptr, verbose },
    { "help", no_argument, nullptr, help },
    { "version", no_argument, nullptr, version },
    { nullptr, 0, nullptr, 0 },
};

juce::String nameOf (int code)
{
    for (const auto& o : longOptions)
        if (o.val == code)
            return juce::String ("--") + o.name;
    return "-" + juce::String::charToString ((juce::juce_wchar) code);
}

// Applies one option with its value; returns what is wrong with it, if anything.
juce::String applyOption (int code, const std::string& value, renderer::Settings& s)
{
    const auto quoted = "\"" + sound_files::shown (value) + "\"";
    switch (code)
    {
        case program:
            s.program = renderer::findProgram (sound_files::text (value));
            if (! s.program.has_value())
                return "unknown program " + quoted + " (0-" + juce::String (voice::numFactoryPrograms - 1) + ", or " + renderer::programNames() + ")";
            break;
        case volume:
        case tone:
        case sustain:
            if (! parseUnit (value, code == volume ? s.volume : code == tone ? s.tone
                                                                             : s.sustain))
                return nameOf (code) + " must be a number from 0 to 1, not " + quoted;
            break;
        case state:
            s.stateFile = value;
            break;
        case bits:
            s.floatingPoint = value == "32f";
            if (value == "16" || value == "24")
                s.bitDepth = value == "16" ? 16 : 24;
            else if (! s.floatingPoint)
                return "--bits must be 16, 24 or 32f, not " + quoted;
            break;
        case block:
            if (const auto size = renderer::parseWhole (value, 1, 65536))
                s.blockSize = *size;
            else
                return "--block must be a whole number from 1 to 65536, not " + quoted;
            break;
        case oversampling:
            if (const auto factor = renderer::parseWhole (value, 1, 16); factor && renderer::oversamplingStagesFor (*factor))
                s.oversampling = *factor;
            else
                return "--oversampling must be 4, 8 or 16, not " + quoted;
            break;
        default:
            break;
    }
    return {};
}

// What getopt_long did not accept, in our words. `argument` is the argument it stopped at.
juce::String whatIsWrong (int code, int optionCode, const char* argument)
{
    if (code == ':')
        return nameOf (optionCode) + " needs a value";
    if (optionCode >= program)
        return nameOf (optionCode) + " takes no value";
    if (optionCode != 0)
        return "unknown option -" + juce::String::charToString ((juce::juce_wchar) optionCode);
    const std::string text (argument);
    const auto name = text.substr (0, text.find ('='));
    juce::StringArray candidates;
    for (const auto& o : longOptions)
        if (o.name != nullptr && name.size() > 2 && std::string ("--") + o.name != name && std::string ("--").append (o.name).rfind (name, 0) == 0)
            candidates.add (juce::String ("--") + o.name);
    if (candidates.size() > 1)
        return "ambiguous option " + sound_files::shown (name) + " (" + candidates.joinIntoString (", ") + ")";
    return "unknown option " + sound_files::shown (name);
}

// Options may stand anywhere, as "--name value" or "--name=value"; "--" ends them, so that a
// file name may begin with a dash. The leading "-" keeps GNU's order-free reading even with
// POSIXLY_CORRECT set: every file name comes back as code 1.
ParseResult parse (int argc, char** argv)
{
    ParseResult result;
    auto& s = result.settings;
    bool quietly = false, forceProgress = false;
    std::vector<std::string> positional;

    opterr = 0;
    for (int code; (code = getopt_long (argc, argv, "-:h", longOptions, nullptr)) != -1;)
    {
        const bool takesValue = code >= program && code <= oversampling;
        if (code == 1)
            positional.emplace_back (optarg);
        else if (code == '?' || code == ':')
            result.error = whatIsWrong (code, optopt, argv[optind - 1]);
        else if (takesValue && *optarg == '\0')
            result.error = "the value of " + nameOf (code) + " is empty";
        else if (takesValue)
            result.error = applyOption (code, optarg, s);

        s.bypass = s.bypass || code == bypass;
        s.compensateLatency = s.compensateLatency || code == compensateLatency;
        s.salvage = s.salvage || code == salvage;
        s.verbose = s.verbose || code == verbose;
        quietly = quietly || code == quiet;
        forceProgress = forceProgress || code == progress;
        result.help = code == help || code == 'h';
        result.version = code == version;
        if (result.help || result.version || result.error.isNotEmpty())
            return result;
    }
    for (int i = optind; i < argc; ++i)
        positional.emplace_back (argv[i]);

    if (positional.size() != 2)
        result.error = "needs an INPUT and an OUTPUT file (see --help)";
    else if (positional[0].empty())
        result.error = "the input file name is empty";
    else if (positional[1].empty())
        result.error = "the output file name is empty";
    else
    {
        s.input = positional[0];
        s.output = positional[1];
    }
    result.showProgress = ! quietly && (forceProgress || isatty (STDERR_FILENO) != 0);
    return result;
}

// A bar on standard error, redrawn only when it grows by a step. Once standard error is
// gone (a closed pipe: SIGPIPE is ignored, so the write fails instead), the bar stops and the
// render goes on.
struct ProgressBar
{
    void operator() (double fraction)
    {
        constexpr int width = 40;
        const int filled = (int) (fraction * width);
        if (filled == shown || gone)
            return;
        shown = filled;
        std::fprintf (stderr, "\r[%-*s] %3d%%", width, std::string ((size_t) filled, '#').c_str(), (int) (fraction * 100.0));
        gone = std::fflush (stderr) != 0;
    }
    ~ProgressBar()
    {
        if (shown >= 0 && ! gone)
            std::fprintf (stderr, "\n");
    }
    int shown = -1;
    bool gone = false;
};

// "wrote out.wav: 96000 frames, 2.000 s, peak -6.0 dBFS"
juce::String summary (const renderer::Settings& settings, const renderer::Result& result)
{
    const auto seconds = result.sampleRate > 0 ? (double) result.framesWritten / result.sampleRate : 0.0;
    const auto peak = result.peak > 0.0f ? "peak " + juce::String (20.0 * std::log10 ((double) result.peak), 1) + " dBFS"
                                         : juce::String ("silent");
    return "wrote " + sound_files::shown (settings.output) + ": " + juce::String (result.framesWritten) + " frames, "
           + juce::String (seconds, 3) + " s, " + peak;
}
} // namespace

int main (int argc, char** argv)
{
    // Started with standard input, output or error closed, the first file opened would take
    // its number: the input opened as fd 2 was then replaced by the capture of the libraries'
    // chatter, and the messages would go into a file. Each is made valid, on /dev/null,
    // before anything else is opened.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl (fd, F_GETFD) < 0 && errno == EBADF && open ("/dev/null", O_RDWR) < 0)
            return 2;

    // Arguments are bytes: paths go to the file system as they are, and messages show them as
    // UTF-8, control characters escaped.
    const auto parsed = parse (argc, argv);
    if (parsed.help)
    {
        std::cout << usage();
        return 0;
    }
    if (parsed.version)
    {
        std::cout << "ombrelo-render " << JucePlugin_VersionString << std::endl;
        return 0;
    }
    if (parsed.error.isNotEmpty())
        return fail (parsed.error);

    renderer::removeTemporaryFilesOnSignals();
    juce::ScopedJuceInitialiser_GUI juce;

    renderer::Result result;
    if (parsed.showProgress)
    {
        ProgressBar bar;
        result = renderer::render (parsed.settings, std::ref (bar));
    }
    else
        result = renderer::render (parsed.settings);

    if (parsed.settings.verbose && result.libraryLog.isNotEmpty())
        std::cerr << result.libraryLog.trimEnd() << std::endl;
    for (const auto& warning : result.warnings)
        std::cerr << "ombrelo-render: warning: " << warning << std::endl;
    if (! result.ok)
        return fail (result.message);
    if (parsed.showProgress)
        std::cerr << "ombrelo-render: " << summary (parsed.settings, result) << std::endl;
    return 0;
}
