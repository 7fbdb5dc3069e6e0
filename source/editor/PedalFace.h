#pragma once

#include <juce_graphics/juce_graphics.h>

// The pedal's face behind the controls: the enclosure, the header with the maker's name, the
// logo, the screws, the tagline, and the status lamp with its caption. Only the lamp and the
// caption ever change, so the rest is drawn once for each size and pixel density the face is
// shown at and copied after that: a repaint costs a copy and the lamp.
class PedalFace
{
public:
    PedalFace();

    // The face is designed at 640 x 800 and drawn at the editor's width over that.
    static constexpr int designWidth = 640, designHeight = 800;

    // Paints the face of an editor `width` x `height` pixels, through the copy.
    void paint (juce::Graphics& g, int width, int height, bool engaged);

    // The same face drawn from scratch: the copy gives exactly these pixels.
    void paintDirectly (juce::Graphics& g, int width, bool engaged) const;

private:
    juce::Image logo;
    juce::Image fixedParts;
    int fixedPartsWidth = 0; // the editor's width it was drawn for

    void paintFixedParts (juce::Graphics& g, int width) const;
    static void paintStatus (juce::Graphics& g, int width, bool engaged);
};
