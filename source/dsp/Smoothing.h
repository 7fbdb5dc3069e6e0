#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// The ramps knob moves and the footswitch take, and how a new target reaches them.
namespace smoothing
{
using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

// Two targets count as the same when they are within a float's rounding of each other,
// so tiny host jitter on a parameter starts no new ramp. Non-finite values only match exactly.
inline bool sameTarget (float a, float b)
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return std::equal_to<float>() (a, b);

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

inline void retarget (Ramp& ramp, float target)
{
    if (! sameTarget (target, ramp.getTargetValue()))
        ramp.setTargetValue (target);
}

// The number of steps of a ramp that counts `stepsPerSecond`.
inline int rampSteps (double stepsPerSecond, double seconds)
{
    return (int) std::floor (stepsPerSecond * seconds);
}
} // namespace smoothing
