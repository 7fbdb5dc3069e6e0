#pragma once

#include "Measurements.h"

#include <juce_graphics/juce_graphics.h>

// The measurements drawn as charts with JUCE's own graphics, for the README.
namespace charts
{
constexpr int width = 1200, height = 720;
constexpr int transferHeight = 1100, aliasingHeight = 1500;

// A chart, and what a reader must be able to find on it: each curve or group of bars, in its
// own colour, in the plot it is drawn in, where no other series and no legend covers all of it.
struct Chart
{
    struct Series
    {
        juce::String name;
        juce::Colour colour;
        juce::Rectangle<int> plot;
        bool curve = false; // a line across the plot's whole width, rather than bars
    };

    juce::Image image;
    std::vector<Series> series;
    std::vector<juce::Rectangle<int>> legends; // boxes drawn over a plot
};

Chart transferCurves (const std::vector<measure::TransferCurve>& curves);
Chart harmonics (const std::vector<measure::Harmonics>& programs);
Chart tone (const std::vector<measure::ToneResponse>& responses, const measure::ToneBranches& branches);
Chart aliasing (const std::vector<measure::AliasMeasurement>& measurements);

// The files a report consists of, in `folder`, with the size of each chart.
struct ReportFile
{
    const char* name;
    int width, height; // 0 for the figures, which are text
};

constexpr ReportFile reportFiles[] = {
    { "transfer-curves.png", width, transferHeight },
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
