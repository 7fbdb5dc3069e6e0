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

    // JUCE 7 starts its timer thread only once a message loop has run (an editor's); JUCE 8
    // starts it with the first timer, which every instance's parameter tree has. Once it runs,
    // what it posts must be read, editor or not.
    constexpr bool timersRunWithoutALoop = JUCE_MAJOR_VERSION >= 8;

    // Plug-in instances come and go on the host's threads, editors on its UI thread.
    struct Loops
    {
        std::mutex lock;
        int instances = 0, editors = 0, pauses = 0;
        bool timersRunning = timersRunWithoutALoop;
        std::unique_ptr<LoopThread> thread;

        // Called with the lock held: our thread runs while JUCE's timers may post, no editor's
        // host drives the loop, and nothing holds it paused.
        void update()
        {
            if (instances == 0 && editors == 0)
                timersRunning = timersRunWithoutALoop; // JUCE shuts down with the last of them
            const bool wanted = timersRunning && instances > 0 && editors == 0 && pauses == 0;
            if (! wanted)
                thread.reset();
            else if (thread == nullptr)
                thread = std::make_unique<LoopThread>();
        }
    };

    // Never destroyed: when a host exits without freeing its instances, no thread is joined
    // while the process tears down.
    Loops& loops()
    {
        static auto* all = new Loops();
        return *all;
    }

    template <typename Change>
    void change (Change&& changeCounts)
    {
        auto& all = loops();
        const std::scoped_lock held (all.lock);
        changeCounts (all);
        all.update();
    }

    struct Instance
    {
        Instance()
        {
            change ([] (Loops& all)
                    { ++all.instances; });
        }
        ~Instance()
        {
            change ([] (Loops& all)
                    { --all.instances; });
        }
        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;
    };
} // namespace

std::shared_ptr<void> share() { return std::make_shared<Instance>(); }

Pause::Pause()
{
    change ([] (Loops& all)
            { ++all.pauses; });
}

Pause::~Pause()
{
    change ([] (Loops& all)
            { --all.pauses; });
}

HostDrivenLoop::HostDrivenLoop()
{
    change ([] (Loops& all)
            { ++all.editors; });
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}

HostDrivenLoop::~HostDrivenLoop()
{
    change ([] (Loops& all)
            {
        --all.editors;
        all.timersRunning = true; });
}

void HostDrivenLoop::dispatchPending()
{
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    while (dispatchNextMessageOnSystemQueue (true))
    {
    }
}
} // namespace lv2_message_thread
