// Renders the VST3 as a host does, through JUCE's own hosting classes, into raw sample files:
//
//   ombrelo-vst3-render BUNDLE FOLDER
//
// Built for Linux and for Windows from this one source, so that the two builds of the plug-in
// can be compared to the bit on the same inputs: the factory programs, knob settings, the
// footswitch and the host's own bypass, on a sine and on plucked strings, at 48 kHz in blocks
// of 512. The inputs are made with plain arithmetic only (no C library sine, whose last bits
// differ between systems), so both builds feed the pedal the same samples. Each case goes to
// FOLDER/<case>.f32, both channels interleaved as 32-bit floats in the machine's byte order.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512, blocks = 94; // about a second

using Values = std::vector<std::pair<const char*, float>>; // parameters by name, normalised

struct Setting
{
    const char* label;
    const char* program; // a factory program chosen first, by name, or none
    Values values; // then these
    bool hostBypass = false; // the host bypasses the plug-in (processBlockBypassed)
};

const Setting settings[] = {
    { "defaults", nullptr, {} },
    { "woolly-wall", "Woolly Wall", {} },
    { "creamy-sustain", "Creamy Sustain", {} },
    { "cutting-cloud", "Cutting Cloud", {} },
    { "woolly-wall-tone-up", "Woolly Wall", { { "Tone", 0.8f } } },
    { "sustain-up-tone-down", nullptr, { { "Sustain", 0.95f }, { "Tone", 0.15f } } },
    { "volume-down", nullptr, { { "Volume", 0.2f } } },
    { "footswitch-off", nullptr, { { "Pedal engaged", 0.0f } } },
    { "host-bypass", "Creamy Sustain", {}, true },
};

// A 220 Hz sine at 0.7 from the two-term recurrence, with 2 cos(w) written out: every step is
// one multiply and one subtract in double.
std::vector<float> sine (int length)
{
    constexpr double twoCos = 1.9991707363874793, firstSin = 0.02879395236826347;
    std::vector<float> out ((size_t) length);
    double previous = 0.0, current = firstSin;
    for (auto& sample : out)
    {
        sample = (float) (0.7 * previous);
        const double next = twoCos * current - previous;
        previous = current;
        current = next;
    }
    return out;
}

// Three plucked strings (Karplus-Strong: a burst of noise in a delay line that averages its
// neighbours), a new pluck every quarter second.
std::vector<float> pluckedStrings (int length)
{
    std::vector<float> out ((size_t) length, 0.0f);
    juce::Random random (33);
    const int periods[] = { 218, 164, 109 }; // about 220, 293 and 440 Hz
    for (int string = 0; string < 3; ++string)
    {
        std::vector<float> line ((size_t) periods[string]);
        size_t at = 0;
        for (int i = 0; i < length; ++i)
        {
            if (i % 12000 == string * 4000)
                for (auto& v : line)
                    v = 0.5f * (random.nextFloat() * 2.0f - 1.0f);
            const size_t next = (at + 1) % line.size();
            const float v = line[at];
            line[at] = 0.4985f * (v + line[next]);
            at = next;
            out[(size_t) i] += v * 0.5f;
        }
    }
    return out;
}

juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const char* name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// The samples of both channels, interleaved; empty when something is missing.
std::vector<float> render (juce::AudioPluginFormatManager& manager, const juce::PluginDescription& description, const Setting& setting, const std::vector<float>& input, juce::String& error)
{
    auto plugin = manager.createPluginInstance (description, rate, block, error);
    if (plugin == nullptr)
        return {};
    plugin->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    if (setting.program != nullptr)
    {
        for (int i = 0; i < plugin->getNumPrograms(); ++i)
            if (plugin->getProgramName (i) == setting.program)
                plugin->setCurrentProgram (i);
        // A block of silence, as a host that switches programs while it plays: the program
        // reaches the plug-in with it, so the knobs turned next are turned on the program.
        // (Sent together, before the first block, which of the two the plug-in takes last is
        // up to how JUCE's host and wrapper order them, and differs between the systems.)
        buffer.clear();
        juce::MidiBuffer none;
        plugin->processBlock (buffer, none);
    }
    for (const auto& [name, value] : setting.values)
    {
        auto* p = parameter (*plugin, name);
        if (p == nullptr)
        {
            error = juce::String ("no parameter named ") + name;
            return {};
        }
        p->setValueNotifyingHost (value);
    }
    if (setting.hostBypass)
    {
        if (plugin->getBypassParameter() == nullptr)
        {
            error = "the plug-in offers the host no bypass";
            return {};
        }
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
    }

    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, input[(size_t) (b * block + i)] * (c == 0 ? 1.0f : 0.5f));
        juce::MidiBuffer midi;
        if (setting.hostBypass)
            plugin->processBlockBypassed (buffer, midi);
        else
            plugin->processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            for (int c = 0; c < 2; ++c)
                out.push_back (buffer.getSample (c, i));
    }
    plugin->releaseResources();
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: ombrelo-vst3-render BUNDLE FOLDER\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    folder.createDirectory();

    juce::AudioPluginFormatManager manager;
    auto format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName());
    if (found.isEmpty())
    {
        std::cerr << "ombrelo-vst3-render: no VST3 plug-in in " << argv[1] << "\n";
        return 1;
    }
    const auto description = *found[0];
#if JUCE_VERSION >= 0x08000b // 8.0.11 takes the format as a unique_ptr and deprecates the raw pointer
    manager.addFormat (std::move (format));
#else
    manager.addFormat (format.release());
#endif

    const struct
    {
        const char* name;
        std::vector<float> samples;
    } inputs[] = { { "sine", sine (block * blocks) }, { "plucked", pluckedStrings (block * blocks) } };
    for (const auto& input : inputs)
        for (const auto& setting : settings)
        {
            juce::String error;
            const auto out = render (manager, description, setting, input.samples, error);
            const auto file = folder.getChildFile (juce::String (setting.label) + "-" + input.name + ".f32");
            if (out.empty() || ! file.replaceWithData (out.data(), out.size() * sizeof (float)))
            {
                std::cerr << "ombrelo-vst3-render: " << setting.label << " on the " << input.name << ": "
                          << (error.isNotEmpty() ? error : "could not write " + file.getFullPathName()) << "\n";
                return 1;
            }
        }
    return 0;
}
