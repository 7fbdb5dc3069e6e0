#include "PluginProcessor.h"
#include "PedalVoice.h"
#include "PluginEditor.h"
#include "StateStream.h"

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

namespace
{
constexpr double oversamplingFactor = voice::oversamplingFactor;

// Two targets count as the same when they are within a float's rounding of each other,
// so tiny host jitter on a parameter starts no new ramp. Non-finite values only match exactly.
bool sameTarget (float a, float b)
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return std::equal_to<float>() (a, b);

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

template <typename Smoother>
void retarget (Smoother& smoother, float target)
{
    if (! sameTarget (target, smoother.getTargetValue()))
        smoother.setTargetValue (target);
}

using voice::factoryPrograms;
using voice::numFactoryPrograms;
const juce::Identifier programProperty ("program");
const juce::Identifier editorScaleProperty ("editorScale");

// The editor's size is a convenience, not part of the sound: a scale that is missing, not a
// number or out of range leaves the editor at its designed size and never refuses a state.
double editorScaleFrom (const juce::var& stored)
{
    if (! (stored.isDouble() || stored.isInt() || stored.isInt64()))
        return 1.0;
    const double scale = stored;
    return ClassicProcessor::isEditorScale (scale) ? scale : 1.0;
}

int clampProgram (int index)
{
    return juce::jlimit (0, numFactoryPrograms - 1, index);
}

// A saved "program" may hold any kind of value; clamp before converting so that no value,
// however large or not a number, is turned into an int outside the table.
int programFrom (const juce::var& stored)
{
    const double program = stored;
    if (std::isnan (program))
        return 0;
    return (int) juce::jlimit (0.0, (double) (numFactoryPrograms - 1), program);
}

constexpr int unboundController = -1;
constexpr int highestController = 127;

// A controller binding: a whole number from -1 to 127, where -1 means no controller is bound.
// Hosts show it as "Off" rather than as a controller number, and step through whole numbers.
class BindingParameter final : public juce::AudioParameterInt
{
public:
    BindingParameter (const juce::ParameterID& parameterId, const juce::String& parameterName, bool stepsForHost)
        : AudioParameterInt (parameterId,
                             parameterName,
                             unboundController,
                             highestController,
                             unboundController,
                             juce::AudioParameterIntAttributes()
                                 .withStringFromValueFunction (&controllerText)
                                 .withValueFromStringFunction (&controllerFromText)),
          discrete (stepsForHost)
    {
    }

    // VST3 hosts take a discrete parameter's steps from here. JUCE's LV2 description would
    // list the steps of a discrete parameter as values between 0 and 1 while the range says
    // -1 to 127, so for LV2 the binding stays a plain integer range.
    bool isDiscrete() const override { return discrete; }

private:
    static juce::String controllerText (int controller, int)
    {
        return controller == unboundController ? juce::String ("Off") : juce::String (controller);
    }

    static int controllerFromText (const juce::String& text)
    {
        const auto trimmed = text.trim();
        if (trimmed.equalsIgnoreCase ("off") || trimmed.equalsIgnoreCase ("unbound") || trimmed.isEmpty())
            return unboundController;
        return juce::jlimit (unboundController, highestController, trimmed.getIntValue());
    }

    const bool discrete;
};

} // namespace

void setPlainValue (juce::RangedAudioParameter& parameter, float plainValue)
{
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (plainValue));
}

//==============================================================================
ClassicProcessor::ClassicProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "OMBRELO", layout (wrapperType))
{
    for (int k = 0; k < numKnobs; ++k)
        knobValues[(size_t) k] = apvts.getRawParameterValue (knobId (k));
    enabledValue = apvts.getRawParameterValue ("enabled");

    for (int t = 0; t < numLearnTargets; ++t)
    {
        const bool footswitch = t == footswitchTarget;
        const juce::String bindingId = footswitch ? juce::String ("ccBypass") : "cc" + juce::String (t);
        bindingParameters[(size_t) t] = apvts.getParameter (bindingId);
        bindingValues[(size_t) t] = apvts.getRawParameterValue (bindingId);
        drivenParameters[(size_t) t] = apvts.getParameter (footswitch ? "enabled" : knobId (t));
    }
}

ClassicProcessor::~ClassicProcessor() = default;

const char* ClassicProcessor::knobId (int knobIndex)
{
    static constexpr const char* ids[numKnobs] = { "a", "b", "c" };
    return ids[knobIndex];
}

const char* ClassicProcessor::knobName (int knobIndex)
{
    static constexpr const char* names[numKnobs] = { "Volume", "Tone", "Sustain" };
    return names[knobIndex];
}

juce::AudioProcessorValueTreeState::ParameterLayout ClassicProcessor::layout (WrapperType wrapper)
{
    constexpr int parameterVersion = 1;
    const bool bindingSteps = wrapper != wrapperType_LV2;

    juce::AudioProcessorValueTreeState::ParameterLayout parameters;

    for (int i = 0; i < numKnobs; ++i)
    {
        parameters.add (std::make_unique<juce::AudioParameterFloat> (
            juce::ParameterID { knobId (i), parameterVersion }, knobName (i), 0.0f, 1.0f, 0.5f));
        parameters.add (std::make_unique<BindingParameter> (
            juce::ParameterID { "cc" + juce::String (i), parameterVersion },
            juce::String (knobName (i)) + " MIDI CC",
            bindingSteps));
    }

    parameters.add (std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { "enabled", parameterVersion }, "Pedal engaged", true));
    parameters.add (std::make_unique<BindingParameter> (
        juce::ParameterID { "ccBypass", parameterVersion }, "Bypass MIDI CC", bindingSteps));

    return parameters;
}

//==============================================================================
const juce::String ClassicProcessor::getName() const { return "Ombrelo"; }

void ClassicProcessor::releaseResources() {}

double ClassicProcessor::getTailLengthSeconds() const { return 0.02; }
bool ClassicProcessor::acceptsMidi() const { return true; }
bool ClassicProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* ClassicProcessor::createEditor() { return new ClassicEditor (*this); }
bool ClassicProcessor::hasEditor() const { return true; }

int ClassicProcessor::getNumPrograms() { return numFactoryPrograms; }
int ClassicProcessor::getCurrentProgram() { return currentProgram.load(); }

const juce::String ClassicProcessor::getProgramName (int index)
{
    return factoryPrograms[clampProgram (index)].name;
}

// Factory names are part of the pedal; hosts cannot rename them.
void ClassicProcessor::changeProgramName (int, const juce::String&) {}

void ClassicProcessor::setCurrentProgram (int index)
{
    const int program = clampProgram (index);
    currentProgram.store (program);

    const auto& knobs = factoryPrograms[program].knobs;
    for (int k = 0; k < numKnobs; ++k)
        setPlainValue (*drivenParameters[(size_t) k], knobs[k]);

    announceParametersToLv2Host();
}

void ClassicProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    state.setProperty (programProperty, currentProgram.load(), nullptr);
    // Written only when it is not 1, so a state at the designed size is what it always was.
    state.removeProperty (editorScaleProperty, nullptr);
    if (const double scale = editorScale.load(); ! std::equal_to<double>() (scale, 1.0))
        state.setProperty (editorScaleProperty, scale, nullptr);
    destData.reset();
    juce::MemoryOutputStream stream (destData, false);
    state.writeToStream (stream);
}

void ClassicProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Hosts and the standalone get no answer: a refused block is ignored in silence.
    if (loadState (data, sizeInBytes).loaded())
        announceParametersToLv2Host();
}

StateLoad ClassicProcessor::loadState (const void* data, int sizeInBytes)
{
    // A state is all or nothing: every test runs before anything changes.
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

    apvts.replaceState (loaded);
    currentProgram.store (programFrom (loaded.getProperty (programProperty, 0)));
    editorScale.store (editorScaleFrom (loaded.getProperty (editorScaleProperty)));
    learnTarget.store (noLearnTarget);
    resetRequested.store (true);
    return {};
}

StateLoad ClassicProcessor::checkParameters (const juce::ValueTree& loaded)
{
    using Refusal = StateLoad::Refusal;
    if (! loaded.hasType (apvts.state.getType()))
        return { Refusal::wrongRoot };
    if (loaded.getNumChildren() != getParameters().size())
        return { Refusal::wrongParameterCount };

    std::vector<juce::RangedAudioParameter*> seen;
    for (const auto& child : loaded)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = apvts.getParameter (id);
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
            return "it does not hold each of the eight parameters once (one is missing or extra)";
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

bool ClassicProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    return layouts.getMainInputChannelSet() == out
           && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
void ClassicProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    oversampler = voice::makeOversampler (maxChannels);

    const int maxBlock = std::max (maximumExpectedSamplesPerBlock, 1);
    oversampler->initProcessing ((size_t) maxBlock);
    oversampler->reset();
    latencySamples = (int) oversampler->getLatencyInSamples();
    osRate = sampleRate * oversamplingFactor;

    clearRunningState();
    dryBuffer.setSize (maxChannels, maxBlock);
    for (auto& curve : knobCurves)
        curve.assign ((size_t) (maxBlock * oversamplingFactor), 0.0f);
    mixCurve.assign ((size_t) maxBlock, 0.0f);
    fuzzScratch.assign ((size_t) (maxChannels * maxBlock * oversamplingFactor), 0.0f);

    const int rampSteps = (int) std::floor (osRate * voice::smoothingSeconds);
    for (int k = 0; k < numKnobs; ++k)
    {
        smoothers[(size_t) k].reset (rampSteps);
        smoothers[(size_t) k].setCurrentAndTargetValue (knobValues[(size_t) k]->load());
    }
    smoothers[engagedSmoother].reset (rampSteps);
    smoothers[engagedSmoother].setCurrentAndTargetValue (enabledValue->load());

    setLatencySamples (latencySamples);

    // The LV2 wrapper prepares its processor once, in its constructor, after it has begun
    // listening to the parameters: the first moment it can pass their values on.
    announceParametersToLv2Host();
}

// The LV2 wrapper tells its host a parameter's value only when that value changes, so a host
// that keeps what it is told would show every control at zero, and every binding as CC 0,
// while the pedal plays at noon. Every value is announced once the wrapper listens and again
// whenever a preset or a saved state replaces them all; the wrapper sends them with its next
// block. Runs where the host prepares and restores, never in the audio callback.
void ClassicProcessor::announceParametersToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;

    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

void ClassicProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    render (buffer, midiMessages, false);
}

void ClassicProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    render (buffer, midiMessages, true);
}

void ClassicProcessor::midi (juce::MidiBuffer& midiMessages)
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

void ClassicProcessor::toggleLearn (int target)
{
    if (! isLearnTarget (target))
    {
        jassertfalse; // only the three knobs and the footswitch can learn
        return;
    }
    int current = learnTarget.load();
    while (! learnTarget.compare_exchange_weak (current, current == target ? noLearnTarget : target))
    {
    }
}

int ClassicProcessor::boundController (int target) const
{
    return (int) bindingValues[(size_t) target]->load();
}

bool ClassicProcessor::heldByAnotherTarget (int number, int target) const
{
    for (int other = 0; other < numLearnTargets; ++other)
        if (other != target && boundController (other) == number)
            return true;
    return false;
}

void ClassicProcessor::handleController (int number, int value)
{
    // Footswitch controllers are absolute: 64 and above engage, below 64 bypass.
    constexpr int engageThreshold = 64;
    constexpr float controllerRange = 127.0f;

    const int armed = learnTarget.exchange (noLearnTarget);
    if (learnTakenHook != nullptr)
        learnTakenHook (*this);
    if (isLearnTarget (armed))
    {
        if (heldByAnotherTarget (number, armed))
        {
            // The learn stays armed and this message drives nothing. Put it back only if the
            // slot is still empty: a click since the take (a cancel, another control armed)
            // is what the player wants.
            int taken = noLearnTarget;
            learnTarget.compare_exchange_strong (taken, armed);
            return;
        }
        setPlainValue (*bindingParameters[(size_t) armed], (float) number);
    }

    for (int t = 0; t < numLearnTargets; ++t)
    {
        if (boundController (t) != number)
            continue;
        const float plain = t == footswitchTarget ? (value >= engageThreshold ? 1.0f : 0.0f)
                                                  : (float) value / controllerRange;
        setPlainValue (*drivenParameters[(size_t) t], plain);
    }
}

void ClassicProcessor::clearRunningState()
{
    channelState.fill ({});
    for (auto& channel : dryDelay)
        std::fill (std::begin (channel), std::end (channel), 0.0f);
    dryWritePos = 0;
}

void ClassicProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    midi (midiMessages);

    if (resetRequested.exchange (false))
    {
        if (oversampler != nullptr)
            oversampler->reset();
        osRate = getSampleRate() * oversamplingFactor;
        clearRunningState();
    }

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples > dryBuffer.getNumSamples())
    {
        buffer.clear();
        return;
    }

    if (numChannels != 1 && numChannels != 2)
        return;

    if (numSamples > 0)
        scrubAndDelayDry (buffer);

    updateSmootherTargets (bypassed);
    if (startAtTargets.exchange (false))
        for (auto& smoother : smoothers)
            smoother.setCurrentAndTargetValue (smoother.getTargetValue());

    if (oversampler == nullptr)
    {
        buffer.clear();
        return;
    }

    juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), (size_t) numChannels, 0, (size_t) numSamples);
    auto upsampled = oversampler->processSamplesUp (hostBlock);
    if (upsampled.getNumSamples() > 0)
        runFuzz (upsampled, numChannels);
    oversampler->processSamplesDown (hostBlock);

    crossFadeWithDry (buffer);
}

void ClassicProcessor::scrubAndDelayDry (juce::AudioBuffer<float>& buffer)
{
    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    for (int c = 0; c < numChannels; ++c)
        scrubNonFinite (buffer.getWritePointer (c), numSamples);

    // The ring cannot hold more than its capacity; no oversampler setting used here comes near it.
    const int delay = std::min (latencySamples, dryDelayCapacity);
    const int ringLength = std::max (delay, 1);

    for (int c = 0; c < numChannels; ++c)
        delayThroughRing (buffer.getReadPointer (c), dryBuffer.getWritePointer (c), dryDelay[c], delay, ringLength, numSamples);
    dryWritePos = (int) ((dryWritePos + (juce::int64) numSamples) % ringLength);
}

// A NaN or an infinity from the host would poison every filter memory it reaches: it becomes
// silence. Tested on the bits, so that the loop vectorises.
void ClassicProcessor::scrubNonFinite (float* samples, int numSamples)
{
    constexpr juce::uint32 exponentBits = 0x7f800000;
    for (int i = 0; i < numSamples; ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        samples[i] = (bits & exponentBits) == exponentBits ? 0.0f : samples[i];
    }
}

// The dry copy is the ring's contents, oldest first, followed by the block itself; the ring
// then keeps the newest samples. The same as reading and writing the ring one sample at a
// time at the shared position, without a branch per sample.
void ClassicProcessor::delayThroughRing (const float* input, float* dry, float* ring, int delay, int ringLength, int numSamples) const
{
    const int position = dryWritePos;
    const auto ringIndex = [position, ringLength] (int i)
    { return (int) ((position + (juce::int64) i) % ringLength); };

    if (delay == 0)
    {
        std::copy (input, input + numSamples, dry);
        ring[ringIndex (numSamples - 1)] = input[numSamples - 1];
        return;
    }

    const int fromRing = std::min (numSamples, ringLength);
    for (int i = 0; i < fromRing; ++i)
        dry[i] = ring[ringIndex (i)];
    std::copy (input, input + (numSamples - fromRing), dry + fromRing);

    for (int i = numSamples - fromRing; i < numSamples; ++i)
        ring[ringIndex (i)] = input[i];
}

void ClassicProcessor::updateSmootherTargets (bool bypassed)
{
    for (int k = 0; k < numKnobs; ++k)
        retarget (smoothers[(size_t) k], knobValues[(size_t) k]->load());
    retarget (smoothers[engagedSmoother], bypassed ? 0.0f : enabledValue->load());
}

void ClassicProcessor::takeKnobCurves (int numSamples)
{
    for (int k = 0; k < numKnobs; ++k)
    {
        auto& smoother = smoothers[(size_t) k];
        auto* curve = knobCurves[(size_t) k].data();
        if (! smoother.isSmoothing()) // a knob at rest reads its target on every sample
        {
            std::fill (curve, curve + numSamples, smoother.getTargetValue());
            continue;
        }
        // Stepped on a local copy, the ramp's value and countdown stay in registers instead of
        // going through memory on every sample; the values are the smoother's own.
        auto ramp = smoother;
        for (int n = 0; n < numSamples; ++n)
            curve[n] = ramp.getNextValue();
        smoother = ramp;
    }
}

void ClassicProcessor::runFuzz (juce::dsp::AudioBlock<float>& upsampled, int numChannels)
{
    // The oversampler hands back all the channels it was built for, even for a mono block;
    // only the block's own channels carry the guitar.
    const int numSamples = (int) upsampled.getNumSamples();
    jassert ((int) upsampled.getNumChannels() >= numChannels);
    const bool sustainAtRest = ! smoothers[sustainKnob].isSmoothing(); // before the curves step it
    takeKnobCurves (numSamples);

    float* channels[maxChannels] = {};
    for (int c = 0; c < numChannels; ++c)
        channels[c] = upsampled.getChannelPointer ((size_t) c);

    const fuzz::KnobCurves knobs { knobCurves[0].data(), knobCurves[1].data(), knobCurves[2].data(), sustainAtRest };
    // The coefficients depend on the rate alone: work them out again only when it changes.
    if (! std::equal_to<double>() (coefficientsRate, osRate))
    {
        coefficients = fuzz::coefficientsFor (osRate);
        coefficientsRate = osRate;
    }
    fuzz::process (channelState.data(), channels, numChannels, numSamples, knobs, coefficients, fastPath, fuzzScratch.data());
}

void ClassicProcessor::crossFadeWithDry (juce::AudioBuffer<float>& buffer)
{
    // The engaged smoother counts its 15 ms at the oversampled rate, so it moves four steps
    // per host sample.
    constexpr int extraStepsPerHostSample = 3;
    auto& engaged = smoothers[engagedSmoother];
    const int numSamples = buffer.getNumSamples();

    if (engaged.isSmoothing())
    {
        for (int i = 0; i < numSamples; ++i)
        {
            mixCurve[(size_t) i] = engaged.getNextValue();
            engaged.skip (extraStepsPerHostSample);
        }
    }
    else
        std::fill (mixCurve.begin(), mixCurve.begin() + numSamples, engaged.getTargetValue());

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        fuzz::mixAndGuard (buffer.getWritePointer (c), dryBuffer.getReadPointer (c), mixCurve.data(), numSamples, fastPath);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ClassicProcessor();
}
