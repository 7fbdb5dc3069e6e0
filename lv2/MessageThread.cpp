// JUCE's message thread for plug-ins reaches the X11 window system, whose declarations come
// only with the X headers: they stay in this file, away from the DSP code.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "MessageThread.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_MAJOR_VERSION >= 8
    #include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
#else
    #include <juce_audio_plugin_client/utility/juce_LinuxMessageThread.h>
#endif

namespace lv2_message_thread
{
namespace
{
#if JUCE_MAJOR_VERSION >= 8
    using MessageThread = juce::detail::MessageThread;
    using EventLoop = juce::detail::HostDrivenEventLoop;
#else
    using MessageThread = juce::MessageThread;
    using EventLoop = juce::HostDrivenEventLoop;
#endif

    struct Holder
    {
        juce::SharedResourcePointer<MessageThread> thread;
    };
} // namespace

std::shared_ptr<void> share() { return std::make_shared<Holder>(); }

HostDrivenLoop::HostDrivenLoop() : loop (std::make_shared<EventLoop>()) {}
HostDrivenLoop::~HostDrivenLoop() = default;
void HostDrivenLoop::dispatchPending() { static_cast<EventLoop*> (loop.get())->processPendingEvents(); }
} // namespace lv2_message_thread
