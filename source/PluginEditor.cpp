/*
 * Draws a fixed-size pedal face and ties its controls to the processor. The constructor fills the
 * program box, binds knobs and footswitch to parameters through attachments, and points the learn
 * buttons at the processor's MIDI learn. From then on a timer polls the processor's atomics and
 * repaints, so changes made by the host or by MIDI show up without listeners. The look-and-feel
 * class paints the rotary knobs and recognises the footswitch by its component name, leaving other
 * buttons to the stock JUCE drawing. Positions in resized and paint are absolute pixels that must
 * be changed together.
 */
#include "PluginEditor.h"

#include "BinaryData.h"

namespace
{
// JUCE 8 builds fonts from FontOptions; JUCE 7 takes the height and style directly.
juce::Font makeFont (float height, int style)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, style));
#else
    return juce::Font (height, style);
#endif
}

namespace Palette
{
    // Controls
    const juce::Colour footswitchRim { 0xff36393c };
    const juce::Colour footswitchCapLight { 0xffeeeeea };
    const juce::Colour footswitchCapDark { 0xff777c81 };
    const juce::Colour footswitchInnerRing { 0xff555a60 };
    const juce::Colour knobBodyLight { 0xff4d4b47 };
    const juce::Colour knobBodyDark { 0xff08090b };
    const juce::Colour knobEdge { 0xff77736a };
    const juce::Colour knobPointer { 0xffffedca };
    const juce::Colour knobValueText { 0xff18171c };
    const juce::Colour knobCaption { 0xff15141b };

    // Face
    const juce::Colour face { 0xffc7c7c1 };
    const juce::Colour header { 0xffb62d26 };
    const juce::Colour makerName { 0xfffaf0dc };
    // Opaque here; paint lowers the alpha to 0.18 when it draws the frame.
    const juce::Colour panelOutline { 0xff18171a };
    const juce::Colour screwHead { 0xff6a6864 };
    const juce::Colour screwSlot { 0xffd2d0c8 };
    const juce::Colour lampEngaged { 0xffe02e25 };
    const juce::Colour lampBypassed { 0xff463c36 };
    const juce::Colour lampBezel { 0xff55504a };
    const juce::Colour statusCaption { 0xff292326 };
    const juce::Colour tagline { 0xff2e2728 };
} // namespace Palette

// The gradient runs between corners of the square, which lie outside the circle. The ellipse
// therefore shows only about 15 % to 85 % of the blend, and neither end colour appears pure.
void fillCircleWithGradient (juce::Graphics& g, juce::Rectangle<float> square, juce::Colour topLeft, juce::Colour bottomRight)
{
    g.setGradientFill (juce::ColourGradient (topLeft, square.getTopLeft(), bottomRight, square.getBottomRight(), false));
    g.fillEllipse (square);
}

// Indexed by learn target, in the same order as bindingIds and learnButtons: the knobs from left
// to right, then the footswitch. timerCallback falls back to these texts when a target is neither
// armed nor assigned.
const char* const learnTexts[] = { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" };
const char* const learnTooltip = "Click, then move a MIDI CC controller. Repeated CC assignments are rejected; "
                                 "click again to cancel. Bypass uses absolute CC: 127 engaged, 0 bypassed.";
// Parameter ids that hold each target's controller number. JUCE returns a null pointer for an
// unknown id and timerCallback dereferences the result, so each entry must name a parameter that
// exists in the processor's tree.
const char* const bindingIds[] = { "cc0", "cc1", "cc2", "ccBypass" };
} // namespace

//==============================================================================
ClassicLook::~ClassicLook() = default;

void ClassicLook::drawButtonBackground (juce::Graphics& g,
                                        juce::Button& button,
                                        const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    // The constructor gives the footswitch this name. A button with any other name, such as the
    // learn buttons, keeps the standard look.
    if (button.getName() != footswitchName)
    {
        LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
        return;
    }

    // Pressing the cap sinks it: the whole switch shrinks by 4 pixels about its centre.
    const float diameter = shouldDrawButtonAsDown ? 58.0f : 62.0f;
    // Centred on the button, so a press shrinks the cap evenly: in the 114 by 72 bounds from
    // resized, the 62 pixel cap starts at (26, 5) and the pressed 58 pixel cap at (28, 7).
    const juce::Rectangle<float> cap ((float) button.getWidth() / 2.0f - diameter / 2.0f,
                                      (float) button.getHeight() / 2.0f - diameter / 2.0f,
                                      diameter,
                                      diameter);

    g.setColour (Palette::footswitchRim);
    g.fillEllipse (cap.expanded (3.0f));
    fillCircleWithGradient (g, cap, Palette::footswitchCapLight, Palette::footswitchCapDark);
    g.setColour (Palette::footswitchInnerRing);
    g.drawEllipse (cap.reduced (7.0f), 2.0f);
}

void ClassicLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The footswitch shows its state on the face's lamp, never as text on the cap.
    if (button.getName() == footswitchName)
        return;
    LookAndFeel_V4::drawButtonText (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
}

// sliderPosition is a proportion from 0 to 1, not the parameter's value. The area passed in
// already excludes the text box, which JUCE lays out separately.
void ClassicLook::drawRotarySlider (juce::Graphics& g,
                                    int x,
                                    int y,
                                    int width,
                                    int height,
                                    float sliderPosition,
                                    float rotaryStartAngle,
                                    float rotaryEndAngle,
                                    juce::Slider&)
{
    constexpr float margin = 9.0f; // room for the drop shadow
    const auto area = juce::Rectangle<float> ((float) x, (float) y, (float) width, (float) height).reduced (margin);
    // The shorter side decides, so the knob stays round in an oblong area. For example, 152 by 130
    // less the margin is 134 by 112, which gives a diameter of 112.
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
    // JUCE measures rotary angles clockwise from twelve o'clock and y grows downwards, hence sine
    // for x and minus cosine for y. With JUCE's default range of 1.2 pi to 2.8 pi, position 0.5
    // gives 2 pi and the direction (0, -1), straight up.
    const juce::Point<float> direction (std::sin (angle), -std::cos (angle));
    const auto inner = centre + direction * (0.45f * length);
    // With a diameter of 112 the length is 42.56, so the line spans about 19 to 43 pixels from the
    // centre, inside the radius of 56.
    const auto outer = centre + direction * length;
    g.setColour (Palette::knobPointer);
    g.drawLine (inner.x, inner.y, outer.x, outer.y, 4.0f);
}

//==============================================================================
ClassicEditor::ClassicEditor (ClassicProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit), processorRef (processorToEdit)
{
    setLookAndFeel (&look);
    logo = juce::ImageCache::getFromMemory (BinaryData::ombreloLogo_png, BinaryData::ombreloLogo_pngSize);

    addAndMakeVisible (programBox);
    programBox.setComponentID ("program");
    // Item ids are the program index plus one, because a JUCE combo box reserves id 0 for "nothing
    // selected". The onChange handler subtracts the one again.
    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
        programBox.addItem (processorRef.getProgramName (i), i + 1);
    // Selected silently and before onChange is set, so that opening the editor does not load the
    // current program again over edited knob values.
    programBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);
    programBox.onChange = [this]
    { processorRef.setCurrentProgram (programBox.getSelectedId() - 1); };

    constexpr double knobReturnValue = 0.5;
    constexpr int valueBoxWidth = 76, valueBoxHeight = 22;
    constexpr float captionHeight = 16.0f;

    for (int i = 0; i < ClassicProcessor::numKnobs; ++i)
    {
        auto& knob = knobs[(size_t) i];
        addAndMakeVisible (knob);
        knob.setName (ClassicProcessor::knobName (i));
        knob.setComponentID (juce::String ("knob ") + ClassicProcessor::knobId (i));
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
        knob.setColour (juce::Slider::textBoxTextColourId, Palette::knobValueText);
        knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        knob.setDoubleClickReturnValue (true, knobReturnValue);
        // No range is set on the slider here: the attachment takes range, text conversion and
        // current value from the parameter, then keeps both in step in either direction.
        knobAttachments[(size_t) i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.apvts, ClassicProcessor::knobId (i), knob);

        auto& caption = knobLabels[(size_t) i];
        addAndMakeVisible (caption);
        caption.setText (juce::String (ClassicProcessor::knobName (i)).toUpperCase(), juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, Palette::knobCaption);
        caption.setFont (makeFont (captionHeight, juce::Font::bold));
    }

    for (int j = 0; j < ClassicProcessor::numLearnTargets; ++j)
    {
        auto& button = learnButtons[(size_t) j];
        addAndMakeVisible (button);
        button.setButtonText (learnTexts[j]);
        button.setComponentID ("learn " + juce::String (j));
        // j is captured by value, since the loop variable no longer exists when the click comes.
        button.onClick = [this, j]
        { processorRef.toggleLearn (j); };
        button.setTooltip (learnTooltip);
    }

    addAndMakeVisible (footswitch);
    footswitch.setName (ClassicLook::footswitchName);
    footswitch.setComponentID ("footswitch");
    footswitch.setButtonText ("BYPASS");
    // The attachment passes on the button's toggle state, so a click has to flip that state for
    // the parameter to change. Toggled on means engaged.
    footswitch.setClickingTogglesState (true);
    footswitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, "enabled", footswitch);

    // Calls resized at once, which gives the children their bounds. The coordinates there and in
    // paint assume exactly this size.
    setSize (640, 800);
    // Run once by hand so that the button texts are right from the first paint, instead of 50 ms
    // later at the first tick.
    timerCallback();
    constexpr int refreshesPerSecond = 20;
    startTimerHz (refreshesPerSecond);
}

ClassicEditor::~ClassicEditor()
{
    stopTimer();
    // The look is a member and is destroyed before the base component, which must not still refer
    // to it by then.
    setLookAndFeel (nullptr);
}

void ClassicEditor::timerCallback()
{
    // Read once, so that all buttons in this pass are judged against the same armed target.
    const int armed = processorRef.learnTarget.load();
    for (int j = 0; j < ClassicProcessor::numLearnTargets; ++j)
    {
        // A negative value means no controller is assigned. Zero is a valid controller number, so
        // it must show as "CC 0".
        const int controller = (int) processorRef.apvts.getRawParameterValue (bindingIds[j])->load();
        juce::String text = learnTexts[j];
        if (armed == j)
            text = "MOVE CC...";
        else if (controller >= 0)
            text = "CC " + juce::String (controller);
        learnButtons[(size_t) j].setButtonText (text);
    }

    const bool engaged = processorRef.apvts.getRawParameterValue ("enabled")->load() > 0.5f;
    footswitch.setButtonText (engaged ? "ENGAGED" : "BYPASSED");
    // The lamp and its caption are painted by the editor itself, not by child components, so they
    // change only when the editor is repainted.
    repaint();
}

void ClassicEditor::resized()
{
    // Fixed positions; the three knob columns are 184 pixels apart, centred on x = 136, 320, 504.
    constexpr int columnStep = 184;
    programBox.setBounds (370, 22, 240, 30);
    for (int i = 0; i < ClassicProcessor::numKnobs; ++i)
    {
        // Shifts are 0, 184 and 368. Caption, knob and learn button differ in width but share a
        // centre: 48 + 88, 60 + 76 and 74 + 62 all give 136. Changing a width means moving its x
        // by half the difference.
        const int shift = columnStep * i;
        knobLabels[(size_t) i].setBounds (48 + shift, 320, 176, 25);
        knobs[(size_t) i].setBounds (60 + shift, 350, 152, 152);
        learnButtons[(size_t) i].setBounds (74 + shift, 505, 124, 27);
    }
    // The height of 72 leaves room for the 62 pixel cap plus its 3 pixel rim on both sides, 68 in
    // all.
    footswitch.setBounds (263, 591, 114, 72);
    learnButtons[ClassicProcessor::footswitchTarget].setBounds (250, 698, 140, 28);
}

void ClassicEditor::paint (juce::Graphics& g)
{
    // The same 0.5 threshold as in timerCallback, so lamp, caption and button text agree on the
    // state.
    const auto engaged = [this]
    { return processorRef.apvts.getRawParameterValue ("enabled")->load() > 0.5f; };

    g.fillAll (Palette::face);
    g.setColour (Palette::header);
    g.fillRect (0, 0, getWidth(), 67);

    g.setColour (Palette::makerName);
    g.setFont (makeFont (17.0f, juce::Font::bold));
    g.drawText ("QUORVANE AUDIO", 26, 22, 330, 29, juce::Justification::left, true);

    // Scaled to fit the box with its proportions kept. The box ends at y = 302, just above the
    // knob captions at 320.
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

    g.setColour (engaged() ? Palette::lampEngaged : Palette::lampBypassed);
    // Lamp and bezel share the centre (320, 561), in line with the middle knob and the footswitch.
    // Their origins differ by one pixel because the bezel is two pixels wider.
    g.fillEllipse (311.0f, 552.0f, 18.0f, 18.0f);
    g.setColour (Palette::lampBezel);
    g.drawEllipse (310.0f, 551.0f, 20.0f, 20.0f, 2.0f);

    g.setColour (Palette::statusCaption);
    g.setFont (makeFont (11.0f, juce::Font::bold));
    g.drawText (engaged() ? "ENGAGED" : "BYPASSED", 240, 671, 160, 20, juce::Justification::centred, true);

    g.setColour (Palette::tagline);
    g.setFont (makeFont (12.0f, juce::Font::plain));
    g.drawText ("HARMONIC FUZZ / DISTORTION / SUSTAIN", 20, 744, 600, 22, juce::Justification::centred, true);
    g.setFont (makeFont (10.0f, juce::Font::plain));
    g.drawText ("v0.1.0 / DEVELOPMENT", 20, 770, 600, 18, juce::Justification::centred, true);
}
