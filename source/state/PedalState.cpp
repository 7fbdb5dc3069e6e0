#include "PedalState.h"
#include "StateStream.h"

#include <algorithm>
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

std::vector<const juce::RangedAudioParameter*> parametersOf (const juce::AudioProcessorValueTreeState& tree)
{
    std::vector<const juce::RangedAudioParameter*> list;
    for (const auto* parameter : tree.processor.getParameters())
        list.push_back (dynamic_cast<const juce::RangedAudioParameter*> (parameter));
    return list;
}
} // namespace

PedalState::Format::Format (const juce::Identifier& type, const std::vector<const juce::RangedAudioParameter*>& pedalParameters, int programs)
    : treeType (type), numPrograms (programs)
{
    for (const auto* parameter : pedalParameters)
    {
        jassert (parameter != nullptr);
        const auto& range = parameter->getNormalisableRange();
        parameters.push_back ({ parameter->getParameterID(), range.start, range.end });
    }
}

// A saved "program" may hold any kind of value; clamp before converting so that no value,
// however large or not a number, is turned into an int outside the table.
int PedalState::Format::programFrom (const juce::var& stored) const
{
    const double program = stored;
    if (std::isnan (program))
        return 0;
    return (int) juce::jlimit (0.0, (double) (numPrograms - 1), program);
}

StateLoad PedalState::Format::check (const void* data, int sizeInBytes, Values& values) const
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

    auto loaded = juce::ValueTree::readFromData (data, (size_t) sizeInBytes);
    if (auto checked = checkParameters (loaded); ! checked.loaded())
        return checked;

    values.extras.program = programFrom (loaded.getProperty (programProperty, 0));
    values.extras.editorScale = editorScaleFrom (loaded.getProperty (editorScaleProperty));
    values.parameters = std::move (loaded);
    return {};
}

StateLoad PedalState::Format::checkParameters (const juce::ValueTree& loaded) const
{
    using Refusal = StateLoad::Refusal;
    if (! loaded.hasType (treeType))
        return { Refusal::wrongRoot };
    const int numParameters = (int) parameters.size();
    if (loaded.getNumChildren() != numParameters)
        return { Refusal::wrongParameterCount, {}, numParameters };

    std::vector<const Parameter*> seen;
    for (const auto& child : loaded)
    {
        const auto id = child.getProperty ("id").toString();
        const auto known = std::find_if (parameters.begin(), parameters.end(), [&] (const Parameter& p)
                                         { return p.id == id; });
        if (known == parameters.end())
            return { Refusal::unknownParameter, id };
        const auto* parameter = &*known;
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
        if (! std::isfinite (value) || value < (double) parameter->lowest || value > (double) parameter->highest)
            return { Refusal::valueOutOfRange, id };
    }
    return {};
}

PedalState::PedalState (juce::AudioProcessorValueTreeState& parameterTree, int programs)
    : parameters (parameterTree), checks (parameterTree.state.getType(), parametersOf (parameterTree), programs)
{
}

void PedalState::write (juce::MemoryBlock& destination, const Extras& extras, const std::vector<PlainValue>& instead) const
{
    auto state = parameters.copyState();
    for (const auto& [id, value] : instead)
    {
        auto* parameter = parameters.getParameter (id);
        auto child = state.getChildWithProperty ("id", id);
        jassert (parameter != nullptr && child.isValid());
        if (parameter == nullptr || ! child.isValid())
            continue;
        // As the parameter would hold it: in its range, on its step.
        const auto& range = parameter->getNormalisableRange();
        const auto legal = parameter->convertFrom0to1 (parameter->convertTo0to1 (juce::jlimit (range.start, range.end, value)));
        child.setProperty ("value", (double) legal, nullptr);
    }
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
    Values values;
    if (auto checked = checks.check (data, sizeInBytes, values); ! checked.loaded())
        return checked;
    parameters.replaceState (values.parameters);
    extras = values.extras;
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
