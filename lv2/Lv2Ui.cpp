// The pedal's editor as an LV2 X11 UI. It edits the running processor (reached by instance
// access, which MIDI learn and the editor's size need) and tells the host every parameter
// change through the write function, so the host's ports, its automation and its saved
// session hold what the editor and the pedal's MIDI controllers did.

#include "HostDisplay.h"
#include "Lv2Features.h"
#include "Lv2Instance.h"
#include "Lv2Ports.h"
#include "MessageThread.h"
#include "plugin/PluginProcessor.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <array>
#include <atomic>
#include <cstring>

namespace
{
class Ui : private juce::AudioProcessorParameter::Listener,
           private juce::ComponentListener
{
public:
    Ui (ClassicProcessor& processorToEdit, void* parentWindow, const LV2UI_Resize* hostResize, LV2UI_Write_Function write, LV2UI_Controller controller)
        : processor (processorToEdit), resize (hostResize), writeFunction (write), hostController (controller)
    {
        const auto& parameters = processor.getParameters();
        for (int i = 0; i < parameters.size() && i < (int) lv2_ports::numParameterPorts; ++i)
        {
            watched[(size_t) i] = parameters[i];
            parameters[i]->addListener (this);
        }

        // Where the editor would meet an X error (a window that does not exist, a display that
        // does not answer) the host would end; it gets no editor instead.
        if (! lv2_host_display::readyForEditor (reinterpret_cast<uintptr_t> (parentWindow)))
            return;

        // An editor of our own, even where the host opens another for the same instance (or
        // the new one before it cleans up the old one): each is deleted by its own cleanup. The
        // processor knows the first as its active editor, as JUCE's own wrappers have it, and
        // the others not at all. Hosts open and clean up UIs on their UI thread, one at a time.
        editor.reset (processor.getActiveEditor() == nullptr ? processor.createEditorIfNeeded() : processor.createEditor());
        if (editor == nullptr)
            return;
        editor->addToDesktop (0, parentWindow);
        editor->setVisible (true);
        editor->addComponentListener (this);
        tellHostTheSize();
    }

    ~Ui() override
    {
        for (auto* parameter : watched)
            if (parameter != nullptr)
                parameter->removeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            processor.editorBeingDeleted (editor.get());
            editor.reset();
        }
    }

    bool isReady() const { return editor != nullptr; }
    LV2UI_Widget widget() const { return (LV2UI_Widget) editor->getWindowHandle(); }

    // The host's idle call: JUCE's messages, then the changes waiting for the host.
    int idle()
    {
        loop.dispatchPending();
        for (size_t i = 0; i < pending.size(); ++i)
        {
            if (! pending[i].exchange (false))
                continue;
            auto* parameter = static_cast<juce::RangedAudioParameter*> (watched[i]);
            const float value = parameter->convertFrom0to1 (parameter->getValue());
            writeFunction (hostController, (uint32_t) i, sizeof (float), 0, &value);
        }
        return 0;
    }

    int resizeTo (int width, int height)
    {
        // Through the editor's constrainer: it keeps its 4:5 shape and its limits, and the host
        // hears the size it took.
        if (editor != nullptr)
            editor->setBoundsConstrained (editor->getBounds().withSize (width, height));
        return 0;
    }

private:
    // From any thread: the editor on this one, a MIDI controller on the audio thread. The host
    // hears of it at the next idle call, on its UI thread.
    void parameterValueChanged (int parameterIndex, float) override
    {
        if (parameterIndex >= 0 && parameterIndex < (int) pending.size())
            pending[(size_t) parameterIndex].store (true);
    }
    void parameterGestureChanged (int, bool) override {}

    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override
    {
        if (wasResized)
            tellHostTheSize();
    }

    void tellHostTheSize()
    {
        if (resize != nullptr && editor != nullptr)
            resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    lv2_message_thread::HostDrivenLoop loop;
    ClassicProcessor& processor;
    const LV2UI_Resize* resize;
    LV2UI_Write_Function writeFunction;
    LV2UI_Controller hostController;
    std::array<juce::AudioProcessorParameter*, lv2_ports::numParameterPorts> watched {};
    std::array<std::atomic<bool>, lv2_ports::numParameterPorts> pending {};
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

Ui& ui (LV2UI_Handle handle) { return *static_cast<Ui*> (handle); }

LV2UI_Handle instantiate (const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // The parent as offered, even with null data (a window of the editor's own).
    const auto* parent = lv2_features::find (features, LV2_UI__parent);
    auto* instance = static_cast<LV2_Handle> (lv2_features_data (features, LV2_INSTANCE_ACCESS_URI));
    if (parent == nullptr || instance == nullptr || write == nullptr)
        return nullptr;
    const auto* resize = static_cast<const LV2UI_Resize*> (lv2_features_data (features, LV2_UI__resize));

    auto created = std::make_unique<Ui> (lv2_instance::processorOf (instance), parent->data, resize, write, controller);
    if (! created->isReady())
        return nullptr;
    *widget = created->widget();
    return created.release();
}

void cleanup (LV2UI_Handle handle) { delete &ui (handle); }

// The editor follows the processor it edits, so a port's value needs no handling here.
void portEvent (LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int idle (LV2UI_Handle handle) { return ui (handle).idle(); }
int resizeUi (LV2UI_Feature_Handle handle, int width, int height) { return ui (handle).resizeTo (width, height); }

const void* extensionData (const char* uri)
{
    static const LV2UI_Idle_Interface idleInterface { idle };
    static const LV2UI_Resize resizeInterface { nullptr, resizeUi };
    if (std::strcmp (uri, LV2_UI__idleInterface) == 0)
        return &idleInterface;
    if (std::strcmp (uri, LV2_UI__resize) == 0)
        return &resizeInterface;
    return nullptr;
}

const LV2UI_Descriptor descriptor { lv2_ports::uiUri, instantiate, cleanup, portEvent, extensionData };
} // namespace

LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    return index == 0 ? &descriptor : nullptr;
}
