// The LV2 entry driven as a host drives it, in this process: the same samples as processBlock
// in any block size, port values applied only when they change, the state through the state
// extension, and damaged state text refused without allocating.

#include "Lv2Instance.h"
#include "Lv2Ports.h"
#include "UridMap.h"
#include "plugin/PluginProcessor.h"
#include "state/StateText.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// What a session holds for the plug-in: properties by key.
struct StateStore
{
    struct Property
    {
        std::vector<char> value;
        LV2_URID type;
    };
    std::map<LV2_URID, Property> properties;

    static LV2_State_Status store (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
    {
        const auto* bytes = static_cast<const char*> (value);
        static_cast<StateStore*> (handle)->properties[key] = { std::vector<char> (bytes, bytes + size), type };
        return LV2_STATE_SUCCESS;
    }

    static const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
    {
        auto& properties = static_cast<StateStore*> (handle)->properties;
        const auto found = properties.find (key);
        if (found == properties.end())
            return nullptr;
        *size = found->second.value.size();
        *type = found->second.type;
        *flags = LV2_STATE_IS_POD;
        return found->second.value.data();
    }
};

// A MIDI sequence as a host hands it over: a header, then events padded to 8 bytes.
struct MidiSequence
{
    alignas (8) uint8_t bytes[4096] {};
    LV2_URID midiEvent = 0, sequenceType = 0;

    LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (bytes); }

    void clear()
    {
        sequence()->atom.type = sequenceType;
        sequence()->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence()->body.unit = 0;
        sequence()->body.pad = 0;
    }

    void addController (int64_t frame, uint8_t number, uint8_t value)
    {
        const uint32_t used = sequence()->atom.size;
        const size_t start = sizeof (LV2_Atom) + used;
        ASSERT_LE (start + sizeof (LV2_Atom_Event) + 3, sizeof (bytes));
        struct
        {
            LV2_Atom_Event header;
            uint8_t message[3];
        } event {};
        event.header.time.frames = frame;
        event.header.body = { 3, midiEvent };
        event.message[0] = 0xb0;
        event.message[1] = number;
        event.message[2] = value;
        std::memcpy (bytes + start, &event, sizeof (LV2_Atom_Event) + 3);
        sequence()->atom.size = used + (uint32_t) ((sizeof (LV2_Atom_Event) + 3 + 7) & ~size_t { 7 });
    }
};

class Lv2Entry : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;

    void SetUp() override
    {
        midi.midiEvent = urids (LV2_MIDI__MidiEvent);
        midi.sequenceType = urids (LV2_ATOM__Sequence);
        midi.clear();
    }

    void TearDown() override
    {
        if (handle != nullptr)
            descriptor->cleanup (handle);
    }

    // `maxBlock`: the host's bufsz:maxBlockLength option, 0 for none.
    void instantiate (int numChannels, int32_t maxBlock = 0)
    {
        channels = numChannels;
        descriptor = lv2_descriptor (numChannels == 2 ? 0 : 1);
        ASSERT_NE (descriptor, nullptr);
        const LV2_Options_Option options[] = {
            { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
        const LV2_Feature* features[] = { &urids.feature, maxBlock > 0 ? &optionsFeature : nullptr, nullptr };
        handle = descriptor->instantiate (descriptor, rate, "", features);
        ASSERT_NE (handle, nullptr);

        for (uint32_t p = 0; p < lv2_ports::numParameterPorts; ++p)
            descriptor->connect_port (handle, p, &controls[p]);
        descriptor->connect_port (handle, lv2_ports::hostEnabledPort, &hostEnabled);
        descriptor->connect_port (handle, lv2_ports::latencyPort, &latency);
        descriptor->connect_port (handle, lv2_ports::midiInPort, midi.sequence());
        descriptor->activate (handle);
    }

    // The defaults, as a host reads them from the description.
    float controls[lv2_ports::numParameterPorts] = { 0.5f, -1.0f, 0.5f, -1.0f, 0.5f, -1.0f, 1.0f, -1.0f };
    float hostEnabled = 1.0f, latency = -1.0f;

    // Plays `input` (per channel) through the plug-in in blocks of the given sizes, in turn.
    std::vector<std::vector<float>> play (const std::vector<std::vector<float>>& input, std::vector<uint32_t> blockSizes)
    {
        const auto length = input[0].size();
        std::vector<std::vector<float>> output ((size_t) channels, std::vector<float> (length));
        for (size_t start = 0, b = 0; start < length; ++b)
        {
            const auto frames = (uint32_t) std::min<size_t> (blockSizes[b % blockSizes.size()], length - start);
            for (int c = 0; c < channels; ++c)
            {
                descriptor->connect_port (handle, lv2_ports::audioInputPort (c), const_cast<float*> (input[(size_t) c].data() + start));
                descriptor->connect_port (handle, lv2_ports::audioOutputPort (c, channels), output[(size_t) c].data() + start);
            }
            descriptor->run (handle, frames);
            midi.clear();
            start += frames;
        }
        return output;
    }

    // processBlock on the same samples, with the knobs set before it was prepared.
    std::vector<std::vector<float>> reference (const std::vector<std::vector<float>>& input, std::map<std::string, float> settings, size_t blockSize = 512)
    {
        ClassicProcessor processor;
        for (const auto& [id, value] : settings)
            setPlainValue (*processor.apvts.getParameter (id), value);
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        processor.setBusesLayout ({ { set }, { set } });
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);

        auto output = input;
        juce::MidiBuffer none;
        for (size_t start = 0; start < output[0].size(); start += blockSize)
        {
            const auto frames = (int) std::min<size_t> (blockSize, output[0].size() - start);
            float* pointers[2] = { output[0].data() + start, output.size() > 1 ? output[1].data() + start : nullptr };
            juce::AudioBuffer<float> block (pointers, channels, frames);
            processor.processBlock (block, none);
        }
        return output;
    }

    std::vector<std::vector<float>> signal (size_t length) const
    {
        std::vector<std::vector<float>> input ((size_t) channels, std::vector<float> (length));
        for (int c = 0; c < channels; ++c)
            for (size_t i = 0; i < length; ++i)
                input[(size_t) c][i] = 0.5f * std::sin (0.031f * (float) i + (float) c) * std::exp (-0.0002f * (float) (i % 6000));
        return input;
    }

    LV2_State_Status restore (StateStore& store)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        return state->restore (handle, &StateStore::retrieve, &store, 0, nullptr);
    }

    LV2_State_Status save (StateStore& store)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        return state->save (handle, &StateStore::store, &store, 0, nullptr);
    }

    void storeText (StateStore& store, const std::string& text)
    {
        store.properties[urids (lv2_ports::stateKey)] = { std::vector<char> (text.begin(), text.end() + 1), urids (LV2_ATOM__String) };
    }

    UridMap urids;
    MidiSequence midi;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    int channels = 2;
};

bool identical (const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b)
{
    return a.size() == b.size() && std::equal (a.begin(), a.end(), b.begin(), [] (const auto& x, const auto& y)
                                               { return x.size() == y.size() && std::memcmp (x.data(), y.data(), x.size() * sizeof (float)) == 0; });
}
} // namespace

TEST (Lv2Descriptors, StereoAtTheKnownAddressAndMonoBesideIt)
{
    ASSERT_NE (lv2_descriptor (0), nullptr);
    ASSERT_NE (lv2_descriptor (1), nullptr);
    EXPECT_STREQ (lv2_descriptor (0)->URI, "https://quorvane.audio/plugins/ombrelo");
    EXPECT_STREQ (lv2_descriptor (1)->URI, "https://quorvane.audio/plugins/ombrelo/mono");
    EXPECT_EQ (lv2_descriptor (2), nullptr);
}

// A host's rate is taken from the lowest audio interfaces offer to the highest, where the pedal
// plays as designed; anything else (not a rate, or absurd) is refused, and no instance plays
// silence at a rate it took.
TEST (Lv2Rates, OnlyRatesThePedalPlaysAtAreTaken)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double rate;
        bool taken;
    };
    const Case cases[] = {
        { 0.0, false },
        { -1.0, false },
        { std::numeric_limits<double>::quiet_NaN(), false },
        { infinity, false },
        { -infinity, false },
        { 1.0e-300, false },
        { std::numeric_limits<double>::denorm_min(), false },
        { 1.0e300, false },
        { 7999.0, false },
        { 768001.0, false },
        { 8000.0, true },
        { 44100.0, true },
        { 192000.0, true },
        { 768000.0, true },
    };
    UridMap urids;
    const LV2_Feature* features[] = { &urids.feature, nullptr };
    for (uint32_t index : { 0u, 1u })
    {
        const auto* descriptor = lv2_descriptor (index);
        const int channels = index == 0 ? 2 : 1;
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << channels << " channels");
            auto* handle = descriptor->instantiate (descriptor, c.rate, "", features);
            EXPECT_EQ (handle != nullptr, c.taken);
            if (handle == nullptr)
                continue;

            float controls[lv2_ports::numParameterPorts] = { 0.5f, -1.0f, 0.5f, -1.0f, 0.5f, -1.0f, 1.0f, -1.0f };
            for (uint32_t p = 0; p < lv2_ports::numParameterPorts; ++p)
                descriptor->connect_port (handle, p, &controls[p]);
            std::vector<float> input (4096), output (input.size() * 2);
            for (size_t i = 0; i < input.size(); ++i)
                input[i] = 0.5f * (float) std::sin (2.0 * M_PI * 220.0 * (double) i / c.rate);
            for (int ch = 0; ch < channels; ++ch)
            {
                descriptor->connect_port (handle, lv2_ports::audioInputPort (ch), input.data());
                descriptor->connect_port (handle, lv2_ports::audioOutputPort (ch, channels), output.data() + (size_t) ch * input.size());
            }
            descriptor->activate (handle);
            descriptor->run (handle, (uint32_t) input.size());
            descriptor->cleanup (handle);

            float loudest = 0.0f;
            for (float sample : output)
            {
                ASSERT_TRUE (std::isfinite (sample));
                loudest = std::max (loudest, std::abs (sample));
            }
            EXPECT_GT (loudest, 0.1f) << "it played silence";
            EXPECT_LE (loudest, 1.0f);
        }
    }
}

// A headless host (a render host, a server) runs the pedal on its own threads: on JUCE 7 an
// instance starts no thread (JUCE's plug-in message thread would also open a display). JUCE 8
// runs its timers on a thread from the first timer on (every instance's parameter tree has
// one), and the plug-in reads what they post on one more; neither grows with the instances.
TEST (Lv2Threads, InstancesRunOnTheHostsThreads)
{
    constexpr size_t timerThreads = JUCE_MAJOR_VERSION >= 8 ? 2 : 0;
    const auto threads = []
    {
        size_t count = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator ("/proc/self/task"))
            ++count;
        return count;
    };
    const auto before = threads();
    UridMap urids;
    const LV2_Feature* features[] = { &urids.feature, nullptr };
    std::vector<std::pair<const LV2_Descriptor*, LV2_Handle>> instances;
    std::vector<float> silence (512), output (512);
    for (uint32_t index : { 0u, 1u, 0u })
    {
        const auto* descriptor = lv2_descriptor (index);
        auto* handle = descriptor->instantiate (descriptor, 48000.0, "", features);
        ASSERT_NE (handle, nullptr);
        instances.emplace_back (descriptor, handle);
        descriptor->connect_port (handle, lv2_ports::audioInputPort (0), silence.data());
        descriptor->connect_port (handle, lv2_ports::audioOutputPort (0, index == 0 ? 2 : 1), output.data());
        descriptor->activate (handle);
        descriptor->run (handle, (uint32_t) silence.size());
        EXPECT_EQ (threads(), before + timerThreads) << instances.size() << " instances";
    }
    for (const auto& [descriptor, handle] : instances)
        descriptor->cleanup (handle);

    // A thread joined may linger in /proc for a moment.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (threads() != before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (threads(), before) << "threads left running after the last instance was freed";
}

TEST_F (Lv2Entry, SoundsAsProcessBlockInAnyBlockSize)
{
    struct Case
    {
        int channels;
        std::vector<uint32_t> blocks; // 5000, 9000 and 4097 are longer than the largest it prepared for
        size_t referenceBlock;
        int32_t hostMaxBlock = 0; // the host's maximum, which a host may still exceed
    };
    // The processor itself rounds a little differently in blocks of one sample than in longer
    // ones, so that case is held against processBlock in blocks of one.
    for (const auto& c : { Case { 2, { 512 }, 512 }, Case { 2, { 77, 5000, 64, 9000 }, 512 }, Case { 2, { 1 }, 1 }, Case { 1, { 256, 4097 }, 512 }, Case { 2, { 100, 250, 37 }, 512, 100 }, Case { 2, { 512, 70000 }, 512, 1 << 30 } })
    {
        SCOPED_TRACE (testing::Message() << c.channels << " channels, first block " << c.blocks[0]);
        TearDown();
        handle = nullptr;
        controls[4] = 0.9f; // Sustain, set before the first block as lv2file does
        instantiate (c.channels, c.hostMaxBlock);
        const auto input = signal (c.blocks.back() > 20000 ? 80000 : 20000);
        EXPECT_TRUE (identical (play (input, c.blocks), reference (input, { { "c", 0.9f } }, c.referenceBlock)));
        EXPECT_EQ (latency, 6.0f);
    }
}

TEST_F (Lv2Entry, AControllerMoveIsNotUndoneByAPortThatStoodStill)
{
    controls[1] = 7.0f; // Volume follows CC 7
    instantiate (2);
    const auto input = signal (48000);
    midi.addController (0, 7, 0); // Volume to 0, through MIDI only: the port still says 0.5
    const auto output = play (input, { 512 });
    float tail = 0.0f;
    for (size_t i = 24000; i < output[0].size(); ++i)
        tail = std::max (tail, std::abs (output[0][i]));
    EXPECT_LT (tail, 1.0e-6f) << "the unchanged Volume port turned the knob back up";

    controls[0] = 0.8f; // the host turns Volume: now the port wins
    const auto turned = play (input, { 512 });
    EXPECT_GT (std::abs (turned[0][40000]) + std::abs (turned[0][40001]), 0.0f);
}

// A host's sequence whose size ends inside its last event (its message, or its header, runs on
// past it): that event is not read, as anything past the size is not the host's to give. Read,
// this one would turn the Volume down to 0.
TEST_F (Lv2Entry, AnEventReachingPastItsSequenceIsNotRead)
{
    struct Case
    {
        const char* what;
        uint32_t size; // the sequence's size as the host gives it
        bool read;
    };
    constexpr auto header = (uint32_t) (sizeof (LV2_Atom_Sequence_Body) + sizeof (LV2_Atom_Event));
    const Case cases[] = {
        { "whole", header + 3, true },
        { "its message past the end", header + 2, false },
        { "its header past the end", header - 6, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TearDown();
        handle = nullptr;
        controls[1] = 7.0f; // Volume follows CC 7
        instantiate (2);
        midi.addController (0, 7, 0);
        midi.sequence()->atom.size = c.size;
        const auto output = play (signal (24000), { 512 });
        float tail = 0.0f;
        for (size_t i = 12000; i < output[0].size(); ++i)
            tail = std::max (tail, std::abs (output[0][i]));
        EXPECT_EQ (tail < 1.0e-6f, c.read) << "tail " << tail;
    }
}

TEST_F (Lv2Entry, ARestoreKeepsWhatThePortsNeverHeardOfAndTakesLaterMoves)
{
    const auto silentTail = [] (const std::vector<std::vector<float>>& output)
    {
        float tail = 0.0f;
        for (size_t i = output[0].size() / 2; i < output[0].size(); ++i)
            tail = std::max (tail, std::abs (output[0][i]));
        return tail < 1.0e-6f;
    };
    const auto stateWith = [this] (const char* id, float value)
    {
        ClassicProcessor saved;
        setPlainValue (*saved.apvts.getParameter (id), value);
        juce::MemoryBlock block;
        saved.getStateInformation (block);
        StateStore session;
        storeText (session, state_text::encode (block).toStdString());
        return session;
    };
    instantiate (2);
    const auto input = signal (24000);

    // A state of the earlier builds, saved without the ports' values, holding a binding learned
    // from MIDI that the host's port never heard of: the port still reads "Off", and the
    // binding stays.
    auto learned = stateWith ("cc0", 7.0f);
    ASSERT_EQ (restore (learned), LV2_STATE_SUCCESS);
    midi.addController (0, 7, 0);
    EXPECT_TRUE (silentTail (play (input, { 256 }))) << "the unchanged port undid the binding";

    // Volume bound to CC 5 at the host's port, then to CC 9 by a learn with the editor closed
    // (its button arms the learn), and saved: the host's port still says 5.
    controls[1] = 5.0f;
    play (input, { 256 });
    lv2_instance::processorOf (handle).toggleLearn (0);
    midi.addController (0, 9, 100);
    play (input, { 256 });
    StateStore session;
    ASSERT_EQ (save (session), LV2_STATE_SUCCESS);

    // Reloaded in a fresh instance: the host writes the 5 it saved into the port after the
    // restore, before the next block, as Ardour does. No change: CC 9 it stays.
    descriptor->cleanup (std::exchange (handle, nullptr));
    controls[1] = -1.0f;
    instantiate (2);
    ASSERT_EQ (restore (session), LV2_STATE_SUCCESS);
    controls[1] = 5.0f;
    midi.addController (0, 9, 0);
    EXPECT_TRUE (silentTail (play (input, { 256 }))) << "the session's port undid the learned binding";

    // A port the host sets after a restore, before the next block, to another value than it
    // saved, reaches the pedal: JUCE's host restores on its own, and the user's change follows.
    ASSERT_EQ (restore (session), LV2_STATE_SUCCESS);
    controls[3] = 11.0f; // Tone follows CC 11 ...
    controls[0] = 0.0f; // ... and Volume is turned down by the host
    EXPECT_TRUE (silentTail (play (input, { 256 }))) << "the host's Volume did not arrive";
    midi.addController (0, 11, 0);
    play (input, { 256 });
    StateStore after;
    ASSERT_EQ (save (after), LV2_STATE_SUCCESS);
    const auto& text = after.properties.at (urids (lv2_ports::stateKey)).value;
    const auto block = state_text::decode (text.data(), text.size());
    ASSERT_TRUE (block.has_value());
    ClassicProcessor reader;
    ASSERT_TRUE (reader.loadState (block->getData(), (int) block->getSize()).loaded());
    EXPECT_FLOAT_EQ (reader.apvts.getRawParameterValue ("cc1")->load(), 11.0f) << "the host's Tone binding";
    EXPECT_FLOAT_EQ (reader.apvts.getRawParameterValue ("cc0")->load(), 9.0f) << "the learned Volume binding";
}

// The ports' values saved beside the state: damaged or foreign text is ignored (a restore then
// takes the ports as they stand), and the state itself still loads.
TEST_F (Lv2Entry, DamagedPortValuesAreIgnored)
{
    instantiate (2);
    controls[1] = 7.0f;
    play (signal (512), { 512 });
    StateStore saved;
    ASSERT_EQ (save (saved), LV2_STATE_SUCCESS);
    const auto key = urids (lv2_ports::portValuesKey);
    ASSERT_EQ (saved.properties.count (key), 1u);
    EXPECT_STREQ (saved.properties.at (key).value.data(), "0.5 7 0.5 -1 0.5 -1 1 -1");

    for (const std::string& damaged : std::initializer_list<std::string> { "", "0.5 7", "0.5 7 0.5 -1 0.5 -1 1 -1 4", "0.5 7 0.5 -1 0.5 -1 1 x", "nan 7 0.5 -1 0.5 -1 1 -1", "0.5  7 0.5 -1 0.5 -1 1 -1", std::string (4000, '7') })
    {
        auto store = saved;
        store.properties[key] = { std::vector<char> (damaged.begin(), damaged.end() + 1), urids (LV2_ATOM__String) };
        EXPECT_EQ (restore (store), LV2_STATE_SUCCESS) << damaged.substr (0, 40);
        // Taken as it stands: the port's 7 is no change, and a Volume the pedal holds stays.
        midi.addController (0, 7, 0);
        const auto output = play (signal (24000), { 256 });
        float tail = 0.0f;
        for (size_t i = 12000; i < output[0].size(); ++i)
            tail = std::max (tail, std::abs (output[0][i]));
        EXPECT_LT (tail, 1.0e-6f) << damaged.substr (0, 40);
    }
}

TEST_F (Lv2Entry, HostBypassFadesToTheAlignedDrySignal)
{
    instantiate (2);
    hostEnabled = 0.0f;
    const auto input = signal (24000);
    const auto output = play (input, { 333 });
    for (size_t i = 4000; i < input[0].size(); ++i)
        ASSERT_EQ (output[0][i], input[0][i - 6]) << i;
}

TEST_F (Lv2Entry, StateComesBackAndTheOldKeyLoads)
{
    instantiate (2);
    controls[0] = 0.2f;
    controls[3] = 21.0f; // Tone on CC 21
    play (signal (512), { 512 });
    StateStore saved;
    ASSERT_EQ (save (saved), LV2_STATE_SUCCESS);
    ASSERT_EQ (saved.properties.count (urids (lv2_ports::stateKey)), 1u) << "saved under JUCE's key";

    // A state block made by the processor, as the earlier builds saved it, loads whole.
    ClassicProcessor older;
    setPlainValue (*older.apvts.getParameter ("cc2"), 30.0f);
    juce::MemoryBlock block;
    older.getStateInformation (block);
    StateStore session;
    storeText (session, state_text::encode (block).toStdString());
    EXPECT_EQ (restore (session), LV2_STATE_SUCCESS);
    StateStore after;
    save (after);
    const auto& text = after.properties.at (urids (lv2_ports::stateKey)).value;
    EXPECT_EQ (std::string (text.data()), state_text::encode (block).toStdString());

    // What the saved state held comes back.
    EXPECT_EQ (restore (saved), LV2_STATE_SUCCESS);
    StateStore again;
    save (again);
    EXPECT_EQ (again.properties.at (urids (lv2_ports::stateKey)).value, saved.properties.at (urids (lv2_ports::stateKey)).value);
}

TEST_F (Lv2Entry, ASaveHoldsWhatTheHostSetBeforeTheNextBlock)
{
    instantiate (2);
    play (signal (512), { 512 });
    controls[2] = 0.254f; // Tone, set by the host while the transport stands still (0.25 on the knob's steps)
    controls[7] = 64.0f; // the footswitch on CC 64
    StateStore saved;
    ASSERT_EQ (save (saved), LV2_STATE_SUCCESS);
    const auto& text = saved.properties.at (urids (lv2_ports::stateKey)).value;
    const auto block = state_text::decode (text.data(), text.size());
    ASSERT_TRUE (block.has_value());
    ClassicProcessor reader;
    ASSERT_TRUE (reader.loadState (block->getData(), (int) block->getSize()).loaded());
    EXPECT_FLOAT_EQ (reader.apvts.getRawParameterValue ("b")->load(), 0.25f);
    EXPECT_FLOAT_EQ (reader.apvts.getRawParameterValue ("ccBypass")->load(), 64.0f);

    // Once a block has taken the ports' values, the pedal saves the very same bytes.
    play (signal (512), { 512 });
    StateStore afterABlock;
    ASSERT_EQ (save (afterABlock), LV2_STATE_SUCCESS);
    EXPECT_EQ (afterABlock.properties.at (urids (lv2_ports::stateKey)).value, text);
}

TEST_F (Lv2Entry, DamagedStateTextIsRefusedAndChangesNothing)
{
    instantiate (2);
    StateStore before;
    save (before);
    const auto good = std::string (before.properties.at (urids (lv2_ports::stateKey)).value.data());
    const auto dot = good.find ('.');

    const std::string damaged[] = {
        "-5.AAAA",
        "4294967295.AAAA",
        "18446744073709551621.AAAA",
        "65537." + std::string (87383, 'A'),
        "0.",
        "",
        ".AAAA",
        "5.AAAA", // fewer characters than five bytes need
        good + "A", // one character more than the count needs
        "+" + good,
        " " + good,
        good.substr (0, dot) + "x" + good.substr (dot),
        good.substr (0, good.size() - 1) + "!", // outside the alphabet
        good.substr (0, good.size() - 4) + "AAAA", // the right length, the tree damaged
        "no dot at all",
    };
    for (const auto& text : damaged)
    {
        SCOPED_TRACE (text.substr (0, 40));
        StateStore session;
        storeText (session, text);
        EXPECT_NE (restore (session), LV2_STATE_SUCCESS);
        StateStore after;
        save (after);
        EXPECT_EQ (std::string (after.properties.at (urids (lv2_ports::stateKey)).value.data()), good);
    }

    StateStore wrongType;
    wrongType.properties[urids (lv2_ports::stateKey)] = { std::vector<char> (good.begin(), good.end() + 1), urids (LV2_ATOM__Int) };
    EXPECT_EQ (restore (wrongType), LV2_STATE_ERR_BAD_TYPE);
}
