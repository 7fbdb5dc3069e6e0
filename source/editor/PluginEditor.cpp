#include "PluginEditor.h"

#include "BinaryData.h"
#include "Fonts.h"

namespace
{
using fonts::font;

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
    const juce::Colour panelOutline { 0xff18171a };
    const juce::Colour screwHead { 0xff6a6864 };
    const juce::Colour screwSlot { 0xffd2d0c8 };
    const juce::Colour lampEngaged { 0xffe02e25 };
    const juce::Colour lampBypassed { 0xff463c36 };
    const juce::Colour lampBezel { 0xff55504a };
    const juce::Colour statusCaption { 0xff292326 };
    const juce::Colour tagline { 0xff2e2728 };

    // Keyboard focus: amber reads on the red header and on the grey face alike.
    const juce::Colour focusRing { 0xfff5a623 };
} // namespace Palette

constexpr float focusRingThickness = 2.0f;

void fillCircleWithGradient (juce::Graphics& g, juce::Rectangle<float> square, juce::Colour topLeft, juce::Colour bottomRight)
{
    g.setGradientFill (juce::ColourGradient (topLeft, square.getTopLeft(), bottomRight, square.getBottomRight(), false));
    g.fillEllipse (square);
}

// The face is drawn in its designed coordinates, scaled to the editor's width; at 640 x 800
// nothing is transformed.
void scaleToWidth (juce::Graphics& g, int width)
{
    if (width != PedalFace::designWidth)
        g.addTransform (juce::AffineTransform::scale ((float) width / (float) PedalFace::designWidth));
}

const char* const learnTexts[] = { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" };
const char* const learnTooltip = "Click, then move a MIDI CC controller. Repeated CC assignments are rejected; "
                                 "click again to cancel. Bypass uses absolute CC: 127 engaged, 0 bypassed.";
const char* const learnTitles[] = { "Volume MIDI learn", "Tone MIDI learn", "Sustain MIDI learn", "Footswitch MIDI learn" };

// What the standalone window puts around the editor: its own title bar (26 pixels), the
// "Audio input is muted" banner (30) and the resizing border (4 on each side). The wrapper
// centres the window while its border is still 1 pixel and then grows it by 3 on each side
// without moving its top-left corner, so the window needs 6 more pixels of room each way.
const juce::BorderSize<int> standaloneChrome { 26 + 30 + 4 + 6, 4 + 3, 4, 4 + 3 };

// The text a control shows, as its value for assistive technology.
class ShownText : public juce::AccessibilityTextValueInterface
{
public:
    explicit ShownText (std::function<juce::String()> textToShow) : text (std::move (textToShow)) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return text(); }
    void setValueAsString (const juce::String&) override {}

private:
    std::function<juce::String()> text;
};

// A knob's value as assistive technology reads and sets it: the number its text box shows, in
// the parameter's steps, each change one gesture for the host.
class KnobValue : public juce::AccessibilityValueInterface
{
public:
    explicit KnobValue (juce::Slider& knobToWrap) : knob (knobToWrap) {}

    bool isReadOnly() const override { return false; }
    double getCurrentValue() const override { return knob.getValue(); }
    juce::String getCurrentValueAsString() const override { return knob.getTextFromValue (knob.getValue()); }
    void setValue (double newValue) override
    {
        const juce::Slider::ScopedDragNotification gesture (knob);
        knob.setValue (newValue, juce::sendNotificationSync);
    }
    void setValueAsString (const juce::String& text) override { setValue (knob.getValueFromText (text)); }
    AccessibleValueRange getRange() const override { return { { knob.getMinimum(), knob.getMaximum() }, knob.getInterval() }; }

private:
    juce::Slider& knob;
};

class PedalButtonHandler : public juce::AccessibilityHandler
{
public:
    explicit PedalButtonHandler (juce::Button& buttonToWrap)
        : AccessibilityHandler (buttonToWrap,
                                buttonToWrap.isToggleable() ? juce::AccessibilityRole::toggleButton : juce::AccessibilityRole::button,
                                juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&buttonToWrap]
                                                                        { buttonToWrap.triggerClick(); }),
                                Interfaces { std::make_unique<ShownText> ([&buttonToWrap]
                                                                          { return buttonToWrap.getButtonText(); }) }),
          button (buttonToWrap)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        auto state = AccessibilityHandler::getCurrentState();
        if (button.isToggleable())
        {
            state = state.withCheckable();
            if (button.getToggleState())
                state = state.withChecked();
        }
        return state;
    }

private:
    juce::Button& button;
};
} // namespace

//==============================================================================
PedalKnob::PedalKnob()
{
    setWantsKeyboardFocus (true);
    // Tab steps from knob to knob, past the value boxes inside them (a click still edits one).
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
}

bool PedalKnob::keyPressed (const juce::KeyPress& key)
{
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    const double step = getInterval() > 0.0 ? getInterval() : 0.01 * (getMaximum() - getMinimum());
    constexpr double stepsPerPage = 10.0;
    double target = 0.0;
    if (key == juce::KeyPress::upKey || key == juce::KeyPress::rightKey)
        target = getValue() + step;
    else if (key == juce::KeyPress::downKey || key == juce::KeyPress::leftKey)
        target = getValue() - step;
    else if (key == juce::KeyPress::pageUpKey)
        target = getValue() + stepsPerPage * step;
    else if (key == juce::KeyPress::pageDownKey)
        target = getValue() - stepsPerPage * step;
    else if (key == juce::KeyPress::homeKey)
        target = getMinimum();
    else if (key == juce::KeyPress::endKey)
        target = getMaximum();
    else
        return false;

    const ScopedDragNotification gesture (*this);
    setValue (target, juce::sendNotificationSync);
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> PedalKnob::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this,
                                                         juce::AccessibilityRole::slider,
                                                         juce::AccessibilityActions(),
                                                         juce::AccessibilityHandler::Interfaces { std::make_unique<KnobValue> (*this) });
}

void PedalKnob::focusGained (FocusChangeType) { repaint(); }
void PedalKnob::focusLost (FocusChangeType) { repaint(); }

bool PedalButton::keyPressed (const juce::KeyPress& key)
{
    if (! (isEnabled() && (key == juce::KeyPress::spaceKey || key == juce::KeyPress::returnKey)))
        return TextButton::keyPressed (key);

    // At once, as a click does; JUCE's own Return would post the click for later.
    if (getClickingTogglesState())
        setToggleState (! getToggleState(), juce::sendNotificationSync);
    else if (onClick != nullptr)
        onClick();
    return true;
}

std::unique_ptr<juce::AccessibilityHandler> PedalButton::createAccessibilityHandler()
{
    return std::make_unique<PedalButtonHandler> (*this);
}

void Footswitch::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    // Pressing the cap sinks it: the whole switch shrinks by 4 pixels about its centre.
    const float diameter = shouldDrawButtonAsDown ? 58.0f : 62.0f;
    const juce::Rectangle<float> cap ((float) getWidth() / 2.0f - diameter / 2.0f,
                                      (float) getHeight() / 2.0f - diameter / 2.0f,
                                      diameter,
                                      diameter);

    g.setColour (Palette::footswitchRim);
    g.fillEllipse (cap.expanded (3.0f));
    fillCircleWithGradient (g, cap, Palette::footswitchCapLight, Palette::footswitchCapDark);
    g.setColour (Palette::footswitchInnerRing);
    g.drawEllipse (cap.reduced (7.0f), 2.0f);

    if (hasKeyboardFocus (false))
    {
        // Just outside the rim, inside the button's 72-pixel height.
        g.setColour (Palette::focusRing);
        g.drawEllipse (cap.withSizeKeepingCentre (70.0f, 70.0f), focusRingThickness);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ProgramBox::createAccessibilityHandler()
{
    const auto open = [this]
    { showPopup(); };
    return std::make_unique<juce::AccessibilityHandler> (
        *this,
        juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, open).addAction (juce::AccessibilityActionType::showMenu, open),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ShownText> ([this]
                                                                              { return getText(); }) });
}

//==============================================================================
ClassicLook::~ClassicLook() = default;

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
    if (box.hasKeyboardFocus (true))
    {
        g.setColour (Palette::focusRing);
        g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (1.0f), 4.0f, focusRingThickness);
    }
}

//==============================================================================
ClassicEditor::ClassicEditor (ClassicProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      processorRef (processorToEdit),
      refreshTicks (*this, refreshesPerSecond, [this]
                    { refresh(); })
{
    setLookAndFeel (&look);

    // Tab runs through the face in reading order and stays inside it. A click on the bare face
    // focuses the face itself, which shows no ring; Tab then enters the controls.
    setFocusContainerType (FocusContainerType::keyboardFocusContainer);
    setWantsKeyboardFocus (true);
    int focusOrder = 0;

    addAndMakeVisible (programBox);
    programBox.setComponentID ("program");
    programBox.setTitle ("Program");
    programBox.setExplicitFocusOrder (++focusOrder);
    for (int i = 0; i < processorRef.getNumPrograms(); ++i)
        programBox.addItem (processorRef.getProgramName (i), i + 1);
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
        knob.setTitle (ClassicProcessor::knobName (i));
        knob.setExplicitFocusOrder (++focusOrder);
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
        knob.setColour (juce::Slider::textBoxTextColourId, Palette::knobValueText);
        knob.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        knob.setDoubleClickReturnValue (true, knobReturnValue);
        knobAttachments[(size_t) i] = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            processorRef.apvts, ClassicProcessor::knobId (i), knob);

        auto& caption = knobLabels[(size_t) i];
        addAndMakeVisible (caption);
        caption.setText (juce::String (ClassicProcessor::knobName (i)).toUpperCase(), juce::dontSendNotification);
        caption.setJustificationType (juce::Justification::centred);
        caption.setColour (juce::Label::textColourId, Palette::knobCaption);
        caption.setFont (font (captionHeight, juce::Font::bold));
    }

    for (int j = 0; j < ClassicProcessor::numLearnTargets; ++j)
    {
        auto& button = learnButtons[(size_t) j];
        addAndMakeVisible (button);
        button.setButtonText (learnTexts[j]);
        button.setComponentID ("learn " + juce::String (j));
        button.setTitle (learnTitles[j]);
        button.onClick = [this, j]
        { processorRef.toggleLearn (j); };
        button.setTooltip (learnTooltip);
    }

    addAndMakeVisible (footswitch);
    footswitch.setComponentID ("footswitch");
    footswitch.setTitle ("Footswitch");
    footswitch.setButtonText ("BYPASS");
    footswitch.setClickingTogglesState (true);
    footswitchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processorRef.apvts, parameter_ids::engaged, footswitch);

    // Reading order: the program, the knobs, the knobs' learn buttons, the footswitch below
    // them and its learn button at the bottom.
    for (int j = 0; j < ClassicProcessor::footswitchTarget; ++j)
        learnButtons[(size_t) j].setExplicitFocusOrder (++focusOrder);
    footswitch.setExplicitFocusOrder (++focusOrder);
    learnButtons[ClassicProcessor::footswitchTarget].setExplicitFocusOrder (++focusOrder);

    // The host (or the standalone window) gives the resizing handles; a corner of our own
    // would draw over the face.
    const int smallestWidth = juce::roundToInt (designWidth * ClassicProcessor::minEditorScale);
    const int largestWidth = juce::roundToInt (designWidth * ClassicProcessor::maxEditorScale);
    constrainer.setSizeLimits (smallestWidth, heightForWidth (smallestWidth), largestWidth, heightForWidth (largestWidth));
    constrainer.setFixedAspectRatio ((double) designWidth / designHeight);
    setConstrainer (&constrainer);
    setResizable (true, false);

    // The remembered size (the processor's, from the saved state), shrunk to fit the screen
    // when it does not.
    const bool inTheStandalone = processorRef.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
    double scale = processorRef.getEditorScale();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = scaleThatFits (scale, display->userArea, inTheStandalone ? standaloneChrome : juce::BorderSize<int>());
    setScale (scale);
    openedWidth = getWidth();

    refresh();
}

ClassicEditor::~ClassicEditor()
{
    setLookAndFeel (nullptr);
}

bool ClassicEditor::keyPressed (const juce::KeyPress& key)
{
    if (! (key.isKeyCode (juce::KeyPress::tabKey) && hasKeyboardFocus (false)))
        return false;

    const auto controls = createKeyboardFocusTraverser()->getAllComponents (this);
    if (controls.empty())
        return false;
    (key.getModifiers().isShiftDown() ? controls.back() : controls.front())->grabKeyboardFocus();
    return true;
}

void ClassicEditor::refresh()
{
    const int armed = processorRef.learnTarget.load();
    for (int j = 0; j < ClassicProcessor::numLearnTargets; ++j)
    {
        const int controller = (int) processorRef.pedalParameters().bindings[(size_t) j].value->load();
        juce::String text = learnTexts[j];
        if (armed == j)
            text = "MOVE CC...";
        else if (controller >= 0)
            text = "CC " + juce::String (controller);
        learnButtons[(size_t) j].setButtonText (text);
    }

    // The program whatever chose it: the box, a host, a preset, a loaded state. Only shown:
    // choosing it again would put the knobs back to the program's values.
    programBox.setSelectedId (processorRef.getCurrentProgram() + 1, juce::dontSendNotification);

    const bool engaged = isEngaged();
    footswitch.setButtonText (engaged ? "ENGAGED" : "BYPASSED");

    // The controls repaint themselves when they change; the face shows only whether the pedal
    // is engaged. It is repainted when the pedal has switched since the last tick, or when a
    // paint since then (a window uncovered) drew it switched the other way, so that a switch
    // there and back between two ticks leaves nothing stale on screen. The whole editor, as a
    // switch is rare and a partial repaint can smooth the edges a shade differently.
    if (engaged != engagedAtLastTick || statusPaintedAs[! engaged])
        repaint();
    engagedAtLastTick = engaged;
    statusPaintedAs = {};
}

bool ClassicEditor::isEngaged() const
{
    return processorRef.pedalParameters().engaged.value->load() > 0.5f;
}

void ClassicEditor::setScale (double scale)
{
    scale = juce::jlimit (ClassicProcessor::minEditorScale, ClassicProcessor::maxEditorScale, scale);
    const int width = juce::roundToInt (designWidth * scale);
    setSize (width, heightForWidth (width));
}

void ClassicEditor::fitWindow (juce::Rectangle<int> area, juce::BorderSize<int> chrome)
{
    const juce::ScopedValueSetter<bool> notTheUsers (fittingTheWindow, true);
    setScale (scaleThatFits (processorRef.getEditorScale(), area, chrome));
}

void ClassicEditor::FaceConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                  const juce::Rectangle<int>& previous,
                                                  const juce::Rectangle<int>& limits,
                                                  bool isStretchingTop,
                                                  bool isStretchingLeft,
                                                  bool isStretchingBottom,
                                                  bool isStretchingRight)
{
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, isStretchingTop, isStretchingLeft, isStretchingBottom, isStretchingRight);
    const int height = heightForWidth (bounds.getWidth());
    // A drag by the top edge keeps the bottom where it was.
    if (isStretchingTop && ! isStretchingBottom)
        bounds = bounds.withTop (bounds.getBottom() - height);
    else
        bounds.setHeight (height);
}

double ClassicEditor::scaleThatFits (double wanted, juce::Rectangle<int> area, juce::BorderSize<int> chrome)
{
    // Whole pixels of width, with the height that keeps 4:5 inside the area too.
    const int room = std::min (area.getWidth() - chrome.getLeftAndRight(),
                               (area.getHeight() - chrome.getTopAndBottom()) * designWidth / designHeight);
    const int width = std::min (juce::roundToInt (designWidth * wanted), room);
    return juce::jlimit (ClassicProcessor::minEditorScale, ClassicProcessor::maxEditorScale, (double) width / designWidth);
}

// The editor only reports its size; the processor keeps it in the state, where a host or the
// standalone application stores it.
void ClassicEditor::rememberScale (double scale)
{
    processorRef.setEditorScale (scale);
}

void ClassicEditor::resized()
{
    // Once the editor has opened, a new size is the user's (or the host's) and is kept. A
    // window still being set up (on the desktop, not yet shown) fits us to its frame itself,
    // and a window fitting us to the screen (fitWindow): that size is the window's, not the
    // user's choice.
    if (fittingTheWindow)
        openedWidth = getWidth();
    else if (openedWidth > 0 && getWidth() != openedWidth)
    {
        if (getPeer() != nullptr && ! isShowing())
            openedWidth = getWidth();
        else
            resizedByUser = true;
    }
    if (resizedByUser && ! fittingTheWindow)
        rememberScale (getScale());

    // Every control keeps its designed place and size and is drawn through the editor's
    // scale, so the whole face grows as one picture; at 640 x 800 nothing is transformed.
    const auto transform = getWidth() == designWidth ? juce::AffineTransform() : juce::AffineTransform::scale ((float) getScale());
    for (auto* child : getChildren())
        child->setTransform (transform);

    // Fixed positions; the three knob columns are 184 pixels apart, centred on x = 136, 320, 504.
    constexpr int columnStep = 184;
    programBox.setBounds (370, 22, 240, 30);
    for (int i = 0; i < ClassicProcessor::numKnobs; ++i)
    {
        const int shift = columnStep * i;
        knobLabels[(size_t) i].setBounds (48 + shift, 320, 176, 25);
        knobs[(size_t) i].setBounds (60 + shift, 350, 152, 152);
        learnButtons[(size_t) i].setBounds (74 + shift, 505, 124, 27);
    }
    footswitch.setBounds (263, 591, 114, 72);
    learnButtons[ClassicProcessor::footswitchTarget].setBounds (250, 698, 140, 28);
}

void ClassicEditor::paint (juce::Graphics& g)
{
    const bool engaged = isEngaged();
    statusPaintedAs[engaged] = true;
    face.paint (g, getWidth(), getHeight(), engaged);
}

//==============================================================================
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
