// The LV2 editor as a host opens it, in this process under a display: it tells the host its
// size, follows the size the host gives it (keeping its 4:5), and writes every parameter
// change, from the editor or from a MIDI controller, to the host's port at the next idle call.

#include "Lv2Instance.h"
#include "Lv2Ports.h"
#include "plugin/PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace
{
struct Host
{
    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map map { this, &Host::mapUri };
    static LV2_URID mapUri (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<Host*> (handle)->ids;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    std::vector<std::pair<uint32_t, float>> writes;
    static void write (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        ASSERT_EQ (protocol, 0u);
        ASSERT_EQ (size, sizeof (float));
        float value;
        std::memcpy (&value, buffer, sizeof (value));
        static_cast<Host*> (controller)->writes.emplace_back (port, value);
    }

    int width = 0, height = 0;
    static int resized (LV2UI_Feature_Handle handle, int w, int h)
    {
        auto* host = static_cast<Host*> (handle);
        host->width = w;
        host->height = h;
        return 0;
    }
    LV2UI_Resize resize { this, &Host::resized };
};

class Lv2Editor : public ::testing::Test
{
protected:
    // One connection for the whole suite: a virtual display resets itself whenever its last
    // client leaves, and the next test would find it gone for a moment.
    static void SetUpTestSuite() { display = XOpenDisplay (nullptr); }
    static void TearDownTestSuite()
    {
        if (display != nullptr)
            XCloseDisplay (display);
        display = nullptr;
    }

    void SetUp() override
    {
        // The host's window the editor is embedded in, as jalv.gtk3 gives it. The display is
        // bare, as a display with no window manager is until a toolkit runs: the first editor
        // opened finds none of the window manager's atoms JUCE uses.
        ASSERT_NE (display, nullptr) << "no display";
        window = hostWindow();
        const LV2_Feature mapFeature { LV2_URID__map, &host.map };
        const LV2_Feature* dspFeatures[] = { &mapFeature, nullptr };
        dsp = lv2_descriptor (0);
        plugin = dsp->instantiate (dsp, 48000.0, "", dspFeatures);
        ASSERT_NE (plugin, nullptr);

        gui = lv2ui_descriptor (0);
        ASSERT_NE (gui, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (gui->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);
        LV2UI_Widget widget = nullptr;
        ui = open (window, &widget);
        ASSERT_NE (ui, nullptr);
        EXPECT_NE (widget, nullptr);
    }

    void TearDown() override
    {
        if (ui != nullptr)
            gui->cleanup (ui);
        if (plugin != nullptr)
            dsp->cleanup (plugin);
        for (auto w : windows)
            XDestroyWindow (display, w);
    }

    // A window of the host's own, mapped, that an editor is embedded in.
    Window hostWindow()
    {
        const auto created = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 640, 800, 0, 0, 0);
        XMapWindow (display, created);
        XSync (display, False);
        windows.push_back (created);
        return created;
    }

    // The editor opened as jalv.gtk3 opens it, in the parent window given.
    LV2UI_Handle open (Window parentWindow, LV2UI_Widget* widget)
    {
        const LV2_Feature mapFeature { LV2_URID__map, &host.map };
        const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (parentWindow) };
        const LV2_Feature instance { LV2_INSTANCE_ACCESS_URI, plugin };
        const LV2_Feature resize { LV2_UI__resize, &host.resize };
        const LV2_Feature* uiFeatures[] = { &mapFeature, &parent, &instance, &resize, nullptr };
        return gui->instantiate (gui, lv2_ports::stereoUri, "", &Host::write, &host, widget, uiFeatures);
    }

    juce::Component& control (const char* id)
    {
        auto* editor = lv2_instance::processorOf (plugin).getActiveEditor();
        EXPECT_NE (editor, nullptr);
        auto* found = editor->findChildWithID (id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    Host host;
    static inline Display* display = nullptr;
    Window window = 0;
    std::vector<Window> windows;
    const LV2_Descriptor* dsp = nullptr;
    const LV2UI_Descriptor* gui = nullptr;
    LV2_Handle plugin = nullptr;
    LV2UI_Handle ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
};
} // namespace

TEST_F (Lv2Editor, TellsTheHostItsSizeAndFollowsTheHosts)
{
    idle->idle (ui);
    EXPECT_EQ (host.width, 640);
    EXPECT_EQ (host.height, 800);

    const auto* resize = static_cast<const LV2UI_Resize*> (gui->extension_data (LV2_UI__resize));
    ASSERT_NE (resize, nullptr);
    resize->ui_resize (ui, 960, 1300); // not 4:5: the editor keeps its shape
    idle->idle (ui);
    EXPECT_EQ (host.width * 5, host.height * 4);
    EXPECT_GE (host.width, 320);
    EXPECT_NE (host.width, 640) << "the editor did not follow the host's size";
}

TEST_F (Lv2Editor, WritesEveryChangeToTheHostsPort)
{
    idle->idle (ui);
    host.writes.clear();

    // Volume turned in the editor, the footswitch pressed.
    dynamic_cast<juce::Slider&> (control ("knob a")).setValue (0.8, juce::sendNotificationSync);
    dynamic_cast<juce::Button&> (control ("footswitch")).triggerClick();
    // A change the pedal makes itself, as a MIDI controller would: a binding.
    setPlainValue (*lv2_instance::processorOf (plugin).apvts.getParameter ("cc1"), 21.0f);
    for (int i = 0; i < 5; ++i)
        idle->idle (ui);

    const auto last = [this] (uint32_t port)
    {
        float value = -100.0f;
        for (const auto& [written, v] : host.writes)
            if (written == port)
                value = v;
        return value;
    };
    EXPECT_FLOAT_EQ (last (0), 0.8f) << "Volume";
    EXPECT_FLOAT_EQ (last (6), 0.0f) << "the footswitch";
    EXPECT_FLOAT_EQ (last (3), 21.0f) << "the Tone binding";
    EXPECT_FLOAT_EQ (last (4), -100.0f) << "Sustain did not move and must not be written";
}

// The editor's own window among JUCE's, or nullptr once it has gone.
const juce::AudioProcessorEditor* editorShownIn (LV2UI_Widget widget)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (desktop.getComponent (i)))
            if (editor->getWindowHandle() == widget)
                return editor;
    return nullptr;
}

// A host may open a second editor for the same instance, or open the new one before it cleans
// up the old one as it rebuilds its window. Each has an editor of its own that lives until its
// own cleanup, in any order.
TEST_F (Lv2Editor, EachEditorOfOneInstanceIsItsOwnInAnyOrder)
{
    gui->cleanup (ui);
    ui = nullptr;

    // A letter opens that editor, a minus and the letter clean it up.
    const char* const orders[] = {
        "A B -A -B",
        "A B -B -A",
        "A -A B -B",
        "A B C -B -A -C",
        "A B -A C -B -C",
    };
    for (const char* order : orders)
    {
        SCOPED_TRACE (order);
        struct Open
        {
            LV2UI_Handle handle = nullptr;
            LV2UI_Widget widget = nullptr;
        };
        std::map<char, Open> opened;
        for (const auto& step : juce::StringArray::fromTokens (order, false))
        {
            SCOPED_TRACE (step.toStdString());
            const char name = (char) step.getLastCharacter();
            if (step.startsWithChar ('-'))
            {
                gui->cleanup (opened.at (name).handle);
                opened.erase (name);
            }
            else
            {
                Open opening;
                opening.handle = open (hostWindow(), &opening.widget);
                ASSERT_NE (opening.handle, nullptr);
                for (const auto& [other, open] : opened)
                    EXPECT_NE (opening.widget, open.widget) << "the same editor as " << other;
                opened[name] = opening;
            }
            if (! opened.empty())
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread())
                    << "an editor is open, yet the host's thread is no longer JUCE's message thread";
            }
            for (const auto& [other, open] : opened)
            {
                EXPECT_EQ (idle->idle (open.handle), 0);
                const auto* editor = editorShownIn (open.widget);
                ASSERT_NE (editor, nullptr) << other << "'s editor has gone";
                EXPECT_TRUE (editor->isVisible()) << other;
            }
        }
        EXPECT_EQ (lv2_instance::processorOf (plugin).getActiveEditor(), nullptr) << "the processor still knows an editor";
    }
}

// A host's window that does not exist, destroyed before the editor opens in it or never made:
// no editor, and the host lives on under Xlib's default error handler, which ends a process
// at any X error. The editor leaves that handler as it found it, and the next one opens.
TEST_F (Lv2Editor, RefusesAParentWindowThatDoesNotExist)
{
    gui->cleanup (ui);
    ui = nullptr;
    const auto destroyed = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 64, 64, 0, 0, 0);
    XDestroyWindow (display, destroyed);
    XSync (display, False);
    const auto hostsHandler = XSetErrorHandler (nullptr);
    XSetErrorHandler (hostsHandler);

    struct Case
    {
        const char* what;
        Window parent;
    };
    const Case cases[] = { { "destroyed", destroyed }, { "never made", 0x1fffffff } };
    for (const auto& [what, parent] : cases)
    {
        SCOPED_TRACE (what);
        LV2UI_Widget widget = nullptr;
        const auto refused = open (parent, &widget);
        EXPECT_EQ (refused, nullptr);
        if (refused != nullptr)
            gui->cleanup (refused);
        XSync (display, False);
        EXPECT_EQ (XSetErrorHandler (hostsHandler), hostsHandler) << "the host's error handler was replaced";
    }

    LV2UI_Widget widget = nullptr;
    ui = open (window, &widget);
    ASSERT_NE (ui, nullptr);
    EXPECT_EQ (idle->idle (ui), 0);
    EXPECT_NE (editorShownIn (widget), nullptr);
}

// What the host offers decides where the editor opens: a ui:parent given as null is a window of
// the editor's own, a ui:parent not given at all (or no instance to edit) is no editor.
TEST_F (Lv2Editor, OpensWhereTheHostsFeaturesSay)
{
    const LV2_Feature mapFeature { LV2_URID__map, &host.map };
    const LV2_Feature parent { LV2_UI__parent, reinterpret_cast<void*> (window) };
    const LV2_Feature nullParent { LV2_UI__parent, nullptr };
    const LV2_Feature instance { LV2_INSTANCE_ACCESS_URI, plugin };
    const LV2_Feature nullInstance { LV2_INSTANCE_ACCESS_URI, nullptr };
    const LV2_Feature resize { LV2_UI__resize, &host.resize };
    struct Case
    {
        const char* what;
        std::vector<const LV2_Feature*> features;
        bool opens;
    };
    const Case cases[] = {
        { "ui:parent given as null", { &mapFeature, &nullParent, &instance, &resize, nullptr }, true },
        { "no ui:parent", { &mapFeature, &instance, &resize, nullptr }, false },
        { "instance access given as null", { &mapFeature, &parent, &nullInstance, &resize, nullptr }, false },
        { "no instance access", { &mapFeature, &parent, &resize, nullptr }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LV2UI_Widget widget = nullptr;
        auto* opened = gui->instantiate (gui, lv2_ports::stereoUri, "", &Host::write, &host, &widget, c.features.data());
        EXPECT_EQ (opened != nullptr, c.opens);
        if (opened == nullptr)
            continue;
        EXPECT_EQ (idle->idle (opened), 0);
        EXPECT_NE (editorShownIn (widget), nullptr);
        gui->cleanup (opened);
    }
}

// Once the editor has opened, JUCE's timers post messages for as long as the instance lives;
// after the host closes the editor they are still dispatched (by a thread of the plug-in's
// own), or they would pile up unread.
TEST_F (Lv2Editor, MessagesAreStillDispatchedAfterTheEditorCloses)
{
    idle->idle (ui);
    gui->cleanup (ui);
    ui = nullptr;

    auto delivered = std::make_shared<std::atomic<bool>> (false);
    ASSERT_TRUE (juce::MessageManager::callAsync ([delivered]
                                                  { delivered->store (true); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! delivered->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_TRUE (delivered->load()) << "no message was dispatched in 30 s after the editor closed";
}

// A host frees an instance (or saves or restores one) while the plug-in's own thread may be
// dispatching a timer of that instance: the call waits for the message at hand, and none runs
// beside it. A second instance keeps the thread running.
TEST_F (Lv2Editor, FreeingAnInstanceWaitsForTheMessageAtHand)
{
    const LV2_Feature mapFeature { LV2_URID__map, &host.map };
    const LV2_Feature* dspFeatures[] = { &mapFeature, nullptr };
    auto* other = dsp->instantiate (dsp, 48000.0, "", dspFeatures);
    ASSERT_NE (other, nullptr);
    idle->idle (ui);
    gui->cleanup (ui);
    ui = nullptr;

    struct Progress
    {
        std::atomic<bool> entered { false }, finished { false };
    };
    auto progress = std::make_shared<Progress>();
    ASSERT_TRUE (juce::MessageManager::callAsync ([progress]
                                                  {
        progress->entered.store (true);
        // As long as a slow timer callback takes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (1);
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        progress->finished.store (true); }));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    while (! progress->entered.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_TRUE (progress->entered.load()) << "no message was dispatched in 30 s after the editor closed";

    dsp->cleanup (plugin);
    plugin = nullptr;
    EXPECT_TRUE (progress->finished.load()) << "the instance was freed while a message was being dispatched";
    dsp->cleanup (other);
}
