#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The pedal's colours, for its controls and its face.
namespace Palette
{
// Controls
inline const juce::Colour footswitchRim { 0xff36393c };
inline const juce::Colour footswitchCapLight { 0xffeeeeea };
inline const juce::Colour footswitchCapDark { 0xff777c81 };
inline const juce::Colour footswitchInnerRing { 0xff555a60 };
inline const juce::Colour knobBodyLight { 0xff4d4b47 };
inline const juce::Colour knobBodyDark { 0xff08090b };
inline const juce::Colour knobEdge { 0xff77736a };
inline const juce::Colour knobPointer { 0xffffedca };
inline const juce::Colour knobValueText { 0xff18171c };
inline const juce::Colour knobCaption { 0xff15141b };

// Face
inline const juce::Colour face { 0xffc7c7c1 };
inline const juce::Colour header { 0xffb62d26 };
inline const juce::Colour makerName { 0xfffaf0dc };
inline const juce::Colour panelOutline { 0xff18171a };
inline const juce::Colour screwHead { 0xff6a6864 };
inline const juce::Colour screwSlot { 0xffd2d0c8 };
inline const juce::Colour lampEngaged { 0xffe02e25 };
inline const juce::Colour lampBypassed { 0xff463c36 };
inline const juce::Colour lampBezel { 0xff55504a };
inline const juce::Colour statusCaption { 0xff292326 };
inline const juce::Colour tagline { 0xff2e2728 };

// Keyboard focus: amber reads on the red header and on the grey face alike.
inline const juce::Colour focusRing { 0xfff5a623 };
} // namespace Palette

// The pedal's shaded knobs, and the focus ring on the knobs, the learn buttons and the program
// box. Everything else keeps the stock LookAndFeel_V4 drawing; the footswitch paints itself.
class ClassicLook : public juce::LookAndFeel_V4
{
public:
    ~ClassicLook() override;

    // The width of the keyboard focus ring, on every control that shows one.
    static constexpr float focusRingThickness = 2.0f;

    // A disc shaded from its upper left to its lower right, as the light falls on the face.
    static void fillCircleWithGradient (juce::Graphics& g, juce::Rectangle<float> square, juce::Colour topLeft, juce::Colour bottomRight);

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosition,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;
    void drawComboBox (juce::Graphics& g,
                       int width,
                       int height,
                       bool isButtonDown,
                       int buttonX,
                       int buttonY,
                       int buttonW,
                       int buttonH,
                       juce::ComboBox& box) override;
};
