/*
 * Checks how the processor's settings are saved and loaded: factory programs, the binary
 * value-tree block, the editor scale and the text form of a block. Helpers build a valid state,
 * edit its tree or write its stream by hand, and the tests hand the bytes to a processor or to
 * PedalState and compare what it holds afterwards. Two rules run through the tests: a refused
 * block changes nothing, and an accepted one sets the parameters, the program and the scale
 * together and cancels an armed learn. Random input comes from fixed seeds, so a failing case can
 * be repeated.
 */
#include "DistinctivePedal.h"
#include "TestHelpers.h"
#include "state/StateText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <thread>

using namespace testing_support;

namespace
{
// The order matters: tests walk this array in step with arrays of expected values and with the
// children of a saved tree. Its length, eight, also stands as a plain number in those loops and in
// the hand-written streams, so a new parameter means changing them all.
const char* const allIds[] = { ids::volume, ids::tone, ids::sustain, ids::volumeBinding, ids::toneBinding, ids::sustainBinding, ids::footswitchBinding, ids::engaged };

juce::MemoryBlock stateOf (ClassicProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Serialises a tree just as it stands, with no checks, so that damaged trees can be turned into
// blocks as well.
juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    // The false makes the stream start at the front of the block instead of appending to it.
    juce::MemoryOutputStream stream (block, false);
    tree.writeToStream (stream);
    return block;
}

// Reads with the framework's own reader, not the pedal's loader, so what a test sees of a saved
// block does not depend on the code being tested. Bytes after the end of the tree are ignored.
juce::ValueTree parse (const juce::MemoryBlock& block)
{
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// Everything a load may change, so a rejected load can be shown to change none of it.
struct Snapshot
{
    // The learn target has no place in the saved tree, so comparing state blocks alone would miss
    // a change to it. It is therefore read separately.
    explicit Snapshot (ClassicProcessor& p)
        : state (stateOf (p)), learnTarget (p.learnTarget.load()), program (p.getCurrentProgram()), editorScale (p.getEditorScale())
    {
    }

    bool operator== (const Snapshot& other) const
    {
        // The scale is compared exactly, without a tolerance. A NaN scale would make a snapshot
        // differ even from itself.
        return state == other.state && learnTarget == other.learnTarget && program == other.program
               && std::equal_to<double>() (editorScale, other.editorScale);
    }

    juce::MemoryBlock state;
    int learnTarget, program;
    double editorScale;
};

// The base that the edited states start from. Tests rely on its numbers: program 2, volume 0.3 and
// controller 21 on the tone knob, with the footswitch engaged and the other bindings at -1.
juce::ValueTree validTree()
{
    ClassicProcessor source;
    // The program has to come first, because selecting it sets the knobs: done last, it would put
    // volume back to program 2's 0.55.
    source.setCurrentProgram (2);
    setPlain (source, ids::volume, 0.3f);
    setPlain (source, ids::toneBinding, 21.0f);
    return parse (stateOf (source));
}

// A ValueTree is a handle to shared data, so although the tree is passed by value, setting a
// property on the returned child changes the caller's tree. If no child has the ID, the result is
// an invalid tree.
juce::ValueTree childFor (juce::ValueTree tree, const char* id)
{
    return tree.getChildWithProperty ("id", id);
}

using TreeEdit = std::function<void (juce::ValueTree&)>;

// Builds a new valid tree on each call, so edits never add up between cases. The edit receives the
// tree by reference and may replace it outright, as the cases with another root type do.
juce::MemoryBlock editedState (const TreeEdit& edit)
{
    auto tree = validTree();
    edit (tree);
    return bytesOf (tree);
}

// The returned function keeps a copy of the pointer, not of the text, so the ID must outlive it.
// The value is stored as a double, the type the pedal itself writes.
TreeEdit setValue (const char* id, double value)
{
    return [=] (juce::ValueTree& tree)
    { childFor (tree, id).setProperty ("value", value, nullptr); };
}

// Writes streams by hand, for blocks the value-tree writer would never produce.
struct RawStream
{
    // Writes the UTF-8 bytes and a terminating zero, the form in which type names, property names
    // and string values stand in the stream.
    RawStream& text (const char* s)
    {
        out.writeString (s);
        return *this;
    }
    // A compressed int is one byte giving the number of value bytes, then those bytes, lowest
    // first. 8 becomes 01 08, 0 is the single byte 00, and -5 becomes 81 05, the top bit of the
    // first byte carrying the sign.
    RawStream& number (int n)
    {
        out.writeCompressedInt (n);
        return *this;
    }
    // The cast keeps the low eight bits, so markers and damaged length bytes above 0x7f go out
    // unchanged.
    RawStream& byte (int b)
    {
        out.writeByte ((char) b);
        return *this;
    }
    RawStream& bytes (int count, int value)
    {
        for (int i = 0; i < count; ++i)
            byte (value);
        return *this;
    }
    // Returns a copy of what has been written so far, so the result stays valid after a temporary
    // RawStream is gone.
    juce::MemoryBlock block() { return out.getMemoryBlock(); }

    juce::MemoryOutputStream out;
};

// A whole state, written by hand, in which the "value" of `id` is whatever `writeValue`
// puts in the stream (its size, its type marker and what follows).
juce::MemoryBlock stateWithRawValue (const char* id, const std::function<void (RawStream&)>& writeValue)
{
    RawStream s;
    // The root in stream order: type name, one property, its name and value, then the number of
    // children. The value's size 5 counts the type marker and the four bytes of an int, here 0.
    s.text ("OMBRELO").number (1).text ("program").number (5).byte (1).bytes (4, 0).number (8);
    for (const char* child : allIds)
    {
        // Each child has two properties, "id" and "value". The size of the ID value counts the
        // marker byte, the letters and the terminating zero, hence 2 plus the length: a
        // four-letter ID is written with size 6.
        s.text ("PARAM").number (2).text ("id").number (2 + (int) std::strlen (child)).byte (5).text (child).text ("value");
        if (std::strcmp (child, id) == 0)
            writeValue (s);
        else
            s.number (9).byte (4).bytes (8, 0); // the double 0.0, in range for every parameter
        // A PARAM has no children of its own. Without this zero the reader would take the next
        // child's name as a child count.
        s.number (0);
    }
    return s.number (0).block();
}

// Size and payload are given separately so that they can disagree. A consistent value has size 1 +
// payloadBytes, the 1 being the marker: (9, 4, 8) is the double 0.0, while (5, 4, 4) is a double
// four bytes short. The markers used are 1 int, 2 true, 4 double, 5 string, 6 int64, 7 array, 8
// binary and 9 undefined.
std::function<void (RawStream&)> rawValue (int size, int marker, int payloadBytes)
{
    return [=] (RawStream& s)
    { s.number (size).byte (marker).bytes (payloadBytes, 0); };
}
} // namespace

//==============================================================================
TEST (Programs, FactoryTableAndClamping)
{
    struct Row
    {
        const char* name;
        float volume, tone, sustain;
    };
    // Rows stand in program order, because the loop below uses the program number as the index.
    const Row table[] = {
        { "Ombrelo", 0.5f, 0.5f, 0.5f },
        { "Creamy Sustain", 0.5f, 0.42f, 0.8f },
        { "Woolly Wall", 0.55f, 0.22f, 0.92f },
        { "Cutting Cloud", 0.48f, 0.78f, 0.7f },
    };

    ClassicProcessor processor;
    EXPECT_EQ (processor.getNumPrograms(), 4);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    for (int i = 0; i < 4; ++i)
    {
        processor.setCurrentProgram (i);
        EXPECT_EQ (processor.getCurrentProgram(), i);
        EXPECT_EQ (processor.getProgramName (i), table[i].name);
        // A tolerance is used because the knob value passes through the parameter's float
        // arithmetic and need not come back as the very same bits.
        EXPECT_NEAR (raw (processor, ids::volume), table[i].volume, 1.0e-6f) << table[i].name;
        EXPECT_NEAR (raw (processor, ids::tone), table[i].tone, 1.0e-6f) << table[i].name;
        EXPECT_NEAR (raw (processor, ids::sustain), table[i].sustain, 1.0e-6f) << table[i].name;
    }

    // Indices outside 0 to 3 are clamped, not ignored: -1 selects program 0 and 10 selects program
    // 3. The tone check below shows that the clamped program's knobs are really applied.
    processor.setCurrentProgram (-1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (10);
    EXPECT_EQ (processor.getCurrentProgram(), 3);
    EXPECT_NEAR (raw (processor, ids::tone), 0.78f, 1.0e-6f);
    // Asking for a name clamps in the same way, so -3 gives the first name and 4 the last.
    EXPECT_EQ (processor.getProgramName (-3), "Ombrelo");
    EXPECT_EQ (processor.getProgramName (4), "Cutting Cloud");

    // Factory names are fixed: a rename from the host is accepted without effect.
    processor.changeProgramName (1, "Renamed");
    EXPECT_EQ (processor.getProgramName (1), "Creamy Sustain");
}

// Everything apart from the three knobs is given a value of its own before the change, so a
// program that reset a binding, the footswitch or an armed learn would be noticed.
TEST (Programs, ChangingProgramTouchesOnlyTheKnobs)
{
    ClassicProcessor processor;
    setPlain (processor, ids::engaged, 0.0f);
    setPlain (processor, ids::volumeBinding, 3.0f);
    setPlain (processor, ids::toneBinding, 4.0f);
    setPlain (processor, ids::sustainBinding, 5.0f);
    setPlain (processor, ids::footswitchBinding, 6.0f);
    processor.learnTarget = 1;

    processor.setCurrentProgram (2);
    EXPECT_EQ (raw (processor, ids::engaged), 0.0f);
    EXPECT_EQ (raw (processor, ids::volumeBinding), 3.0f);
    EXPECT_EQ (raw (processor, ids::toneBinding), 4.0f);
    EXPECT_EQ (raw (processor, ids::sustainBinding), 5.0f);
    EXPECT_EQ (raw (processor, ids::footswitchBinding), 6.0f);
    EXPECT_EQ (processor.learnTarget.load(), 1);
}

// The current program is a remembered index, not something worked out from the knobs. Program 1
// sets tone to 0.42; moving it to 0.9 leaves the index at 1, and the saved state holds both the 1
// and the 0.9.
TEST (Programs, TurningAKnobKeepsTheProgramAndTheStateHoldsBoth)
{
    ClassicProcessor processor;
    processor.setCurrentProgram (1);
    setPlain (processor, ids::tone, 0.9f);
    EXPECT_EQ (processor.getCurrentProgram(), 1);

    const auto tree = parse (stateOf (processor));
    EXPECT_EQ ((int) tree.getProperty ("program"), 1);
    // The parameter is a float, and 0.9f widened to double is about 0.899999976, so an exact
    // comparison with 0.9 would fail.
    EXPECT_NEAR ((double) childFor (tree, ids::tone).getProperty ("value"), 0.9, 1.0e-6);
}

//==============================================================================
TEST (State, NewProcessorWritesTheFullTree)
{
    ClassicProcessor processor;
    const auto tree = parse (stateOf (processor));

    EXPECT_EQ (tree.getType().toString(), "OMBRELO");
    // The program is the only root property here because the editor scale is written only when it
    // differs from 1.
    EXPECT_EQ (tree.getNumProperties(), 1);
    // The fallback -1 tells a missing property from a stored program 0.
    EXPECT_EQ ((int) tree.getProperty ("program", -1), 0);
    ASSERT_EQ (tree.getNumChildren(), 8);

    // In the order of allIds: three knobs at the middle, four bindings at -1 for no controller,
    // and the footswitch engaged. Floats hold these numbers exactly, so the comparison below needs
    // no tolerance.
    const double values[] = { 0.5, 0.5, 0.5, -1, -1, -1, -1, 1 };
    for (int i = 0; i < 8; ++i)
    {
        const auto child = tree.getChild (i);
        EXPECT_EQ (child.getType().toString(), "PARAM");
        EXPECT_EQ (child.getProperty ("id").toString(), allIds[i]) << "children stand in ascending order of ID";
        EXPECT_EQ ((double) child.getProperty ("value"), values[i]) << allIds[i];
    }

    // The block starts far larger than a state. Comparing blocks compares their sizes too, so a
    // writer that left the old tail in place would fail.
    juce::MemoryBlock reused;
    reused.setSize (10000, true);
    processor.getStateInformation (reused);
    EXPECT_EQ (reused, stateOf (processor)) << "the block's old content is replaced, not appended to";
}

// A load has three effects to show: all values come back, an armed learn is cancelled, and the
// audio chain is cleared. The last is shown by comparing a processor that has played with one that
// has not, first bypassed and then engaged.
TEST (State, RoundTripRestoresEverythingCancelsLearnAndResetsTheChain)
{
    ClassicProcessor source;
    // Selected before the values below, which then replace the knobs of program 3. After the load,
    // the index 3 and these other knob values must stand side by side.
    source.setCurrentProgram (3);
    // In the order of allIds. The bindings include 0 and 127, the lowest and highest controller
    // numbers, and no binding is left at its default of -1.
    const float values[] = { 0.11f, 0.22f, 0.33f, 1.0f, 2.0f, 127.0f, 0.0f, 1.0f };
    for (int i = 0; i < 8; ++i)
        setPlain (source, allIds[i], values[i]);
    const auto saved = stateOf (source);

    // One processor has played before the load, its twin never has: after the load both must
    // start from the same cleared chain.
    ClassicProcessor played, twin;
    for (auto* p : { &played, &twin })
    {
        setPlain (*p, ids::engaged, 0.0f);
        prepareLikeAHost (*p, 48000.0, 256);
    }
    // 2048 samples are eight blocks of 256, enough to fill delays and filters. The two seeds give
    // the channels different pitches and noise, so swapped channels would not compare equal.
    const std::vector<std::vector<float>> input { pluckedSignal (2048, 48000.0, 0.5f, 1), pluckedSignal (2048, 48000.0, 0.5f, 2) };
    processInBlocks (played, input, 256);
    // Arms a learn so that the -1 expected after the load is a visible change.
    played.learnTarget = 0;

    for (auto* p : { &played, &twin })
        ASSERT_TRUE (p->loadState (saved.getData(), (int) saved.getSize()).loaded());

    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (raw (played, allIds[i]), values[i], 1.0e-6f) << allIds[i];
    EXPECT_EQ (played.getCurrentProgram(), 3);
    EXPECT_EQ (played.learnTarget.load(), -1);
    // Saving again gives the same bytes, which covers the program, the values and the order of the
    // children in one comparison.
    EXPECT_EQ (stateOf (played), saved);

    // Bypassed at rest, the output is the dry line: empty for the latency after the load, then
    // the input.
    setPlain (played, ids::engaged, 0.0f);
    // The saved state has the footswitch on, so the load switched it on in both processors. It has
    // to go off again before the next block is processed for the output to be the dry line.
    setPlain (twin, ids::engaged, 0.0f);

    const std::vector<std::vector<float>> firstBlock { std::vector<float> (input[0].begin(), input[0].begin() + 256),
                                                       std::vector<float> (input[1].begin(), input[1].begin() + 256) };
    const auto out = processInBlocks (played, firstBlock, 256);
    const int latency = played.getLatencySamples();
    // Must be fatal: with a latency of 0 the loop below would check nothing. The test also needs
    // the latency to be under 256, the length of the block it indexes.
    ASSERT_GT (latency, 0);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < latency; ++i)
            EXPECT_EQ (out[(size_t) c][(size_t) i], 0.0f) << "the dry delay starts empty after a load";
        // The dry path must return the sample exactly. At time zero the sines of the test signal
        // are 0, so this sample is only its noise, at most 0.5 * 0.02 * 0.5 = 0.005 in size.
        EXPECT_EQ (out[(size_t) c][(size_t) latency], input[(size_t) c][0]);
    }
    EXPECT_EQ (out, processInBlocks (twin, firstBlock, 256));

    // Engaged, the chain starts as cleared as the twin's that never played.
    setPlain (played, ids::engaged, 1.0f);
    // Both have just played a bypassed block. They are switched on first and loaded again
    // afterwards, so that the second load clears that block from both chains before the engaged
    // comparison.
    setPlain (twin, ids::engaged, 1.0f);
    for (auto* p : { &played, &twin })
        ASSERT_TRUE (p->loadState (saved.getData(), (int) saved.getSize()).loaded());
    EXPECT_EQ (processInBlocks (played, input, 256), processInBlocks (twin, input, 256));
}

// Loads a hand-written state whose values are all well formed, so that a later refusal of such a
// state comes from the one value that was changed.
TEST (State, HandWrittenStatesLoadAsTheirValuesSay)
{
    // The writer above must agree with the framework's, or the refusals below prove nothing.
    ClassicProcessor processor;
    makeDistinctive (processor);
    // Size 9, marker 4 and eight zero bytes make the double 0.0, the same as the other children
    // get. So the footswitch must read 0 too.
    const auto plain = stateWithRawValue (ids::toneBinding, rawValue (9, 4, 8));
    ASSERT_TRUE (processor.loadState (plain.getData(), (int) plain.getSize()).loaded());
    EXPECT_EQ (raw (processor, ids::toneBinding), 0.0f);
    EXPECT_EQ (raw (processor, ids::engaged), 0.0f);
}

// Each case damages a valid state in one way and names the refusal it must meet. The processor
// must stay as it was, and the check that needs no processor must give the same answer.
TEST (State, InvalidBlocksAreIgnoredAndChangeNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    const auto valid = bytesOf (validTree());
    juce::MemoryBlock oversized (valid);
    // The added bytes are zero and the tree in front of them is intact, so only the size can be
    // the reason for the refusal.
    oversized.setSize (65537, true); // a valid state padded past the largest accepted block

    using Refusal = StateLoad::Refusal;
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        Refusal why = Refusal::none; // none: any refusal will do
        // Lets a case pass a size that does not fit the block, such as 0, -1 or the lowest int,
        // while the pointer stays valid.
        std::optional<int> size = {}; // the size handed over, when not the block's own
        bool nullPointer = false;
    };

    // The first occurrence of `from` in the stream becomes `to`, of the same length.
    const auto withBytesReplaced = [] (const juce::MemoryBlock& bytes, const char* from, const char* to)
    {
        auto copy = bytes;
        auto* data = static_cast<char*> (copy.getData());
        const auto length = std::strlen (from);
        // Searches the whole block by length, since the stream is full of zero bytes at which a C
        // string search would stop.
        const auto* found = std::search (data, data + copy.getSize(), from, from + length);
        // This check does not end the function, so the condition below is needed to avoid writing
        // past the end when nothing was found.
        EXPECT_NE (found, data + copy.getSize()) << from;
        if (found != data + copy.getSize())
            std::memcpy (data + (found - data), to, length);
        return copy;
    };

    // Short form for the cases in which only the size, the marker or the payload length of one
    // value is wrong.
    const auto valueOf = [] (const char* id, int size, int marker, int payload)
    { return stateWithRawValue (id, rawValue (size, marker, payload)); };

    // Some cases break two rules and so fix the order of the checks: nine children also repeat the
    // volume, yet the count is what is reported. "a twice, b missing" keeps eight children, so it
    // gets past the count and must be caught as a repeat. For the scalar sizes, marker included,
    // an int takes 5 bytes, a double or int64 9 and a bool 1; every other size must be refused
    // before the value is read.
    std::vector<Case> cases = {
        { "null pointer", valid, Refusal::empty, {}, true },
        { "size 0", valid, Refusal::empty, 0 },
        { "negative size", valid, Refusal::wrongSize, -1 },
        { "most negative size", valid, Refusal::wrongSize, std::numeric_limits<int>::min() },
        { "65537 bytes", oversized, Refusal::wrongSize },
        { "lower-case root", editedState ([] (auto& t)
                                          { t = t.createCopy(); juce::ValueTree renamed ("ombrelo"); renamed.copyPropertiesAndChildrenFrom (t, nullptr); t = renamed; }),
          Refusal::wrongRoot },
        { "other root type", editedState ([] (auto& t)
                                          { juce::ValueTree renamed ("PARAMETERS"); renamed.copyPropertiesAndChildrenFrom (t, nullptr); t = renamed; }),
          Refusal::wrongRoot },
        { "seven children", editedState ([] (auto& t)
                                         { t.removeChild (3, nullptr); }),
          Refusal::wrongParameterCount },
        { "nine children", editedState ([] (auto& t)
                                        { t.appendChild (childFor (t, ids::volume).createCopy(), nullptr); }),
          Refusal::wrongParameterCount },
        { "a twice, b missing", editedState ([] (auto& t)
                                             { childFor (t, ids::tone).setProperty ("id", ids::volume, nullptr); }),
          Refusal::repeatedParameter },
        { "display name instead of id", editedState ([] (auto& t)
                                                     { childFor (t, ids::volume).setProperty ("id", "Volume", nullptr); }),
          Refusal::unknownParameter },
        { "id in the wrong case", editedState ([] (auto& t)
                                               { childFor (t, ids::footswitchBinding).setProperty ("id", "ccbypass", nullptr); }),
          Refusal::unknownParameter },
        { "missing id", editedState ([] (auto& t)
                                     { childFor (t, ids::sustain).removeProperty ("id", nullptr); }),
          Refusal::unknownParameter },
        { "knob below range", editedState (setValue (ids::volume, -0.0001)), Refusal::valueOutOfRange },
        { "knob above range", editedState (setValue (ids::volume, 1.0001)), Refusal::valueOutOfRange },
        { "knob NaN", editedState (setValue (ids::volume, nan)), Refusal::valueOutOfRange },
        { "knob +inf", editedState (setValue (ids::tone, inf)), Refusal::valueOutOfRange },
        { "knob -inf", editedState (setValue (ids::sustain, -inf)), Refusal::valueOutOfRange },
        { "binding below range", editedState (setValue (ids::volumeBinding, -1.5)), Refusal::valueOutOfRange },
        { "binding above range", editedState (setValue (ids::volumeBinding, 128.0)), Refusal::valueOutOfRange },
        { "binding NaN", editedState (setValue (ids::footswitchBinding, nan)), Refusal::valueOutOfRange },
        { "binding +inf", editedState (setValue (ids::sustainBinding, inf)), Refusal::valueOutOfRange },
        { "footswitch above range", editedState (setValue (ids::engaged, 1.5)), Refusal::valueOutOfRange },
        { "footswitch -inf", editedState (setValue (ids::engaged, -inf)), Refusal::valueOutOfRange },
        { "empty stream", RawStream().byte (0).block(), Refusal::notATree },
        { "a tree cut short", juce::MemoryBlock (valid.getData(), valid.getSize() / 2), Refusal::notATree },

        // Every state we write holds doubles; anything that is not a number can only be
        // damage, and read as 0 it would bind the footswitch to CC 0 without a word.
        { "missing value", editedState ([] (auto& t)
                                        { childFor (t, ids::tone).removeProperty ("value", nullptr); }),
          Refusal::valueNotANumber },
        { "a void value", stateWithRawValue (ids::footswitchBinding, [] (RawStream& s)
                                             { s.number (0); }),
          Refusal::valueNotANumber },
        { "an undefined value", valueOf (ids::footswitchBinding, 1, 9, 0), Refusal::valueNotANumber },
        { "a string value", editedState ([] (auto& t)
                                         { childFor (t, ids::footswitchBinding).setProperty ("value", "64", nullptr); }),
          Refusal::valueNotANumber },
        { "an array value", editedState ([] (auto& t)
                                         { childFor (t, ids::footswitchBinding).setProperty ("value", juce::Array<juce::var> { 64.0 }, nullptr); }),
          Refusal::valueNotANumber },
        { "a binary value", editedState ([] (auto& t)
                                         { childFor (t, ids::volume).setProperty ("value", juce::MemoryBlock (8), nullptr); }),
          Refusal::valueNotANumber },
        { "a value of unknown type", valueOf (ids::footswitchBinding, 9, 0x2a, 8), Refusal::valueNotANumber },

        // Scalars whose stored size disagrees with their type: the reader would take the
        // following bytes as the value, or the value's bytes as the rest of the tree.
        { "an int stored in 9 bytes", valueOf (ids::volumeBinding, 9, 1, 8), Refusal::notATree },
        { "an int stored in 3 bytes", valueOf (ids::volumeBinding, 3, 1, 2), Refusal::notATree },
        { "a double stored in 5 bytes", valueOf (ids::volume, 5, 4, 4), Refusal::notATree },
        { "an int64 stored in 5 bytes", valueOf (ids::volume, 5, 6, 4), Refusal::notATree },
        { "true with a payload", valueOf (ids::engaged, 2, 2, 1), Refusal::notATree },
        { "an array shorter than its elements", valueOf (ids::volume, 2, 7, 0), Refusal::notATree },
        // Names that do not read back as the bytes they are: saved again they would come out
        // short and unterminated.
        { "a stray byte in a property name", withBytesReplaced (valid, "program", "pr\x80gram"), Refusal::notATree },
        { "an overlong form in a property name", withBytesReplaced (valid, "program", "pr\xc0\x80ram"), Refusal::notATree },
        { "a stray byte in a child's type", withBytesReplaced (valid, "PARAM", "P\x80RAM"), Refusal::notATree },
        { "an array longer than its elements", stateWithRawValue (ids::volume, [] (RawStream& s)
                                                                  { s.number (4).byte (7).number (0).byte (0); }),
          Refusal::notATree },
    };
    for (int seed = 1; seed <= 20; ++seed)
    {
        juce::Random random (seed);
        // Between 1 and 4000 bytes, below the size limit, so the noise gets as far as the parser.
        // No reason is given for these cases, as it depends on the bytes.
        juce::MemoryBlock noise ((size_t) (1 + random.nextInt (4000)));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        cases.push_back ({ "random bytes", noise });
    }

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClassicProcessor processor;
        makeDistinctive (processor);
        // Taken after makeDistinctive, so a load that fell back to defaults would show as a
        // difference.
        const Snapshot before (processor);

        // The case's own size wins if it has one. The null pointer case has none, so it passes a
        // null pointer together with a size that is not zero.
        const int size = c.size.value_or ((int) c.bytes.getSize());
        const auto loaded = processor.loadState (c.nullPointer ? nullptr : c.bytes.getData(), size);

        EXPECT_FALSE (loaded.loaded());
        // The refusals are compared as ints, with the loader's own description printed if they
        // differ.
        if (c.why != Refusal::none)
        {
            EXPECT_EQ ((int) loaded.refusal, (int) c.why) << loaded.describe();
        }
        EXPECT_TRUE (Snapshot (processor) == before);
        EXPECT_EQ (processor.learnTarget.load(), 2) << "an armed learn stays armed";

        // The settings reader's check, with no processor: the same refusal, in the same words.
        PedalState::Values values;
        // This path only reads the block and fills the values, with no processor involved.
        // Comparing both the refusal and its text keeps the two from drifting apart.
        const auto checked = ClassicProcessor::stateFormat().check (c.nullPointer ? nullptr : c.bytes.getData(), size, values);
        EXPECT_EQ ((int) checked.refusal, (int) loaded.refusal) << checked.describe();
        EXPECT_EQ (checked.describe(), loaded.describe());
    }
}

// States that differ from what the pedal writes but must still load. Numbers of another type are
// converted, values within the range are rounded to a step the parameter can hold, and a poor
// program number is replaced instead of making the whole block fail.
TEST (State, EdgeCasesThatLoad)
{
    struct Case
    {
        const char* what;
        TreeEdit edit;
        const char* id; // a parameter to check afterwards, with its expected value
        float expected;
        int program;
    };

    // Cases that leave the program alone expect the 2 of validTree. Those that change it check
    // volume as well: with program 7 clamped to 3, volume must stay at the stored 0.3 and not
    // become program 3's 0.48, so the knobs come from the children and not from the factory table.
    const Case cases[] = {
        { "an int value, as a hand-written state may hold", [] (auto& t)
          { childFor (t, ids::sustainBinding).setProperty ("value", 64, nullptr); },
          ids::sustainBinding,
          64.0f,
          2 },
        { "an int64 value", [] (auto& t)
          { childFor (t, ids::sustainBinding).setProperty ("value", (juce::int64) 33, nullptr); },
          ids::sustainBinding,
          33.0f,
          2 },
        { "a bool value for the footswitch", [] (auto& t)
          { childFor (t, ids::engaged).setProperty ("value", false, nullptr); },
          ids::engaged,
          0.0f,
          2 },
        { "7.4 for a binding gives 7", setValue (ids::volumeBinding, 7.4), ids::volumeBinding, 7.0f, 2 },
        { "0.3 for the footswitch gives off", setValue (ids::engaged, 0.3), ids::engaged, 0.0f, 2 },
        { "range ends pass: knob 0", setValue (ids::volume, 0.0), ids::volume, 0.0f, 2 },
        { "range ends pass: knob 1", setValue (ids::volume, 1.0), ids::volume, 1.0f, 2 },
        { "range ends pass: binding -1", setValue (ids::toneBinding, -1.0), ids::toneBinding, -1.0f, 2 },
        { "range ends pass: binding 127", setValue (ids::toneBinding, 127.0), ids::toneBinding, 127.0f, 2 },
        { "program 7 gives 3, knobs from the children", [] (auto& t)
          { t.setProperty ("program", 7, nullptr); },
          ids::volume,
          0.3f,
          3 },
        { "program -2 gives 0", [] (auto& t)
          { t.setProperty ("program", -2, nullptr); },
          ids::volume,
          0.3f,
          0 },
        { "missing program gives 0", [] (auto& t)
          { t.removeProperty ("program", nullptr); },
          ids::volume,
          0.3f,
          0 },
        { "program 2.7 gives 2", [] (auto& t)
          { t.setProperty ("program", 2.7, nullptr); },
          ids::volume,
          0.3f,
          2 },
        { "a huge program gives 3", [] (auto& t)
          { t.setProperty ("program", 1.0e300, nullptr); },
          ids::volume,
          0.3f,
          3 },
        { "a program that is not a number gives 0", [] (auto& t)
          { t.setProperty ("program", std::numeric_limits<double>::quiet_NaN(), nullptr); },
          ids::volume,
          0.3f,
          0 },
        { "one controller bound twice", [] (auto& t)
          { childFor (t, ids::volumeBinding).setProperty ("value", 11.0, nullptr); childFor (t, ids::toneBinding).setProperty ("value", 11.0, nullptr); },
          ids::volumeBinding,
          11.0f,
          2 },
        { "children in another order", [] (auto& t)
          { t.moveChild (0, 7, nullptr); },
          ids::volume,
          0.3f,
          2 },
        { "other root properties are kept", [] (auto& t)
          { t.setProperty ("note", "from a later version", nullptr); },
          ids::toneBinding,
          21.0f,
          2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClassicProcessor processor;
        makeDistinctive (processor);
        const auto bytes = editedState (c.edit);
        const auto loaded = processor.loadState (bytes.getData(), (int) bytes.getSize());

        EXPECT_TRUE (loaded.loaded()) << "the block must load: " << loaded.describe();
        EXPECT_NEAR (raw (processor, c.id), c.expected, 1.0e-6f);
        EXPECT_EQ (processor.getCurrentProgram(), c.program);
        // A load that succeeds cancels the armed learn, unlike the refused ones above.
        EXPECT_EQ (processor.learnTarget.load(), -1);

        // Checked with no processor, the block passes and reads as the load took it.
        PedalState::Values values;
        // The check clamps the program in the extras but leaves the tree alone. For program 7 the
        // extras say 3 while the tree still holds 7, which is why its bytes can equal the block's.
        const auto checked = ClassicProcessor::stateFormat().check (bytes.getData(), (int) bytes.getSize(), values);
        EXPECT_TRUE (checked.loaded()) << checked.describe();
        EXPECT_EQ (values.extras.program, c.program);
        EXPECT_EQ (bytesOf (values.parameters), bytes) << "the tree is the block's, as it stands";
    }

    ClassicProcessor processor;
    auto padded = bytesOf (validTree());
    // Exactly the largest accepted size, one byte below the refused 65537. The zero bytes after
    // the tree do not matter.
    padded.setSize (65536, true);
    EXPECT_TRUE (processor.loadState (padded.getData(), (int) padded.getSize()).loaded()) << "65536 bytes pass the size test";
}

//==============================================================================
TEST (StateRobustness, CraftedCountsAndNestingAreRefused)
{
    // Each of these makes the framework's reader, left to itself, allocate gigabytes, loop
    // for billions of steps or recurse until the stack runs out.
    const auto deepTrees = []
    {
        RawStream s;
        s.text ("OMBRELO").number (0).number (1);
        for (int i = 0; i < 16000; ++i)
            s.text ("X").number (0).number (1);
        return s.block();
    };
    const auto deepArrays = []
    {
        RawStream s;
        s.text ("OMBRELO").number (1).text ("program");
        // Each level opens an array with one element, which is the next array, and takes five
        // bytes: two for the size, one for the marker and two for the count. With the 18 bytes
        // before it the block has 12000 * 5 + 18 = 60018 bytes, so it passes the 65536 limit and
        // has to be refused by what it contains.
        for (int i = 0; i < 12000; ++i)
            s.number (10).byte (7).number (1);
        return s.block();
    };
    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
    };
    // Most of these blocks are a few bytes long and announce 2147483647 items, so a count has to
    // be held against the bytes that are left before anything is allocated or looped over. In "the
    // most negative count", 0x84 means four value bytes with a minus sign, a magnitude of
    // 0x80000000 that has no positive int. In "a five-byte count" the length byte 5 is more than
    // an int's four bytes.
    const Case cases[] = {
        { "two billion children", RawStream().text ("OMBRELO").number (0).number (std::numeric_limits<int>::max()).block() },
        { "two billion properties", RawStream().text ("OMBRELO").number (std::numeric_limits<int>::max()).text ("p").number (0).block() },
        { "a two-gigabyte binary value", RawStream().text ("OMBRELO").number (1).text ("program").number (std::numeric_limits<int>::max()).byte (8).block() },
        { "a two-billion-element array", RawStream().text ("OMBRELO").number (1).text ("program").number (5).byte (7).number (std::numeric_limits<int>::max()).block() },
        { "a two-gigabyte string", RawStream().text ("OMBRELO").number (1).text ("program").number (std::numeric_limits<int>::max()).byte (5).block() },
        { "the most negative count", RawStream().text ("OMBRELO").number (0).byte (0x84).byte (0).byte (0).byte (0).byte (0x80).block() },
        { "a five-byte count", RawStream().text ("OMBRELO").number (0).byte (5).byte (1).byte (0).byte (0).byte (0).byte (0).block() },
        { "negative child count", RawStream().text ("OMBRELO").number (0).number (-5).block() },
        { "empty property name", RawStream().text ("OMBRELO").number (1).text ("").number (0).number (0).block() },
        { "trees nested 16000 deep", deepTrees() },
        { "arrays nested 12000 deep", deepArrays() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClassicProcessor processor;
        makeDistinctive (processor);
        const Snapshot before (processor);
        // Goes through the call a host makes, which returns nothing, so the unchanged snapshot is
        // the only sign of the refusal.
        processor.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        EXPECT_TRUE (Snapshot (processor) == before);
    }
}

// A block that loaded must have set every parameter to its child's value, as the parameter
// holds it, and the program to its clamped "program": nothing half-loaded.
void expectLoadedWhole (ClassicProcessor& processor, const juce::MemoryBlock& bytes)
{
    const auto tree = parse (bytes);
    // A fatal failure only leaves this function, so the caller has to wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ (tree.getNumChildren(), 8);
    for (const auto& child : tree)
    {
        const auto id = child.getProperty ("id").toString();
        auto* parameter = processor.apvts.getParameter (id);
        ASSERT_NE (parameter, nullptr);
        // Sends the stored number through the parameter's own conversion, there and back, to get
        // the rounding the load applied. A binding stored as 7.4 is then expected as 7, and the
        // comparison can be exact.
        const float stored = (float) (double) child.getProperty ("value");
        const float held = parameter->convertFrom0to1 (parameter->convertTo0to1 (stored));
        ASSERT_EQ (raw (processor, id), held) << id;
    }
    const double program = tree.getProperty ("program", 0);
    // NaN is sorted out first because converting it to int is undefined. Clamping is done in
    // double, before the cast, so 1.0e300 becomes 3 instead of overflowing; 2.7 is cut to 2 and a
    // missing program counts as 0.
    const int expectedProgram = std::isnan (program) ? 0 : (int) juce::jlimit (0.0, 3.0, program);
    ASSERT_EQ (processor.getCurrentProgram(), expectedProgram);
}

// One processor serves all 20000 rounds. It is put back to a fixed baseline after each successful
// load, so after any refusal it can be compared with the same snapshot.
TEST (StateRobustness, MutatedStatesNeverCrashHangOrHalfLoad)
{
    // Thousands of damaged copies of real states: bit flips, cuts, inserted and deleted
    // bytes, splices of two states and count fields blown up. A block is either loaded whole
    // or changes nothing, and no call takes more than a moment.
    std::vector<juce::MemoryBlock> seeds;
    for (int i = 0; i < 4; ++i)
    {
        ClassicProcessor source;
        juce::Random random (100 + i);
        // Random values for all parameters, though the program chosen below then sets the knobs
        // again. What stays random is the bindings and the footswitch.
        for (auto* parameter : source.getParameters())
            parameter->setValueNotifyingHost (random.nextFloat());
        source.setCurrentProgram (i);
        seeds.push_back (stateOf (source));
    }

    ClassicProcessor processor;
    makeDistinctive (processor);
    const auto baseline = stateOf (processor);
    const auto restoreBaseline = [&]
    {
        processor.setStateInformation (baseline.getData(), (int) baseline.getSize());
        // Has to follow the load, since loading cancels the learn. The armed 2 is what a refused
        // block must leave in place.
        processor.learnTarget = 2;
    };
    // Run once before the snapshot so that it shows the same state as every later restore.
    restoreBaseline();
    const Snapshot before (processor);

    juce::Random random (2026);
    int loaded = 0, rejected = 0;
    double slowestSeconds = 0.0;

    for (int iteration = 0; iteration < 20000; ++iteration)
    {
        auto bytes = seeds[(size_t) random.nextInt ((int) seeds.size())];
        // Valid only while the block is not resized. The mutations that write through it, bit
        // flips and the count field, keep the size.
        auto* data = static_cast<juce::uint8*> (bytes.getData());
        const int size = (int) bytes.getSize();

        switch (random.nextInt (7))
        {
            case 0:
                // One to four flips at random places. Two may hit the same bit and cancel out, so
                // a mutated block can equal its seed and load.
                for (int flips = 1 + random.nextInt (4); flips > 0; --flips)
                    data[random.nextInt (size)] ^= (juce::uint8) (1 << random.nextInt (8));
                break;
            case 1:
                // Keeps between one byte and the whole block, never none.
                bytes.setSize ((size_t) (1 + random.nextInt (size)));
                break;
            case 2:
            {
                const juce::uint8 extra[] = { (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256) };
                // Adds one or two bytes before a random position, shifting all that follows, so
                // sizes and counts no longer line up with their data.
                bytes.insert (extra, (size_t) (1 + random.nextInt (2)), (size_t) random.nextInt (size));
                break;
            }
            case 3:
                // Removes up to eight bytes, fewer if the section would run past the end.
                bytes.removeSection ((size_t) random.nextInt (size), (size_t) (1 + random.nextInt (8)));
                break;
            case 4:
            {
                const auto& other = seeds[(size_t) random.nextInt ((int) seeds.size())];
                const int cut = random.nextInt (size), from = random.nextInt ((int) other.getSize());
                // Joins the first part of one state to the last part of another at unrelated
                // positions. The other state is read from the seeds, so cutting this copy does not
                // affect it.
                bytes.setSize ((size_t) cut);
                bytes.append (static_cast<const char*> (other.getData()) + from, other.getSize() - (size_t) from);
                break;
            }
            case 5:
            {
                // A count field written as the largest compressed int, at a random position.
                const juce::uint8 huge[] = { 4, 0xff, 0xff, 0xff, (juce::uint8) random.nextInt (256) };
                // The result is at most size - 6, so the five bytes fit in a block of normal
                // length. The max keeps the argument of nextInt positive, and the min below
                // shortens the copy for a very short block.
                const int at = random.nextInt (std::max (1, size - 5));
                std::memcpy (data + at, huge, std::min<size_t> (sizeof (huge), (size_t) (size - at)));
                break;
            }
            default:
                // Pure noise of 1 to 512 bytes, with nothing left of the seed.
                bytes.setSize ((size_t) (1 + random.nextInt (512)));
                random.fillBitsRandomly (bytes.getData(), bytes.getSize());
                break;
        }

        // Only the load itself is timed; making the block and checking the result are left out.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool wasLoaded = processor.loadState (bytes.getData(), (int) bytes.getSize()).loaded();
        slowestSeconds = std::max (slowestSeconds, (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        if (wasLoaded)
        {
            ++loaded;
            EXPECT_EQ (processor.learnTarget.load(), -1);
            ASSERT_NO_FATAL_FAILURE (expectLoadedWhole (processor, bytes)) << "iteration " << iteration;
            // Without this the next refused block would be compared with a snapshot that no longer
            // fits.
            restoreBaseline();
        }
        else
        {
            ++rejected;
            // No restore is needed here, because this check has just shown that the processor is
            // still at the baseline.
            ASSERT_TRUE (Snapshot (processor) == before) << "a rejected block changed something, iteration " << iteration;
        }
    }

    std::cout << loaded << " mutated blocks loaded, " << rejected << " rejected, slowest call "
              << slowestSeconds * 1000.0 << " ms" << std::endl;
    // More than half of the blocks must be refused. If nearly all loaded, the mutations would no
    // longer be doing damage and the test would say little.
    EXPECT_GT (rejected, 10000);
    EXPECT_LT (slowestSeconds, 2.0) << "no block may keep the loader busy";
}

// Loads and program changes come from the message thread while the audio thread plays. The
// checks below hold on any machine; under ThreadSanitizer this also proves the two threads
// share nothing but the atomics and the parameters' values.
TEST (StateRobustness, LoadsAndProgramChangesRacingTheAudioThread)
{
    ClassicProcessor processor;
    prepareLikeAHost (processor, 48000.0, 64);
    std::vector<juce::MemoryBlock> states;
    for (int i = 0; i < 4; ++i)
    {
        ClassicProcessor source;
        source.setCurrentProgram (i);
        // The footswitch is off in states 0 and 2 and on in 1 and 3, so loads keep switching
        // between bypassed and engaged while audio runs.
        setPlain (source, ids::engaged, (float) (i % 2));
        states.push_back (stateOf (source));
    }

    // Shared by both threads, so both are atomics. The thread captures the locals by reference,
    // and they have to outlive it.
    std::atomic<bool> done { false };
    std::atomic<int> badBlocks { 0 };
    std::thread audio ([&]
                       {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        juce::Random random (5);
        // Runs until the main thread is finished, so the number of blocks depends on the machine.
        // The checks therefore do not depend on it.
        while (! done.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 64; ++i)
                    if (! (std::abs (buffer.getSample (c, i)) <= 1.0f))
                        ++badBlocks;
        } });

    for (int round = 0; round < 400; ++round)
    {
        const auto& state = states[(size_t) (round % 4)];
        ASSERT_TRUE (processor.loadState (state.getData(), (int) state.getSize()).loaded());
        // Picks a program that often differs from the one just loaded: round 1 loads program 1 and
        // then selects 3. Both ways of changing the program thus compete with the audio thread.
        processor.setCurrentProgram ((round * 3) % 4);
    }
    // The flag has to be set before the join, or the audio loop would never end. Reading the
    // results after the join means no block is still being processed.
    done = true;
    audio.join();

    EXPECT_EQ (badBlocks.load(), 0);
    // 399 * 3 = 1197, which leaves 1 when divided by 4. The last state loaded is number 3, whose
    // footswitch is on, and the program change after it leaves the footswitch alone.
    EXPECT_EQ (processor.getCurrentProgram(), (399 * 3) % 4);
    EXPECT_EQ (raw (processor, ids::engaged), (float) ((399 % 4) % 2)) << "the last state loaded holds";
}

//==============================================================================
// States the pedal wrote before it kept the editor's size (JUCE's base-64 of the block): a new
// processor's, and one with program 2, the footswitch off, Tone at 0.37 and CC 12 on Tone.
const char* const defaultStateBefore = "318.O0jPRUDSOAP.A.mbuclbg0F.ATP......D.BPEjTA0D.AHPZjAP.CTPX.XWXrUWY.DPBD.........9O..UPRETS.Df.oQF.ALPAhAfcgwVckAP.IP.........3+..TAIUPMAP.BjFY.Dv.ELF.1EFa0UF.Aj.A........f+C.PEjTA0D.AHPZjAP.ETvXiAC.1EFa0UF.Aj.A........v+K.PEjTA0D.AHPZjAP.ETvXiEC.1EFa0UF.Aj.A........v+K.PEjTA0D.AHPZjAP.ETvXiIC.1EFa0UF.Aj.A........v+K.PEjTA0D.AHPZjAP.JTvXiITdvE1byAfcgwVckAP.IP.........7+B.TAIUPMAP.BjFY.DPBETlagIFakQF.1EFa0UF.Aj.A........v+C.";
// A record of old output, to be kept as it is. Made again with the present writer, it would only
// compare the writer with itself.
const char* const changedStateBefore = "318.O0jPRUDSOAP.A.mbuclbg0F.ATP.B....D.BPEjTA0D.AHPZjAP.CTPX.XWXrUWY.DPBD.....ZlYF9O..UPRETS.Df.oQF.ALPAhAfcgwVckAP.IP.....fT350+..TAIUPMAP.BjFY.Dv.ELF.1EFa0UF.Aj.A.....OJbs+C.PEjTA0D.AHPZjAP.ETvXiAC.1EFa0UF.Aj.A........v+K.PEjTA0D.AHPZjAP.ETvXiEC.1EFa0UF.Aj.A........n.D.PEjTA0D.AHPZjAP.ETvXiIC.1EFa0UF.Aj.A........v+K.PEjTA0D.AHPZjAP.JTvXiITdvE1byAfcgwVckAP.IP.........7+B.TAIUPMAP.BjFY.DPBETlagIFakQF.1EFa0UF.Aj.A............";

juce::MemoryBlock fromBase64 (const char* text)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (block.fromBase64Encoding (text));
    return block;
}

// The bytes of a state at scale 1 must equal the recorded ones, so the scale may not leave even a
// property with its default value behind.
TEST (EditorScaleState, WrittenOnlyWhenNotOneSoADefaultStateKeepsItsBytes)
{
    ClassicProcessor processor;
    EXPECT_EQ (stateOf (processor), fromBase64 (defaultStateBefore));

    processor.setEditorScale (1.5);
    EXPECT_NE (stateOf (processor), fromBase64 (defaultStateBefore));
    processor.setEditorScale (1.0);
    EXPECT_EQ (stateOf (processor), fromBase64 (defaultStateBefore)) << "back at 1, nothing of the scale is written";

    // The setter takes 0.5 to 2, and 0.49 and 2.01 lie just outside. The scale is 1 before each
    // call, so the check shows that the value is not taken over, but cannot tell keeping the old
    // scale from going back to 1.
    for (double refused : { 0.0, 0.49, 2.01, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        processor.setEditorScale (refused);
        EXPECT_EQ (processor.getEditorScale(), 1.0) << refused;
    }
}

TEST (EditorScaleState, RoundTripsThroughTheRootProperty)
{
    // Both ends of the range are included. 0.8890625 is 569/640, which has no exact binary form,
    // so the exact comparisons below would fail if the scale were passed through a float on the
    // way.
    for (double scale : { 0.5, 0.8890625, 1.25, 2.0 })
    {
        SCOPED_TRACE (scale);
        ClassicProcessor source;
        source.setEditorScale (scale);
        const auto block = stateOf (source);
        const auto tree = parse (block);
        EXPECT_EQ ((double) tree.getProperty ("editorScale"), scale);
        EXPECT_EQ (tree.getNumChildren(), 8);

        ClassicProcessor target;
        ASSERT_TRUE (target.loadState (block.getData(), (int) block.getSize()).loaded());
        EXPECT_EQ (target.getEditorScale(), scale);
        EXPECT_EQ (stateOf (target), block);
    }
}

// The scale is treated more gently than a parameter: a bad one counts as 1 and the rest of the
// state still loads, where a bad parameter value makes the whole block fail.
TEST (EditorScaleState, ADamagedOrMissingScaleLoadsTheStateAtScaleOne)
{
    const auto withScale = [] (juce::var scale)
    {
        return [scale] (juce::ValueTree& tree)
        { tree.setProperty ("editorScale", scale, nullptr); };
    };
    juce::MemoryBlock binary ("\x01\x02", 2);
    // Text and arrays are not converted, even where they hold a usable 1.5. Numbers have to be
    // finite and from 0.5 to 2, whether stored as int or double.
    const std::pair<const char*, TreeEdit> cases[] = {
        { "missing", [] (juce::ValueTree&) {} },
        { "text", withScale ("1.5") },
        { "empty text", withScale ("") },
        { "a bool", withScale (true) },
        { "an array", withScale (juce::Array<juce::var> { 1.5 }) },
        { "binary", withScale (binary) },
        { "below half", withScale (0.49) },
        { "above double", withScale (2.01) },
        { "zero", withScale (0) },
        { "negative", withScale (-1.5) },
        { "an int out of range", withScale (3) },
        { "NaN", withScale (std::numeric_limits<double>::quiet_NaN()) },
        { "infinite", withScale (std::numeric_limits<double>::infinity()) },
    };
    const auto expected = validTree();
    for (const auto& [name, edit] : cases)
    {
        SCOPED_TRACE (name);
        ClassicProcessor processor;
        // Gives the processor other settings first, so that the values checked below must have
        // come from the block.
        makeDistinctive (processor);
        const auto block = editedState (edit);
        ASSERT_TRUE (processor.loadState (block.getData(), (int) block.getSize()).loaded());
        EXPECT_EQ (processor.getEditorScale(), 1.0);
        EXPECT_EQ (processor.getCurrentProgram(), (int) expected.getProperty ("program"));
        // Exact, because a float widened to double for storage and narrowed again is the same
        // float.
        for (const char* id : allIds)
            EXPECT_EQ (raw (processor, id), (float) (double) childFor (expected, id).getProperty ("value")) << id;
        EXPECT_FALSE (parse (stateOf (processor)).hasProperty ("editorScale")) << "the damaged scale is not written back";
    }

    // An int in range is a scale like any other.
    ClassicProcessor processor;
    // The int 2 is also the upper end of the range, so type and limit are checked together.
    const auto block = editedState (withScale (2));
    ASSERT_TRUE (processor.loadState (block.getData(), (int) block.getSize()).loaded());
    EXPECT_EQ (processor.getEditorScale(), 2.0);
}

TEST (EditorScaleState, StatesSavedBeforeTheScaleLoadAsTheyDid)
{
    ClassicProcessor processor;
    // Set beforehand to show that a state without a scale puts it back to 1 instead of leaving the
    // current one.
    processor.setEditorScale (1.5);
    const auto block = fromBase64 (changedStateBefore);
    ASSERT_TRUE (processor.loadState (block.getData(), (int) block.getSize()).loaded());
    EXPECT_EQ (processor.getEditorScale(), 1.0);
    EXPECT_EQ (processor.getCurrentProgram(), 2);
    EXPECT_EQ (raw (processor, ids::engaged), 0.0f);
    EXPECT_EQ (raw (processor, ids::toneBinding), 12.0f);
    EXPECT_NEAR (raw (processor, ids::tone), 0.37f, 1.0e-6f);
    EXPECT_EQ (stateOf (processor), block) << "saved again, the block is what it was";
}

//==============================================================================
TEST (PedalState, OnItsOwnCarriesTheParametersTheProgramAndTheScale)
{
    constexpr int numPrograms = 4;
    struct Case
    {
        const char* what;
        PedalState::Extras written, read;
        bool scaleStored;
    };
    // In the last case the writer stores 7.0 as given, hence the property is there, and the reader
    // turns it into 1. A program of 9 with four programs comes back as 3.
    const Case cases[] = {
        { "at the designed size", { 2, 1.0 }, { 2, 1.0 }, false },
        { "larger", { 3, 1.25 }, { 3, 1.25 }, true },
        { "a program past the table is clamped", { 9, 0.5 }, { numPrograms - 1, 0.5 }, true },
        { "a scale out of range is the designed size", { 1, 7.0 }, { 1, 1.0 }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ParameterHost source, destination;
        // The second knob and the fourth binding, which the end of the loop reads back as tone and
        // the footswitch's controller. Floats hold 0.25 and 64 exactly, so those checks are exact.
        setPlainValue (*source.pedal.knobs[1].parameter, 0.25f);
        setPlainValue (*source.pedal.bindings[3].parameter, 64.0f);
        juce::MemoryBlock bytes;
        PedalState (source.parameters, numPrograms).write (bytes, c.written);
        EXPECT_EQ (parse (bytes).hasProperty ("editorScale"), c.scaleStored);

        PedalState::Extras extras;
        // Reading sets the parameters of the destination itself, but hands the program and the
        // scale back in the extras for the caller to apply.
        ASSERT_TRUE (PedalState (destination.parameters, numPrograms).read (bytes.getData(), (int) bytes.getSize(), extras).loaded());
        EXPECT_EQ (extras.program, c.read.program);
        EXPECT_DOUBLE_EQ (extras.editorScale, c.read.editorScale);
        EXPECT_EQ (destination.raw (ids::tone), 0.25f);
        EXPECT_EQ (destination.raw (ids::footswitchBinding), 64.0f);
    }
}

// The same promise as for the processor, made by PedalState alone: neither the parameters nor the
// caller's extras change when a block is refused.
TEST (PedalState, OnItsOwnARefusedBlockChangesNothing)
{
    ParameterHost host;
    setPlainValue (*host.pedal.knobs[0].parameter, 0.75f);
    PedalState state (host.parameters, 4);
    juce::MemoryBlock before;
    state.write (before, {});

    auto damaged = before;
    damaged.setSize (damaged.getSize() / 2);
    // Filled with values of its own so that a reader which cleared or partly filled the extras
    // before refusing would be caught.
    PedalState::Extras extras { 3, 1.5 };
    const auto result = state.read (damaged.getData(), (int) damaged.getSize(), extras);
    EXPECT_EQ ((int) result.refusal, (int) StateLoad::Refusal::notATree) << result.describe();
    EXPECT_EQ (extras.program, 3);
    EXPECT_DOUBLE_EQ (extras.editorScale, 1.5);
    juce::MemoryBlock after;
    // Written with the same default extras as the first block, so the two can differ only through
    // the parameters.
    state.write (after, {});
    EXPECT_EQ (after, before);
}

TEST (StateText, ReadsWhatItWritesAndOnlyThat)
{
    juce::MemoryBlock block;
    // Appends the first byte of each int. On a little-endian machine that is its low byte, so the
    // block runs from 0 to 255 and on from 0 to 43, covering every byte value.
    for (int i = 0; i < 300; ++i)
        block.append (&i, 1);
    const auto text = state_text::encode (block);
    // The byte count leaves out the terminating zero, and the 1 adds it, so the size passed covers
    // the terminator too.
    const auto decoded = state_text::decode (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (*decoded, block);
    EXPECT_FALSE (state_text::decode (nullptr, 0).has_value());
    // Only "3.A" lies within the given size, too little for the three bytes it announces. The
    // decoder must stop there, although the literal goes on.
    EXPECT_FALSE (state_text::decode ("3.ABCD", 3).has_value()) << "the size given is the size read";
}
