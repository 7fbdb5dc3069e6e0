#include "PluginEditor.h"

#include "Fonts.h"

namespace
{
using fonts::font;

const char* const learnTexts[] = { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" };
const char* const learnTooltip = "Click, then move a MIDI CC controller. Repeated CC assignments are rejected; "
                                 "click again to cancel. Bypass uses absolute CC: 127 engaged, 0 bypassed.";
const char* const learnTitles[] = { "Volume MIDI learn", "Tone MIDI learn", "Sustain MIDI learn", "Footswitch MIDI learn" };
} // namespace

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
    // when it does not. Whatever frame a window puts around the editor is the window's to know:
    // it fits the editor to the screen with it (fitWindow).
    double scale = processorRef.getEditorScale();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = scaleThatFits (scale, display->userArea, {});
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
