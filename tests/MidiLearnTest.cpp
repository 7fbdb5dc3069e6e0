/*
 * Checks how MIDI controllers are learned and then drive the pedal's three knobs and its
 * footswitch. Most tests send controller messages through a whole ClassicProcessor in silent
 * blocks, then read back the learn slot, the four bindings and the driven parameters; the last one
 * works on MidiLearn directly. The slot holds the armed target, 0 to 3, or -1 for none, and is
 * shared between the thread that toggles it and the one that processes audio. A target has to be
 * armed before the block whose controller it should learn.
 */
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

using namespace testing_support;

namespace
{
using Message = juce::MidiMessage;

struct Bindings
{
    // Indexed by target: 0 Volume, 1 Tone, 2 Sustain, 3 the footswitch. -1 means unbound, since 0
    // is a valid controller number.
    int cc[4] = { -1, -1, -1, -1 };
};

Bindings bindingsOf (ClassicProcessor& processor)
{
    Bindings b;
    for (int t = 0; t < 4; ++t)
        b.cc[t] = (int) raw (processor, pedal_parameters::binding (t).id);
    return b;
}

// Writes all four bindings, so a -1 clears a target as well. It goes straight to the parameters,
// past the learning rules, which is how a case can start with one number on two targets.
void bind (ClassicProcessor& processor, const Bindings& bindings)
{
    for (int t = 0; t < 4; ++t)
        setPlain (processor, pedal_parameters::binding (t).id, (float) bindings.cc[t]);
}

// Plays one silent block carrying `messages`, as the device layer would deliver them.
void playBlock (ClassicProcessor& processor, const std::vector<Message>& messages, bool bypassed = false)
{
    juce::MidiBuffer midi;
    // Each message gets its own sample position, so the events stay in the order of the list. The
    // position must stay below the 64 samples of the block.
    int position = 0;
    for (const auto& m : messages)
        midi.addEvent (m, position++);

    juce::AudioBuffer<float> audio (2, 64);
    audio.clear();
    if (bypassed)
        processor.processBlockBypassed (audio, midi);
    else
        processor.processBlock (audio, midi);
    EXPECT_TRUE (midi.isEmpty()) << "the processor must consume every MIDI event";
}

// Takes the number first and the channel last, unlike JUCE's controllerEvent, so that cases can
// leave the channel out. Channels run from 1 to 16.
Message cc (int number, int value, int channel = 1) { return Message::controllerEvent (channel, number, value); }

// One row of the table: the state before, the blocks to play and the state expected afterwards.
// armed and armedAfter are slot values, with -1 for nothing armed.
struct LearnCase
{
    const char* what;
    Bindings before;
    int armed;
    // Each inner list is one processed block, so a row can tell messages that share a block from
    // messages in successive ones.
    std::vector<std::vector<Message>> blocks;
    Bindings after;
    int armedAfter;
    float knobs[3]; // Volume, Tone, Sustain afterwards
    float engaged;
    // Comes last with a default, so only the row that needs bypassed processing has to name it.
    bool bypassedBlocks = false;
};

const std::vector<Message> ignoredMessages = {
    Message::noteOn (1, 60, (juce::uint8) 100),
    Message::programChange (1, 2),
    Message::pitchWheel (1, 9000),
    Message::aftertouchChange (1, 60, 50),
    Message::channelPressureChange (1, 40),
    Message::midiClock(),
};
} // namespace

TEST (Midi, LearnAndDriveCases)
{
    // For example, 100 / 127 is 0.787 and snaps to 0.79, 20 / 127 is 0.157 and snaps to 0.16, and
    // 10 / 127 is 0.079 and snaps to 0.08.
    const float v100 = 0.79f, v20 = 0.16f, v10 = 0.08f; // controller value / 127, snapped to 0.01
    // An untouched knob stays at 0.5 and an untouched pedal stays engaged at 1. A refused message
    // drives nothing, not even the number's owner: with CC 7 on Volume and Tone armed, cc (7, 0)
    // leaves Volume at 0.5. A learned message drives at once and empties the slot, so in a block
    // with cc (1, 10) and cc (2, 100) Volume learns 1 and goes to 0.08, while CC 2 only moves Tone
    // to 0.79. The footswitch engages from 64 upwards and bypasses at 63 and below.
    const LearnCase cases[] = {
        { "volume learns on any channel", {}, 0, { { cc (7, 100, 3) } }, { { 7, -1, -1, -1 } }, -1, { v100, 0.5f, 0.5f }, 1.0f },
        { "a number held by another target is rejected and the slot kept", { { 7, -1, -1, -1 } }, 1, { { cc (7, 0) } }, { { 7, -1, -1, -1 } }, 1, { 0.5f, 0.5f, 0.5f }, 1.0f },
        { "after a rejection the next free number is learned", { { 7, -1, -1, -1 } }, 1, { { cc (7, 0) }, { cc (10, 20, 16) } }, { { 7, 10, -1, -1 } }, -1, { 0.5f, v20, 0.5f }, 1.0f },
        { "re-learning a target's own number is accepted", { { 7, -1, -1, -1 } }, 0, { { cc (7, 0) } }, { { 7, -1, -1, -1 } }, -1, { 0.0f, 0.5f, 0.5f }, 1.0f },
        { "footswitch learns and bypasses at once", {}, 3, { { cc (64, 0) } }, { { -1, -1, -1, 64 } }, -1, { 0.5f, 0.5f, 0.5f }, 0.0f },
        { "footswitch 64 engages", { { -1, -1, -1, 64 } }, -1, { { cc (64, 0) }, { cc (64, 64) } }, { { -1, -1, -1, 64 } }, -1, { 0.5f, 0.5f, 0.5f }, 1.0f },
        { "footswitch 63 bypasses", { { -1, -1, -1, 64 } }, -1, { { cc (64, 63) } }, { { -1, -1, -1, 64 } }, -1, { 0.5f, 0.5f, 0.5f }, 0.0f },
        { "footswitch 127 engages, repeated", { { -1, -1, -1, 64 } }, -1, { { cc (64, 0) }, { cc (64, 127), cc (64, 127) } }, { { -1, -1, -1, 64 } }, -1, { 0.5f, 0.5f, 0.5f }, 1.0f },
        { "footswitch cannot take a knob's number", { { -1, -1, 20, -1 } }, 3, { { cc (20, 127) } }, { { -1, -1, 20, -1 } }, 3, { 0.5f, 0.5f, 0.5f }, 1.0f },
        { "one number bound twice drives both knobs", { { 11, 11, -1, -1 } }, -1, { { cc (11, 127) } }, { { 11, 11, -1, -1 } }, -1, { 1.0f, 1.0f, 0.5f }, 1.0f },
        { "a number bound to a knob and the footswitch drives both", { { -1, -1, 5, 5 } }, -1, { { cc (5, 10) } }, { { -1, -1, 5, 5 } }, -1, { 0.5f, 0.5f, v10 }, 0.0f },
        { "other messages are ignored and the learn stays armed", { { 1, -1, -1, -1 } }, 2, { ignoredMessages }, { { 1, -1, -1, -1 } }, 2, { 0.5f, 0.5f, 0.5f }, 1.0f },
        { "two controllers in a block: the first learns, the second only drives", { { -1, 2, -1, -1 } }, 0, { { cc (1, 10), cc (2, 100) } }, { { 1, 2, -1, -1 } }, -1, { v10, v100, 0.5f }, 1.0f },
        { "the last message for a parameter in a block wins", { { 7, -1, -1, -1 } }, -1, { { cc (7, 0), cc (7, 100), cc (7, 127) } }, { { 7, -1, -1, -1 } }, -1, { 1.0f, 0.5f, 0.5f }, 1.0f },
        { "channel-mode numbers learn and drive like any other", {}, 2, { { cc (123, 127) }, { cc (120, 0) } }, { { -1, -1, 123, -1 } }, -1, { 0.5f, 0.5f, 1.0f }, 1.0f },
        { "controller 0 is a number like any other", {}, 0, { { cc (0, 0) } }, { { 0, -1, -1, -1 } }, -1, { 0.0f, 0.5f, 0.5f }, 1.0f },
        { "bypassed blocks still learn and drive", {}, 1, { { cc (30, 127) }, { cc (30, 0) } }, { { -1, 30, -1, -1 } }, -1, { 0.5f, 0.0f, 0.5f }, 1.0f, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each row, so no binding, knob position or armed slot carries over
        // from the row before.
        ClassicProcessor processor;
        prepareLikeAHost (processor, 48000.0, 64);
        bind (processor, c.before);
        // Stored directly instead of toggled, so the row's value is the slot's value whatever it
        // held before, -1 included.
        processor.learnTarget = c.armed;

        for (const auto& block : c.blocks)
            playBlock (processor, block, c.bypassedBlocks);

        const auto after = bindingsOf (processor);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ (after.cc[t], c.after.cc[t]) << pedal_parameters::binding (t).id;
        EXPECT_EQ (processor.learnTarget.load(), c.armedAfter);
        // The knobs are compared with a small tolerance because snapped values such as 0.79 have
        // no exact float. The bindings are whole numbers and engaged is 0 or 1, so those are
        // compared exactly.
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR (raw (processor, pedal_parameters::driven (k).id), c.knobs[k], 1.0e-6f) << pedal_parameters::driven (k).id;
        EXPECT_EQ (raw (processor, ids::engaged), c.engaged);
    }
}

// Toggling the armed target empties the slot, while toggling a different one replaces it without a
// cancel first: 0, then 2, then 3 leaves 3 armed.
TEST (Midi, LearnToggleArmsReArmsAndCancels)
{
    ClassicProcessor processor;
    // A binding other than the default -1, so that a cancel which cleared it would show.
    setPlain (processor, ids::toneBinding, 9.0f);

    processor.toggleLearn (1);
    EXPECT_EQ (processor.learnTarget.load(), 1);
    processor.toggleLearn (1);
    EXPECT_EQ (processor.learnTarget.load(), -1);
    EXPECT_EQ (raw (processor, ids::toneBinding), 9.0f) << "cancelling leaves the binding alone";

    processor.toggleLearn (0);
    processor.toggleLearn (2);
    EXPECT_EQ (processor.learnTarget.load(), 2) << "arming another target replaces the first";
    processor.toggleLearn (3);
    EXPECT_EQ (processor.learnTarget.load(), 3);
}

TEST (Midi, ALearnedControllerMovesTheSoundInTheSameBlockAsAHostWould)
{
    // The controller's move is heard from the block that carries it, with the same ramp a
    // host's change of the knob takes: the two processors agree to the bit, and both differ
    // from one whose knob never moved.
    ClassicProcessor learned, automated, still;
    // All three start from the same prepared state and hear the same input, which is what makes a
    // comparison to the bit meaningful.
    for (auto* p : { &learned, &automated, &still })
        prepareLikeAHost (*p, 48000.0, 64);
    learned.toggleLearn (0);

    const auto input = pluckedSignal (64, 48000.0, 0.5f, 1);
    // Plays one mono block and returns a copy of the output. Events sit at sample 0, level with a
    // parameter change made before the block. Every call moves the processor on by one block.
    const auto play = [&input] (ClassicProcessor& p, const std::vector<Message>& messages)
    {
        juce::MidiBuffer midi;
        for (const auto& m : messages)
            midi.addEvent (m, 0);
        juce::AudioBuffer<float> audio (1, 64);
        audio.copyFrom (0, 0, input.data(), 64);
        p.processBlock (audio, midi);
        return std::vector<float> (audio.getReadPointer (0), audio.getReadPointer (0) + 64);
    };

    // Each processor plays exactly one block per pass, which keeps their ramps and filters in
    // step. The 12 blocks are 768 samples, or 16 ms at 48 kHz.
    for (int block = 0; block < 12; ++block)
    {
        SCOPED_TRACE (block);
        // Must come before the automated processor plays block 0, so that its ramp begins in the
        // same block as the learned one's.
        if (block == 0)
            setPlain (automated, ids::volume, 0.0f);
        // The output is kept for both comparisons, because playing the block again would advance
        // this processor past the other two.
        const auto heard = play (learned, block == 0 ? std::vector<Message> { cc (7, 0) } : std::vector<Message> {});
        EXPECT_EQ (heard, play (automated, {}));
        EXPECT_NE (heard, play (still, {}));
    }
    EXPECT_EQ (raw (learned, ids::volume), 0.0f);
}

TEST (Midi, LongSystemExclusiveEventsAreSkipped)
{
    ClassicProcessor processor;
    prepareLikeAHost (processor, 48000.0, 64);
    setPlain (processor, ids::volumeBinding, 7.0f);

    // createSysExMessage adds the start and end bytes, so each event is 302 bytes long.
    std::vector<juce::uint8> sysex (300, 0x10);
    const auto longMessage = Message::createSysExMessage (sysex.data(), (int) sysex.size());
    // The controller sits between two long events: it is reached only if reading goes on past the
    // first, and the second must still be consumed.
    playBlock (processor, { longMessage, cc (7, 0), longMessage });
    EXPECT_EQ (raw (processor, ids::volume), 0.0f);
}

TEST (Midi, AClickOrALoadBetweenTheReadAndTheTakeWins)
{
    // Volume is armed. The audio thread reads the learn slot for a controller message; a click
    // or a state load that lands before it takes the slot is the player's last word. CC 20
    // already belongs to Tone (refused, the learn stays armed); CC 30 is free (learned).
    constexpr int heldByTone = 20, free = 30;
    // between is a plain function pointer, so only lambdas without captures fit. It receives the
    // processor as its argument instead.
    struct Case
    {
        const char* what;
        int number;
        void (*between) (ClassicProcessor&);
        int slotAfter;
        int volumeBindingAfter;
    };
    // Volume is the armed target here, so toggling 0 a second time empties the slot.
    const auto cancel = [] (ClassicProcessor& p)
    { p.toggleLearn (0); };
    // Loads back the state it has just saved, so the parameters keep their values and a change in
    // the slot comes from the load itself. ASSERT_TRUE needs a function returning void, which this
    // lambda is; a failure leaves the lambda, not the test.
    const auto loadState = [] (ClassicProcessor& p)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        ASSERT_TRUE (p.loadState (saved.getData(), (int) saved.getSize()).loaded());
    };
    // Without a click, CC 20 leaves the slot at 0 and CC 30 ends with the slot at -1 and Volume
    // bound to 30. With a click or a load in between, the slot keeps what that left there and
    // Volume stays unbound, even when the number was free.
    const Case cases[] = {
        { "refused, no click: the learn stays armed", heldByTone, [] (ClassicProcessor&) {}, 0, -1 },
        { "refused, Sustain armed in between", heldByTone, [] (ClassicProcessor& p)
          { p.toggleLearn (2); },
          2,
          -1 },
        { "refused, the footswitch armed in between", heldByTone, [] (ClassicProcessor& p)
          { p.toggleLearn (3); },
          3,
          -1 },
        { "refused, a cancel in between", heldByTone, cancel, -1, -1 },
        { "refused, a state load in between", heldByTone, loadState, -1, -1 },
        { "free, no click: learned", free, [] (ClassicProcessor&) {}, -1, free },
        { "free, Sustain armed in between", free, [] (ClassicProcessor& p)
          { p.toggleLearn (2); },
          2,
          -1 },
        { "free, a cancel in between", free, cancel, -1, -1 },
        { "free, a state load in between", free, loadState, -1, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClassicProcessor processor;
        prepareLikeAHost (processor, 48000.0, 64);
        bind (processor, { { -1, heldByTone, -1, -1 } });
        processor.toggleLearn (0);
        // The hook runs the click on this same thread, in the middle of the block, so the order of
        // events is fixed and no second thread or timing is involved.
        processor.midiLearn().betweenReadAndTake = [&processor, between = c.between]
        { between (processor); };

        playBlock (processor, { cc (c.number, 90) });
        EXPECT_EQ (processor.learnTarget.load(), c.slotAfter);
        EXPECT_EQ (bindingsOf (processor).cc[0], c.volumeBindingAfter);
    }
}

TEST (Midi, OnlyTheFourControlsCanLearn)
{
    ClassicProcessor processor;
    prepareLikeAHost (processor, 48000.0, 64);
    // Values on both sides of the valid range 0 to 3. -1 is also the slot's own mark for nothing
    // armed, so it must not count as a target.
    for (int target : { -1, 4, 1000, std::numeric_limits<int>::min() })
    {
        processor.toggleLearn (target);
        EXPECT_EQ (processor.learnTarget.load(), -1) << target;
    }

    // A slot that somehow holds something else arms nothing and indexes nothing.
    processor.learnTarget = 7;
    playBlock (processor, { cc (5, 100) });
    const auto b = bindingsOf (processor);
    // Four unbound targets add up to -4. Had one of them learned CC 5, the sum would be 2.
    EXPECT_EQ (b.cc[0] + b.cc[1] + b.cc[2] + b.cc[3], -4);
    EXPECT_EQ (processor.learnTarget.load(), -1);
}

// The slot and the bindings can only hold what toggleLearn and the audio thread write, so the
// checks below hold by construction; this test earns its keep under ThreadSanitizer, which
// sees every access of the two threads to the slot and the parameters.
TEST (Midi, LearnToggleRacingTheAudioThreadKeepsTheSlotAndBindingsSound)
{
    ClassicProcessor processor;
    prepareLikeAHost (processor, 48000.0, 32);
    std::atomic<bool> done { false };
    // Counted on the editor thread and only checked after the join, in place of a test expectation
    // for every pass of its loop.
    std::atomic<int> badSlots { 0 };

    std::thread editor ([&]
                        {
        // Each thread has its own generator, as a juce::Random must not be shared without a lock.
        // The fixed seeds repeat the choices, though not how the threads interleave.
        juce::Random random (3);
        while (! done.load())
        {
            processor.toggleLearn (random.nextInt (4));
            // The audio thread may have emptied the slot since the toggle, so any value from -1 to
            // 3 is right, not just the one toggled.
            const int seen = processor.learnTarget.load();
            if (seen < -1 || seen > 3)
                ++badSlots;
        } });

    juce::Random random (4);
    juce::AudioBuffer<float> audio (2, 32);
    int duplicates = 0;
    for (int block = 0; block < 20000; ++block)
    {
        juce::MidiBuffer midi;
        // Only 12 numbers for four targets, so messages often carry a number that another target
        // already holds, the case in which a duplicate could arise.
        for (int i = 0; i < 4; ++i)
            midi.addEvent (cc (random.nextInt (12), random.nextInt (128), 1 + random.nextInt (16)), i);
        audio.clear();
        processor.processBlock (audio, midi);

        // Only learning writes bindings here, so no two targets may ever share a number.
        const auto b = bindingsOf (processor);
        // Compares each pair of targets once. Unbound ones are left out, since several may hold -1
        // together.
        for (int t = 0; t < 4; ++t)
            for (int u = t + 1; u < 4; ++u)
                if (b.cc[t] >= 0 && b.cc[t] == b.cc[u])
                    ++duplicates;
    }

    // Has to be set before the join, or the editor thread would loop forever.
    done = true;
    editor.join();
    EXPECT_EQ (badSlots.load(), 0);
    EXPECT_EQ (duplicates, 0);
    const int slot = processor.learnTarget.load();
    EXPECT_TRUE (slot >= -1 && slot <= 3);
}

//==============================================================================
TEST (MidiLearn, OnItsOwnArmsLearnsDrivesAndCancels)
{
    ParameterHost host;
    // Works on the host's parameters with no processor around it, so controllers can be handed
    // over one at a time without any audio.
    MidiLearn learn (host.pedal);
    EXPECT_EQ (learn.armed(), MidiLearn::noTarget);

    learn.toggle (1);
    learn.handleController (30, 127);
    EXPECT_EQ (learn.armed(), MidiLearn::noTarget) << "a learned controller disarms";
    EXPECT_EQ (host.raw (ids::toneBinding), 30.0f);
    EXPECT_EQ (host.raw (ids::tone), 1.0f) << "the learning message already drives";

    learn.handleController (30, 0);
    EXPECT_EQ (host.raw (ids::tone), 0.0f);

    // Tone is at 0 from the step before. If the refused message still drove it, 90 would move it
    // to 0.71.
    learn.toggle (3);
    learn.handleController (30, 90);
    EXPECT_EQ (learn.armed(), 3) << "a number held by Tone is refused";
    EXPECT_EQ (host.raw (ids::footswitchBinding), -1.0f);
    EXPECT_EQ (host.raw (ids::tone), 0.0f) << "and drives nothing";

    learn.cancel();
    // The value 0 would bypass the pedal if the footswitch had learned it, so engaged staying at 1
    // shows that nothing did.
    learn.handleController (31, 0);
    EXPECT_EQ (learn.armed(), MidiLearn::noTarget);
    EXPECT_EQ (host.raw (ids::footswitchBinding), -1.0f) << "after a cancel nothing learns";
    EXPECT_EQ (host.raw (ids::engaged), 1.0f);

    juce::MidiBuffer midi;
    std::vector<juce::uint8> sysex (300, 0x10);
    midi.addEvent (Message::createSysExMessage (sysex.data(), (int) sysex.size()), 0);
    midi.addEvent (cc (30, 127), 1);
    // A note with the same number as Tone's controller, placed after it. Taken for a controller,
    // its velocity of 100 would pull Tone from 1 down to 0.79.
    midi.addEvent (Message::noteOn (1, 30, (juce::uint8) 100), 2);
    learn.consume (midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (host.raw (ids::tone), 1.0f);
}
