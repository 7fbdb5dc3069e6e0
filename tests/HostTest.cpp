// A plug-in host built on JUCE's own hosting classes. It loads the built VST3 and LV2 bundles
// as a host does and puts each through a plug-in validator's usual ground. It shares no code
// with the plug-in: everything it knows comes through the plug-in formats.

#include "HostedFormats.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
using Format = HostedFormat;
const auto& formats = hostedFormats;

struct Expected
{
    const char* name;
    float defaultValue; // normalised
    const char* lowest;
    const char* highest;
    int steps; // as a VST3 host counts them: 0 for a continuous control
};

const Expected expectedParameters[] = {
    { "Volume", 0.5f, "0.00", "1.00", 0 },
    { "Volume MIDI CC", 0.0f, "Off", "127", 129 },
    { "Tone", 0.5f, "0.00", "1.00", 0 },
    { "Tone MIDI CC", 0.0f, "Off", "127", 129 },
    { "Sustain", 0.5f, "0.00", "1.00", 0 },
    { "Sustain MIDI CC", 0.0f, "Off", "127", 129 },
    { "Pedal engaged", 1.0f, nullptr, nullptr, 2 },
    { "Bypass MIDI CC", 0.0f, "Off", "127", 129 },
};

class HostedPlugin : public ::testing::TestWithParam<int>
{
protected:
    const Format& format() const { return formats[GetParam()]; }

    std::unique_ptr<juce::AudioPluginInstance> load (double rate = 48000.0, int block = 512)
    {
        if (description == nullptr)
        {
            const auto found = findAndRegister (format(), manager);
            if (! found.has_value())
                return nullptr;
            description = std::make_unique<juce::PluginDescription> (*found);
        }
        juce::String error;
        auto instance = manager.createPluginInstance (*description, rate, block, error);
        EXPECT_TRUE (error.isEmpty()) << error;
        return instance;
    }

    // Our eight parameters, found by name: a format may add a bypass parameter of its own.
    std::vector<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& plugin)
    {
        std::vector<juce::AudioProcessorParameter*> own;
        for (const auto& e : expectedParameters)
            for (auto* p : plugin.getParameters())
                if (p->getName (100) == e.name)
                    own.push_back (p);
        return own;
    }

    juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const char* name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (100) == name)
                return p;
        return nullptr;
    }

    static void pump (int milliseconds = 50) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

    static std::string problemIn (const juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 1.0f)
                    return "bad sample " + std::to_string (buffer.getSample (c, i));
        return {};
    }

    static void fillPluck (juce::AudioBuffer<float>& buffer, int offset)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.6f * std::sin (0.02f * (float) (offset + i) + (float) c));
    }

    juce::AudioPluginFormatManager manager;
    std::unique_ptr<juce::PluginDescription> description;
};
} // namespace

TEST_P (HostedPlugin, IsFoundAndDescribesItself)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr) << "the host cannot load " << format().fileOrIdentifier;
    EXPECT_EQ (description->name, "Ombrelo");
    EXPECT_EQ (description->manufacturerName, "Quorvane Audio");
    EXPECT_FALSE (description->isInstrument);
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_TRUE (plugin->hasEditor());

    const auto own = ownParameters (*plugin);
    ASSERT_EQ (own.size(), 8u);

    // Beside ours, only what the format's wrapper adds: its bypass, and on VST3 a program
    // parameter and the parameters that carry MIDI controllers.
    for (auto* p : plugin->getParameters())
    {
        const auto name = p->getName (100);
        const bool ours = std::find (own.begin(), own.end(), p) != own.end();
        EXPECT_TRUE (ours || p == plugin->getBypassParameter() || name == "Program" || name.startsWith ("MIDI CC ")) << name;
    }
    for (size_t i = 0; i < own.size(); ++i)
    {
        const auto& e = expectedParameters[i];
        SCOPED_TRACE (e.name);
        EXPECT_NEAR (own[i]->getDefaultValue(), e.defaultValue, 1.0e-6f);
        EXPECT_NEAR (own[i]->getValue(), e.defaultValue, 1.0e-6f);
        if (std::string (format().name) != "VST3") // LV2 hosts show plain numbers
            continue;
        if (e.lowest != nullptr)
        {
            EXPECT_EQ (own[i]->getText (0.0f, 100), e.lowest);
            EXPECT_EQ (own[i]->getText (1.0f, 100), e.highest);
        }
        // A binding steps through whole numbers and the footswitch is a toggle.
        EXPECT_EQ (own[i]->isDiscrete(), e.steps != 0);
        if (e.steps != 0)
            EXPECT_EQ (own[i]->getNumSteps(), e.steps);
    }
}

TEST_P (HostedPlugin, BusLayoutsAndLatency)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (plugin->getMainBusNumOutputChannels(), 2);

    juce::AudioProcessor::BusesLayout stereo, monoToStereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (stereo));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (monoToStereo));

    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    buffer.clear();
    plugin->processBlock (buffer, midi);
    pump (200); // the plug-in announces its latency; the host takes it on the message thread
    EXPECT_EQ (plugin->getLatencySamples(), 6);
    plugin->releaseResources();
}

// A guitar track is mono. The VST3 refuses one input and one output (Ardour 7.3 would give it
// two channels all the same, and JUCE's wrapper would play silence): a host runs it stereo with
// the track on the first channel, which carries the fuzz as loud as on a stereo track, while
// the silent second channel stays silent. The LV2 has a mono plug-in of its own for that.
TEST_P (HostedPlugin, PlaysAMonoTrackOnItsFirstChannel)
{
    if (std::string (format().name) != "VST3")
        GTEST_SKIP() << "the LV2's mono plug-in is a plug-in of its own";

    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (plugin->setBusesLayout (mono)) << "the VST3 took a mono layout";
    plugin->prepareToPlay (48000.0, 256);
    ASSERT_EQ (plugin->getTotalNumInputChannels(), 2);
    ASSERT_EQ (plugin->getTotalNumOutputChannels(), 2);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    float loudest = 0.0f, leaked = 0.0f;
    for (int b = 0; b < 20; ++b)
    {
        fillPluck (buffer, b * 256);
        buffer.clear (1, 0, 256);
        plugin->processBlock (buffer, midi);
        ASSERT_EQ (problemIn (buffer), "");
        if (b >= 10)
            loudest = std::max (loudest, buffer.getMagnitude (0, 0, 256));
        leaked = std::max (leaked, buffer.getMagnitude (1, 0, 256));
        pump (5);
    }
    EXPECT_GT (loudest, 0.1f) << "a mono track through the pedal is silent";
    EXPECT_EQ (leaked, 0.0f) << "the mono track reaches the silent second channel";
    plugin->releaseResources();
}

TEST_P (HostedPlugin, ProcessesAtAnyRateAndBlockSizeWithAutomation)
{
    juce::Random random (GetParam() + 1);
    for (double rate : { 44100.0, 48000.0, 96000.0 })
        for (int block : { 1, 64, 512, 4096 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, block " << block);
            auto plugin = load (rate, block);
            ASSERT_NE (plugin, nullptr);
            plugin->setPlayConfigDetails (2, 2, rate, block);
            plugin->prepareToPlay (rate, block);
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            const int blocks = std::max (8, (int) (rate * 0.05) / block);
            for (int b = 0; b < blocks; ++b)
            {
                for (auto* p : plugin->getParameters())
                    if (random.nextInt (4) == 0)
                        p->setValueNotifyingHost (random.nextFloat());
                fillPluck (buffer, b * block);
                buffer.applyGain (4.0f); // hot input, well past full scale
                plugin->processBlock (buffer, midi);
                ASSERT_EQ (problemIn (buffer), "");
            }
            plugin->releaseResources();
        }
}

TEST_P (HostedPlugin, HostBindingAndMidiControllerMoveVolume)
{
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    auto* binding = parameter (*plugin, "Volume MIDI CC");
    auto* volume = parameter (*plugin, "Volume");
    ASSERT_NE (binding, nullptr);
    binding->setValueNotifyingHost (8.0f / 128.0f); // -1..127: controller 7
    pump();

    juce::AudioBuffer<float> buffer (2, 256);
    for (int b = 0; b < 20; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 2)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 0), 0);
        fillPluck (buffer, b * 256);
        plugin->processBlock (buffer, midi);
        pump (5);
    }
    EXPECT_LT (buffer.getMagnitude (0, 256), 1.0e-6f) << "Volume at 0 silences the fuzz";
    // An LV2 host owns its control ports: it keeps showing the Volume it set, and the pedal
    // applies a port only when the host moves it, so that value does not undo the controller.
    // JUCE's VST3 host does not pass back changes the plug-in makes while processing either.
    pump (300);
    if (std::string (format().name) == "LV2")
        EXPECT_NEAR (volume->getValue(), 0.5f, 1.0e-6f) << "the host's own Volume port";
}

TEST_P (HostedPlugin, HostBypassGivesTheAlignedDrySignal)
{
    // A VST3 host calls processBlockBypassed, and JUCE's host turns it into the plug-in's bypass
    // parameter. An LV2 host drives the plug-in's lv2:enabled port, which JUCE's host shows as
    // the bypass parameter, and keeps calling processBlock.
    auto plugin = load (48000.0, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    const bool lv2 = std::string (format().name) == "LV2";
    if (lv2)
    {
        ASSERT_NE (plugin->getBypassParameter(), nullptr);
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    }

    std::vector<float> input, output;
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 20; ++b)
    {
        fillPluck (buffer, b * 256);
        input.insert (input.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        if (lv2)
            plugin->processBlock (buffer, midi);
        else
            plugin->processBlockBypassed (buffer, midi);
        output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
        pump (5);
    }
    const int latency = plugin->getLatencySamples();
    EXPECT_EQ (latency, 6);
    for (size_t i = 2000; i < output.size(); ++i)
        ASSERT_EQ (output[i], input[i - (size_t) latency]) << i;
}

TEST_P (HostedPlugin, StateSavedByTheHostComesBack)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    const auto runBlock = [&]
    {
        buffer.clear();
        plugin->processBlock (buffer, midi);
        pump();
    };
    // Hosts number LV2 presets in an order of their own, so the program is found by its name.
    int woollyWall = -1;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        if (plugin->getProgramName (i) == "Woolly Wall")
            woollyWall = i;
    ASSERT_GE (woollyWall, 0) << "no program named Woolly Wall";

    plugin->setCurrentProgram (woollyWall);
    parameter (*plugin, "Tone MIDI CC")->setValueNotifyingHost (22.0f / 128.0f); // controller 21
    parameter (*plugin, "Pedal engaged")->setValueNotifyingHost (0.0f);
    runBlock();
    juce::MemoryBlock saved;
    plugin->getStateInformation (saved);

    // An LV2 host passes the values it sets on with its next block, so one runs before the
    // load, as it would in a host that is playing.
    for (auto* p : ownParameters (*plugin))
        p->setValueNotifyingHost (0.9f);
    plugin->setCurrentProgram (0);
    runBlock();

    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    pump (200);
    juce::MemoryBlock restored;
    plugin->getStateInformation (restored);
    EXPECT_EQ (restored, saved) << "the plug-in holds the saved state again";

    // Woolly Wall's knobs, Tone on controller 21, the pedal bypassed, the rest unbound, as the
    // host shows them. An LV2 host hears them from the plug-in's next block.
    runBlock();
    const float expected[] = { 0.55f, 0.0f, 0.22f, 22.0f / 128.0f, 0.92f, 0.0f, 0.0f, 0.0f };
    const auto own = ownParameters (*plugin);
    for (size_t i = 0; i < own.size(); ++i)
        EXPECT_NEAR (own[i]->getValue(), expected[i], 1.0e-5f) << expectedParameters[i].name;
    if (std::string (format().name) == "VST3") // JUCE's LV2 host keeps the program it chose last
        EXPECT_EQ (plugin->getCurrentProgram(), woollyWall);
    plugin->releaseResources();
}

// A host may set the sound before it prepares the plug-in (a host building its session, or
// showing its values before it starts the audio), after it, or prepare it again later for
// another rate or block size. Whatever the order, the pedal plays what the host holds.
using Values = std::vector<std::pair<std::string, float>>; // parameters by name, normalised

struct Setting
{
    const char* label;
    const char* program; // a factory program chosen first, by name, or none
    Values values; // then these
    int controller = -1; // a controller sent at 0 once playing, or none
};

enum class Order
{
    beforePrepare,
    afterPrepare,
    playedThenPreparedAgain, // set after prepareToPlay, one block played, then prepared again
    sessionLoadedBeforePrepare, // set, played and saved by the host, loaded into a new instance, then prepared
};

const char* nameOf (Order order)
{
    switch (order)
    {
        case Order::beforePrepare:
            return "set before prepareToPlay";
        case Order::afterPrepare:
            return "set after prepareToPlay";
        case Order::playedThenPreparedAgain:
            return "set, played and prepared again";
        case Order::sessionLoadedBeforePrepare:
            return "a session loaded before prepareToPlay";
    }
    return "";
}

class WhatTheHostSetPlays : public HostedPlugin
{
protected:
    static constexpr int block = 512;
    static constexpr int blocks = 60;

    struct Rendered
    {
        std::vector<float> samples; // the first channel
        Values held; // the set parameters as the host holds them when it starts playing
    };

    // The plug-in created at 48 kHz, `setting` applied in `order`, then played.
    Rendered render (const Setting& setting, Order order)
    {
        Rendered rendered;
        auto plugin = load (48000.0, block);
        if (plugin == nullptr)
            return rendered;
        juce::AudioBuffer<float> buffer (2, block);
        const auto play = [&] (int b)
        {
            juce::MidiBuffer midi;
            if (b == 2 && setting.controller >= 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, setting.controller, 0), 0);
            fillPluck (buffer, b * block);
            plugin->processBlock (buffer, midi);
        };
        const auto apply = [&]
        {
            if (setting.program != nullptr)
                for (int i = 0; i < plugin->getNumPrograms(); ++i)
                    if (plugin->getProgramName (i) == setting.program)
                        plugin->setCurrentProgram (i);
            for (const auto& [name, value] : setting.values)
                parameter (*plugin, name.c_str())->setValueNotifyingHost (value);
        };

        if (order == Order::beforePrepare)
            apply();
        plugin->prepareToPlay (48000.0, block);
        if (order != Order::beforePrepare)
            apply();
        if (order == Order::playedThenPreparedAgain || order == Order::sessionLoadedBeforePrepare)
            play (0);
        if (order == Order::playedThenPreparedAgain)
            plugin->prepareToPlay (48000.0, block);
        if (order == Order::sessionLoadedBeforePrepare)
        {
            juce::MemoryBlock session;
            plugin->getStateInformation (session);
            plugin->releaseResources();
            plugin = load (48000.0, block);
            if (plugin == nullptr)
                return rendered;
            plugin->setStateInformation (session.getData(), (int) session.getSize());
            pump (200);
            plugin->prepareToPlay (48000.0, block);
        }
        for (const auto& [name, value] : setting.values)
            rendered.held.emplace_back (name, parameter (*plugin, name.c_str())->getValue());

        for (int b = 0; b < blocks; ++b)
        {
            play (b);
            rendered.samples.insert (rendered.samples.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        plugin->releaseResources();
        return rendered;
    }

    // Over the last half, long after any ramp from where the pedal started has ended.
    static float settledDifference (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size() || a.empty())
            return std::numeric_limits<float>::infinity();
        float largest = 0.0f;
        for (size_t i = a.size() / 2; i < a.size(); ++i)
            largest = std::max (largest, std::abs (a[i] - b[i]));
        return largest;
    }

    // Renders `setting` in `order`: the host holds what it set, and the pedal plays `intended`
    // (what the setting plays when set after prepareToPlay), apart from where a host is known
    // to fall short itself.
    void check (const Setting& setting, Order order, const std::vector<float>& intended)
    {
        SCOPED_TRACE (nameOf (order));
        const auto rendered = render (setting, order);
        const bool lv2 = std::string (format().name) == "LV2";
        // JUCE's LV2 host (7.0.5 and 8.0.12) re-creates the plug-in in prepareToPlay: it saves
        // the old instance's state with the values its ports hold, restores both into the new
        // one and copies those port values over its own parameters. It writes a parameter to
        // its port only with the next block, so a value set before prepareToPlay is in no port
        // and the host itself forgets it, as it does for any LV2 (Ardour's a-comp alike): its
        // parameter reads the old value again. The pedal cannot hear what the host never
        // passes on; it plays what the host holds.
        if (lv2 && order == Order::beforePrepare && text (rendered.held) != text (setting.values))
        {
            const auto held = render ({ setting.label, setting.program, rendered.held, setting.controller }, Order::afterPrepare);
            EXPECT_LT (settledDifference (rendered.samples, held.samples), 1.0e-4f) << "the pedal does not play what the host holds: " << text (rendered.held);
            return;
        }
        // JUCE 7.0.5's VST3 host, after loading a session that holds a program and a knob
        // turned since, shows the program's value for that knob (8.0.12 the turned one); the
        // pedal plays the turned one.
        const bool showsTheProgram = ! lv2 && JUCE_VERSION < 0x080000 && order == Order::sessionLoadedBeforePrepare && setting.program != nullptr;
        if (! showsTheProgram)
        {
            EXPECT_EQ (text (rendered.held), text (setting.values)) << "the host's parameters";
        }
        EXPECT_LT (settledDifference (rendered.samples, intended), 1.0e-4f) << "the pedal plays something else";
    }

    static std::string text (const Values& values)
    {
        std::string t;
        for (const auto& [name, value] : values)
            t += name + " " + std::to_string (value) + "; ";
        return t;
    }
};

TEST_P (WhatTheHostSetPlays, KnobsAndProgramsInAnyOrder)
{
    const Setting settings[] = {
        { "Woolly Wall", "Woolly Wall", {} },
        { "Creamy Sustain", "Creamy Sustain", {} },
        { "Cutting Cloud", "Cutting Cloud", {} },
        { "Woolly Wall, Tone turned up", "Woolly Wall", { { "Tone", 0.8f } } },
        { "Sustain up, Tone down", nullptr, { { "Sustain", 0.95f }, { "Tone", 0.15f } } },
        { "Volume down", nullptr, { { "Volume", 0.2f } } },
        { "footswitch off", nullptr, { { "Pedal engaged", 0.0f } } },
    };
    const auto defaults = render ({ "defaults", nullptr, {} }, Order::afterPrepare);
    ASSERT_FALSE (defaults.samples.empty());
    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.label);
        const auto after = render (setting, Order::afterPrepare);
        EXPECT_EQ (text (after.held), text (setting.values)) << "the host's parameters";
        EXPECT_GT (settledDifference (after.samples, defaults.samples), 0.05f) << "the pedal plays its defaults";
        for (const auto order : { Order::beforePrepare, Order::playedThenPreparedAgain, Order::sessionLoadedBeforePrepare })
            check (setting, order, after.samples);
    }
}

TEST_P (WhatTheHostSetPlays, BindingsFollowTheirControllersInAnyOrder)
{
    struct Binding
    {
        const char* binding;
        int controller;
        const char* knob;
    };
    // Each controller goes to 0 once playing: the bound knob follows it there, as if the host
    // had turned that knob to 0.
    for (const auto& b : { Binding { "Volume MIDI CC", 7, "Volume" }, Binding { "Tone MIDI CC", 21, "Tone" } })
    {
        SCOPED_TRACE (b.binding);
        const auto knobAtZero = render ({ b.knob, nullptr, { { b.knob, 0.0f } } }, Order::afterPrepare);
        const auto unbound = render ({ "unbound", nullptr, {}, b.controller }, Order::afterPrepare);
        ASSERT_GT (settledDifference (unbound.samples, knobAtZero.samples), 0.05f) << "the knob at 0 is not heard";
        const Setting bound { b.binding, nullptr, { { b.binding, (float) (b.controller + 1) / 128.0f } }, b.controller }; // -1..127
        for (const auto order : { Order::afterPrepare, Order::beforePrepare, Order::playedThenPreparedAgain, Order::sessionLoadedBeforePrepare })
            check (bound, order, knobAtZero.samples);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, WhatTheHostSetPlays, ::testing::Values (0, 1), [] (const auto& info)
                          { return std::string (formats[info.param].name); });

TEST_P (HostedPlugin, EditorOpensAndClosesRepeatedly)
{
    if (std::string (format().name) == "LV2")
        GTEST_SKIP() << "JUCE's LV2 host (7.0.5 and 8.0.12 alike) ends the process with an X BadAtom error "
                        "in X_ChangeProperty when it opens the plug-in's X11 UI in the same process; "
                        "jalv.gtk3 shows that UI in Hosts.Jalv";
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        pump (100);
        EXPECT_EQ (editor->getWidth(), 640);
        EXPECT_EQ (editor->getHeight(), 800);
        editor.reset();
        pump (50);
    }
}

TEST_P (HostedPlugin, ManyInstancesComeAndGo)
{
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < 12; ++i)
    {
        instances.push_back (load (48000.0, 64));
        ASSERT_NE (instances.back(), nullptr);
        instances.back()->prepareToPlay (48000.0, 64);
    }
    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    for (auto& instance : instances)
    {
        fillPluck (buffer, 0);
        instance->processBlock (buffer, midi);
        ASSERT_EQ (problemIn (buffer), "");
    }
    instances.clear();
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin, ::testing::Values (0, 1), [] (const auto& info)
                          { return std::string (formats[info.param].name); });

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
