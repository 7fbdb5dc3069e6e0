#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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
