#pragma once

#include "ClassicLook.h"
#include "DisplayTicks.h"
#include "PedalControls.h"
#include "PedalFace.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The pedal's editor: the face with its controls, laid out at 640 x 800 and shown at any scale
// from half to double at 4:5. It shows what the processor holds and tells it what the player
// changes; whatever window holds it (a host's, the standalone's) fits it to the screen.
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
