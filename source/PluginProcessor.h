#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "FuzzKernel.h"

#include <array>
#include <atomic>

// Sets a parameter to a value in its own units (a knob's 0 to 1, a binding's -1 to 127), the
// way the editor and a host do: the host hears of it.
void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue);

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
    StateLoad (Refusal why, juce::String parameter = {}) : refusal (why), parameterId (std::move (parameter)) {}

    Refusal refusal = Refusal::none;
    juce::String parameterId; // the parameter a test failed on, where there is one

    bool loaded() const { return refusal == Refusal::none; }
    // One phrase for a person, e.g. "the value of \"cc0\" is out of range".
    juce::String describe() const;
};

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

    // The one loader behind setStateInformation, for callers that tell the user why a block
    // was refused. A refused block changes nothing.
    StateLoad loadState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static const char* knobId (int knobIndex);
    static const char* knobName (int knobIndex);
    static juce::AudioProcessorValueTreeState::ParameterLayout layout (WrapperType wrapper);

    // Runs the whole block: MIDI first, then a pending reset, then the audio, in place.
    void render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed);

    // Consumes the block's MIDI: learns and follows controller messages, drops the rest, and
    // leaves the buffer empty.
    void midi (juce::MidiBuffer& midiMessages);

    // What a learn button does: arms `target` (0..2 a knob, 3 the footswitch), or cancels the
    // learn when that target is already armed. Anything else is refused. Safe against the audio
    // thread, which takes the slot for each controller message and, when the learn is refused,
    // puts it back only if no click came in between.
    void toggleLearn (int target);

    static bool isLearnTarget (int target) { return target >= 0 && target < numLearnTargets; }

    static constexpr int numKnobs = 3;
    static constexpr int numLearnTargets = 4; // the three knobs, then the footswitch
    static constexpr int footswitchTarget = 3;
    static constexpr int noLearnTarget = -1;
    static constexpr int maxChannels = 2;
    static constexpr int dryDelayCapacity = 2112;

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<int> learnTarget { noLearnTarget };
    std::atomic<int> currentProgram { 0 };

    // Raised by a state load on the message thread, consumed at the start of the next block.
    std::atomic<bool> resetRequested { false };

    // The next block starts at the values the parameters hold then, with no ramp from where
    // the last block left off: for a host whose first values arrive with its first block, so
    // the sound starts where it would had they been set before prepareToPlay.
    void startAtCurrentValues() { startAtTargets.store (true); }

    // The editor's size as a multiple of its designed 640 x 800, from half to double. It lives
    // here so that an editor opens at the size the last one had, and so that a host's saved
    // state carries it ("editorScale", written only when it is not 1).
    static constexpr double minEditorScale = 0.5, maxEditorScale = 2.0;
    static bool isEditorScale (double scale) { return scale >= minEditorScale && scale <= maxEditorScale; }
    double getEditorScale() const { return editorScale.load(); }
    // A scale outside the limits (or NaN) is ignored.
    void setEditorScale (double scale)
    {
        if (isEditorScale (scale))
            editorScale.store (scale);
    }

    // The AVX2 + FMA path of the fuzz is taken where the CPU has it. Both paths sound the same,
    // to the bit; turning it off is for comparing them. Call it before playing, not while.
    void useFastPath (bool shouldUseIt) { fastPath = shouldUseIt && fuzz::fastPathAvailable(); }

private:
    // The tests' one look inside, for the facts that cannot be heard: which memories a block
    // touched, where the dry ring writes, how far a ramp has come.
    friend struct ProcessorProbe;

    // Running state of the signal chain. After prepareToPlay only the audio thread touches it.
    std::array<ChannelState, maxChannels> channelState {};
    double osRate = 192000.0;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 4> smoothers;
    juce::AudioBuffer<float> dryBuffer;
    float dryDelay[maxChannels][dryDelayCapacity] {};
    int dryWritePos = 0;
    int latencySamples = 0;
    bool fastPath = fuzz::fastPathAvailable();
    std::atomic<double> editorScale { 1.0 };
    std::atomic<bool> startAtTargets { false };

    // Called on the audio thread between taking the learn slot and deciding on it, so that a
    // test can land a click exactly there. Never set outside the tests.
    void (*learnTakenHook) (ClassicProcessor&) = nullptr;

    // Index of the engaged smoother in `smoothers`, after the three knobs.
    static constexpr int engagedSmoother = 3;
    static constexpr int sustainKnob = 2;

    void clearRunningState();
    void announceParametersToLv2Host();
    void scrubAndDelayDry (juce::AudioBuffer<float>& buffer);
    static void scrubNonFinite (float* samples, int numSamples);
    void delayThroughRing (const float* input, float* dry, float* ring, int delay, int ringLength, int numSamples) const;
    void updateSmootherTargets (bool bypassed);
    void runFuzz (juce::dsp::AudioBlock<float>& upsampled, int numChannels);
    void takeKnobCurves (int numSamples);
    // Fades between wet and dry by the engaged smoother, then guards the output.
    void crossFadeWithDry (juce::AudioBuffer<float>& buffer);

    StateLoad checkParameters (const juce::ValueTree& loaded);

    void handleController (int number, int value);
    int boundController (int target) const;
    bool heldByAnotherTarget (int number, int target) const;

    // Looked up once here so that the audio thread never searches parameters by name.
    std::array<std::atomic<float>*, numKnobs> knobValues {};
    std::atomic<float>* enabledValue = nullptr;

    // Volume, Tone and Sustain for every oversampled sample of a block, sized in prepareToPlay.
    std::array<std::vector<float>, numKnobs> knobCurves;
    std::vector<float> fuzzScratch; // both channels of an oversampled block, interleaved
    std::vector<float> mixCurve; // the engaged smoother, per host sample
    fuzz::Coefficients coefficients {};
    double coefficientsRate = 0.0; // the oversampled rate `coefficients` were worked out for

    // Per learn target: the parameter holding its controller number and the parameter it drives.
    std::array<juce::RangedAudioParameter*, numLearnTargets> bindingParameters {};
    std::array<std::atomic<float>*, numLearnTargets> bindingValues {};
    std::array<juce::RangedAudioParameter*, numLearnTargets> drivenParameters {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClassicProcessor)
};
