#include "PedalState.h"
#include "StateStream.h"

#include <cmath>
#include <functional>
#include <iterator>

namespace
{
const juce::Identifier programProperty ("program");
const juce::Identifier editorScaleProperty ("editorScale");

// The editor's size is a convenience, not part of the sound: a scale that is missing, not a
// number or out of range leaves the editor at its designed size and never refuses a state.
double editorScaleFrom (const juce::var& stored)
{
    if (! (stored.isDouble() || stored.isInt() || stored.isInt64()))
        return 1.0;
    const double scale = stored;
    return PedalState::isEditorScale (scale) ? scale : 1.0;
}

// A count as a sentence says it: in words up to twelve, in digits beyond.
juce::String inWords (int count)
{
    constexpr const char* words[] = { "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven", "twelve" };
    return count >= 1 && count <= (int) std::size (words) ? juce::String (words[count - 1]) : juce::String (count);
}
} // namespace

PedalState::PedalState (juce::AudioProcessorValueTreeState& parameterTree, int programs)
    : parameters (parameterTree), numPrograms (programs)
{
}

// A saved "program" may hold any kind of value; clamp before converting so that no value,
// however large or not a number, is turned into an int outside the table.
int PedalState::programFrom (const juce::var& stored) const
{
    const double program = stored;
    if (std::isnan (program))
        return 0;
    return (int) juce::jlimit (0.0, (double) (numPrograms - 1), program);
}

void PedalState::write (juce::MemoryBlock& destination, const Extras& extras) const
{
    auto state = parameters.copyState();
    state.setProperty (programProperty, extras.program, nullptr);
    // Written only when it is not 1, so a state at the designed size is what it always was.
    state.removeProperty (editorScaleProperty, nullptr);
    if (! std::equal_to<double>() (extras.editorScale, 1.0))
        state.setProperty (editorScaleProperty, extras.editorScale, nullptr);
    destination.reset();
    juce::MemoryOutputStream stream (destination, false);
    state.writeToStream (stream);
}

StateLoad PedalState::read (const void* data, int sizeInBytes, Extras& extras)
{
    using Refusal = StateLoad::Refusal;
    if (data == nullptr || sizeInBytes == 0)
        return { Refusal::empty };
    if ((juce::uint32) sizeInBytes - 1u > state_stream::largestState - 1u)
        return { Refusal::wrongSize };

    // The framework's reader trusts the counts in the stream; walk it first so that a corrupt
    // or crafted block can neither exhaust memory nor recurse without end.
    if (! state_stream::isSound (data, (size_t) sizeInBytes))
        return { Refusal::notATree };

    const auto loaded = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (auto checked = checkParameters (loaded); ! checked.loaded())
        return checked;

    parameters.replaceState (loaded);
    extras.program = programFrom (loaded.getProperty (programProperty, 0));
    extras.editorScale = editorScaleFrom (loaded.getProperty (editorScaleProperty));
    return {};
}

StateLoad PedalState::checkParameters (const juce::ValueTree& loaded) const
{
    using Refusal = StateLoad::Refusal;
    if (! loaded.hasType (parameters.state.getType()))
        return { Refusal::wrongRoot };
    const int numParameters = parameters.processor.getParameters().size();
    if (loaded.getNumChildren() != numParameters)
        return { Refusal::wrongParameterCount, {}, numParameters };

    std::vector<juce::RangedAudioParameter*> seen;
    for (const auto& child : loaded)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = parameters.getParameter (id);
        if (parameter == nullptr)
            return { Refusal::unknownParameter, id };
        if (std::find (seen.begin(), seen.end(), parameter) != seen.end())
            return { Refusal::repeatedParameter, id };
        seen.push_back (parameter);

        // Every state we write holds a double; int, int64 and bool come from older or
        // hand-written states. Anything else (missing, a string, an array, a value of unknown
        // type) is damage, and reading it as 0 would silently bind a controller or mute a knob.
        const auto& stored = child.getProperty ("value");
        if (! (stored.isDouble() || stored.isInt() || stored.isInt64() || stored.isBool()))
            return { Refusal::valueNotANumber, id };

        const double value = stored;
        const auto& range = parameter->getNormalisableRange();
        if (! std::isfinite (value) || value < (double) range.start || value > (double) range.end)
            return { Refusal::valueOutOfRange, id };
    }
    return {};
}

juce::String StateLoad::describe() const
{
    switch (refusal)
    {
        case Refusal::none:
            return "it loads";
        case Refusal::empty:
            return "it is empty";
        case Refusal::wrongSize:
            return "it is larger than " + juce::String (state_stream::largestState) + " bytes";
        case Refusal::notATree:
            return "it is not a readable value tree (damaged or cut short)";
        case Refusal::wrongRoot:
            return "its root is not OMBRELO";
        case Refusal::wrongParameterCount:
            return "it does not hold each of the " + inWords (numParameters) + " parameters once (one is missing or extra)";
        case Refusal::unknownParameter:
            return "it holds a parameter the pedal does not have (\"" + parameterId + "\")";
        case Refusal::repeatedParameter:
            return "it holds the parameter \"" + parameterId + "\" twice";
        case Refusal::valueNotANumber:
            return "the value of \"" + parameterId + "\" is missing or not a number";
        case Refusal::valueOutOfRange:
            return "the value of \"" + parameterId + "\" is out of range";
    }
    return {};
}
