#pragma once

#include "Measurements.h"

#include <juce_graphics/juce_graphics.h>

// The measurements drawn as charts with JUCE's own graphics, for the README.
namespace charts
{
constexpr int width = 1200, height = 720;
constexpr int aliasingHeight = 1500;

juce::Image transferCurves (const std::vector<measure::TransferCurve>& curves);
juce::Image harmonics (const std::vector<measure::Harmonics>& programs);
juce::Image tone (const std::vector<measure::ToneResponse>& responses, const measure::ToneBranches& branches);
juce::Image aliasing (const std::vector<measure::AliasMeasurement>& measurements);

// The files a report consists of, in `folder`, with the size of each chart.
struct ReportFile
{
    const char* name;
    int width, height; // 0 for the figures, which are text
};

constexpr ReportFile reportFiles[] = {
    { "transfer-curves.png", width, height },
    { "harmonics.png", width, height },
    { "tone.png", width, height },
    { "aliasing.png", width, aliasingHeight },
    { "figures.txt", 0, 0 },
};

// Draws the four charts and writes them with the figures into `folder`, which must exist.
// Each file is written beside its target and renamed over it, so a failure leaves the old one
// whole. Fails with the first file that could not be written.
juce::Result writeReport (const juce::File& folder, const measure::Results& results, const measure::Precision& precision);
} // namespace charts
