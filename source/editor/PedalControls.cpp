/*
 * Gives the pedal's knobs, buttons and program box their keyboard handling and what they report to
 * assistive technology, and paints the footswitch. Each control creates its own accessibility
 * handler, which reads the control afresh at every query through a reference or a captured
 * pointer, so a handler must not outlive its control. A knob changed by key or by a screen reader
 * takes the same route: a drag notification is opened, then the value is set synchronously inside
 * it. Buttons differ: a key acts before keyPressed returns, while an accessibility press goes
 * through triggerClick, which posts the click.
 */
#include "PedalControls.h"

#include "ClassicLook.h"

namespace
{
// The text a control shows, as its value for assistive technology.
class ShownText : public juce::AccessibilityTextValueInterface
{
public:
    // The function runs at each query, so the text is never a stale copy; whatever it captures has
    // to live as long as this object.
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
        // Opened before the value changes and closed when the scope ends. The synchronous
        // notification below reaches listeners within that span; an asynchronous one could arrive
        // after the gesture had ended.
        const juce::Slider::ScopedDragNotification gesture (knob);
        knob.setValue (newValue, juce::sendNotificationSync);
    }
    // Parsed by the knob itself, the inverse of the text reported above, then passed through
    // setValue so that it gets its gesture too.
    void setValueAsString (const juce::String& text) override { setValue (knob.getValueFromText (text)); }
    AccessibleValueRange getRange() const override { return { { knob.getMinimum(), knob.getMaximum() }, knob.getInterval() }; }

private:
    juce::Slider& knob;
};

class PedalButtonHandler : public juce::AccessibilityHandler
{
public:
    // The role is chosen once, here. The lambdas capture the button itself, not the constructor's
    // parameter, so they stay valid after it returns.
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
        // Starts from the base state, which carries focus and the like; the with... calls return
        // changed copies, so each result has to be assigned back.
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
    // Combinations with Shift, Ctrl, Alt or Command are left unhandled, so they can travel on to
    // the parent components.
    if (key.getModifiers().isAnyModifierKeyDown())
        return false;

    // A knob without an interval moves by a hundredth of its range: from 0 to 1, an arrow moves it
    // by 0.01 and a page key by 0.1.
    const double step = getInterval() > 0.0 ? getInterval() : 0.01 * (getMaximum() - getMinimum());
    constexpr double stepsPerPage = 10.0;
    double target = 0.0;
    // The target may overshoot, as the slider clamps it: on a 0 to 1 range, 0.995 plus 0.01 gives
    // 1.005 and ends at 1.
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

    // Reached only for a recognised key, so other keys never send the host an empty gesture.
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

// A focus change alters no value, so the repaint has to be asked for here.
void PedalKnob::focusGained (FocusChangeType) { repaint(); }
void PedalKnob::focusLost (FocusChangeType) { repaint(); }

// In the toggling case the notification from setToggleState already runs onClick; calling it there
// as well would run it twice. A disabled button, or another key, falls through to TextButton.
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
    // In the editor's 114 x 72 bounds, the raised cap starts at (26, 5) and the pressed one at
    // (28, 7).
    const juce::Rectangle<float> cap ((float) getWidth() / 2.0f - diameter / 2.0f,
                                      (float) getHeight() / 2.0f - diameter / 2.0f,
                                      diameter,
                                      diameter);

    // Painted back to front: the cap covers all but the outer 3 pixels of this disc, which remain
    // as the rim.
    g.setColour (Palette::footswitchRim);
    g.fillEllipse (cap.expanded (3.0f));
    ClassicLook::fillCircleWithGradient (g, cap, Palette::footswitchCapLight, Palette::footswitchCapDark);
    g.setColour (Palette::footswitchInnerRing);
    g.drawEllipse (cap.reduced (7.0f), 2.0f);

    if (hasKeyboardFocus (false))
    {
        // Just outside the rim, inside the button's 72-pixel height.
        g.setColour (Palette::focusRing);
        // Sized from the centre rather than from the cap, so the ring stays still while the cap
        // sinks.
        g.drawEllipse (cap.withSizeKeepingCentre (70.0f, 70.0f), ClassicLook::focusRingThickness);
    }
}

std::unique_ptr<juce::AccessibilityHandler> ProgramBox::createAccessibilityHandler()
{
    // Serves both actions below, so the list opens whichever of the two a screen reader sends.
    const auto open = [this]
    { showPopup(); };
    return std::make_unique<juce::AccessibilityHandler> (
        *this,
        juce::AccessibilityRole::comboBox,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, open).addAction (juce::AccessibilityActionType::showMenu, open),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ShownText> ([this]
                                                                              { return getText(); }) });
}
