#include "PluginProcessor.h"
#include "dsp/PedalVoice.h"
#include "editor/PluginEditor.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>

static_assert (FuzzEngine::maxChannels == DryPath::maxChannels, "the fuzz and its dry line carry the same channels");

namespace
{
using voice::factoryPrograms;
using voice::numFactoryPrograms;

int clampProgram (int index)
{
    return juce::jlimit (0, numFactoryPrograms - 1, index);
}

// The type of the tree the parameters are saved in.
const char* const stateTreeType = "OMBRELO";

// A controller binding: a whole number from -1 to 127, where -1 means no controller is bound.
// Hosts show it as "Off" rather than as a controller number, and step through whole numbers.
class BindingParameter final : public juce::AudioParameterInt
{
public:
    BindingParameter (const juce::ParameterID& parameterId, const juce::String& parameterName)
        : AudioParameterInt (parameterId,
                             parameterName,
                             unboundController,
                             highestController,
                             unboundController,
                             juce::AudioParameterIntAttributes()
                                 .withStringFromValueFunction (&controllerText)
                                 .withValueFromStringFunction (&controllerFromText))
    {
    }

    // A VST3 host takes a discrete parameter's steps from here, so a binding steps through
    // the whole numbers; JUCE's whole-number parameter does not say it is discrete itself.
    bool isDiscrete() const override { return true; }

private:
    static constexpr int unboundController = pedal_parameters::noController;
    static constexpr int highestController = (int) pedal_parameters::bindingRange.maximum;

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
};

// +120 dBFS: a million times full scale, far above anything an instrument, an interface or a
// plug-in before the pedal sends. A sample beyond it is damage (a glitching plug-in can send
// 3.4e38), and the filters' memories would overflow on it.
constexpr float largestInputSample = 1.0e6f;

// A NaN, an infinity or a sample beyond the largest would poison every filter memory it
// reaches: it becomes silence. Tested on the bits, so that the loop vectorises: without the
// sign, a float's bits order as its magnitude does, and NaN and infinity order above every
// finite value.
void scrubDamage (float* samples, int numSamples)
{
    constexpr juce::uint32 magnitudeBits = 0x7fffffff;
    juce::uint32 largestBits;
    std::memcpy (&largestBits, &largestInputSample, sizeof (largestBits));
    for (int i = 0; i < numSamples; ++i)
    {
        juce::uint32 bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        samples[i] = (bits & magnitudeBits) > largestBits ? 0.0f : samples[i];
    }
}
} // namespace

//==============================================================================
ClassicProcessor::ClassicProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, stateTreeType, layout())
{
}

ClassicProcessor::~ClassicProcessor() = default;

const char* ClassicProcessor::knobId (int knobIndex) { return pedal_parameters::knob (knobIndex).id; }

const char* ClassicProcessor::knobName (int knobIndex) { return pedal_parameters::knob (knobIndex).name; }

juce::AudioProcessorValueTreeState::ParameterLayout ClassicProcessor::layout()
{
    auto parameters = createParameters();
    return { parameters.begin(), parameters.end() };
}

PedalState::Format ClassicProcessor::stateFormat()
{
    const auto parameters = createParameters();
    std::vector<const juce::RangedAudioParameter*> list;
    for (const auto& parameter : parameters)
        list.push_back (parameter.get());
    return { stateTreeType, list, numFactoryPrograms };
}

std::vector<std::unique_ptr<juce::RangedAudioParameter>> ClassicProcessor::createParameters()
{
    constexpr int parameterVersion = 1;
    using pedal_parameters::Kind;

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    for (const auto& description : pedal_parameters::table)
    {
        const juce::ParameterID id { description.id, parameterVersion };
        const auto& range = description.range;
        switch (description.kind)
        {
            case Kind::knob:
                parameters.push_back (std::make_unique<juce::AudioParameterFloat> (
                    id, description.name, juce::NormalisableRange<float> { range.minimum, range.maximum, range.step }, description.defaultValue));
                break;
            case Kind::footswitch:
                parameters.push_back (std::make_unique<juce::AudioParameterBool> (id, description.name, description.defaultValue > 0.5f));
                break;
            case Kind::binding:
                parameters.push_back (std::make_unique<BindingParameter> (id, description.name));
                break;
        }
    }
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
        setPlainValue (*parameters.knobs[(size_t) k].parameter, knobs[k]);
}

void ClassicProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    state.write (destData, { currentProgram.load(), editorScale.load() });
}

void ClassicProcessor::getStateWith (juce::MemoryBlock& destData, const std::vector<PedalState::PlainValue>& instead) const
{
    state.write (destData, { currentProgram.load(), editorScale.load() }, instead);
}

void ClassicProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // Hosts and the standalone get no answer: a refused block is ignored in silence.
    loadState (data, sizeInBytes);
}

StateLoad ClassicProcessor::loadState (const void* data, int sizeInBytes)
{
    PedalState::Extras extras;
    auto result = state.read (data, sizeInBytes, extras);
    if (! result.loaded())
        return result;

    currentProgram.store (extras.program);
    editorScale.store (extras.editorScale);
    learn.cancel();
    resetRequested.store (true);
    return result;
}

bool ClassicProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (layouts.getMainInputChannelSet() != out)
        return false;
    // The VST3 runs stereo only. On a mono track Ardour 7.3 (Debian 12's) asks it for one channel
    // in and one out, then hands it the two channels of its stereo buses all the same, and JUCE's
    // VST3 wrapper answers a channel count other than the one agreed with silence. Refused, a
    // host runs it stereo with the track on the first channel, as it runs any stereo-only VST3.
    if (wrapperType == wrapperType_VST3)
        return out == juce::AudioChannelSet::stereo();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

//==============================================================================
void ClassicProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    engine.prepare (sampleRate, maximumExpectedSamplesPerBlock, knobPositions());
    const int latency = engine.latency();
    dryPath.prepare (sampleRate, maximumExpectedSamplesPerBlock, latency, engine.stepsPerHostSample(), parameters.engaged.value->load());
    setLatencySamples (latency);
}

FuzzEngine::Knobs ClassicProcessor::knobPositions() const
{
    FuzzEngine::Knobs positions {};
    for (size_t k = 0; k < positions.size(); ++k)
        positions[k] = parameters.knobs[k].value->load();
    return positions;
}

void ClassicProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    render (buffer, midiMessages, false);
}

void ClassicProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    render (buffer, midiMessages, true);
}

void ClassicProcessor::midi (juce::MidiBuffer& midiMessages) { learn.consume (midiMessages); }

void ClassicProcessor::toggleLearn (int target) { learn.toggle (target); }

void ClassicProcessor::render (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    midi (midiMessages);

    if (resetRequested.exchange (false))
    {
        engine.reset();
        dryPath.reset();
    }

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();

    if (numSamples > dryPath.maxBlock())
    {
        buffer.clear();
        return;
    }

    if (numChannels != 1 && numChannels != 2)
        return;

    for (int c = 0; c < numChannels; ++c)
        scrubDamage (buffer.getWritePointer (c), numSamples);
    dryPath.capture (buffer);

    engine.setKnobs (knobPositions());
    dryPath.setEngaged (bypassed ? 0.0f : parameters.engaged.value->load());
    if (startAtTargets.exchange (false))
    {
        engine.jumpToKnobs();
        dryPath.jumpToTarget();
    }

    if (! engine.isPrepared())
    {
        buffer.clear();
        return;
    }

    juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), (size_t) numChannels, 0, (size_t) numSamples);
    engine.process (hostBlock);
    dryPath.mixInto (buffer, engine.kernelPath());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ClassicProcessor();
}
