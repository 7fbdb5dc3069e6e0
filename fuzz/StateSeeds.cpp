// Writes the state loader's seed corpus: the state a new pedal saves, each factory program's,
// and the states the state tests build (values of every stored type, a remembered editor
// scale, a damaged scale, a property from a later version, children in another order).
// Run through fuzz/make-state-seeds.sh; the output is committed in fuzz/corpus/state_loader/.

#include "DistinctivePedal.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <functional>

namespace
{
// Goes through the saved bytes, so the tree is a snapshot: later changes to the processor don't
// reach it, and edits to the tree don't reach the processor.
juce::ValueTree stateTree (ClassicProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return juce::ValueTree::readFromData (block.getData(), block.getSize());
}

// The id must name an existing parameter, since getParameter gives null for an unknown one and the
// result is dereferenced.
void set (ClassicProcessor& processor, const char* id, float plainValue)
{
    setPlainValue (*processor.apvts.getParameter (id), plainValue);
}

bool write (const juce::File& folder, const juce::String& name, const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    {
        // The stream may grow the block beyond what was written and trims it only when flushed or
        // destroyed, so it has to go out of scope before the block's size is used.
        juce::MemoryOutputStream stream (block, false);
        tree.writeToStream (stream);
    }
    return folder.getChildFile (name + ".state").replaceWithData (block.getData(), block.getSize());
}

using Edit = std::function<void (ClassicProcessor&, juce::ValueTree&)>;

// Only the tree is written out, so an edit that changes the processor must take a new snapshot
// into the tree afterwards.
struct Seed
{
    const char* name;
    Edit edit;
};

// The var keeps its type when the tree is written, so the same number can be stored as int, int64
// or bool.
void setChildValue (juce::ValueTree& tree, const char* id, const juce::var& value)
{
    tree.getChildWithProperty ("id", id).setProperty ("value", value, nullptr);
}

// The processor most of the state tests start from: program 2, Volume 0.3, Tone bound to 21.
void likeTheTests (ClassicProcessor& p)
{
    p.setCurrentProgram (2);
    set (p, "a", 0.3f);
    set (p, "cc1", 21.0f);
}

// Each name becomes a file name and must be unique, or a later seed replaces an earlier one.
const Seed seeds[] = {
    { "default", [] (auto&, auto&) {} },
    { "program-1", [] (auto& p, auto& t)
      { p.setCurrentProgram (1); t = stateTree (p); } },
    { "program-2", [] (auto& p, auto& t)
      { p.setCurrentProgram (2); t = stateTree (p); } },
    { "program-3", [] (auto& p, auto& t)
      { p.setCurrentProgram (3); t = stateTree (p); } },
    { "tests-valid", [] (auto& p, auto& t)
      { likeTheTests (p); t = stateTree (p); } },
    { "tests-round-trip", [] (auto& p, auto& t)
      {
          p.setCurrentProgram (3);
          const char* ids[] = { "a", "b", "c", "cc0", "cc1", "cc2", "ccBypass", "enabled" };
          const float values[] = { 0.11f, 0.22f, 0.33f, 1.0f, 2.0f, 127.0f, 0.0f, 1.0f };
          // Pairs ids and values by index, so the bound must match the length of both arrays.
          for (int i = 0; i < 8; ++i)
              set (p, ids[i], values[i]);
          t = stateTree (p);
      } },
    { "tests-distinctive-scaled", [] (auto& p, auto& t)
      {
          testing_support::makeDistinctive (p);
          t = stateTree (p);
      } },
    { "int-int64-bool-values", [] (auto& p, auto& t)
      {
          likeTheTests (p);
          t = stateTree (p);
          // Set on the tree after the snapshot, because set() takes only floats.
          setChildValue (t, "cc2", 64);
          setChildValue (t, "cc0", (juce::int64) 33);
          setChildValue (t, "enabled", false);
      } },
    { "later-version-property-reordered", [] (auto& p, auto& t)
      {
          likeTheTests (p);
          t = stateTree (p);
          t.setProperty ("note", "from a later version", nullptr);
          t.setProperty ("program", 7, nullptr);
          // The first child goes to index 7 and those it passes move down one place.
          t.moveChild (0, 7, nullptr);
      } },
    { "scale-as-text", [] (auto& p, auto& t)
      {
          likeTheTests (p);
          t = stateTree (p);
          t.setProperty ("editorScale", "1.5", nullptr);
      } },
    { "scale-as-array", [] (auto& p, auto& t)
      {
          likeTheTests (p);
          t = stateTree (p);
          juce::Array<juce::var> scales { 1.5, "2", true };
          t.setProperty ("editorScale", scales, nullptr);
      } },
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // Declared before the loop so that it outlives every processor.
    juce::ScopedJuceInitialiser_GUI juce;
    // A relative argument is resolved against the working directory; an absolute one is used as it
    // is.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // A folder that already exists counts as success.
    if (! folder.createDirectory())
        return 1;

    for (const auto& seed : seeds)
    {
        // A new processor for each seed keeps one edit's program and values out of the next.
        ClassicProcessor processor;
        auto tree = stateTree (processor);
        seed.edit (processor, tree);
        if (! write (folder, seed.name, tree))
        {
            std::fprintf (stderr, "cannot write %s\n", seed.name);
            return 1;
        }
    }
    return 0;
}
