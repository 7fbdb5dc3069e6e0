#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>

#include "PedalParameters.h"

// MIDI learn: a slot that says which control waits for a controller, the bindings (one
// controller number per control, as parameters, so hosts save and automate them), and what a
// controller message does: learn when a control is armed, then move every control bound to it.
//
// Two threads meet in the slot: the learn buttons and state loads on the message thread, the
// controller messages on the audio thread. The slot is a single atomic; the audio thread takes
// it only by exchanging it from the value it read, so a click or a load in between always wins.
class MidiLearn
{
public:
    static constexpr int numTargets = pedal_parameters::numLearnTargets; // the three knobs, then the footswitch
    static constexpr int footswitchTarget = pedal_parameters::footswitchTarget;
    static constexpr int noTarget = -1;

    static bool isTarget (int target) { return target >= 0 && target < numTargets; }

    // Learns for the pedal's own targets: the three knobs, then the footswitch.
    explicit MidiLearn (const PedalParameters& parameters);

    // What a learn button does: arms `target`, or cancels the learn when that target is
    // already armed. Anything else is refused.
    void toggle (int target);
    // Disarms whatever is armed, as a loaded state does.
    void cancel() { slot.store (noTarget); }
    int armed() const { return slot.load(); }

    // Audio thread: consumes the block's MIDI (controller messages learn and drive, the rest are
    // dropped) and leaves the buffer empty. Never allocates.
    void consume (juce::MidiBuffer& midiMessages);
    void handleController (int number, int value);

    int boundController (int target) const { return (int) targets[(size_t) target].bindingValue->load(); }

    // Called on the audio thread between its read of the slot and its take, so that a test can
    // land a click or a load exactly there. Empty outside the tests.
    std::function<void()> betweenReadAndTake;

    // The slot itself, for the processor's `learnTarget`. Write only through the calls above.
    std::atomic<int> slot { noTarget };

private:
    bool heldByAnotherTarget (int number, int target) const;

    // Per target: the parameter that holds its controller number (-1 to 127, -1 for none), that
    // parameter's value as the audio thread reads it, the parameter the controller moves, and
    // whether that is a switch (which a controller turns on or off) rather than a knob.
    struct Target
    {
        juce::RangedAudioParameter* binding = nullptr;
        const std::atomic<float>* bindingValue = nullptr;
        juce::RangedAudioParameter* driven = nullptr;
        bool switches = false;
    };
    std::array<Target, numTargets> targets;
};
