#pragma once

#include "dsp/Knobs.h"

#include <functional>
#include <iterator>

// Every parameter of the pedal, described once. The host's list, the typed references, the MIDI
// learn, the knobs the chain hears, the LV2 ports and the state loader's count all follow from
// this table, so a new control is a new row. Hosts keep the IDs in their sessions and
// automation, saved states hold them and an LV2 port is a parameter's place in the list: the
// IDs, names, ranges, defaults and the order of the rows never change.
namespace pedal_parameters
{
enum class Kind
{
    knob, // turned by the player, ramped by the chain
    footswitch, // engaged or bypassed
    binding // the controller number a control has learned
};

struct Range
{
    float minimum, maximum, step;
};

struct Parameter
{
    const char* id;
    const char* name;
    Kind kind;
    Range range;
    float defaultValue;
    // Where a learn button and its controller meet: a knob's or the footswitch's own target
    // (a knob's is also its place in the chain, voice::volumeKnob...), and for a binding the
    // target of the control it moves.
    int learnIndex;
};

// A knob runs 0 to 1 in steps of 0.01, the hundred positions a host shows and a saved value
// snaps to, and rests at noon.
inline constexpr Range knobRange { 0.0f, 1.0f, 0.01f };
inline constexpr float knobAtNoon = 0.5f;
inline constexpr Range switchRange { 0.0f, 1.0f, 1.0f };
// A controller number from 0 to 127, or none, until the player teaches one.
inline constexpr int noController = -1;
inline constexpr Range bindingRange { (float) noController, 127.0f, 1.0f };

// The footswitch learns after the knobs, as its button sits below theirs.
inline constexpr int footswitchTarget = voice::numKnobs;

// In the order the host lists them: each control, then the controller it follows.
inline constexpr Parameter table[] = {
    { "a", "Volume", Kind::knob, knobRange, knobAtNoon, voice::volumeKnob },
    { "cc0", "Volume MIDI CC", Kind::binding, bindingRange, noController, voice::volumeKnob },
    { "b", "Tone", Kind::knob, knobRange, knobAtNoon, voice::toneKnob },
    { "cc1", "Tone MIDI CC", Kind::binding, bindingRange, noController, voice::toneKnob },
    { "c", "Sustain", Kind::knob, knobRange, knobAtNoon, voice::sustainKnob },
    { "cc2", "Sustain MIDI CC", Kind::binding, bindingRange, noController, voice::sustainKnob },
    { "enabled", "Pedal engaged", Kind::footswitch, switchRange, 1.0f, footswitchTarget },
    { "ccBypass", "Bypass MIDI CC", Kind::binding, bindingRange, noController, footswitchTarget },
};

inline constexpr int count = (int) std::size (table);

constexpr int countOf (Kind kind)
{
    int n = 0;
    for (const auto& parameter : table)
        n += parameter.kind == kind ? 1 : 0;
    return n;
}

// Every control can learn a controller: one binding per learn target.
inline constexpr int numLearnTargets = countOf (Kind::binding);

// The row of `kind` at learn target `learnIndex`, or -1.
constexpr int rowOf (Kind kind, int learnIndex)
{
    for (int row = 0; row < count; ++row)
        if (table[row].kind == kind && table[row].learnIndex == learnIndex)
            return row;
    return -1;
}

// The row of the control a learn target moves: a knob or the footswitch.
constexpr int drivenRow (int target)
{
    const int knobRow = rowOf (Kind::knob, target);
    return knobRow >= 0 ? knobRow : rowOf (Kind::footswitch, target);
}

constexpr const Parameter& knob (int k) { return table[rowOf (Kind::knob, k)]; }
constexpr const Parameter& footswitch() { return table[rowOf (Kind::footswitch, footswitchTarget)]; }
constexpr const Parameter& binding (int target) { return table[rowOf (Kind::binding, target)]; }
constexpr const Parameter& driven (int target) { return table[drivenRow (target)]; }

namespace checks
{
    constexpr bool sameText (const char* a, const char* b)
    {
        for (; *a != '\0' && *a == *b; ++a)
            ++b;
        return *a == *b;
    }

    constexpr int rowsAt (int learnIndex, bool bindings)
    {
        int n = 0;
        for (const auto& parameter : table)
            if (parameter.learnIndex == learnIndex && (parameter.kind == Kind::binding) == bindings)
                ++n;
        return n;
    }

    constexpr bool eachKnobAtItsPlaceInTheChain()
    {
        for (int k = 0; k < voice::numKnobs; ++k)
            if (rowOf (Kind::knob, k) < 0)
                return false;
        return countOf (Kind::knob) == voice::numKnobs;
    }

    constexpr bool idsAreUnique()
    {
        for (int row = 0; row < count; ++row)
            for (int other = row + 1; other < count; ++other)
                if (sameText (table[row].id, table[other].id))
                    return false;
        return true;
    }

    constexpr bool eachTargetHasOneControlAndOneBinding()
    {
        for (const auto& parameter : table)
            if (parameter.learnIndex < 0 || parameter.learnIndex >= numLearnTargets)
                return false;
        for (int target = 0; target < numLearnTargets; ++target)
            if (rowsAt (target, true) != 1 || rowsAt (target, false) != 1)
                return false;
        return true;
    }

    // Exact on purpose: the rows are written with the very numbers they are compared with.
    constexpr bool same (float a, float b) { return std::equal_to<float>() (a, b); }

    constexpr bool sameRange (const Range& a, const Range& b)
    {
        return same (a.minimum, b.minimum) && same (a.maximum, b.maximum) && same (a.step, b.step);
    }

    constexpr bool rangesHoldTheirDefaults()
    {
        for (const auto& parameter : table)
        {
            const auto& range = parameter.range;
            if (! (range.minimum < range.maximum && range.step > 0.0f && parameter.defaultValue >= range.minimum
                   && parameter.defaultValue <= range.maximum))
                return false;
            // A switch is on or off, and a binding holds a controller number or none, unbound.
            if (parameter.kind == Kind::footswitch && ! sameRange (range, switchRange))
                return false;
            if (parameter.kind == Kind::binding && ! (sameRange (range, bindingRange) && same (parameter.defaultValue, (float) noController)))
                return false;
        }
        return true;
    }
} // namespace checks

static_assert (checks::eachKnobAtItsPlaceInTheChain(), "a row for each knob of the chain, learning at its place in the chain");
static_assert (countOf (Kind::footswitch) == 1 && rowOf (Kind::footswitch, footswitchTarget) >= 0,
               "one footswitch, learning after the knobs");
static_assert (checks::eachTargetHasOneControlAndOneBinding(), "every control learns one controller of its own");
static_assert (checks::idsAreUnique(), "a host tells the parameters apart by their IDs");
static_assert (checks::rangesHoldTheirDefaults(), "every default within its range");
} // namespace pedal_parameters

// The parameters that the code names one by one, for the places that handle one of them.
namespace parameter_ids
{
inline constexpr const char* volume = pedal_parameters::knob (voice::volumeKnob).id;
inline constexpr const char* tone = pedal_parameters::knob (voice::toneKnob).id;
inline constexpr const char* sustain = pedal_parameters::knob (voice::sustainKnob).id;
inline constexpr const char* engaged = pedal_parameters::footswitch().id;

inline constexpr const char* volumeBinding = pedal_parameters::binding (voice::volumeKnob).id;
inline constexpr const char* toneBinding = pedal_parameters::binding (voice::toneKnob).id;
inline constexpr const char* sustainBinding = pedal_parameters::binding (voice::sustainKnob).id;
inline constexpr const char* footswitchBinding = pedal_parameters::binding (pedal_parameters::footswitchTarget).id;
} // namespace parameter_ids
