#pragma once

#include "DisplayTicks.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The pedal's shaded knobs, and the focus ring on the knobs, the learn buttons and the program
// box. Everything else keeps the stock LookAndFeel_V4 drawing; the footswitch paints itself.
class ClassicLook : public juce::LookAndFeel_V4
{
public:
    ~ClassicLook() override;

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

// A knob that turns from the keyboard: arrows by one step, Page Up/Down by ten, Home and End to
// the ends. Each key press is one gesture for the host, as a drag would be.
class PedalKnob : public juce::Slider
{
public:
    PedalKnob();
    bool keyPressed (const juce::KeyPress& key) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// A button that Space and Return press at once, exactly as a click does, and that tells
// assistive technology its name and the text it shows.
class PedalButton : public juce::TextButton
{
public:
    bool keyPressed (const juce::KeyPress& key) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

// The footswitch: a round, grey-shaded cap that sinks when pressed. It shows no text (the
// face's lamp and caption show the state); its button text is what it tells assistive
// technology.
class Footswitch : public PedalButton
{
public:
    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

// The program selector, named by its title for assistive technology with the program as its
// value (JUCE 7.0.5's own handler would name it after the program).
//
// The controls' accessibility handlers are the pedal's own on every JUCE version, so the names
// and values a screen reader hears are the same on 7 and 8.
class ProgramBox : public juce::ComboBox
{
public:
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;
};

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

class ClassicEditor : public juce::AudioProcessorEditor
{
public:
    explicit ClassicEditor (ClassicProcessor& processorToEdit);
    ~ClassicEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    // Shows what the processor changed since the last look: the program, the learn buttons'
    // texts, the footswitch's, and the face's engaged state. Runs 20 times a second while on screen.
    void refresh();
    bool keyPressed (const juce::KeyPress& key) override;

    // The face is designed at 640 x 800; every size keeps that 4:5 shape.
    static constexpr int designWidth = PedalFace::designWidth, designHeight = PedalFace::designHeight;

    // The scale the editor is shown at, its width over the designed width.
    double getScale() const { return (double) getWidth() / designWidth; }

    // Shows the editor at `scale` (clamped to the processor's limits), as a resize would.
    void setScale (double scale);

    // The editor's height at `width`: the nearest to 4:5, halves up. Every size the editor takes,
    // dragged or restored from a scale, has this height, so a size comes back exactly.
    static int heightForWidth (int width) { return (width * designHeight * 2 + designWidth) / (designWidth * 2); }

    // Shows the editor at its remembered size, or at the largest below it at which a window with
    // `chrome` around the editor fits in `area`. The window chose that size, not the user: it is
    // not remembered, and the remembered size comes back once there is room for it.
    void fitWindow (juce::Rectangle<int> area, juce::BorderSize<int> chrome);

    // The largest scale at which a window with `chrome` around the editor fits in `area`,
    // never above `wanted` nor below the smallest scale.
    static double scaleThatFits (double wanted, juce::Rectangle<int> area, juce::BorderSize<int> chrome);

private:
    // The limits and the 4:5 of a plain constrainer, with the height always the editor's own for
    // the width: a plain one rounds the height of a drag by the bottom edge otherwise.
    class FaceConstrainer final : public juce::ComponentBoundsConstrainer
    {
    public:
        void checkBounds (juce::Rectangle<int>& bounds,
                          const juce::Rectangle<int>& previous,
                          const juce::Rectangle<int>& limits,
                          bool isStretchingTop,
                          bool isStretchingLeft,
                          bool isStretchingBottom,
                          bool isStretchingRight) override;
    };

    ClassicProcessor& processorRef;
    FaceConstrainer constrainer;
    ClassicLook look;
    PedalFace face;
    ProgramBox programBox;
    std::array<PedalKnob, ClassicProcessor::numKnobs> knobs;
    std::array<juce::Label, ClassicProcessor::numKnobs> knobLabels;
    std::array<PedalButton, ClassicProcessor::numLearnTargets> learnButtons;
    Footswitch footswitch;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, ClassicProcessor::numKnobs> knobAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> footswitchAttachment;

    // The width the editor chose for itself when it opened. Until a resize changes it, the size
    // is the editor's own choice (perhaps shrunk to fit the screen) and is not remembered.
    int openedWidth = 0;
    bool resizedByUser = false;
    bool fittingTheWindow = false;

    // The state the refresh last read, and the states the face has been painted in since.
    bool engagedAtLastTick = true;
    std::array<bool, 2> statusPaintedAs {}; // bypassed, engaged

    // Last: the first to go, so no refresh reaches a half-destroyed editor.
    static constexpr int refreshesPerSecond = 20;
    DisplayTicks refreshTicks;

    void rememberScale (double scale);
    bool isEngaged() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicEditor)
};
