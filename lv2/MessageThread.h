#pragma once

#include <memory>

// While a host holds the plug-in, JUCE's timers and asynchronous messages need a message
// loop of their own. Every instance keeps one of these; the thread runs while any is held.
namespace lv2_message_thread
{
std::shared_ptr<void> share();

// While the editor is open, the host's UI thread is JUCE's message thread instead: the thread
// above pauses, and the host's idle calls dispatch what is pending.
class HostDrivenLoop
{
public:
    HostDrivenLoop();
    ~HostDrivenLoop();
    void dispatchPending();

private:
    std::shared_ptr<void> loop;
};
} // namespace lv2_message_thread
