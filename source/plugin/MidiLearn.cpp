#include "MidiLearn.h"

MidiLearn::MidiLearn (const PedalParameters& p)
{
    for (size_t t = 0; t < targets.size(); ++t)
        targets[t] = { p.bindings[t].parameter,
                       p.bindings[t].value,
                       p.driven[t].parameter,
                       pedal_parameters::driven ((int) t).kind == pedal_parameters::Kind::footswitch };
}

void MidiLearn::toggle (int target)
{
    if (! isTarget (target))
    {
        jassertfalse; // only the three knobs and the footswitch can learn
        return;
    }
    int current = slot.load();
    while (! slot.compare_exchange_weak (current, current == target ? noTarget : target))
    {
    }
}

void MidiLearn::consume (juce::MidiBuffer& midiMessages)
{
    constexpr int controlChangeBytes = 3;

    for (const auto event : midiMessages)
    {
        // Only three-byte events can be controller messages. Skipping the rest before building
        // a message means a long system-exclusive event never makes the audio thread allocate.
        if (event.numBytes != controlChangeBytes)
            continue;

        const juce::MidiMessage message (event.data, event.numBytes);
        if (message.isController())
            handleController (message.getControllerNumber(), message.getControllerValue());
    }

    midiMessages.clear();
}

bool MidiLearn::heldByAnotherTarget (int number, int target) const
{
    for (int other = 0; other < numTargets; ++other)
        if (other != target && boundController (other) == number)
            return true;
    return false;
}

void MidiLearn::handleController (int number, int value)
{
    // Footswitch controllers are absolute: 64 and above engage, below 64 bypass.
    constexpr int engageThreshold = 64;
    constexpr float controllerRange = 127.0f;

    // The slot is taken only by exchanging it from the value read here: a click (a cancel,
    // another control armed) or a state load since the read changes the slot, the exchange
    // fails and the controller is not learned, so the player's last word stands.
    int armed = slot.load();
    if (betweenReadAndTake)
        betweenReadAndTake();
    if (isTarget (armed))
    {
        // A number another control holds is refused: the learn stays armed and the message
        // drives nothing.
        if (heldByAnotherTarget (number, armed))
            return;
        if (slot.compare_exchange_strong (armed, noTarget))
            setPlainValue (*targets[(size_t) armed].binding, (float) number);
    }
    else if (armed != noTarget)
        slot.compare_exchange_strong (armed, noTarget); // not a target: nothing to arm

    for (int t = 0; t < numTargets; ++t)
    {
        if (boundController (t) != number)
            continue;
        const auto& target = targets[(size_t) t];
        const float plain = target.switches ? (value >= engageThreshold ? 1.0f : 0.0f) : (float) value / controllerRange;
        setPlainValue (*target.driven, plain);
    }
}
