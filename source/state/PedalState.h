#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// What a state load made of a block: loaded, or the first test it failed.
struct StateLoad
{
    enum class Refusal
    {
        none,
        empty,
        wrongSize,
        notATree,
        wrongRoot,
        wrongParameterCount,
        unknownParameter,
        repeatedParameter,
        valueNotANumber,
        valueOutOfRange
    };

    StateLoad() = default;
    StateLoad (Refusal why, juce::String parameter = {}, int parameterCount = 0)
        : refusal (why), parameterId (std::move (parameter)), numParameters (parameterCount)
    {
    }

    Refusal refusal = Refusal::none;
    juce::String parameterId; // the parameter a test failed on, where there is one
    int numParameters = 0; // how many the pedal has, where their count was wrong

    bool loaded() const { return refusal == Refusal::none; }
    // One phrase for a person, e.g. "the value of \"cc0\" is out of range".
    juce::String describe() const;
};

// The saved state: the parameter tree with the chosen program and the editor's size, to and
// from the bytes a host keeps. A load is all or nothing: every test runs on the block before
// the parameters change, and a refused block changes nothing.
class PedalState
{
public:
    // The editor's size as a multiple of its designed size, from half to double.
    static constexpr double minEditorScale = 0.5, maxEditorScale = 2.0;
    static bool isEditorScale (double scale) { return scale >= minEditorScale && scale <= maxEditorScale; }

    // What a state holds besides the parameters.
    struct Extras
    {
        int program = 0;
        double editorScale = 1.0;
    };

    // `parameters` is the tree the state writes and replaces; `numPrograms` bounds a loaded
    // program.
    PedalState (juce::AudioProcessorValueTreeState& parameters, int numPrograms);

    void write (juce::MemoryBlock& destination, const Extras& extras) const;

    // On success the parameters hold the block's values and `extras` its program and scale.
    StateLoad read (const void* data, int sizeInBytes, Extras& extras);

private:
    StateLoad checkParameters (const juce::ValueTree& loaded) const;
    int programFrom (const juce::var& stored) const;

    juce::AudioProcessorValueTreeState& parameters;
    const int numPrograms;
};
