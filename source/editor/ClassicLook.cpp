/*
 * Draws the knobs, and lays a keyboard focus ring over buttons and combo boxes after the stock
 * drawing has run. Nothing is kept between calls: each method works from its arguments, the shared
 * palette and the ring thickness. Painting goes from back to front, so the ring comes last and
 * stays visible.
 */
#include "ClassicLook.h"

ClassicLook::~ClassicLook() = default;

void ClassicLook::fillCircleWithGradient (juce::Graphics& g, juce::Rectangle<float> square, juce::Colour topLeft, juce::Colour bottomRight)
{
    // The false makes the gradient linear, along the square's diagonal. Its end colours sit at the
    // corners, outside the circle, so the disc shows only about 15 % to 85 % of the blend.
    g.setGradientFill (juce::ColourGradient (topLeft, square.getTopLeft(), bottomRight, square.getBottomRight(), false));
    g.fillEllipse (square);
}

void ClassicLook::drawButtonBackground (juce::Graphics& g,
                                        juce::Button& button,
                                        const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    if (button.hasKeyboardFocus (false))
    {
        g.setColour (Palette::focusRing);
        // A stroke is centred on its path: pulled in by 1, half of the 2-wide ring, its outer edge
        // meets the bounds and isn't clipped.
        g.drawRoundedRectangle (button.getLocalBounds().toFloat().reduced (1.0f), 4.0f, focusRingThickness);
    }
}

void ClassicLook::drawRotarySlider (juce::Graphics& g,
                                    int x,
                                    int y,
                                    int width,
                                    int height,
                                    float sliderPosition,
                                    float rotaryStartAngle,
                                    float rotaryEndAngle,
                                    juce::Slider& slider)
{
    // It must also hold the focus ring, which reaches 5 + 1 = 6 beyond the knob, as far as the
    // shadow's drop.
    constexpr float margin = 9.0f; // room for the drop shadow
    const auto area = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (margin);
    const float diameter = std::min (area.getWidth(), area.getHeight());
    const auto centre = area.getCentre();
    const auto knob = juce::Rectangle<float> (diameter, diameter).withCentre (centre);

    g.setColour (juce::Colours::black.withAlpha (0.3f));
    g.fillEllipse (knob.translated (3.0f, 6.0f)); // light from the upper left
    fillCircleWithGradient (g, knob, Palette::knobBodyLight, Palette::knobBodyDark);
    g.setColour (Palette::knobEdge);
    g.drawEllipse (knob, 2.0f);

    // The pointer runs from 45 % of its length out to 0.38 of the diameter, short of the edge.
    const float angle = rotaryStartAngle + sliderPosition * (rotaryEndAngle - rotaryStartAngle);
    const float length = 0.38f * diameter;
    // Angles run clockwise from the top and y grows downwards, hence the minus: angle 0 gives (0,
    // -1), straight up.
    const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
    const auto inner = centre + direction * (0.45f * length);
    const auto outer = centre + direction * length;
    g.setColour (Palette::knobPointer);
    g.drawLine (inner.x, inner.y, outer.x, outer.y, 4.0f);

    if (slider.hasKeyboardFocus (false))
    {
        g.setColour (Palette::focusRing);
        g.drawEllipse (knob.expanded (5.0f), focusRingThickness);
    }
}

void ClassicLook::drawComboBox (juce::Graphics& g,
                                int width,
                                int height,
                                bool isButtonDown,
                                int buttonX,
                                int buttonY,
                                int buttonW,
                                int buttonH,
                                juce::ComboBox& box)
{
    LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
    // True also counts focus held by a child, such as the box's text while it is edited.
    if (box.hasKeyboardFocus (true))
    {
        g.setColour (Palette::focusRing);
        g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (1.0f), 4.0f, focusRingThickness);
    }
}
