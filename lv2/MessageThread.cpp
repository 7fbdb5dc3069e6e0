#include "MessageThread.h"

#include <juce_events/juce_events.h>

#include <mutex>

// JUCE's own plug-in wrappers dispatch with this; it is not in JUCE's public headers.
#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using juce::detail::dispatchNextMessageOnSystemQueue;
#else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}
using juce::dispatchNextMessageOnSystemQueue;
#endif

namespace lv2_message_thread
{
namespace
{
    // The loop between editors: it sleeps until a message comes (JUCE's timers post a few a
    // second), so it costs next to nothing.
    class LoopThread final : public juce::Thread
    {
    public:
        // Named within the 15 characters a thread name may hold, so top and debuggers show it.
        LoopThread() : Thread ("Ombrelo loop") { startThread(); }

        ~LoopThread() override
        {
            signalThreadShouldExit();
            juce::MessageManager::callAsync ([] {}); // wakes the loop to see it should leave
            stopThread (-1);
        }

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            while (! threadShouldExit())
                dispatchNextMessageOnSystemQueue (false);
        }

    private:
        juce::ScopedJuceInitialiser_GUI juceInitialiser;
    };

    // Plug-in instances come and go on the host's threads, editors on its UI thread.
    struct Loops
    {
        std::mutex lock;
        int instances = 0;
        int editors = 0;
        std::unique_ptr<LoopThread> thread;
    };

    // Never destroyed: a host that exits without freeing its instances leaves no thread to
    // stop at exit, since none runs without an editor having been opened.
    Loops& loops()
    {
        static auto* all = new Loops();
        return *all;
    }

    // JUCE 7 starts its timer thread only once a message loop has run (an editor's); JUCE 8
    // starts it with the first timer, which every instance's parameter tree has. Once it runs,
    // what it posts must be read, editor or not.
    constexpr bool timersRunWithoutALoop = JUCE_MAJOR_VERSION >= 8;

    struct Instance
    {
        Instance()
        {
            auto& all = loops();
            const std::scoped_lock held (all.lock);
            ++all.instances;
            if (timersRunWithoutALoop && all.editors == 0 && all.thread == nullptr)
                all.thread = std::make_unique<LoopThread>();
        }

        ~Instance()
        {
            auto& all = loops();
            const std::scoped_lock held (all.lock);
            if (--all.instances == 0)
                all.thread.reset();
        }

        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;
    };
} // namespace

std::shared_ptr<void> share() { return std::make_shared<Instance>(); }

HostDrivenLoop::HostDrivenLoop()
{
    auto& all = loops();
    const std::scoped_lock held (all.lock);
    ++all.editors;
    all.thread.reset();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostDrivenLoop::~HostDrivenLoop()
{
    auto& all = loops();
    const std::scoped_lock held (all.lock);
    if (--all.editors == 0 && all.instances > 0 && all.thread == nullptr)
        all.thread = std::make_unique<LoopThread>();
}

void HostDrivenLoop::dispatchPending()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    while (dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace lv2_message_thread
