// Test helper for the standalone application's settings file and for audio recorded from a
// running pedal. It uses the product's own processor, so "valid" means what the pedal accepts.
//
//   ombrelo-settings-tool show SETTINGS              prints the saved state (the editor's scale
//                                                    last); exit 1 if invalid
//   ombrelo-settings-tool set SETTINGS key=value...  rewrites the saved state (program first)
//   ombrelo-settings-tool make-signal OUT RATE SECS  writes a plucked stereo test signal
//   ombrelo-settings-tool make-lv2-state DIR URI [id=value...]
//                                                    writes an LV2 state folder (for jalv -l)
//   ombrelo-settings-tool expect-audio IN OUT RATE [--compensated BLOCK] [--mono] [id=value...]
//                                                    checks OUT (recorded) against processBlock of
//                                                    IN at those settings; raw stereo float32
//                                                    (--mono: IN is mono and the pedal runs mono,
//                                                    as on a mono track; OUT is a stereo mix that
//                                                    carries its output unchanged on both sides)
//   ombrelo-settings-tool expect-dry IN OUT FROM [--compensated]
//                                                    OUT from frame FROM on is IN, delayed
//
// --compensated: OUT comes from a host that compensates the pedal's latency (a DAW's export), so
// it must line up with IN at offset 0, to the bit; without it, OUT was recorded at an unknown
// point of a JACK graph and is searched for the offset at which it lines up. Such a host reads
// the track ahead by the latency, in blocks of BLOCK frames: the pedal's blocks end that many
// frames past the host's. Where a block ends matters to the last bit once the input has been
// silent for a while (JUCE's oversampler snaps its tiny filter memories to zero at the end of
// each block), so the expected output is computed in the blocks the pedal was given.
//   ombrelo-settings-tool expect-silence OUT FROM    OUT from frame FROM on is silent
//   ombrelo-settings-tool make-damaged KIND SETTINGS writes a settings file the application
//                                                    must refuse, holding a sound (Tone 0.3):
//                                                    negative-length, huge-length, loud-volume,
//                                                    ninth-parameter, doctype, huge-compressed;
//                                                    or one it reads but must not write back,
//                                                    being five times as large as XML:
//                                                    bulky-binary (with the JACK setup)

#include "SettingsReader.h"
#include "TestHelpers.h"

#include <functional>
#include <iostream>

namespace
{
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    return options;
}

// The saved state, read as the application reads it: the file checked first, so a crafted one
// is refused here too rather than crash or hang the tool.
bool loadState (ClassicProcessor& processor, const juce::File& file)
{
    const auto reading = SettingsReader::readFile (file, {});
    juce::MemoryBlock state;
    if (! reading.usable() || ! SettingsReader::decodeState (reading.values["filterState"], state))
        return false;
    return processor.loadState (state.getData(), (int) state.getSize()).loaded();
}

int show (const juce::File& file)
{
    ClassicProcessor processor;
    if (! loadState (processor, file))
    {
        std::cout << "no valid filterState in " << file.getFullPathName() << "\n";
        return 1;
    }
    std::cout << "program=" << processor.getCurrentProgram();
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            std::cout << " " << ranged->getParameterID() << "=" << ranged->convertFrom0to1 (ranged->getValue());
    std::cout << " scale=" << processor.getEditorScale() << "\n";
    return 0;
}

// Applies "program=N" and "id=value" settings in order; false on a key it does not know.
bool apply (ClassicProcessor& processor, const juce::StringArray& assignments)
{
    for (const auto& assignment : assignments)
    {
        const auto key = assignment.upToFirstOccurrenceOf ("=", false, false);
        const float value = assignment.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        if (key == "program")
            processor.setCurrentProgram ((int) value);
        else if (auto* parameter = processor.apvts.getParameter (key))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        else
        {
            std::cerr << "unknown key " << key << "\n";
            return false;
        }
    }
    return true;
}

// An LV2 state folder as lilv reads it: the plug-in keeps its whole state as one base-64 string.
int makeLv2State (const juce::File& folder, const juce::String& uri, const juce::StringArray& assignments)
{
    ClassicProcessor processor;
    if (! apply (processor, assignments))
        return 2;
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    folder.createDirectory();
    const juce::String prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    const bool written = folder.getChildFile ("manifest.ttl").replaceWithText (prefixes + "<state.ttl> a pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\trdfs:seeAlso <state.ttl> .\n")
                         && folder.getChildFile ("state.ttl").replaceWithText (prefixes + "<>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\tstate:state [\n\t\t<" + uri + ":StateString> \"" + state.toBase64Encoding() + "\"\n\t] .\n");
    return written ? 0 : 2;
}

// A state block of the pedal with Tone at 0.3, changed as `change` says after it is written.
juce::String craftedState (const std::function<void (juce::ValueTree&)>& change)
{
    ClassicProcessor processor;
    setPlainValue (*processor.apvts.getParameter ("b"), 0.3f);
    return testing_support::stateTextOf (processor, change);
}

juce::String settingsWithState (const juce::String& state, const juce::String& before = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + before + "<PROPERTIES>\n  <VALUE name=\"filterState\" val=\"" + state + "\"/>\n</PROPERTIES>\n";
}

// PropertiesFile's compressed binary form with one value of 512 MB, in a file of a few hundred
// kilobytes.
bool writeHugeCompressed (const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    out.write ("CPRP", 4);
    juce::GZIPCompressorOutputStream zip (out, 9);
    zip.writeInt (1);
    zip.write ("filterState", 12);
    const std::string block (1 << 20, 'A');
    for (int i = 0; i < 512; ++i)
        zip.write (block.data(), block.size());
    return zip.writeByte (0);
}

// PropertiesFile's binary form with the JACK setup, a sound and 900 KB of '&', which its XML
// writes as "&amp;": 4.5 MB.
bool writeBulkyBinary (const juce::File& file, const juce::String& state)
{
    const std::pair<juce::String, juce::String> values[] = {
        { "filterState", state },
        { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\"/>" },
        { "shouldMuteInput", "0" },
        { "ampersands", juce::String::repeatedString ("&", 900 * 1000) },
    };
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    out.write ("PROP", 4);
    out.writeInt ((int) std::size (values));
    for (const auto& [key, value] : values)
        if (! out.writeString (key) || ! out.writeString (value))
            return false;
    return true;
}

int makeDamaged (const juce::String& kind, const juce::File& file)
{
    const auto soundWith = [] (const std::function<void (juce::ValueTree&)>& change)
    { return settingsWithState (craftedState (change)); };
    juce::String text;
    if (kind == "negative-length")
        text = settingsWithState ("-5.AAAA");
    else if (kind == "huge-length")
        text = settingsWithState ("4294967295.AAAA");
    else if (kind == "loud-volume")
        text = soundWith ([] (juce::ValueTree& tree)
                          { tree.getChildWithProperty ("id", "a").setProperty ("value", 1.0000001, nullptr); });
    else if (kind == "ninth-parameter")
        text = soundWith ([] (juce::ValueTree& tree)
                          { tree.appendChild (juce::ValueTree ("PARAM", { { "id", "d" }, { "value", 0.5 } }), nullptr); });
    else if (kind == "doctype")
        text = settingsWithState (craftedState ([] (juce::ValueTree&) {}), "<!DOCTYPE PROPERTIES SYSTEM \"/dev/zero\">\n")
                   .replace ("</PROPERTIES>", "  <VALUE name=\"x\" val=\"&e;\"/>\n</PROPERTIES>");
    else if (kind == "huge-compressed")
        return writeHugeCompressed (file) ? 0 : 2;
    else if (kind == "bulky-binary")
        return writeBulkyBinary (file, craftedState ([] (juce::ValueTree&) {})) ? 0 : 2;
    else
        return 2;
    return file.replaceWithText (text) ? 0 : 2;
}

int set (const juce::File& file, const juce::StringArray& assignments)
{
    ClassicProcessor processor;
    loadState (processor, file);
    juce::PropertiesFile settings (file, settingsOptions());
    if (! apply (processor, assignments))
        return 2;

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    settings.setValue ("filterState", state.toBase64Encoding());
    return settings.saveIfNeeded() ? 0 : 2;
}

std::vector<float> readRaw (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    std::vector<float> samples (block.getSize() / sizeof (float));
    std::memcpy (samples.data(), block.getData(), samples.size() * sizeof (float));
    return samples;
}

// Two plucked notes, one per channel, decaying, with a little noise: something to fuzz.
int makeSignal (const juce::File& file, double rate, double seconds)
{
    const int frames = (int) (rate * seconds);
    std::vector<float> samples ((size_t) frames * 2);
    juce::Random random (5);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const double t = i / rate, pitch = c == 0 ? 110.0 : 164.81;
            const double note = std::sin (juce::MathConstants<double>::twoPi * pitch * t) + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 2.0 * pitch * t);
            samples[(size_t) (i * 2 + c)] = (float) (0.4 * std::exp (-2.0 * t) * note) + 0.005f * (random.nextFloat() - 0.5f);
        }
    file.deleteFile();
    return file.replaceWithData (samples.data(), samples.size() * sizeof (float)) ? 0 : 2;
}

// The recording starts at an unknown point of the JACK graph, so find the offset at which it
// lines up with the processor's own output, then report the largest difference there.
// Finds the delay at which `recorded` best matches `expected` over frames [from, end) and
// returns the largest difference there.
std::pair<int, float> bestAlignment (const std::vector<float>& expected, const std::vector<float>& recorded, int from)
{
    constexpr int channels = 2;
    const int frames = (int) expected.size() / channels, recordedFrames = (int) recorded.size() / channels;
    int bestOffset = -1;
    float bestDifference = std::numeric_limits<float>::max();
    for (int offset = 0; offset + frames <= recordedFrames; ++offset)
    {
        float difference = 0.0f;
        for (size_t i = (size_t) from * channels; i < expected.size() && difference < bestDifference; ++i)
            difference = std::max (difference, std::abs (recorded[(size_t) offset * channels + i] - expected[i]));
        if (difference < bestDifference)
        {
            bestDifference = difference;
            bestOffset = offset;
        }
    }
    return { bestOffset, bestDifference };
}

// What a host that compensates the latency must deliver: exactly the expected samples, at once.
bool linesUp (bool compensated, int offset, float difference)
{
    return compensated ? offset == 0 && std::equal_to<float>() (difference, 0.0f) : offset >= 0 && difference <= 1.0e-6f;
}

int expectDry (const juce::File& inFile, const juce::File& outFile, int from, bool compensated)
{
    ClassicProcessor processor;
    testing_support::prepareLikeAHost (processor, 48000.0, 256);
    auto input = readRaw (inFile);
    const int latency = processor.getLatencySamples();
    if (! compensated)
        input.insert (input.begin(), (size_t) latency * 2, 0.0f); // the plug-in delays the dry signal too
    const auto [offset, difference] = bestAlignment (input, readRaw (outFile), from);
    std::cout << "dry signal at graph offset " << offset << ", largest difference " << difference << "\n";
    return linesUp (compensated, offset, difference) ? 0 : 1;
}

int expectSilence (const juce::File& outFile, int from)
{
    const auto recorded = readRaw (outFile);
    float peak = 0.0f;
    for (size_t i = (size_t) from * 2; i < recorded.size(); ++i)
        peak = std::max (peak, std::abs (recorded[i]));
    std::cout << "peak after frame " << from << ": " << peak << "\n";
    return peak > 0.0f ? 1 : 0;
}

// processBlock in blocks of `blockSize`, the first of them `firstBlock` frames long.
std::vector<std::vector<float>> processFrom (ClassicProcessor& processor, const std::vector<std::vector<float>>& input, int firstBlock, int blockSize)
{
    auto head = input, tail = input;
    for (size_t c = 0; c < input.size(); ++c)
    {
        head[c].resize ((size_t) firstBlock);
        tail[c].erase (tail[c].begin(), tail[c].begin() + firstBlock);
    }
    auto output = testing_support::processInBlocks (processor, head, firstBlock);
    const auto rest = testing_support::processInBlocks (processor, tail, blockSize);
    for (size_t c = 0; c < input.size(); ++c)
        output[c].insert (output[c].end(), rest[c].begin(), rest[c].end());
    return output;
}

int expectAudio (const juce::File& inFile, const juce::File& outFile, double rate, int hostBlock, bool mono, const juce::StringArray& assignments)
{
    constexpr int channels = 2;
    const int inputChannels = mono ? 1 : channels;
    const bool compensated = hostBlock > 0;
    const int blockSize = compensated ? hostBlock : 256;
    const auto input = readRaw (inFile), recorded = readRaw (outFile);
    const int frames = (int) input.size() / inputChannels;

    ClassicProcessor processor;
    if (! apply (processor, assignments))
        return 2;
    if (mono)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::mono());
        layout.outputBuses.add (juce::AudioChannelSet::mono());
        if (! processor.setBusesLayout (layout))
            return 2;
    }
    testing_support::prepareLikeAHost (processor, rate, blockSize);

    std::vector<std::vector<float>> planar ((size_t) inputChannels, std::vector<float> ((size_t) frames));
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < inputChannels; ++c)
            planar[(size_t) c][(size_t) i] = input[(size_t) (i * inputChannels + c)];
    const int latency = processor.getLatencySamples();
    const auto output = compensated && latency > 0 ? processFrom (processor, planar, latency, blockSize)
                                                   : testing_support::processInBlocks (processor, planar, blockSize);
    // A compensating host plays the track early by the latency, so its first frames are gone.
    const int dropped = compensated ? latency : 0;
    std::vector<float> expected ((size_t) (frames - dropped) * channels);
    for (int i = dropped; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            expected[(size_t) ((i - dropped) * channels + c)] = output[(size_t) (mono ? 0 : c)][(size_t) i];

    const auto [bestOffset, bestDifference] = bestAlignment (expected, recorded, 0);
    float peak = 0.0f;
    for (float s : expected)
        peak = std::max (peak, std::abs (s));
    std::cout << "latency " << processor.getLatencySamples() << " samples, graph offset " << bestOffset
              << " frames, largest difference " << bestDifference << ", output peak " << peak << "\n";
    return linesUp (compensated, bestOffset, bestDifference) && peak > 0.1f ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::StringArray args (argv + 1, argc - 1);
    const auto fileArg = [&] (int i)
    { return juce::File::getCurrentWorkingDirectory().getChildFile (args[i]); };

    if (args.size() >= 2 && args[0] == "show")
        return show (fileArg (1));
    if (args.size() >= 3 && args[0] == "set")
        return set (fileArg (1), juce::StringArray (args.begin() + 2, args.size() - 2));
    if (args.size() >= 3 && args[0] == "make-lv2-state")
        return makeLv2State (fileArg (1), args[2], juce::StringArray (args.begin() + 3, args.size() - 3));
    if (args.size() == 4 && args[0] == "make-signal")
        return makeSignal (fileArg (1), args[2].getDoubleValue(), args[3].getDoubleValue());
    if (args.size() >= 4 && args[0] == "expect-audio")
    {
        const int hostBlock = args[4] == "--compensated" ? args[5].getIntValue() : 0;
        if (args[4] == "--compensated" && hostBlock <= 0)
            return 2;
        int first = hostBlock > 0 ? 6 : 4;
        const bool mono = args[first] == "--mono";
        first += mono ? 1 : 0;
        return expectAudio (fileArg (1), fileArg (2), args[3].getDoubleValue(), hostBlock, mono, juce::StringArray (args.begin() + first, args.size() - first));
    }
    if ((args.size() == 4 || (args.size() == 5 && args[4] == "--compensated")) && args[0] == "expect-dry")
        return expectDry (fileArg (1), fileArg (2), args[3].getIntValue(), args.size() == 5);
    if (args.size() == 3 && args[0] == "make-damaged")
        return makeDamaged (args[1], fileArg (2));
    if (args.size() == 3 && args[0] == "expect-silence")
        return expectSilence (fileArg (1), args[2].getIntValue());

    std::cerr << "usage: ombrelo-settings-tool show|set|expect-audio ...\n";
    return 2;
}
