#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "MidiLearn.h"
#include "PedalParameters.h"
#include "dsp/DryPath.h"
#include "dsp/FuzzEngine.h"
#include "dsp/PedalVoice.h"
#include "state/PedalState.h"

#include <atomic>

// The plug-in as hosts see it: the parameters, the programs, the state calls and the audio
// callback. The work is done by its parts, which know nothing of it nor of each other: the MIDI
// learn, the saved state, the dry path and the fuzz engine.
class ClassicProcessor : public juce::AudioProcessor
{
public:
    ClassicProcessor();
    ~ClassicProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    // Single precision only; the double-precision entry points keep the framework's defaults.
    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    // The state as getStateInformation writes it, with each of `instead` saved in place of
    // the value its parameter holds: for a host whose controls have moved since the last block.
    void getStateWith (juce::MemoryBlock& destData, const std::vector<PedalState::PlainValue>& instead) const;

    // What a block must be for loadState to take it, with no processor to load it into.
    static PedalState::Format stateFormat();

    // The one loader behind setStateInformation, for callers that tell the user why a block
    // was refused. A refused block changes nothing.
    StateLoad loadState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static const char* knobId (int knobIndex);
    static const char* knobName (int knobIndex);
    static juce::AudioProcessorValueTreeState::ParameterLayout layout();
    // The parameters `layout` holds, each on its own.
    static std::vector<std::unique_ptr<juce::RangedAudioParameter>> createParameters();

    // Runs the whole block: MIDI first, then a pending reset, then the audio, in place.
    void render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed);

    // Consumes the block's MIDI: learns and follows controller messages, drops the rest, and
    // leaves the buffer empty.
    void midi (juce::MidiBuffer& midiMessages);

    // What a learn button does: arms `target` (0..2 a knob, 3 the footswitch), or cancels the
    // learn when that target is already armed. Anything else is refused. Safe against the audio
    // thread, which takes the slot for a controller message only if no click or state load
    // came in between.
    void toggleLearn (int target);

    static bool isLearnTarget (int target) { return MidiLearn::isTarget (target); }

    static constexpr int numKnobs = voice::numKnobs;
    static constexpr int numLearnTargets = MidiLearn::numTargets;
    static constexpr int footswitchTarget = MidiLearn::footswitchTarget;
    static constexpr int noLearnTarget = MidiLearn::noTarget;
    static constexpr int maxChannels = DryPath::maxChannels;

    juce::AudioProcessorValueTreeState apvts;

private:
    PedalParameters parameters { apvts };
    MidiLearn learn { parameters };

public:
    // The learn slot: which control waits for a controller, or noLearnTarget.
    std::atomic<int>& learnTarget { learn.slot };
    std::atomic<int> currentProgram { 0 };

    // Raised by a state load on the message thread, consumed at the start of the next block.
    std::atomic<bool> resetRequested { false };

    // The parameters, looked up once.
    const PedalParameters& pedalParameters() const { return parameters; }

    // The MIDI learn, for the tests that land a click between its read and its take.
    MidiLearn& midiLearn() { return learn; }

    // The next block starts at the values the parameters hold then, with no ramp from where
    // the last block left off: for a host whose first values arrive with its first block, so
    // the sound starts where it would had they been set before prepareToPlay.
    void startAtCurrentValues() { startAtTargets.store (true); }

    // The editor's size as a multiple of its designed 640 x 800, from half to double. It lives
    // here so that an editor opens at the size the last one had, and so that a host's saved
    // state carries it ("editorScale", written only when it is not 1).
    static constexpr double minEditorScale = PedalState::minEditorScale, maxEditorScale = PedalState::maxEditorScale;
    static bool isEditorScale (double scale) { return PedalState::isEditorScale (scale); }
    double getEditorScale() const { return editorScale.load(); }
    // A scale outside the limits (or NaN) is ignored.
    void setEditorScale (double scale)
    {
        if (isEditorScale (scale))
            editorScale.store (scale);
    }

    // The AVX2 + FMA path of the fuzz is taken where the CPU has it. Both paths sound the same,
    // to the bit; turning it off is for comparing them. Call it before playing, not while.
    void useFastPath (bool shouldUseIt) { engine.useFastPath (shouldUseIt); }
    // For offline renders only, before prepareToPlay: 2 (the pedal's 4x, as in every host), 3 or 4.
    void setOversamplingStages (int numStages) { engine.setOversamplingStages (numStages); }

private:
    PedalState state { apvts, voice::numFactoryPrograms };
    DryPath dryPath;
    FuzzEngine engine;
    std::atomic<double> editorScale { 1.0 };
    std::atomic<bool> startAtTargets { false };

    FuzzEngine::Knobs knobPositions() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicProcessor)
};
