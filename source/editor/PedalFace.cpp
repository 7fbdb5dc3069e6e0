#include "PedalFace.h"

#include "BinaryData.h"
#include "ClassicLook.h"
#include "Fonts.h"

namespace
{
using fonts::font;

// The face is drawn in its designed coordinates, scaled to the editor's width; at 640 x 800
// nothing is transformed.
void scaleToWidth (juce::Graphics& g, int width)
{
    if (width != PedalFace::designWidth)
        g.addTransform (juce::AffineTransform::scale ((float) width / (float) PedalFace::designWidth));
}
} // namespace

PedalFace::PedalFace()
{
    logo = juce::ImageCache::getFromMemory (BinaryData::ombreloLogo_png, BinaryData::ombreloLogo_pngSize);
}

void PedalFace::paint (juce::Graphics& g, int width, int height, bool engaged)
{
    // The copy is made at the pixel density it is shown at (a high-density screen, a host's
    // scaling), so it is copied pixel for pixel, never resampled.
    const float density = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pixelWidth = juce::roundToInt ((float) width * density), pixelHeight = juce::roundToInt ((float) height * density);
    if (fixedParts.getWidth() != pixelWidth || fixedParts.getHeight() != pixelHeight || fixedPartsWidth != width)
    {
        fixedParts = juce::Image (juce::Image::ARGB, std::max (1, pixelWidth), std::max (1, pixelHeight), false);
        juce::Graphics picture (fixedParts);
        picture.addTransform (juce::AffineTransform::scale (density));
        paintFixedParts (picture, width);
        fixedPartsWidth = width;
    }

    g.setOpacity (1.0f);
    g.drawImageTransformed (fixedParts,
                            juce::AffineTransform::scale ((float) width / (float) fixedParts.getWidth(),
                                                          (float) height / (float) fixedParts.getHeight()));
    paintStatus (g, width, engaged);
}

void PedalFace::paintDirectly (juce::Graphics& g, int width, bool engaged) const
{
    paintFixedParts (g, width);
    paintStatus (g, width, engaged);
}

void PedalFace::paintFixedParts (juce::Graphics& g, int width) const
{
    g.fillAll (Palette::face);
    const juce::Graphics::ScopedSaveState unscaled (g);
    scaleToWidth (g, width);
    g.setColour (Palette::header);
    g.fillRect (0, 0, designWidth, 67);

    g.setColour (Palette::makerName);
    g.setFont (font (17.0f, juce::Font::bold));
    g.drawText ("QUORVANE AUDIO", 26, 22, 330, 29, juce::Justification::left, true);

    g.drawImageWithin (logo, 28, 78, 584, 224, juce::RectanglePlacement::centred, false);

    g.setColour (Palette::panelOutline.withAlpha (0.18f));
    g.drawRoundedRectangle (12.0f, 12.0f, 616.0f, 776.0f, 10.0f, 2.0f);

    const juce::Point<float> screws[] = { { 28.0f, 84.0f }, { 612.0f, 84.0f }, { 28.0f, 770.0f }, { 612.0f, 770.0f } };
    for (const auto screw : screws)
    {
        g.setColour (Palette::screwHead);
        g.fillEllipse (screw.x - 5.0f, screw.y - 5.0f, 10.0f, 10.0f);
        g.setColour (Palette::screwSlot);
        g.drawLine (screw.x - 3.0f, screw.y, screw.x + 3.0f, screw.y, 1.5f);
    }

    g.setColour (Palette::tagline);
    g.setFont (font (12.0f, juce::Font::plain));
    g.drawText ("HARMONIC FUZZ / DISTORTION / SUSTAIN", 20, 744, 600, 22, juce::Justification::centred, true);
    g.setFont (font (10.0f, juce::Font::plain));
    g.drawText ("v0.1.0 / DEVELOPMENT", 20, 770, 600, 18, juce::Justification::centred, true);
}

// Nothing else is drawn where these go, so drawing them over the copy gives the same pixels as
// drawing them in their place among the fixed parts.
void PedalFace::paintStatus (juce::Graphics& g, int width, bool engaged)
{
    const juce::Graphics::ScopedSaveState unscaled (g);
    scaleToWidth (g, width);
    g.setColour (engaged ? Palette::lampEngaged : Palette::lampBypassed);
    g.fillEllipse (311.0f, 552.0f, 18.0f, 18.0f);
    g.setColour (Palette::lampBezel);
    g.drawEllipse (310.0f, 551.0f, 20.0f, 20.0f, 2.0f);

    g.setColour (Palette::statusCaption);
    g.setFont (font (11.0f, juce::Font::bold));
    g.drawText (engaged ? "ENGAGED" : "BYPASSED", 240, 671, 160, 20, juce::Justification::centred, true);
}
