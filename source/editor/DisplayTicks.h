#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Calls back about `ticksPerSecond` times a second, at the display's frames, while the
// component is on screen. JUCE's window already wakes the message thread at every frame (to
// paint what is waiting), so a tick taken there costs no wake-up of its own: a timer of ours
// beside it would wake the timer thread and the message thread once more at each of its ticks,
// which with nothing moving is most of what an idle window costs.
class DisplayTicks
{
public:
    DisplayTicks (juce::Component& component, int ticksPerSecond, std::function<void()> onTick)
        : periodMs (1000.0 / ticksPerSecond),
          tick (std::move (onTick)),
          frames (&component, std::function<void()> ([this]
                                                     { onFrame(); }))
    {
    }

private:
    // A tick may come a little early rather than a whole frame late: frames seldom divide the
    // period exactly (at 60 Hz, 20 ticks a second fall on every third frame only on average).
    static constexpr double earliestOfPeriod = 0.9;

    void onFrame()
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastTickMs < earliestOfPeriod * periodMs)
            return;
        lastTickMs = now;
        tick();
    }

    const double periodMs;
    std::function<void()> tick;
    double lastTickMs = 0.0;
    juce::VBlankAttachment frames; // last, so it is detached before the rest goes
};
