#pragma once

// The pedal's knobs, in the order the chain takes them and the factory programs list them. The
// parameters name each knob by its place here, so the chain hears the knob the player turns.
// Plain numbers, free of the framework, for everything that counts the knobs.
namespace voice
{
constexpr int volumeKnob = 0, toneKnob = 1, sustainKnob = 2;
constexpr int numKnobs = 3;
} // namespace voice
