#pragma once

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

// Runs the pedal over an audio file and writes the result, as a host would play it.
namespace renderer
{
struct Settings
{
    juce::File input, output;
    std::optional<juce::File> stateFile;
    std::optional<int> program;
    std::optional<float> volume, tone, sustain;
    bool bypass = false;
    int blockSize = 512;
    int bitDepth = 24;
    bool floatingPoint = false;
    bool compensateLatency = false;
};

// What a failed render tells the user; the message is one line.
struct Result
{
    bool ok = true;
    juce::String message;
    juce::int64 framesWritten = 0;
};

// Looks a factory program up by index ("2") or by name, ignoring case ("woolly wall").
std::optional<int> findProgram (const juce::String& indexOrName);

// Renders settings.input into settings.output. The output is written to a temporary file
// beside it and renamed into place only when complete, so a failure never leaves a partial
// file and never harms an existing one. `progress` gets the fraction done, now and then.
Result render (const Settings& settings, const std::function<void (double)>& progress = {});
} // namespace renderer
