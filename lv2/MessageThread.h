#pragma once

#include <memory>

// JUCE's timers and asynchronous messages need a message loop, but a plug-in instance never
// opens a display, and on JUCE 7 it starts no thread at all: in a headless host (a render host,
// a server) the pedal runs on the host's threads alone. The editor is what starts JUCE's GUI
// machinery, on the host's display: while it is open the host's UI thread runs the loop, and
// once the last editor has closed a thread of our own goes on dispatching what JUCE's timers
// post (the editor's display connection among them), until the last instance is freed. On
// JUCE 8, whose timers run from the first instance on, that thread runs from then too.
namespace lv2_message_thread
{
// Held by every plug-in instance for as long as it lives.
std::shared_ptr<void> share();

// Held while the host frees an instance or saves or restores its state: our own thread
// finishes the message at hand and dispatches nothing more meanwhile, so JUCE's timers (the
// parameter tree's among them) never run beside it. While an editor is open, the host's UI
// thread dispatches, and the host orders its calls to the plug-in with its own.
class Pause
{
public:
    Pause();
    ~Pause();
    Pause (const Pause&) = delete;
    Pause& operator= (const Pause&) = delete;
};

// Held by every open editor: the host's UI thread is JUCE's message thread, and the host's
// idle calls dispatch what is pending.
class HostDrivenLoop
{
public:
    HostDrivenLoop();
    ~HostDrivenLoop();
    HostDrivenLoop (const HostDrivenLoop&) = delete;
    HostDrivenLoop& operator= (const HostDrivenLoop&) = delete;
    void dispatchPending();
};
} // namespace lv2_message_thread
