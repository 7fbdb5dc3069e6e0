// The pedal as an LV2 plug-in: control ports for the eight parameters, the host's bypass, the
// latency, MIDI on an atom port, and the state extension for what the ports do not hold.

#include "Lv2Features.h"
#include "Lv2Instance.h"
#include "Lv2Ports.h"
#include "MessageThread.h"
#include "dsp/PedalVoice.h"
#include "plugin/PluginProcessor.h"
#include "state/StateText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

// The header's own object walk declares its iterator in parentheses, which GCC warns of
// in C++.
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wparentheses")
#include <lv2/atom/util.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// For a host without urid:map (lv2proc): it can send neither MIDI nor state, so the few
// addresses the plug-in compares need only differ from each other.
LV2_URID privateUrid (LV2_URID_Map_Handle, const char* uri)
{
    static constexpr const char* known[] = { LV2_MIDI__MidiEvent, LV2_ATOM__String, LV2_ATOM__Int, LV2_BUF_SIZE__maxBlockLength, lv2_ports::stateKey, lv2_ports::programKey, lv2_ports::portValuesKey };
    for (size_t i = 0; i < std::size (known); ++i)
        if (std::strcmp (uri, known[i]) == 0)
            return (LV2_URID) (i + 1);
    return 0;
}

LV2_URID_Map privateMap { nullptr, privateUrid };

// The host's largest block, from its options, or our own when it names none.
int maxBlockFrom (const LV2_Options_Option* options, LV2_URID_Map& map)
{
    const auto atomInt = map.map (map.handle, LV2_ATOM__Int);
    const auto maxBlockLength = map.map (map.handle, LV2_BUF_SIZE__maxBlockLength);
    for (auto* option = options; option != nullptr && option->key != 0; ++option)
        if (option->key == maxBlockLength && option->type == atomInt && option->size == sizeof (int32_t))
            if (const auto length = *static_cast<const int32_t*> (option->value); length > 0)
                return std::min (length, lv2_ports::largestMaxBlock);
    return lv2_ports::defaultMaxBlock;
}

class Plugin
{
public:
    Plugin (double sampleRate, int channels, int maxBlock, LV2_URID_Map& map)
        : numChannels (channels), largestBlock (maxBlock), urids (map)
    {
        for (auto& applied : appliedValues)
            applied.store (std::numeric_limits<float>::quiet_NaN());
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout ({ { set }, { set } });
        processor.setRateAndBufferSizeDetails (sampleRate, largestBlock);
        audio.setSize (numChannels, largestBlock);
        midi.ensureSize (midiCapacityBytes);
        rate = sampleRate;
        processor.prepareToPlay (rate, largestBlock);
    }

    ClassicProcessor& editedProcessor() { return processor; }

    bool isReady() const
    {
        return std::all_of (ownParameters.begin(), ownParameters.end(), [] (const auto& p)
                            { return p.parameter != nullptr; });
    }

    void connect (uint32_t port, void* data)
    {
        using namespace lv2_ports;
        if (port < numParameterPorts)
            parameterPorts[port] = static_cast<const float*> (data);
        else if (port == hostEnabledPort)
            hostEnabled = static_cast<const float*> (data);
        else if (port == latencyPort)
            latency = static_cast<float*> (data);
        else if (port == midiInPort)
            midiIn = static_cast<const LV2_Atom_Sequence*> (data);
        else if (port < audioOutputPort (0, numChannels))
            inputs[port - audioInputPort (0)] = static_cast<const float*> (data);
        else if (port < numPorts (numChannels))
            outputs[port - audioOutputPort (0, numChannels)] = static_cast<float*> (data);
    }

    // The port values of the first block after activation are where the sound starts, with no
    // 15 ms ramp from the defaults: some hosts connect and set the ports only after activating.
    void activate()
    {
        processor.prepareToPlay (rate, largestBlock);
        processor.startAtCurrentValues();
    }

    void run (uint32_t numFrames)
    {
        takePortValues();
        const bool bypassed = hostEnabled != nullptr && ! (*hostEnabled > 0.0f);

        for (uint32_t start = 0; start < numFrames;)
        {
            const auto length = std::min (numFrames - start, (uint32_t) largestBlock);
            playPiece (start, length, bypassed);
            start += length;
        }

        if (latency != nullptr)
            *latency = (float) processor.getLatencySamples();
    }

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle)
    {
        const auto block = stateWithPendingPorts();
        const auto text = state_text::encode (block);
        const auto status = store (handle,
                                   urids.stateKey,
                                   text.toRawUTF8(),
                                   text.getNumBytesAsUTF8() + 1,
                                   urids.atomString,
                                   LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
        if (status != LV2_STATE_SUCCESS)
            return status;
        // The ports as the host holds them now, which it saves beside this state: a restore
        // tells them from a move the host makes after it.
        const auto ports = portValuesText();
        return store (handle, urids.portValuesKey, ports.data(), std::strlen (ports.data()) + 1, urids.atomString, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    }

    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
    {
        size_t size = 0;
        uint32_t type = 0, flags = 0;

        // A factory preset names its program; its knobs arrive as port values.
        if (const void* program = retrieve (handle, urids.programKey, &size, &type, &flags);
            program != nullptr && type == urids.atomInt && size == sizeof (int32_t))
        {
            int32_t index = 0;
            std::memcpy (&index, program, sizeof (index));
            processor.currentProgram.store (juce::jlimit (0, processor.getNumPrograms() - 1, (int) index));
            return LV2_STATE_SUCCESS;
        }

        const auto* text = static_cast<const char*> (retrieve (handle, urids.stateKey, &size, &type, &flags));
        if (text == nullptr)
            return LV2_STATE_ERR_NO_PROPERTY;
        if (type != urids.atomString)
            return LV2_STATE_ERR_BAD_TYPE;

        const auto block = state_text::decode (text, size);
        if (! block.has_value() || ! processor.loadState (block->getData(), (int) block->getSize()).loaded())
            return LV2_STATE_ERR_UNKNOWN;

        // The state holds every parameter, a binding learned from MIDI included, which the
        // host's ports never heard of, and whatever the host had set by the save
        // (stateWithPendingPorts). The host gives back the port values it saved beside it, at
        // the next block at the latest: Ardour writes them after the restore, jalv connects
        // the ports only after it. At that block a port holding the value the host had when
        // the state was saved is no change; one that differs is a move the host made since,
        // such as JUCE's host setting a port after it restored the state on its own. A state
        // saved without the ports' values (the earlier builds') takes what the ports hold now,
        // or hold when first connected, as no change. The host never restores while run() runs.
        const auto saved = portValuesSaved (retrieve, handle);
        for (size_t i = 0; i < parameterPorts.size(); ++i)
        {
            savedPortValues[i] = saved[i];
            const bool known = ! std::isnan (saved[i]);
            takeAsItStands[i].store (known || parameterPorts[i] == nullptr);
            if (! known && parameterPorts[i] != nullptr)
                appliedValues[i].store (*parameterPorts[i]);
        }
        return LV2_STATE_SUCCESS;
    }

private:
    // Eight numbers of at most 16 characters, their spaces and the end.
    static constexpr size_t portValuesCapacity = lv2_ports::numParameterPorts * 17 + 1;

    // The ports' values as text, in port order, "-" for a port not connected: "0.5 7 0.5 -1 ...".
    // Numbers in the shortest form that reads back to the same float, whatever the locale.
    std::array<char, portValuesCapacity> portValuesText() const
    {
        std::array<char, portValuesCapacity> text {};
        char* out = text.data();
        char* const end = text.data() + text.size() - 1;
        for (size_t i = 0; i < parameterPorts.size(); ++i)
        {
            if (i > 0)
                *out++ = ' ';
            const float value = parameterPorts[i] != nullptr ? *parameterPorts[i] : std::numeric_limits<float>::quiet_NaN();
            if (std::isfinite (value))
                out = std::to_chars (out, end, value).ptr;
            else
                *out++ = '-';
        }
        *out = '\0';
        return text;
    }

    // The port values saved beside a state, NaN for each one not known: all NaN when the
    // state has none, or when their text is anything but what portValuesText writes.
    std::array<float, lv2_ports::numParameterPorts> portValuesSaved (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) const
    {
        std::array<float, lv2_ports::numParameterPorts> values {};
        values.fill (std::numeric_limits<float>::quiet_NaN());
        size_t size = 0;
        uint32_t type = 0, flags = 0;
        const auto* text = static_cast<const char*> (retrieve (handle, urids.portValuesKey, &size, &type, &flags));
        if (text == nullptr || type != urids.atomString || size == 0 || size > portValuesCapacity || text[size - 1] != '\0')
            return values;

        std::array<float, lv2_ports::numParameterPorts> read {};
        const char* at = text;
        const char* const end = text + size - 1;
        for (size_t i = 0; i < read.size(); ++i)
        {
            if (i > 0 && (at == end || *at++ != ' '))
                return values;
            if (at != end && *at == '-' && (at + 1 == end || at[1] == ' '))
            {
                read[i] = std::numeric_limits<float>::quiet_NaN();
                ++at;
                continue;
            }
            const auto [next, error] = std::from_chars (at, end, read[i]);
            if (error != std::errc() || ! std::isfinite (read[i]))
                return values;
            at = next;
        }
        return at == end ? read : values;
    }

    // The processor's state, with any port value the host has set since the last block: a
    // host that sets a port and saves before the next block (or while stopped) saves what it
    // set. Saving may run beside run(), so the ports are only read here.
    juce::MemoryBlock stateWithPendingPorts()
    {
        std::vector<PedalState::PlainValue> pending;
        for (size_t i = 0; i < parameterPorts.size(); ++i)
        {
            if (parameterPorts[i] == nullptr || takeAsItStands[i].load())
                continue;
            const float value = *parameterPorts[i];
            if (! std::isfinite (value) || std::equal_to<float>() (value, appliedValues[i].load()))
                continue;
            pending.push_back ({ ownParameters[i].parameter->getParameterID(), value });
        }
        juce::MemoryBlock block;
        processor.getStateWith (block, pending);
        return block;
    }

    static constexpr int midiEventBytes = 3; // the pedal reads controller messages only
    static constexpr size_t midiCapacityBytes = 32768;
    // What one event takes in a MidiBuffer: its time, its size and its bytes.
    static constexpr size_t bytesPerMidiEvent = sizeof (int32_t) + sizeof (uint16_t) + midiEventBytes;

    struct Urids
    {
        explicit Urids (LV2_URID_Map& map)
            : midiEvent (map.map (map.handle, LV2_MIDI__MidiEvent)),
              atomString (map.map (map.handle, LV2_ATOM__String)),
              atomInt (map.map (map.handle, LV2_ATOM__Int)),
              stateKey (map.map (map.handle, lv2_ports::stateKey)),
              programKey (map.map (map.handle, lv2_ports::programKey)),
              portValuesKey (map.map (map.handle, lv2_ports::portValuesKey))
        {
        }
        LV2_URID midiEvent, atomString, atomInt, stateKey, programKey, portValuesKey;
    };

    // A port's value reaches the parameter only when the host changed it, so a knob or a
    // binding moved by MIDI keeps its place while the port stands still.
    void takePortValues()
    {
        for (size_t i = 0; i < parameterPorts.size(); ++i)
        {
            if (parameterPorts[i] == nullptr)
                continue;
            const float value = *parameterPorts[i];
            if (takeAsItStands[i].exchange (false))
            {
                // The first block after a restore: the saved value (or, without one, whatever
                // the port holds) is no change; a port the host moved since is one.
                const float saved = savedPortValues[i];
                const bool moved = ! std::isnan (saved) && ! std::equal_to<float>() (value, saved);
                appliedValues[i].store (moved ? std::numeric_limits<float>::quiet_NaN() : value);
            }
            if (! std::isfinite (value) || std::equal_to<float>() (value, appliedValues[i].load()))
                continue;
            appliedValues[i].store (value);
            auto& parameter = *ownParameters[i].parameter;
            const auto& range = parameter.getNormalisableRange();
            setPlainValue (parameter, juce::jlimit (range.start, range.end, value));
        }
    }

    void playPiece (uint32_t start, uint32_t length, bool bypassed)
    {
        for (int c = 0; c < numChannels; ++c)
        {
            auto* destination = audio.getWritePointer (c);
            if (inputs[(size_t) c] != nullptr)
                std::memcpy (destination, inputs[(size_t) c] + start, length * sizeof (float));
            else
                std::fill (destination, destination + length, 0.0f);
        }
        collectMidi (start, length);

        // A view of the first `length` samples of the buffer sized at activation.
        juce::AudioBuffer<float> piece (audio.getArrayOfWritePointers(), numChannels, (int) length);
        if (bypassed)
            processor.processBlockBypassed (piece, midi);
        else
            processor.processBlock (piece, midi);
        midi.clear();

        for (int c = 0; c < numChannels; ++c)
            if (outputs[(size_t) c] != nullptr)
                std::memcpy (outputs[(size_t) c] + start, audio.getReadPointer (c), length * sizeof (float));
    }

    // The piece's controller messages, at their times within it. The buffer never grows here:
    // events past its room are dropped, and nothing but three-byte messages is kept.
    void collectMidi (uint32_t start, uint32_t length)
    {
        midi.clear();
        if (midiIn == nullptr)
            return;
        size_t used = 0;
        forEachEvent (*midiIn, [&] (const LV2_Atom_Event* event)
                      {
            if (event->body.type != urids.midiEvent || event->body.size != midiEventBytes)
                return;
            const auto frame = event->time.frames;
            if (frame < (int64_t) start || frame >= (int64_t) (start + length) || used + bytesPerMidiEvent > midiCapacityBytes)
                return;
            midi.addEvent (event + 1, midiEventBytes, (int) (frame - (int64_t) start));
            used += bytesPerMidiEvent; });
    }

    // The events of an atom sequence in order, by LV2's own walk. That walk trusts each event's
    // size: an event whose header or body reaches past the sequence's own size (a host's
    // mistake, or its buffer's garbage) would be read out of memory that is not the sequence's.
    // The walk stops there.
    template <typename Visit>
    static void forEachEvent (const LV2_Atom_Sequence& sequence, Visit&& visit)
    {
        const auto* body = &sequence.body;
        const auto* end = reinterpret_cast<const uint8_t*> (body) + sequence.atom.size;
        for (const auto* event = lv2_atom_sequence_begin (body); ! lv2_atom_sequence_is_end (body, sequence.atom.size, event); event = lv2_atom_sequence_next (event))
        {
            const auto room = (size_t) (end - reinterpret_cast<const uint8_t*> (event));
            if (room < sizeof (LV2_Atom_Event) || room - sizeof (LV2_Atom_Event) < event->body.size)
                return;
            visit (event);
        }
    }

    // JUCE's message manager, for the parameters' listeners and timers; no thread, no display.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::shared_ptr<void> messageLoop = lv2_message_thread::share();
    ClassicProcessor processor;

    const int numChannels;
    const int largestBlock;
    double rate = 48000.0;
    const Urids urids;

    // The processor's parameters in the ports' order (the table's).
    const std::array<PedalParameters::Reference, lv2_ports::numParameterPorts>& ownParameters = processor.pedalParameters().inOrder;
    std::array<const float*, lv2_ports::numParameterPorts> parameterPorts {};
    // Written by run(), read by a save that may run beside it.
    std::array<std::atomic<float>, lv2_ports::numParameterPorts> appliedValues {};
    // Set by a restore, read by a save that may run beside run().
    std::array<std::atomic<bool>, lv2_ports::numParameterPorts> takeAsItStands {};
    // The ports' values saved beside the last state restored (NaN: not known), for the block
    // after it.
    std::array<float, lv2_ports::numParameterPorts> savedPortValues {};

    const float* hostEnabled = nullptr;
    float* latency = nullptr;
    const LV2_Atom_Sequence* midiIn = nullptr;
    std::array<const float*, ClassicProcessor::maxChannels> inputs {};
    std::array<float*, ClassicProcessor::maxChannels> outputs {};

    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
};

Plugin& plugin (LV2_Handle handle) { return *static_cast<Plugin*> (handle); }

template <int numChannels>
LV2_Handle instantiate (const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features)
{
    if (! (sampleRate >= voice::lowestSampleRate && sampleRate <= voice::highestSampleRate))
        return nullptr;
    auto* hostsMap = static_cast<LV2_URID_Map*> (lv2_features_data (features, LV2_URID__map));
    auto& map = hostsMap != nullptr ? *hostsMap : privateMap;
    const auto* options = static_cast<const LV2_Options_Option*> (lv2_features_data (features, LV2_OPTIONS__options));

    auto instance = std::make_unique<Plugin> (sampleRate, numChannels, maxBlockFrom (options, map), map);
    return instance->isReady() ? instance.release() : nullptr;
}

void connectPort (LV2_Handle handle, uint32_t port, void* data) { plugin (handle).connect (port, data); }
void activate (LV2_Handle handle) { plugin (handle).activate(); }
void run (LV2_Handle handle, uint32_t numFrames) { plugin (handle).run (numFrames); }
void deactivate (LV2_Handle) {}
void cleanup (LV2_Handle handle)
{
    const lv2_message_thread::Pause pause;
    delete &plugin (handle);
}

LV2_State_Status saveState (LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*)
{
    const lv2_message_thread::Pause pause;
    return plugin (handle).save (store, stateHandle);
}

LV2_State_Status restoreState (LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle stateHandle, uint32_t, const LV2_Feature* const*)
{
    const lv2_message_thread::Pause pause;
    return plugin (handle).restore (retrieve, stateHandle);
}

const void* extensionData (const char* uri)
{
    static const LV2_State_Interface state { saveState, restoreState };
    return std::strcmp (uri, LV2_STATE__interface) == 0 ? &state : nullptr;
}

const LV2_Descriptor descriptors[] = {
    { lv2_ports::stereoUri, instantiate<2>, connectPort, activate, run, deactivate, cleanup, extensionData },
    { lv2_ports::monoUri, instantiate<1>, connectPort, activate, run, deactivate, cleanup, extensionData },
};
} // namespace

ClassicProcessor& lv2_instance::processorOf (LV2_Handle instance) { return plugin (instance).editedProcessor(); }

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    return index < std::size (descriptors) ? &descriptors[index] : nullptr;
}
