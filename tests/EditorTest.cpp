/*
 * Builds the pedal's editor without a window and checks what it draws and how it drives the
 * processor. Most tests use a fixture with a new processor and editor. They change a parameter or
 * call a control's handler, call refresh() where the editor's tick is needed, then read back a
 * parameter, a text or pixels of a snapshot. Sizes and scales are tested with several editors on
 * one processor, which remembers the scale. The last tests compare the face drawn through its kept
 * copy with one drawn from scratch, and record which areas a refresh repaints.
 */
#include "TestHelpers.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace testing_support;

namespace
{
// GoogleTest builds a new fixture for each test, so a test may leave parameters, scale or learn
// state changed without affecting the next.
struct EditorFixture : public ::testing::Test
{
    EditorFixture() : editor (processor) {}

    // Controls are found by their component IDs, so a new child breaks no test.
    template <typename Control>
    Control& control (const juce::String& id)
    {
        // A missing child gives null, and dynamic_cast of null is null too, so the check below
        // covers both an unknown ID and a child of another type.
        auto* found = dynamic_cast<Control*> (editor.findChildWithID (id));
        // An ASSERT macro returns void and can't be used in a function that returns a reference.
        // GoogleTest reports the exception as a failure of the running test.
        if (found == nullptr)
            throw std::runtime_error ("the editor has no " + id.toStdString());
        return *found;
    }
    juce::TextButton& learnButton (int j) { return control<juce::TextButton> ("learn " + juce::String (j)); }
    // The part after "knob " comes from the processor, so index 0, 1 and 2 must give "knob a",
    // "knob b" and "knob c", the IDs spelled out in the tab order and accessibility tests.
    juce::Slider& knob (int i) { return control<juce::Slider> (juce::String ("knob ") + ClassicProcessor::knobId (i)); }
    juce::TextButton& footswitch() { return control<juce::TextButton> ("footswitch"); }
    juce::ComboBox& programBox() { return control<juce::ComboBox> ("program"); }

    // All four texts at once, so comparing the vector also catches a button that changed when it
    // should have stayed.
    std::vector<juce::String> learnTexts()
    {
        std::vector<juce::String> texts;
        for (int j = 0; j < 4; ++j)
            texts.push_back (learnButton (j).getButtonText());
        return texts;
    }

    // At a scale factor of 1 one image pixel is one editor pixel, so editor coordinates can be
    // used directly with getPixelAt().
    juce::Image snapshot() { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); }

    // Must stay declared before the editor, which holds on to it: members are built in this order
    // and destroyed in reverse.
    ClassicProcessor processor;
    ClassicEditor editor;
};

// Colours compared channel by channel, allowing for anti-aliasing at the edges of shapes.
::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // The channels are unsigned bytes, promoted to int before the subtraction, so a negative
    // difference is possible and abs() is needed. Alpha is not compared.
    const int dr = std::abs (actual.getRed() - expected.getRed());
    const int dg = std::abs (actual.getGreen() - expected.getGreen());
    const int db = std::abs (actual.getBlue() - expected.getBlue());
    // The worst channel decides, not the sum. With a tolerance of 3, c7c7c1 against c4c4be passes
    // although all three channels are off by 3, while c7c7c5 against it fails on blue alone.
    if (std::max ({ dr, dg, db }) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
}

// The colours are written as ARGB and spelled out here rather than taken from the editor, so a
// changed colour in the editor fails the tests.
const juce::Colour face { 0xffc7c7c1 };
const juce::Colour header { 0xffb62d26 };
const juce::Colour screwHead { 0xff6a6864 };
const juce::Colour lampEngaged { 0xffe02e25 };
const juce::Colour lampBypassed { 0xff463c36 };
const juce::Colour footswitchRim { 0xff36393c };
const juce::Colour innerRing { 0xff555a60 };
const juce::Colour knobEdge { 0xff77736a };
const juce::Colour knobPointer { 0xffffedca };
// Derived from the face colour, so it has to come after it. Black at 0.3 leaves about 0.7 of each
// channel: 0xc7 is 199 and becomes about 139.
const juce::Colour shadowOnFace = face.overlaidWith (juce::Colours::black.withAlpha (0.3f));
} // namespace

//==============================================================================
TEST_F (EditorFixture, FaceHeaderScrewsAndLamp)
{
    // The size at scale 1. All pixel positions in this test assume it.
    EXPECT_EQ (editor.getWidth(), 640);
    EXPECT_EQ (editor.getHeight(), 800);
    EXPECT_TRUE (editor.isResizable());

    // A snapshot is a picture of one moment. After a change it has to be taken again, as is done
    // for the lamp below.
    auto image = snapshot();
    EXPECT_TRUE (colourNear (image.getPixelAt (35, 400), face));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 5), header));
    // Column 639 is the last one, so the band must reach the right edge. Row 66 is its last row,
    // counting from 0.
    EXPECT_TRUE (colourNear (image.getPixelAt (639, 66), header));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 68), face)) << "the band is 67 pixels high";

    const juce::Point<int> screws[] = { { 28, 84 }, { 612, 84 }, { 28, 770 }, { 612, 770 } };
    for (auto screw : screws)
    {
        // Three pixels above the centre is still the head but clear of the slot. The centre itself
        // lies on the slot, which is lighter, and eight pixels above is already the face, so the
        // head's radius is below 8.
        EXPECT_TRUE (colourNear (image.getPixelAt (screw.x, screw.y - 3), screwHead)) << screw.toString();
        EXPECT_GT (image.getPixelAt (screw.x, screw.y).getBrightness(), screwHead.getBrightness() + 0.2f) << "slot across " << screw.toString();
        EXPECT_TRUE (colourNear (image.getPixelAt (screw.x, screw.y - 8), face)) << screw.toString();
    }

    EXPECT_TRUE (colourNear (image.getPixelAt (320, 561), lampEngaged));
    // setValueNotifyingHost() takes a normalised value from 0 to 1. No refresh() follows, so the
    // new lamp colour must show in the next painting without one.
    processor.apvts.getParameter (ids::engaged)->setValueNotifyingHost (0.0f);
    image = snapshot();
    EXPECT_TRUE (colourNear (image.getPixelAt (320, 561), lampBypassed));
    EXPECT_TRUE (colourNear (image.getPixelAt (320, 561 - 10), juce::Colour (0xff55504a), 40)) << "bezel";
}

// The probes lie on the cap's horizontal axis, a few pixels either side of each expected edge, so
// a radius that is off by a few pixels hits the wrong colour.
TEST_F (EditorFixture, FootswitchCapDiametersUpAndPressed)
{
    // The cap is centred on (320, 627): the footswitch is 114 x 72 at (263, 591).
    struct Ring
    {
        float radius;
        juce::Colour colour;
    };
    for (bool pressed : { false, true })
    {
        SCOPED_TRACE (pressed ? "pressed" : "up");
        // Sets only the button's drawn state. No click happens, so the pedal stays engaged while
        // the pressed cap is looked at.
        footswitch().setState (pressed ? juce::Button::buttonDown : juce::Button::buttonNormal);
        const auto image = snapshot();
        // The pressed cap is 2 pixels smaller in radius, and the probes below move with it.
        const float capRadius = pressed ? 29.0f : 31.0f;

        // Up, the rim is read at x = 320 + 31 + 1 = 352 and the face at 356. Pressed, these are
        // 350 and 354, so a cap that did not shrink would fail.
        EXPECT_TRUE (colourNear (image.getPixelAt (320 + (int) capRadius + 1, 627), footswitchRim)) << "rim";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 + (int) capRadius + 5, 627), face)) << "outside the rim";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 - (int) capRadius - 2, 627), footswitchRim)) << "rim, left";
        // Seven pixels inside the cap's edge. The wide tolerance allows for the shading around
        // this thin ring.
        EXPECT_TRUE (colourNear (image.getPixelAt (320 + (int) capRadius - 7, 627), innerRing, 25)) << "inner ring";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 - (int) capRadius - 4, 627), face)) << "outside the rim, left";

        // Inside the cap the grey runs from light at the upper left to dark at the lower right.
        EXPECT_GT (image.getPixelAt (320 - 12, 627 - 12).getBrightness(), image.getPixelAt (320 + 12, 627 + 12).getBrightness());
    }
    // The cap must be up again before the comparison below, or the pressed look would be compared
    // instead.
    footswitch().setState (juce::Button::buttonNormal);

    // Engaged or bypassed, the cap looks the same.
    const auto engagedCap = snapshot().getClippedImage ({ 263, 591, 114, 72 });
    processor.apvts.getParameter (ids::engaged)->setValueNotifyingHost (0.0f);
    // Brings the footswitch's text to BYPASSED as a tick would, so the comparison also shows that
    // this text does not appear on the cap.
    editor.refresh();
    const auto bypassedCap = snapshot().getClippedImage ({ 263, 591, 114, 72 });
    // ASSERT leaves the test at the first differing pixel. EXPECT could print a failure for each
    // of the 114 x 72 = 8208 pixels.
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 114; ++x)
            ASSERT_EQ (engagedCap.getPixelAt (x, y), bypassedCap.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (EditorFixture, KnobBodyShadowAndPointer)
{
    // Knob 0 sits at (60, 350): its body is the 112-pixel circle about (76, 65) of the knob.
    const int left = 60, top = 350;
    // In editor coordinates this is (136, 415), the centre used again in the scaled test.
    const juce::Point<float> centre (left + 76.0f, top + 65.0f);
    struct Case
    {
        // The position is the normalised parameter value. The angle runs clockwise from straight
        // up.
        float position, degrees;
    };
    // The knob sweeps 288 degrees: from 216 at the lower left, through 360 at the top, to 504,
    // which is written here as 144, at the lower right.
    const Case cases[] = { { 0.0f, 216.0f }, { 0.5f, 360.0f }, { 1.0f, 144.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        processor.apvts.getParameter (ids::volume)->setValueNotifyingHost (c.position);
        const auto image = snapshot();

        const float angle = juce::degreesToRadians (c.degrees);
        // Angles start at the top and y grows downwards, hence sin for x and minus cos for y. At
        // 216 degrees and distance 31 this is about (136 - 18, 415 + 25) = (118, 440), down and to
        // the left.
        const auto along = [&] (float distance)
        {
            return (centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * distance).roundToInt();
        };
        // The body's radius is 56. Distance 31 lies on the pointer, and 50 is past its end but
        // still on the dark body.
        const auto onPointer = along (31.0f), beyondPointer = along (50.0f);
        EXPECT_TRUE (colourNear (image.getPixelAt (onPointer.x, onPointer.y), knobPointer, 6)) << "pointer";
        EXPECT_LT (image.getPixelAt (beyondPointer.x, beyondPointer.y).getBrightness(), 0.35f) << "body beyond the pointer";
        // 65 - 9 = 56 pixels above the centre, which is exactly the body's radius.
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 76, top + 9), knobEdge, 20)) << "edge ring at the top";
        // 124 - 65 = 59 pixels below the centre, 3 outside the body, so only the shadow can darken
        // the face here.
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 76, top + 124), shadowOnFace, 4)) << "shadow below";
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 134, top + 71), shadowOnFace, 4)) << "shadow to the right";
        // 60 pixels left of the centre, about as far out as the two shadow probes. The shadow
        // falls down and to the right, so this side must show the plain face.
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 16, top + 65), face)) << "no shadow to the left";
    }
}

//==============================================================================
TEST_F (EditorFixture, LearnAndFootswitchTextsFollowTheProcessor)
{
    // A new pedal has nothing bound and nothing armed, and the fourth button has its own text for
    // that state.
    EXPECT_EQ (learnTexts(), (std::vector<juce::String> { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" }));
    EXPECT_EQ (footswitch().getButtonText(), "ENGAGED");

    // Calls the handler directly, without a mouse. The button's text is checked only after
    // refresh(), which does here what the editor's tick does in use.
    learnButton (1).onClick();
    editor.refresh();
    EXPECT_EQ (learnButton (1).getButtonText(), "MOVE CC...");

    learnButton (2).onClick(); // re-arms Sustain, disarms Tone
    editor.refresh();
    EXPECT_EQ (learnTexts(), (std::vector<juce::String> { "MIDI LEARN", "MIDI LEARN", "MOVE CC...", "LEARN BYPASS" }));

    learnButton (2).onClick(); // cancels
    editor.refresh();
    // -1 means that no button is armed. The other values are the button's index from 0 to 3.
    EXPECT_EQ (processor.learnTarget.load(), -1);
    EXPECT_EQ (learnButton (2).getButtonText(), "MIDI LEARN");

    // 0 is a real controller number and must show as "CC 0", not as unbound. 127 is the other end
    // of the range.
    setPlain (processor, ids::volumeBinding, 0.0f);
    setPlain (processor, ids::footswitchBinding, 127.0f);
    // Tone is given a binding and is then armed, to show that the prompt takes precedence: the
    // button must read "MOVE CC...", not "CC 12".
    setPlain (processor, ids::toneBinding, 12.0f);
    learnButton (1).onClick();
    editor.refresh();
    EXPECT_EQ (learnTexts(), (std::vector<juce::String> { "CC 0", "MOVE CC...", "MIDI LEARN", "CC 127" }));

    // Learning completed by MIDI shows at the next tick.
    prepareLikeAHost (processor, 48000.0, 64);
    juce::MidiBuffer midi;
    // Controller 33 on channel 5 with value 90, at the block's first sample. Tone is still armed
    // from above, so this controller replaces its binding to 12.
    midi.addEvent (juce::MidiMessage::controllerEvent (5, 33, 90), 0);
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    processor.processBlock (audio, midi);
    editor.refresh();
    EXPECT_EQ (learnButton (1).getButtonText(), "CC 33");

    // No click is involved: the parameter changes, and both the text and the toggle state of the
    // switch have to follow it.
    setPlain (processor, ids::engaged, 0.0f);
    editor.refresh();
    EXPECT_EQ (footswitch().getButtonText(), "BYPASSED");
    EXPECT_FALSE (footswitch().getToggleState()) << "the switch follows the parameter through its attachment";
}

TEST_F (EditorFixture, ControlsDriveTheProcessor)
{
    auto& box = programBox();
    ASSERT_EQ (box.getNumItems(), 4);
    const char* names[] = { "Ombrelo", "Creamy Sustain", "Woolly Wall", "Cutting Cloud" };
    for (int i = 0; i < 4; ++i)
    {
        // A juce::ComboBox keeps ID 0 for "nothing selected", so items are numbered from 1 and
        // program i has ID i + 1.
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), names[i]);
    }
    EXPECT_EQ (box.getSelectedId(), 1);

    // Two settings that choosing a program must leave alone, given values other than their
    // defaults so that a reset would show below.
    setPlain (processor, ids::engaged, 0.0f);
    setPlain (processor, ids::sustainBinding, 9.0f);
    // Synchronous, so the box's handler has run before the next line. ID 3 is program 2, Woolly
    // Wall.
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_NEAR (raw (processor, ids::sustain), 0.92f, 1.0e-6f);
    EXPECT_NEAR (knob (2).getValue(), 0.92, 1.0e-6) << "the knob follows through its attachment";
    EXPECT_EQ (raw (processor, ids::engaged), 0.0f);
    EXPECT_EQ (raw (processor, ids::sustainBinding), 9.0f);

    // Clicking the footswitch toggles the pedal.
    footswitch().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (raw (processor, ids::engaged), 1.0f);

    // Double-click and Alt-click bring a knob back to noon.
    auto& volume = knob (0);
    // Makes sure that index 0 is the knob whose parameter is read below.
    EXPECT_EQ (volume.getName(), "Volume");
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // Builds a mouse event by hand at (76, 65), the centre of the knob in its own coordinates,
    // because there is no window to deliver one. Both components in it are the knob itself.
    const auto click = [&] (juce::ModifierKeys mods, int clicks)
    {
        return juce::MouseEvent (mouse, { 76.0f, 65.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &volume, &volume, now, { 76.0f, 65.0f }, now, clicks, false);
    };

    // Moves the knob away from noon first, or the double-click would have nothing to undo.
    volume.setValue (0.9, juce::sendNotificationSync);
    EXPECT_NEAR (raw (processor, ids::volume), 0.9f, 1.0e-6f);
    volume.mouseDoubleClick (click (juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_NEAR (raw (processor, ids::volume), 0.5f, 1.0e-6f);

    volume.setValue (0.2, juce::sendNotificationSync);
    volume.mouseDown (click (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier), 1));
    // By the time of a mouse-up the button has been released, so only Alt is left in the
    // modifiers.
    volume.mouseUp (click (juce::ModifierKeys::altModifier, 1));
    EXPECT_NEAR (raw (processor, ids::volume), 0.5f, 1.0e-6f);
}

// The box shows the processor's program whatever chose it, at the next tick, as the knobs
// follow their parameters; turning a knob afterwards keeps it. Showing it never chooses the
// program again, which would put the knobs back to the program's values.
TEST_F (EditorFixture, TheProgramBoxFollowsTheProcessor)
{
    // A state saved from a separate processor on its fourth program. The block stands on its own,
    // so that processor can be gone before the state is loaded.
    juce::MemoryBlock cuttingCloud;
    {
        ClassicProcessor other;
        other.setCurrentProgram (3);
        other.getStateInformation (cuttingCloud);
    }

    struct Case
    {
        const char* what;
        // A closure, so that each row can act on the processor in its own way. It runs only when
        // the loop reaches it.
        std::function<void()> change;
        juce::String shown;
    };
    // The rows run in order, and each starts from what the last one left. The refused state must
    // keep "Creamy Sustain" from the row before it, and the turned knob must keep "Woolly Wall".
    const Case cases[] = {
        { "a program change from the host", [&]
          { processor.setCurrentProgram (2); },
          "Woolly Wall" },
        { "a knob turned after it", [&]
          { setPlain (processor, ids::tone, 0.1f); },
          "Woolly Wall" },
        { "a state loaded", [&]
          { processor.setStateInformation (cuttingCloud.getData(), (int) cuttingCloud.getSize()); },
          "Cutting Cloud" },
        { "a preset's program, its knobs set apart", [&]
          {
              // Writes the program number alone. setCurrentProgram() would also set the knobs, and
              // this case needs a program whose knobs differ from its own values.
              processor.currentProgram.store (1);
              setPlain (processor, ids::sustain, 0.3f);
          },
          "Creamy Sustain" },
        { "a damaged state, refused", [&]
          { processor.setStateInformation (cuttingCloud.getData(), (int) cuttingCloud.getSize() / 2); },
          "Creamy Sustain" },
        { "back to the first", [&]
          { processor.setCurrentProgram (0); },
          "Ombrelo" },
    };
    for (const auto& step : cases)
    {
        SCOPED_TRACE (step.what);
        step.change();
        // Read after the change and before refresh(), so a difference afterwards can only come
        // from the box choosing the program again.
        const auto knobsBefore = std::vector<float> { raw (processor, ids::volume), raw (processor, ids::tone), raw (processor, ids::sustain) };
        editor.refresh();
        EXPECT_EQ (programBox().getText(), step.shown);
        EXPECT_EQ (programBox().getSelectedId(), processor.getCurrentProgram() + 1);
        EXPECT_EQ ((std::vector<float> { raw (processor, ids::volume), raw (processor, ids::tone), raw (processor, ids::sustain) }), knobsBefore)
            << "showing the program chose it again";
    }
}

//==============================================================================
// The face at other sizes: the same checks as at 640 x 800, at the scaled places.
TEST_F (EditorFixture, ScaledFaceAndKnobHitArea)
{
    for (double scale : { 0.5, 1.5, 2.0 })
    {
        SCOPED_TRACE (scale);
        editor.setScale (scale);
        // 320 x 400, 960 x 1200 and 1280 x 1600. These scales give whole pixels, so the scale can
        // be compared exactly two lines below.
        EXPECT_EQ (editor.getWidth(), juce::roundToInt (640 * scale));
        EXPECT_EQ (editor.getHeight(), juce::roundToInt (800 * scale));
        EXPECT_EQ (editor.getScale(), scale);
        EXPECT_EQ (processor.getEditorScale(), scale) << "a resize is remembered";

        // Puts the knob back to noon in each round, since the drag at the end of the round before
        // has turned it.
        processor.apvts.getParameter (ids::volume)->setValueNotifyingHost (0.5f);
        const auto image = snapshot();
        // The pixel that holds the designed point (x, y).
        const auto at = [&] (float x, float y)
        { return image.getPixelAt ((int) std::floor (x * scale), (int) std::floor (y * scale)); };

        // At scale 0.5 the lamp's point (320, 561) falls on pixel (160, 280), as 280.5 is rounded
        // down.
        EXPECT_TRUE (colourNear (at (320, 561), lampEngaged)) << "lamp";
        EXPECT_TRUE (colourNear (at (200, 30), header)) << "header band";
        EXPECT_TRUE (colourNear (at (639, 60), header)) << "header band, right";
        EXPECT_TRUE (colourNear (at (200, 75), face)) << "below the band";
        EXPECT_TRUE (colourNear (at (35, 400), face)) << "face";
        // The tolerance is wider than at full size, because small shapes have fewer pixels that
        // their edges don't touch.
        EXPECT_TRUE (colourNear (at (28, 81), screwHead, 12)) << "screw";
        // Knob 0 at noon: its pointer runs straight up from the centre (136, 415).
        EXPECT_TRUE (colourNear (at (136, 384), knobPointer, 12)) << "pointer";
        // 50 designed pixels above the centre, the same distance past the pointer as in the
        // full-size test.
        EXPECT_LT (at (136, 365).getBrightness(), 0.35f) << "body beyond the pointer";
        EXPECT_TRUE (colourNear (at (136, 474), shadowOnFace, 6)) << "shadow below";

        // The knob answers where it is drawn, and a drag there turns it.
        const juce::Point<float> centre (136.0f * (float) scale, 415.0f * (float) scale);
        editor.setVisible (true); // a hidden component takes no clicks
        // Looked up by its ID, as in the other tests, so the hit test below is checked against the
        // very knob that is then dragged.
        auto& volume = knob (0);
        EXPECT_EQ (editor.getComponentAt (centre.roundToInt()), &volume);
        EXPECT_NE (editor.getComponentAt (juce::Point<int> (136, 415)), &volume) << "not at its unscaled place";
        // Going from the editor's coordinates to the knob's takes the scale out again: at scale 2
        // the editor's (272, 830) is still (76, 65) for the knob.
        const auto local = volume.getLocalPoint (&editor, centre);
        EXPECT_NEAR (local.x, 76.0f, 0.01f);
        EXPECT_NEAR (local.y, 65.0f, 0.01f);

        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        const auto event = [&] (juce::Point<float> onEditor)
        {
            // The drag is given in editor pixels and handed over in the knob's own. 40 pixels up
            // are 80 for the knob at scale 0.5 and 20 at scale 2, and both must be enough to pass
            // 0.55.
            const auto position = volume.getLocalPoint (&editor, onEditor);
            return juce::MouseEvent (mouse, position, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &volume, &volume, now, local, now, 1, false);
        };
        // The drag needs all three calls in this order. Press and release frame the movement, as
        // they would with a real mouse.
        volume.mouseDown (event (centre));
        volume.mouseDrag (event (centre.translated (0.0f, -40.0f)));
        volume.mouseUp (event (centre.translated (0.0f, -40.0f)));
        EXPECT_GT (raw (processor, ids::volume), 0.55f) << "dragged up, the knob turns up";
    }

    // Coming back from 2.0, the children must have exactly the identity transform, with no trace
    // left of the scales before.
    editor.setScale (1.0);
    EXPECT_EQ (processor.getEditorScale(), 1.0);
    for (int i = 0; i < editor.getNumChildComponents(); ++i)
        EXPECT_TRUE (editor.getChildComponent (i)->getTransform().isIdentity()) << "nothing is transformed at 640 x 800";
}

// The scale outlives the editor because the processor holds it. The first editor changes it by
// being resized, and a second one, opened after the first is gone, must start from it.
TEST (EditorScale, OpensAtTheRememberedScaleKeepsTheShapeAndTheLimits)
{
    ClassicProcessor processor;
    processor.setEditorScale (1.5);
    juce::Component parent; // room to resize in, as a host window gives
    parent.setSize (4000, 4000);
    {
        ClassicEditor editor (processor);
        // 1.5 x 640 = 960 and 1.5 x 800 = 1200, so the stored scale is applied at construction,
        // before any refresh().
        EXPECT_EQ (editor.getWidth(), 960);
        EXPECT_EQ (editor.getHeight(), 1200);
        EXPECT_TRUE (editor.isResizable());
        parent.addAndMakeVisible (editor);

        struct Case
        {
            juce::Rectangle<int> asked;
            int width, height;
        };
        // A size inside the range, one above it, which is cut to scale 2, one below it, which is
        // raised to scale 0.5, and one inside again. The last must stay last: it leaves 480 / 640
        // = 0.75, which the end of the test relies on.
        const Case cases[] = {
            { { 0, 0, 800, 1000 }, 800, 1000 },
            { { 0, 0, 3000, 3000 }, 1280, 1600 },
            { { 0, 0, 100, 100 }, 320, 400 },
            { { 0, 0, 480, 600 }, 480, 600 },
        };
        for (const auto& c : cases)
        {
            editor.setBoundsConstrained (c.asked);
            EXPECT_EQ (editor.getWidth(), c.width) << c.asked.toString();
            EXPECT_EQ (editor.getHeight(), c.height) << c.asked.toString();
            // Multiplied out in whole numbers, so no rounding can hide a shape that is off by a
            // pixel.
            EXPECT_EQ (editor.getWidth() * 5, editor.getHeight() * 4) << "4:5";
        }
        EXPECT_EQ (processor.getEditorScale(), 0.75);
    }
    ClassicEditor again (processor);
    EXPECT_EQ (again.getWidth(), 480);
    EXPECT_EQ (again.getHeight(), 600);
}

// The function is static and takes the screen and the window's borders as values, so neither an
// editor nor a real screen is needed.
TEST (EditorScale, ShrinksToTheLargestScaleThatFitsTheScreen)
{
    // The border's order is top, left, bottom, right: 64 + 4 = 68 pixels off the height and 7 + 7
    // = 14 off the width.
    const juce::BorderSize<int> none, window { 64, 7, 4, 7 };
    struct Case
    {
        // The scale asked for. The result may be smaller to fit the screen, and is larger only
        // when the half-size limit raises it.
        double wanted;
        int screenWidth, screenHeight;
        juce::BorderSize<int> chrome;
        double scale;
    };
    // A fitted width is cut to whole pixels before it becomes a scale: 614.4 gives 614 / 640. In
    // the fourth row 1080 * 4 / 5 = 864. In the seventh 300 * 4 / 5 = 240 pixels would be 0.375,
    // so the limit of 0.5 takes over. In the last the width runs out first, as 1600 pixels of
    // height would allow 1280.
    const Case cases[] = {
        { 1.0, 1920, 1080, none, 1.0 },
        { 1.0, 1366, 768, none, 614.0 / 640 }, // 768 * 4 / 5 = 614.4 pixels wide
        { 1.0, 1366, 768, window, 560.0 / 640 }, // (768 - 68) * 4 / 5
        { 2.0, 1920, 1080, none, 864.0 / 640 },
        { 2.0, 3840, 2160, none, 2.0 },
        { 0.7, 3840, 2160, none, 0.7 },
        { 1.0, 300, 300, none, 0.5 }, // never below half size
        { 1.0, 500, 1600, none, 500.0 / 640 }, // a portrait screen
    };
    for (const auto& c : cases)
        EXPECT_EQ (ClassicEditor::scaleThatFits (c.wanted, { 0, 0, c.screenWidth, c.screenHeight }, c.chrome), c.scale)
            << c.wanted << " on " << c.screenWidth << " x " << c.screenHeight;
}

// A size dragged to by any edge is the size the remembered scale gives back: the height always
// follows the width, however the drag rounded it.
TEST (EditorScale, EverySizeDraggedToComesBackExactly)
{
    // Shared by the dragged editor and all the reopened ones, which is how the remembered scale
    // gets from one to the others.
    ClassicProcessor processor;
    juce::Component parent;
    parent.setSize (4000, 4000);
    ClassicEditor editor (processor);
    parent.addAndMakeVisible (editor);
    struct Edge
    {
        const char* name;
        // Which edges the user is holding. The constrainer is told this so that it can tell which
        // side to move when it corrects the shape.
        bool top, left, bottom, right;
    };
    const Edge edges[] = {
        { "bottom", false, false, true, false },
        { "right", false, false, false, true },
        { "bottom-right corner", false, false, true, true },
        { "top", true, false, false, false },
    };
    int mismatches = 0;
    for (const auto& edge : edges)
        for (int step = 0; step <= 300; ++step)
        {
            // Heights and widths from below half size to above double, one pixel apart.
            const auto start = editor.getBounds();
            // Starts from the size the last drag left, so only the held edges differ from it, as
            // in a real drag.
            auto asked = start;
            // The remainder makes the steps uneven: 390, 395, 400, 405, then 406 and 411. Many
            // heights are therefore not multiples of 5 and have no exact 4:5 width, which is where
            // rounding could go wrong.
            if (edge.bottom)
                asked.setHeight (390 + step * 4 + step % 4);
            // setTop() leaves the bottom where it is, so the height runs through the same series
            // as for the bottom edge.
            if (edge.top)
                asked.setTop (asked.getBottom() - (390 + step * 4 + step % 4));
            if (edge.right)
                asked.setWidth (310 + step * 3 + step % 3);
            // Goes through the constrainer with the held edges, since plain setBounds() would skip
            // the limits and the shape.
            editor.getConstrainer()->setBoundsForComponent (&editor, asked, edge.top, edge.left, edge.bottom, edge.right);
            const auto dragged = editor.getBounds();
            ASSERT_GE (dragged.getWidth(), 320);
            ASSERT_LE (dragged.getWidth(), 1280);
            if (edge.top)
            {
                // When the height is corrected to fit the shape, the top has to move. Otherwise
                // the window would creep away from the edge that is not held.
                EXPECT_EQ (dragged.getBottom(), start.getBottom()) << "a drag by the top edge keeps the bottom";
            }

            // Built after the drag, so its size can come only from the scale in the processor. It
            // is gone again before the next step.
            ClassicEditor reopened (processor);
            // The count goes up only when the sizes differ, as && stops before it otherwise. All
            // mismatches are counted but only the first five are printed, out of 4 x 301 = 1204
            // drags.
            if ((reopened.getWidth() != dragged.getWidth() || reopened.getHeight() != dragged.getHeight()) && ++mismatches <= 5)
            {
                ADD_FAILURE() << "dragged by the " << edge.name << " to " << dragged.getWidth() << " x " << dragged.getHeight()
                              << ", reopened at " << reopened.getWidth() << " x " << reopened.getHeight();
            }
        }
    EXPECT_EQ (mismatches, 0);
}

// A window with less room (a notice bar above the face) fits the editor to it without
// remembering that size; the remembered one comes back when the room does.
TEST (EditorScale, FitsTheWindowWithoutRememberingTheFit)
{
    ClassicProcessor processor;
    juce::Component parent;
    parent.setSize (4000, 4000);
    ClassicEditor editor (processor);
    parent.addAndMakeVisible (editor);
    // Sets the user's size with a resize by the bottom-right corner. 600 x 750 already has the
    // right shape, so nothing is corrected.
    editor.getConstrainer()->setBoundsForComponent (&editor, { 0, 0, 600, 750 }, false, false, true, true);
    ASSERT_EQ (editor.getWidth(), 600);
    ASSERT_EQ (processor.getEditorScale(), 600.0 / 640) << "the user's size";

    const juce::Rectangle<int> screen { 0, 0, 1366, 768 };
    struct Case
    {
        int chromeTop, width;
    };
    // The other fits work out as (768 - 90) * 4 / 5 = 542.4, cut to 542, and (768 - 400) * 4 / 5 =
    // 294.4, raised to 320. The 0 row has to follow a smaller fit to show that the size comes
    // back.
    const Case cases[] = {
        { 30, 590 }, // (768 - 30) * 4 / 5 = 590.4
        { 90, 542 },
        { 0, 600 }, // room again: the user's size, not more
        { 400, 320 }, // never below half size
    };
    for (const auto& c : cases)
    {
        // Each fit starts from the remembered size, not from the current one. Otherwise the editor
        // would still be 542 wide once the chrome is gone.
        editor.fitWindow (screen, { c.chromeTop, 0, 0, 0 });
        EXPECT_EQ (editor.getWidth(), c.width) << "under " << c.chromeTop << " pixels of chrome";
        EXPECT_EQ (editor.getHeight(), ClassicEditor::heightForWidth (c.width));
        // Checked after each fit, because a fit also resizes the editor, and a resize by the user
        // is remembered.
        EXPECT_EQ (processor.getEditorScale(), 600.0 / 640) << "a fit is not remembered";
    }
    editor.fitWindow (screen, {});
    // Only the right edge is held, so the width of 500 counts and the asked height of 700 gives
    // way to the shape.
    editor.getConstrainer()->setBoundsForComponent (&editor, { 0, 0, 500, 700 }, false, false, false, true);
    EXPECT_EQ (processor.getEditorScale(), 500.0 / 640) << "a resize after a fit is the user's again";
}

//==============================================================================
TEST_F (EditorFixture, TabRunsThroughTheFaceInReadingOrder)
{
    EXPECT_TRUE (editor.isKeyboardFocusContainer());
    const auto traverser = editor.createKeyboardFocusTraverser();
    std::vector<juce::String> order;
    // Collects IDs rather than pointers, so a failure prints readable names in the order found.
    for (auto* component : traverser->getAllComponents (&editor))
        order.push_back (component->getComponentID());
    // The order follows the places on the face, not the indices: "learn 3" belongs to the
    // footswitch and comes after it.
    const std::vector<juce::String> expected { "program", "knob a", "knob b", "knob c", "learn 0", "learn 1", "learn 2", "footswitch", "learn 3" };
    EXPECT_EQ (order, expected);

    // Tab and Shift-Tab step through the same list.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
    {
        auto* current = editor.findChildWithID (expected[i]);
        auto* next = traverser->getNextComponent (current);
        // Has to be an ASSERT, as the next line dereferences the pointer.
        ASSERT_NE (next, nullptr) << expected[i];
        EXPECT_EQ (next->getComponentID(), expected[i + 1]);
        // Going back from the next one must return to the start of the step. The loop ends one
        // short, so what happens past either end of the list is not tested.
        EXPECT_EQ (traverser->getPreviousComponent (next), current);
    }
}

TEST_F (EditorFixture, KnobsTurnFromTheKeyboardInSteps)
{
    // Counts the gestures a host would see. A host uses their start and end to tell one user
    // action from the next, for example when recording automation.
    struct Gestures : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        // The conditional picks which of the two counters is raised.
        void parameterGestureChanged (int, bool starting) override { (starting ? begun : ended) += 1; }
        int begun = 0, ended = 0;
    } gestures;
    auto* tone = processor.apvts.getParameter (ids::tone);
    // The parameter keeps a pointer to this local object, so the listener has to be removed before
    // the test returns.
    tone->addListener (&gestures);

    struct Case
    {
        int key;
        float expected;
    };
    // Each row goes on from the value the last one left, starting at 0.50. Arrows move by 0.01,
    // Page Up and Page Down by 0.10, and Home and End go to the limits. At a limit a further press
    // leaves the value as it is.
    const Case cases[] = {
        { juce::KeyPress::upKey, 0.51f },
        { juce::KeyPress::rightKey, 0.52f },
        { juce::KeyPress::downKey, 0.51f },
        { juce::KeyPress::leftKey, 0.50f },
        { juce::KeyPress::pageUpKey, 0.60f },
        { juce::KeyPress::pageDownKey, 0.50f },
        { juce::KeyPress::pageDownKey, 0.40f },
        { juce::KeyPress::endKey, 1.0f },
        { juce::KeyPress::upKey, 1.0f },
        { juce::KeyPress::pageUpKey, 1.0f },
        { juce::KeyPress::homeKey, 0.0f },
        { juce::KeyPress::leftKey, 0.0f },
        { juce::KeyPress::endKey, 1.0f },
    };
    auto& knobB = knob (1);
    int presses = 0;
    for (const auto& c : cases)
    {
        // True means that the knob used the key. A false result would pass it on to the parent and
        // in the end to the host.
        EXPECT_TRUE (knobB.keyPressed (juce::KeyPress (c.key))) << c.key;
        ++presses;
        EXPECT_NEAR (raw (processor, ids::tone), c.expected, 1.0e-6f) << "after key " << c.key;
    }
    // Presses at a limit count too: the knob still begins and ends a gesture although the value
    // does not move.
    EXPECT_EQ (gestures.begun, presses) << "each press is one gesture for the host";
    EXPECT_EQ (gestures.ended, presses);
    EXPECT_FALSE (knobB.keyPressed (juce::KeyPress ('x'))) << "other keys are left to the host";
    // With the command key held, even an arrow is not the knob's, so shortcuts of the host keep
    // working.
    EXPECT_FALSE (knobB.keyPressed (juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::commandModifier, 0)));
    EXPECT_NEAR (raw (processor, ids::volume), 0.5f, 1.0e-6f) << "the other knobs stay";
    tone->removeListener (&gestures);
}

TEST_F (EditorFixture, SpaceAndReturnPressTheButtons)
{
    const juce::KeyPress space (juce::KeyPress::spaceKey), enter (juce::KeyPress::returnKey);
    // What the window does with a key: hands it to the focused component.
    const auto press = [] (juce::Component& focused, const juce::KeyPress& key)
    { return focused.keyPressed (key); };
    // The parameter is read straight after the key, so the button must act within keyPressed().
    // JUCE's own triggerClick() only posts a message, which would not have been handled by then.
    EXPECT_TRUE (press (footswitch(), space));
    EXPECT_EQ (raw (processor, ids::engaged), 0.0f) << "Space bypasses";
    EXPECT_TRUE (press (footswitch(), enter));
    EXPECT_EQ (raw (processor, ids::engaged), 1.0f) << "Return engages";

    // The same two keys on a learn button: the first press arms Sustain, and the second finds it
    // armed and disarms it.
    EXPECT_TRUE (press (learnButton (2), space));
    EXPECT_EQ (processor.learnTarget.load(), 2);
    EXPECT_TRUE (press (learnButton (2), enter));
    EXPECT_EQ (processor.learnTarget.load(), -1) << "a second press cancels, as a second click does";
    EXPECT_FALSE (press (learnButton (2), juce::KeyPress ('x')));
}

TEST (Editor, ManyEditorsComeAndGoLeavingTheProcessorAlone)
{
    ClassicProcessor processor;
    // Program and learn target are moved off their defaults, so an editor that reset either would
    // be noticed.
    processor.setCurrentProgram (3);
    processor.learnTarget = 1;
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    for (int round = 0; round < 5; ++round)
    {
        // Three editors share the processor at once. The vector owns them and destroys them at the
        // end of each round, before the next three are made.
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        for (int i = 0; i < 3; ++i)
            editors.emplace_back (processor.createEditor());
        // Checked here so that the cast to a reference below cannot throw.
        for (auto& e : editors)
            ASSERT_NE (dynamic_cast<ClassicEditor*> (e.get()), nullptr);
        dynamic_cast<ClassicEditor&> (*editors[0]).refresh();
    }

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // Compares the saved states byte by byte, which covers everything that goes into them, not
    // just the program.
    EXPECT_EQ (before, after);
    EXPECT_EQ (processor.learnTarget.load(), 1) << "an armed learn outlives the editor";
    // createEditor() is called directly here. JUCE registers an active editor only in
    // createEditorIfNeeded().
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (Look, TheFootswitchPaintsItsCapAndNoOtherButtonGetsOne)
{
    // Whatever it is called, a footswitch is a cap with no text; a plain button under the
    // pedal's look is a stock button, even by the footswitch's old name.
    ClassicLook look;
    // Declared after the look, so both buttons are destroyed before it.
    Footswitch footswitch;
    juce::TextButton named ("Pedal footswitch");
    for (juce::TextButton* button : std::initializer_list<juce::TextButton*> { &footswitch, &named })
    {
        SCOPED_TRACE (button->getName());
        button->setButtonText ("SHOWN?");
        button->setLookAndFeel (&look);
        button->setSize (114, 72);
        // The buttons are 114 x 72, so the centre of the image is (57, 36), and the probes below
        // are offsets from it.
        const auto image = button->createComponentSnapshot (button->getLocalBounds(), true, 1.0f);
        const bool isCap = button == &footswitch;
        // Comparing with isCap tests both ways: the footswitch must have the rim colour 32 pixels
        // out, just past its radius of 31, and the plain button must not.
        EXPECT_EQ (colourNear (image.getPixelAt (57 + 32, 36), footswitchRim, 3), isCap) << "rim";
        EXPECT_EQ (colourNear (image.getPixelAt (57 - 12, 36 - 12), juce::Colour (0xffeeeeea), 40), isCap) << "the cap's light side";
        // JUCE expects that no component still uses a LookAndFeel when it is destroyed.
        button->setLookAndFeel (nullptr);
    }
}

//==============================================================================
namespace
{
// firstDifference is written only when the result is false. On true it keeps what it held, so
// callers should read it only after a mismatch.
bool samePixels (const juce::Image& a, const juce::Image& b, juce::String& firstDifference)
{
    // Has to come first: the loops below use the size of a for both images and would read outside
    // a smaller b.
    if (a.getBounds() != b.getBounds())
    {
        firstDifference = "sizes " + a.getBounds().toString() + " and " + b.getBounds().toString();
        return false;
    }
    // Maps each image once for the whole comparison, while Image::getPixelAt() would do so again
    // for each pixel.
    const juce::Image::BitmapData pa (a, juce::Image::BitmapData::readOnly), pb (b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (pa.getPixelColour (x, y) != pb.getPixelColour (x, y))
            {
                firstDifference = juce::String (x) + ", " + juce::String (y) + ": " + pa.getPixelColour (x, y).toDisplayString (true)
                                  + " and " + pb.getPixelColour (x, y).toDisplayString (true);
                return false;
            }
    return true;
}

// The editor with its face painted from scratch at every paint.
struct EditorPaintingDirectly : public ClassicEditor
{
    explicit EditorPaintingDirectly (ClassicProcessor& p) : ClassicEditor (p), processorOf (p) {}
    void paint (juce::Graphics& g) override
    {
        // A new PedalFace at each paint, so nothing can be kept from an earlier size or state. The
        // switch is stored as a float, and above 0.5 counts as engaged.
        PedalFace().paintDirectly (g, getWidth(), processorOf.apvts.getRawParameterValue ("enabled")->load() > 0.5f);
    }
    ClassicProcessor& processorOf;
};

// Records the areas the editor asks to have repainted, where a window would paint them.
struct RepaintRecorder : public juce::CachedComponentImage
{
    // Draws nothing on purpose: this object only listens for requests.
    void paint (juce::Graphics&) override {}
    // JUCE calls this when the whole component needs repainting. Returning false ends the request
    // here, so it is not passed on to a window.
    bool invalidateAll() override
    {
        // Large enough to contain any point on the face, so a full repaint counts as a repaint of
        // whichever place a test asks about.
        areas.add ({ -100000, -100000, 200000, 200000 });
        return false;
    }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        areas.add (area);
        return false;
    }
    void releaseResources() override {}
    juce::RectangleList<int> areas;
};
} // namespace

// One face, shown in turn at every size and density and in both states, so a copy kept from
// an earlier size or state would show.
TEST (Face, TheCopyGivesThePixelsOfTheFacePaintedDirectly)
{
    // The state changes fastest, then the scale, then the density. When the density goes from 1 to
    // 2, the face goes from scale 2 to scale 1 and stays 1280 x 1600 pixels, so a copy checked
    // only by its pixel size would be met by a new layout size here.
    PedalFace face;
    for (float density : { 1.0f, 2.0f })
        for (double scale : { 1.0, 0.5, 1.5, 2.0 })
            for (bool engaged : { true, false })
            {
                SCOPED_TRACE (juce::String (scale) + " at density " + juce::String (density) + (engaged ? ", engaged" : ", bypassed"));
                const int width = juce::roundToInt (640 * scale), height = juce::roundToInt (800 * scale);
                const auto render = [&] (bool throughTheCopy)
                {
                    // Cleared to transparent, so pixels that one of the two ways leaves undrawn
                    // differ from drawn ones instead of holding leftovers.
                    juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) width * density), juce::roundToInt ((float) height * density), true);
                    juce::Graphics g (image);
                    // Stands in for a high-density display: the face is still asked for in layout
                    // units and lands on density times as many pixels each way.
                    g.addTransform (juce::AffineTransform::scale (density));
                    if (throughTheCopy)
                        face.paint (g, width, height, engaged);
                    else
                        face.paintDirectly (g, width, engaged);
                    return image;
                };
                const auto copied = render (true), direct = render (false);
                juce::String difference;
                EXPECT_TRUE (samePixels (copied, direct, difference)) << difference;

                // The comparison above would pass if both ways drew the same wrong state, so the
                // lamp is checked against a fixed colour as well.
                const auto lamp = copied.getPixelAt (juce::roundToInt (320 * scale * density), juce::roundToInt (561 * scale * density));
                EXPECT_TRUE (colourNear (lamp, engaged ? lampEngaged : lampBypassed)) << "the lamp follows the state";
            }
}

//==============================================================================
TEST_F (EditorFixture, EveryControlHasAnAccessibleTitleAndValue)
{
    // What a screen reader is given: the control's own handler (JUCE hands it out only once the
    // editor is in a window, so the test asks the control for it directly).
    const auto handlerOf = [&] (const char* id)
    {
        // Null for an unknown ID. All three casts then fail, and the throw at the end reports it,
        // just as for a control of another type.
        auto* control = editor.findChildWithID (id);
        if (auto* knobControl = dynamic_cast<PedalKnob*> (control))
            return knobControl->createAccessibilityHandler();
        if (auto* button = dynamic_cast<PedalButton*> (control))
            return button->createAccessibilityHandler();
        if (auto* box = dynamic_cast<ProgramBox*> (control))
            return box->createAccessibilityHandler();
        throw std::runtime_error (std::string ("no pedal control ") + id);
    };
    // Asks for a new handler each time, so the value is read as the control stands now.
    const auto valueOf = [&] (const char* id)
    { return handlerOf (id)->getValueInterface()->getCurrentValueAsString(); };

    struct Case
    {
        const char* id;
        const char* title;
        // For buttons the value is the text they show, and for knobs the number with two decimals.
        const char* value;
        juce::AccessibilityRole role;
    };
    const Case cases[] = {
        { "program", "Program", "Ombrelo", juce::AccessibilityRole::comboBox },
        { "knob a", "Volume", "0.50", juce::AccessibilityRole::slider },
        { "knob b", "Tone", "0.50", juce::AccessibilityRole::slider },
        { "knob c", "Sustain", "0.50", juce::AccessibilityRole::slider },
        { "learn 0", "Volume MIDI learn", "MIDI LEARN", juce::AccessibilityRole::button },
        { "learn 1", "Tone MIDI learn", "MIDI LEARN", juce::AccessibilityRole::button },
        { "learn 2", "Sustain MIDI learn", "MIDI LEARN", juce::AccessibilityRole::button },
        { "learn 3", "Footswitch MIDI learn", "LEARN BYPASS", juce::AccessibilityRole::button },
        { "footswitch", "Footswitch", "ENGAGED", juce::AccessibilityRole::toggleButton },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto handler = handlerOf (c.id);
        EXPECT_EQ (handler->getTitle(), c.title);
        EXPECT_EQ (handler->getRole(), c.role);
        // Some components have no value interface, so this is asserted before the next line uses
        // it.
        ASSERT_NE (handler->getValueInterface(), nullptr);
        EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), c.value);
    }
    // The on or off state is reported separately from the text, and a screen reader may use
    // either.
    EXPECT_TRUE (handlerOf ("footswitch")->getCurrentState().isChecked());

    // The values follow the pedal, and a knob set through its handler moves the parameter.
    processor.apvts.getParameter (ids::engaged)->setValueNotifyingHost (0.0f);
    processor.apvts.getParameter (ids::volume)->setValueNotifyingHost (0.73f);
    // Arms Tone through the processor, not through a click. The button's text catches up at the
    // refresh() below.
    processor.toggleLearn (1);
    editor.refresh();
    EXPECT_EQ (valueOf ("footswitch"), "BYPASSED");
    EXPECT_FALSE (handlerOf ("footswitch")->getCurrentState().isChecked());
    EXPECT_EQ (valueOf ("knob a"), "0.73");
    EXPECT_EQ (valueOf ("learn 1"), "MOVE CC...");

    const auto sustain = handlerOf ("knob c");
    // The same step as an arrow key, so a screen reader turns the knob as finely as the keyboard
    // does.
    EXPECT_NEAR (sustain->getValueInterface()->getRange().getInterval(), 0.01, 1.0e-6);
    // The new value must reach the parameter, not just the control, before the next line reads it.
    sustain->getValueInterface()->setValue (0.25);
    EXPECT_NEAR (raw (processor, ids::sustain), 0.25f, 1.0e-6f);
}

// The editor's own face, through its copy, against the same editor painting everything from
// scratch, as the pedal is resized, switched and turned.
TEST_F (EditorFixture, TheFaceLooksAsPaintedDirectlyAndShowsEveryChange)
{
    // Shares the fixture's processor, so both editors see the same parameters and can differ only
    // in how the face is painted.
    EditorPaintingDirectly direct (processor);
    struct Step
    {
        double scale;
        bool engaged;
        float volume;
        // What must look different from the step before. It is null in the first step, which has
        // nothing before it.
        const char* change;
    };
    // The lamp is switched right after each change of scale, so a copy made at the new size must
    // also be renewed when only the state changes.
    const Step steps[] = {
        { 1.0, true, 0.5f, nullptr },
        { 1.0, true, 0.8f, "a knob" },
        { 1.0, false, 0.8f, "the lamp" },
        { 0.5, false, 0.8f, "a smaller scale" },
        { 0.5, true, 0.8f, "the lamp" },
        { 1.5, true, 0.8f, "a larger scale" },
        { 1.5, false, 0.8f, "the lamp" },
        { 2.0, false, 0.8f, "a larger scale" },
        { 2.0, true, 0.2f, "the lamp and a knob" },
    };
    juce::Image previous;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (juce::String (step.scale) + (step.engaged ? ", engaged" : ", bypassed") + ", Volume " + juce::String (step.volume));
        setPlain (processor, "enabled", step.engaged ? 1.0f : 0.0f);
        processor.apvts.getParameter ("a")->setValueNotifyingHost (step.volume);
        // Both editors need the scale and the tick. If one were left out, the comparison would
        // fail on size or on the texts.
        for (ClassicEditor* e : std::initializer_list<ClassicEditor*> { &editor, &direct })
        {
            e->setScale (step.scale);
            e->refresh();
        }
        const auto image = snapshot();
        juce::String difference;
        EXPECT_TRUE (samePixels (image, direct.createComponentSnapshot (direct.getLocalBounds(), true, 1.0f), difference)) << difference;
        if (step.change != nullptr)
        {
            // Guards against both editors being stuck on the same old picture, which the
            // comparison above would accept.
            EXPECT_FALSE (samePixels (image, previous, difference)) << step.change << " shows";
        }
        previous = image;
    }
}

TEST_F (EditorFixture, AtRestTheRefreshRepaintsNothingAndASwitchRepaintsTheFace)
{
    auto* recorder = new RepaintRecorder; // the editor owns it
    // From here on the recorder receives the editor's repaint requests.
    editor.setCachedComponentImage (recorder);
    editor.setVisible (true); // a hidden component asks for no repaints
    for (double scale : { 1.0, 1.5 })
    {
        SCOPED_TRACE (scale);
        editor.setScale (scale);
        // Takes a point of the 640 x 800 design and looks it up at the current scale.
        const auto repainted = [&] (float x, float y)
        { return recorder->areas.containsPoint ((juce::Point<float> (x, y) * (float) scale).roundToInt()); };
        // Each round starts engaged, shown and with an empty record, so what is recorded next
        // comes from the ticks alone and not from the resize.
        setPlain (processor, "enabled", 1.0f);
        editor.refresh();
        recorder->areas.clear();

        // Several ticks, because an editor that repainted only at every second one would pass with
        // a single tick.
        for (int tick = 0; tick < 3; ++tick)
            editor.refresh();
        EXPECT_TRUE (recorder->areas.isEmpty()) << "at rest: " << recorder->areas.getBounds().toString();

        setPlain (processor, "enabled", 0.0f);
        recorder->areas.clear(); // the footswitch's own repaint, through its attachment
        editor.refresh();
        EXPECT_TRUE (repainted (320.0f, 561.0f)) << "the lamp";
        EXPECT_TRUE (repainted (320.0f, 681.0f)) << "its caption";

        // Clears the repaint just checked, to show that the switch causes one repaint and not one
        // at every tick from then on.
        recorder->areas.clear();
        editor.refresh();
        EXPECT_TRUE (recorder->areas.isEmpty()) << "once the lamp shows the switch, it rests again";

        // Switched and back between two ticks, with a paint in between: what that paint drew
        // would stay on screen unless the next tick repaints it.
        setPlain (processor, "enabled", 1.0f);
        // Painting into this image plays the part of a window that was uncovered in that moment:
        // the editor draws the engaged lamp.
        juce::Image uncovered (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g (uncovered);
        editor.paint (g);
        setPlain (processor, "enabled", 0.0f);
        // Drops what the footswitch asked for itself. The state now equals that of the last tick,
        // so refresh() repaints only if it compares with what was last painted and not with what
        // it last saw.
        recorder->areas.clear();
        editor.refresh();
        EXPECT_TRUE (repainted (320.0f, 561.0f)) << "the lamp after a switch there and back";
    }
    // This deletes the recorder, so the pointer must not be used after it.
    editor.setCachedComponentImage (nullptr);
}
