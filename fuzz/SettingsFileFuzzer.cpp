// The standalone application's settings file on any bytes, as a damaged disk, another program
// or a hand edit could leave it. Besides not crashing, leaking, blocking or allocating without
// bound, the check keeps its promises: what it accepts, JUCE's PropertiesFile reads to the same
// values and the application loads (its state decodes as JUCE decodes it and the pedal takes
// it), and the file the application then writes from those values is accepted again at the
// next start.

#include "FuzzTarget.h"
#include "SettingsReader.h"
#include "plugin/PluginProcessor.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// Stops the run with a finding: libFuzzer keeps the input that got here.
void require (bool promiseKept, const char* promise)
{
    if (promiseKept)
        return;
    std::fprintf (stderr, "settings check broke its promise: %s\n", promise);
    std::abort();
}

struct Rig
{
    // The pedal's verdict from one processor for the whole run: a load is all or nothing, so
    // what it says does not depend on what it loaded before.
    juce::String refusal (const juce::MemoryBlock& state)
    {
        const auto load = processor.loadState (state.getData(), (int) state.getSize());
        return load.loaded() ? juce::String() : load.describe();
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ClassicProcessor processor;
    juce::TemporaryFile read { ".settings" }, written { ".settings" };
};

Rig* rig = nullptr; // lives as long as the process

// What the application does with a file the check accepted: PropertiesFile reads it, and the
// wrapper decodes the state with JUCE's own decoder and loads it.
void loadAsTheApplicationDoes (const std::uint8_t* data, std::size_t size, const SettingsReader::Result& checked)
{
    const auto& file = rig->read.getFile();
    require (file.replaceWithData (data, size), "the input can be written to a temporary file");
    juce::PropertiesFile settings (file, {});
    require (settings.getAllProperties() == checked.values, "PropertiesFile reads the values the check gave");

    if (checked.values.containsKey ("filterState"))
    {
        juce::MemoryBlock ours, juces;
        require (SettingsReader::decodeState (checked.values["filterState"], ours), "an accepted state decodes");
        require (juces.fromBase64Encoding (checked.values["filterState"]) && juces == ours, "JUCE's decoder gives the same state");
        require (rig->processor.loadState (ours.getData(), (int) ours.getSize()).loaded(), "an accepted state loads");
    }
}

// The application writes the values back (unless they would pass the size bound) and reads
// them at its next start.
void writeAndReadAgain (const SettingsReader::Result& checked)
{
    if ((juce::int64) SettingsReader::writtenSize (checked.values) > SettingsReader::largestFile)
        return;
    const auto& file = rig->written.getFile();
    file.deleteFile();
    {
        juce::PropertiesFile settings (file, {});
        settings.getAllProperties().addArray (checked.values);
        settings.setNeedsToBeSaved (true);
        require (settings.save(), "the values can be written");
    }
    require ((juce::int64) SettingsReader::writtenSize (checked.values) == file.getSize(), "writtenSize is the size written");
    const auto again = SettingsReader::readFile (file, [] (const juce::MemoryBlock& state)
                                                 { return rig->refusal (state); });
    require (again.problem == SettingsReader::Problem::none, "the file the application writes is accepted at the next start");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig = new Rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto checked = SettingsReader::readBytes (data, size, [] (const juce::MemoryBlock& state)
                                                    { return rig->refusal (state); });
    if (checked.problem != SettingsReader::Problem::none)
        return 0;
    loadAsTheApplicationDoes (data, size, checked);
    writeAndReadAgain (checked);
    return 0;
}
