/*
 * Declares the plug-in's window and the look for its controls. ClassicProcessor::createEditor
 * builds a ClassicEditor around itself, and the editor reaches the processor through that
 * reference. Attachments tie the sliders and the footswitch to the parameter tree, so member order
 * matters here: C++ destroys members from last to first.
 */
#pragma once

#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The pedal's controls: shaded knobs and a round footswitch cap. Everything else keeps the
// stock LookAndFeel_V4 drawing.
class ClassicLook : public juce::LookAndFeel_V4
{
public:
    ~ClassicLook() override;

    void drawButtonBackground (juce::Graphics& g,
                               juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosition,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    // The one button drawn as the footswitch cap is recognised by this exact name.
    static constexpr const char* footswitchName = "Pedal footswitch";
};

class ClassicEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    explicit ClassicEditor (ClassicProcessor& processorToEdit);
    ~ClassicEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

private:
    ClassicProcessor& processorRef;
    // Declared before the controls, so it outlives them. The editor's own Component base outlives
    // it in turn, so a look set on the editor itself has to be cleared before this member goes.
    ClassicLook look;
    juce::Image logo;
    juce::ComboBox programBox;
    std::array<juce::Slider, ClassicProcessor::numKnobs> knobs;
    std::array<juce::Label, ClassicProcessor::numKnobs> knobLabels;
    // Sized by learn targets, not knobs: four, since toggleLearn takes 0 to 2 for the knobs and 3
    // for the footswitch.
    std::array<juce::TextButton, ClassicProcessor::numLearnTargets> learnButtons;
    juce::TextButton footswitch;
    // Must stay below the knobs: an attachment's destructor unregisters from its slider, which has
    // to be alive then.
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>, ClassicProcessor::numKnobs> knobAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> footswitchAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicEditor)
};
