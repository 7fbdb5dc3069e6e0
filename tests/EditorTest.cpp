#include "PluginEditor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace testing_support;

namespace
{
struct EditorFixture : public ::testing::Test
{
    EditorFixture() : editor (processor) {}

    // Controls are found by their component IDs, so a new child breaks no test.
    template <typename Control>
    Control& control (const juce::String& id)
    {
        auto* found = dynamic_cast<Control*> (editor.findChildWithID (id));
        if (found == nullptr)
            throw std::runtime_error ("the editor has no " + id.toStdString());
        return *found;
    }
    juce::TextButton& learnButton (int j) { return control<juce::TextButton> ("learn " + juce::String (j)); }
    juce::Slider& knob (int i) { return control<juce::Slider> (juce::String ("knob ") + ClassicProcessor::knobId (i)); }
    juce::TextButton& footswitch() { return control<juce::TextButton> ("footswitch"); }
    juce::ComboBox& programBox() { return control<juce::ComboBox> ("program"); }

    std::vector<juce::String> learnTexts()
    {
        std::vector<juce::String> texts;
        for (int j = 0; j < 4; ++j)
            texts.push_back (learnButton (j).getButtonText());
        return texts;
    }

    juce::Image snapshot() { return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f); }

    ClassicProcessor processor;
    ClassicEditor editor;
};

// Colours compared channel by channel, allowing for anti-aliasing at the edges of shapes.
::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const int dr = std::abs (actual.getRed() - expected.getRed());
    const int dg = std::abs (actual.getGreen() - expected.getGreen());
    const int db = std::abs (actual.getBlue() - expected.getBlue());
    if (std::max ({ dr, dg, db }) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true) << ", expected " << expected.toDisplayString (true);
}

const juce::Colour face { 0xffc7c7c1 };
const juce::Colour header { 0xffb62d26 };
const juce::Colour screwHead { 0xff6a6864 };
const juce::Colour lampEngaged { 0xffe02e25 };
const juce::Colour lampBypassed { 0xff463c36 };
const juce::Colour footswitchRim { 0xff36393c };
const juce::Colour innerRing { 0xff555a60 };
const juce::Colour knobEdge { 0xff77736a };
const juce::Colour knobPointer { 0xffffedca };
const juce::Colour shadowOnFace = face.overlaidWith (juce::Colours::black.withAlpha (0.3f));
} // namespace

//==============================================================================
TEST_F (EditorFixture, FaceHeaderScrewsAndLamp)
{
    EXPECT_EQ (editor.getWidth(), 640);
    EXPECT_EQ (editor.getHeight(), 800);
    EXPECT_TRUE (editor.isResizable());

    auto image = snapshot();
    EXPECT_TRUE (colourNear (image.getPixelAt (35, 400), face));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 5), header));
    EXPECT_TRUE (colourNear (image.getPixelAt (639, 66), header));
    EXPECT_TRUE (colourNear (image.getPixelAt (200, 68), face)) << "the band is 67 pixels high";

    const juce::Point<int> screws[] = { { 28, 84 }, { 612, 84 }, { 28, 770 }, { 612, 770 } };
    for (auto screw : screws)
    {
        EXPECT_TRUE (colourNear (image.getPixelAt (screw.x, screw.y - 3), screwHead)) << screw.toString();
        EXPECT_GT (image.getPixelAt (screw.x, screw.y).getBrightness(), screwHead.getBrightness() + 0.2f) << "slot across " << screw.toString();
        EXPECT_TRUE (colourNear (image.getPixelAt (screw.x, screw.y - 8), face)) << screw.toString();
    }

    EXPECT_TRUE (colourNear (image.getPixelAt (320, 561), lampEngaged));
    processor.apvts.getParameter ("enabled")->setValueNotifyingHost (0.0f);
    image = snapshot();
    EXPECT_TRUE (colourNear (image.getPixelAt (320, 561), lampBypassed));
    EXPECT_TRUE (colourNear (image.getPixelAt (320, 561 - 10), juce::Colour (0xff55504a), 40)) << "bezel";
}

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
        footswitch().setState (pressed ? juce::Button::buttonDown : juce::Button::buttonNormal);
        const auto image = snapshot();
        const float capRadius = pressed ? 29.0f : 31.0f;

        EXPECT_TRUE (colourNear (image.getPixelAt (320 + (int) capRadius + 1, 627), footswitchRim)) << "rim";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 + (int) capRadius + 5, 627), face)) << "outside the rim";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 - (int) capRadius - 2, 627), footswitchRim)) << "rim, left";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 + (int) capRadius - 7, 627), innerRing, 25)) << "inner ring";
        EXPECT_TRUE (colourNear (image.getPixelAt (320 - (int) capRadius - 4, 627), face)) << "outside the rim, left";

        // Inside the cap the grey runs from light at the upper left to dark at the lower right.
        EXPECT_GT (image.getPixelAt (320 - 12, 627 - 12).getBrightness(), image.getPixelAt (320 + 12, 627 + 12).getBrightness());
    }
    footswitch().setState (juce::Button::buttonNormal);

    // Engaged or bypassed, the cap looks the same.
    const auto engagedCap = snapshot().getClippedImage ({ 263, 591, 114, 72 });
    processor.apvts.getParameter ("enabled")->setValueNotifyingHost (0.0f);
    editor.timerCallback();
    const auto bypassedCap = snapshot().getClippedImage ({ 263, 591, 114, 72 });
    for (int y = 0; y < 72; ++y)
        for (int x = 0; x < 114; ++x)
            ASSERT_EQ (engagedCap.getPixelAt (x, y), bypassedCap.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (EditorFixture, KnobBodyShadowAndPointer)
{
    // Knob 0 sits at (60, 350): its body is the 112-pixel circle about (76, 65) of the knob.
    const int left = 60, top = 350;
    const juce::Point<float> centre (left + 76.0f, top + 65.0f);
    struct Case
    {
        float position, degrees;
    };
    const Case cases[] = { { 0.0f, 216.0f }, { 0.5f, 360.0f }, { 1.0f, 144.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        processor.apvts.getParameter ("a")->setValueNotifyingHost (c.position);
        const auto image = snapshot();

        const float angle = juce::degreesToRadians (c.degrees);
        const auto along = [&] (float distance)
        {
            return (centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * distance).roundToInt();
        };
        const auto onPointer = along (31.0f), beyondPointer = along (50.0f);
        EXPECT_TRUE (colourNear (image.getPixelAt (onPointer.x, onPointer.y), knobPointer, 6)) << "pointer";
        EXPECT_LT (image.getPixelAt (beyondPointer.x, beyondPointer.y).getBrightness(), 0.35f) << "body beyond the pointer";
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 76, top + 9), knobEdge, 20)) << "edge ring at the top";
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 76, top + 124), shadowOnFace, 4)) << "shadow below";
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 134, top + 71), shadowOnFace, 4)) << "shadow to the right";
        EXPECT_TRUE (colourNear (image.getPixelAt (left + 16, top + 65), face)) << "no shadow to the left";
    }
}

//==============================================================================
TEST_F (EditorFixture, LearnAndFootswitchTextsFollowTheProcessor)
{
    EXPECT_EQ (learnTexts(), (std::vector<juce::String> { "MIDI LEARN", "MIDI LEARN", "MIDI LEARN", "LEARN BYPASS" }));
    EXPECT_EQ (footswitch().getButtonText(), "ENGAGED");

    learnButton (1).onClick();
    editor.timerCallback();
    EXPECT_EQ (learnButton (1).getButtonText(), "MOVE CC...");

    learnButton (2).onClick(); // re-arms Sustain, disarms Tone
    editor.timerCallback();
    EXPECT_EQ (learnTexts(), (std::vector<juce::String> { "MIDI LEARN", "MIDI LEARN", "MOVE CC...", "LEARN BYPASS" }));

    learnButton (2).onClick(); // cancels
    editor.timerCallback();
    EXPECT_EQ (processor.learnTarget.load(), -1);
    EXPECT_EQ (learnButton (2).getButtonText(), "MIDI LEARN");

    setPlain (processor, "cc0", 0.0f);
    setPlain (processor, "ccBypass", 127.0f);
    setPlain (processor, "cc1", 12.0f);
    learnButton (1).onClick();
    editor.timerCallback();
    EXPECT_EQ (learnTexts(), (std::vector<juce::String> { "CC 0", "MOVE CC...", "MIDI LEARN", "CC 127" }));

    // Learning completed by MIDI shows at the next tick.
    prepareLikeAHost (processor, 48000.0, 64);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (5, 33, 90), 0);
    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    processor.processBlock (audio, midi);
    editor.timerCallback();
    EXPECT_EQ (learnButton (1).getButtonText(), "CC 33");

    setPlain (processor, "enabled", 0.0f);
    editor.timerCallback();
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
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), names[i]);
    }
    EXPECT_EQ (box.getSelectedId(), 1);

    setPlain (processor, "enabled", 0.0f);
    setPlain (processor, "cc2", 9.0f);
    box.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_NEAR (raw (processor, "c"), 0.92f, 1.0e-6f);
    EXPECT_NEAR (knob (2).getValue(), 0.92, 1.0e-6) << "the knob follows through its attachment";
    EXPECT_EQ (raw (processor, "enabled"), 0.0f);
    EXPECT_EQ (raw (processor, "cc2"), 9.0f);

    // Clicking the footswitch toggles the pedal.
    footswitch().setToggleState (true, juce::sendNotificationSync);
    EXPECT_EQ (raw (processor, "enabled"), 1.0f);

    // Double-click and Alt-click bring a knob back to noon.
    auto& volume = knob (0);
    EXPECT_EQ (volume.getName(), "Volume");
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto click = [&] (juce::ModifierKeys mods, int clicks)
    {
        return juce::MouseEvent (mouse, { 76.0f, 65.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &volume, &volume, now, { 76.0f, 65.0f }, now, clicks, false);
    };

    volume.setValue (0.9, juce::sendNotificationSync);
    EXPECT_NEAR (raw (processor, "a"), 0.9f, 1.0e-6f);
    volume.mouseDoubleClick (click (juce::ModifierKeys::leftButtonModifier, 2));
    EXPECT_NEAR (raw (processor, "a"), 0.5f, 1.0e-6f);

    volume.setValue (0.2, juce::sendNotificationSync);
    volume.mouseDown (click (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier), 1));
    volume.mouseUp (click (juce::ModifierKeys::altModifier, 1));
    EXPECT_NEAR (raw (processor, "a"), 0.5f, 1.0e-6f);
}

TEST (Editor, ManyEditorsComeAndGoLeavingTheProcessorAlone)
{
    ClassicProcessor processor;
    processor.setCurrentProgram (3);
    processor.learnTarget = 1;
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    for (int round = 0; round < 5; ++round)
    {
        std::vector<std::unique_ptr<juce::AudioProcessorEditor>> editors;
        for (int i = 0; i < 3; ++i)
            editors.emplace_back (processor.createEditor());
        for (auto& e : editors)
            ASSERT_NE (dynamic_cast<ClassicEditor*> (e.get()), nullptr);
        dynamic_cast<ClassicEditor&> (*editors[0]).timerCallback();
    }

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    EXPECT_EQ (before, after);
    EXPECT_EQ (processor.learnTarget.load(), 1) << "an armed learn outlives the editor";
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

TEST (Look, OnlyTheExactFootswitchNameGetsTheCap)
{
    ClassicLook look;
    for (const char* name : { "Pedal footswitch", "pedal footswitch", "Pedal footswitch ", "" })
    {
        SCOPED_TRACE (name);
        juce::TextButton button (name);
        button.setButtonText ("SHOWN?");
        button.setLookAndFeel (&look);
        button.setSize (114, 72);
        const auto image = button.createComponentSnapshot (button.getLocalBounds(), true, 1.0f);
        const bool isCap = std::string (name) == "Pedal footswitch";
        EXPECT_EQ (colourNear (image.getPixelAt (57 + 32, 36), footswitchRim, 3), isCap);
        button.setLookAndFeel (nullptr);
    }
}
