#pragma once

#include "plugin/PluginProcessor.h"

#include <functional>
#include <optional>
#include <string>

// Runs the pedal over an audio file and writes the result, as a host would play it.
namespace renderer
{
struct Settings
{
    // Paths exactly as the user gave them: bytes for the file system, shown as UTF-8.
    std::string input, output;
    std::optional<std::string> stateFile;
    std::optional<int> program;
    std::optional<float> volume, tone, sustain;
    bool bypass = false;
    int blockSize = 512;
    int bitDepth = 24;
    bool floatingPoint = false;
    bool compensateLatency = false;
    // How many times the host rate the fuzz runs at: 4 (the pedal's own, as in every host), 8
    // or 16, for the least aliasing when re-amping.
    int oversampling = voice::oversamplingFactor;
    // Render what a damaged or cut-short input still holds instead of refusing it.
    bool salvage = false;
    // Keep the libraries' own words about the input for the user.
    bool verbose = false;
};

// What a render tells the user: a failure is one line; warnings are what --salvage let pass.
struct Result
{
    bool ok = true;
    juce::String message;
    juce::int64 framesWritten = 0;
    double sampleRate = 0.0;
    float peak = 0.0f; // the largest magnitude written
    juce::StringArray warnings;
    juce::String libraryLog; // with Settings::verbose
};

// Looks a factory program up by index ("2") or by name, ignoring case ("woolly wall").
std::optional<int> findProgram (const juce::String& indexOrName);

// A whole number from `lowest` to `highest`, all of `text` and nothing else. The digits are
// checked before anything is converted, so no count of digits can wrap into range.
std::optional<int> parseWhole (const std::string& text, int lowest, int highest);

// The 2x stages that give `factor` (4, 8 or 16) times the host rate; nothing for any other.
std::optional<int> oversamplingStagesFor (int factor);

// The factory programs' names, for messages: "Ombrelo, Creamy Sustain, ...".
juce::String programNames();

// Renders settings.input into settings.output. The output is written to a temporary file
// beside it and renamed into place only when complete, so a failure never leaves a partial
// file and never harms an existing one. `progress` gets the fraction done, now and then.
Result render (const Settings& settings, const std::function<void (double)>& progress = {});

// From here on every signal that would end the process removes a render's temporary file
// before the process ends as the signal says, and SIGPIPE is ignored. For the command-line
// tool, which owns its process.
void removeTemporaryFilesOnSignals();
} // namespace renderer
