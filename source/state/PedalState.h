#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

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
// from the bytes a host keeps. Its format is built and checked here only. A load is all or
// nothing: every test runs on the block before the parameters change, and a refused block
// changes nothing.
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

    // A block that passed every test, read into what a load takes.
    struct Values
    {
        juce::ValueTree parameters;
        Extras extras;
    };

    // What a block must hold to load: a tree of the parameters' type holding each parameter
    // once, by its ID, with a value in its range. Made from the parameters themselves, so that
    // a state can be checked where there is no processor to load it into.
    class Format
    {
    public:
        Format (const juce::Identifier& treeType, const std::vector<const juce::RangedAudioParameter*>& parameters, int numPrograms);

        // Every test a load makes, and nothing changed anywhere: on success `values` holds the
        // block's parameter tree and its extras, as a load takes them.
        StateLoad check (const void* data, int sizeInBytes, Values& values) const;

    private:
        struct Parameter
        {
            juce::String id;
            float lowest, highest;
        };

        StateLoad checkParameters (const juce::ValueTree& loaded) const;
        int programFrom (const juce::var& stored) const;

        juce::Identifier treeType;
        std::vector<Parameter> parameters;
        int numPrograms;
    };

    // A parameter's value, in its own units, to save in place of the one it holds.
    struct PlainValue
    {
        juce::String parameterId;
        float value;
    };

    // `parameters` is the tree the state writes and replaces; `numPrograms` bounds a loaded
    // program.
    PedalState (juce::AudioProcessorValueTreeState& parameters, int numPrograms);

    // Each of `instead` is saved as the value its parameter would take if set to it now (held
    // to its range and step); a parameter the list does not name is saved as it stands.
    void write (juce::MemoryBlock& destination, const Extras& extras, const std::vector<PlainValue>& instead = {}) const;

    // On success the parameters hold the block's values and `extras` its program and scale.
    StateLoad read (const void* data, int sizeInBytes, Extras& extras);

private:
    juce::AudioProcessorValueTreeState& parameters;
    const Format checks;
};
