// ombrelo-measure: the pedal's curves, as charts and figures for the README.
//   ombrelo-measure OUTDIR
// Drives the same processor as the plug-in with generated signals and writes four PNG charts
// (transfer curves, harmonics, tone, aliasing) and figures.txt (with the programs' levels on
// plucked guitar strings) into OUTDIR.

#include "Charts.h"
#include "Measurements.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// Printed as it stands, to standard output for --help and to standard error for wrong arguments,
// so its line breaks and columns are what the user sees.
const char* const usage = R"(Usage: ombrelo-measure OUTDIR

Measures the Ombrelo pedal (the same processor as the plug-in) with generated signals and
writes into OUTDIR, which is created if it does not exist:

  transfer-curves.png  output peak against input level at 1 kHz and 220 Hz, factory programs
                       and Sustain 0 / 0.5 / 1
  harmonics.png        the 2nd to the 16th harmonic of 220 Hz at -12 dBFS, per factory program
  tone.png             the small-signal frequency response at five settings of the Tone knob
  aliasing.png         5 and 9 kHz at 0 dBFS, full Sustain, 44.1 and 48 kHz, at 4x (the pedal),
                       the renderer's 8x and 16x, and without the oversampler
  figures.txt          the transfer curves, THD per program, the tone's corners, the strongest
                       aliases, and each program's level on plucked guitar strings (E2 to E4)

Existing files of these names are replaced; nothing else in OUTDIR is touched.
Exit status: 0 when everything was written, 2 otherwise, with one line on standard error.
)";

// Hands back the exit status as well as printing, so main can leave with a single return fail
// (...).
int fail (const juce::String& message)
{
    std::cerr << "ombrelo-measure: error: " << message << std::endl;
    return 2;
}

} // namespace

int main (int argc, char** argv)
{
    // Tested before the argument is taken as a folder, otherwise --help would create a directory
    // of that name.
    if (argc == 2 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h"))
    {
        std::cout << usage;
        return 0;
    }
    if (argc != 2 || juce::String (argv[1]).isEmpty())
    {
        std::cerr << usage;
        return 2;
    }

    // Must stay alive until main returns: the processors, images and fonts used below rely on JUCE
    // being initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    if (folder.existsAsFile())
        return fail (folder.getFullPathName() + " is a file, not a folder");
    // Succeeds too when the folder is already there, so a second run simply replaces the report's
    // files.
    if (const auto made = folder.createDirectory(); made.failed())
        return fail ("cannot create " + folder.getFullPathName() + ": " + made.getErrorMessage());

    // One Precision goes to the measuring, the charts and the text, so the settings that
    // figures.txt quotes are the ones the numbers were made with.
    const measure::Precision precision;
    const auto results = measure::measureEverything (precision);

    // Written before anything is printed, so a failed run leaves standard output empty and reports
    // one line on standard error.
    if (const auto written = charts::writeReport (folder, results, precision); written.failed())
        return fail (written.getErrorMessage());

    std::cout << measure::describe (results, precision);
    return 0;
}
