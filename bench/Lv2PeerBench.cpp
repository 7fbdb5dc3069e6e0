// The LV2 beside a peer, in one host and one run: our plug-in, loaded from the build folder's
// bundle, and Calf's Saturator, a native distortion as Debian installs it, both instantiated
// through lilv as a host instantiates them and fed the same plucked strings. Their run() calls
// are timed in one process, with the repetitions interleaved, so both see the same machine.

#include "Lv2Ports.h"

#include "MedianReporter.h"

#include <benchmark/benchmark.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#if defined(__SSE__)
    #include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int largestBlock = 512;
constexpr const char* saturatorUri = "http://calf.sourceforge.net/plugins/Saturator";

// Calf's input gain and "Saturation", set so that its 1 kHz THD at -12 dBFS comes close to the
// pedal's at its default knobs (both are printed in the context lines); every other control of
// both plug-ins stays at its default.
const std::map<std::string, float>& saturatorSettings()
{
    // +32 dB into the saturation. Calf's THD peaks near here: more gain or drive gives less.
    static const std::map<std::string, float> settings { { "level_in", 40.0f }, { "drive", 2.2f } };
    return settings;
}

//==============================================================================
// The few host services both plug-ins may ask for: addresses as numbers, and the block sizes.
class UridMap
{
public:
    UridMap()
    {
        map.handle = this;
        map.map = [] (LV2_URID_Map_Handle handle, const char* uri)
        { return static_cast<UridMap*> (handle)->idOf (uri); };
        unmap.handle = this;
        unmap.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID id)
        { return static_cast<UridMap*> (handle)->uriOf (id); };
    }

    LV2_URID idOf (const char* uri)
    {
        const auto found = std::find (uris.begin(), uris.end(), uri);
        if (found != uris.end())
            return (LV2_URID) (found - uris.begin() + 1);
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const char* uriOf (LV2_URID id) const { return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr; }

    LV2_URID_Map map {};
    LV2_URID_Unmap unmap {};

private:
    std::vector<std::string> uris;
};

class HostFeatures
{
public:
    HostFeatures()
    {
        const auto atomInt = urids.idOf (LV2_ATOM__Int), atomFloat = urids.idOf (LV2_ATOM__Float);
        options = {
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), atomInt, &minBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), atomInt, &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, urids.idOf (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat, &rate },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        features = { { LV2_URID__map, &urids.map },
                     { LV2_URID__unmap, &urids.unmap },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };
        for (auto& feature : features)
            list.push_back (&feature);
        list.push_back (nullptr);
    }

    const LV2_Feature* const* get() const { return list.data(); }
    UridMap urids;

private:
    int32_t minBlock = 1, maxBlock = largestBlock;
    float rate = (float) sampleRate;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> features;
    std::vector<const LV2_Feature*> list;
};

//==============================================================================
// One instance with every port connected: audio to buffers of the largest block, control
// inputs to their defaults, control outputs to a value each, atom inputs to an empty sequence
// and atom outputs to a sequence of room the host gives back before every block.
class HostedPlugin
{
public:
    HostedPlugin (LilvWorld* world, const LilvPlugin* plugin, HostFeatures& features, const std::map<std::string, float>& settings)
    {
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.assign (numPorts, 0.0f);
        std::vector<float> minimum (numPorts), maximum (numPorts), defaults (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, minimum.data(), maximum.data(), defaults.data());

        const Nodes nodes (world);
        sequenceType = features.urids.idOf (LV2_ATOM__Sequence);
        chunkType = features.urids.idOf (LV2_ATOM__Chunk);
        instance = lilv_plugin_instantiate (plugin, sampleRate, features.get());
        if (instance == nullptr)
            throw std::runtime_error (std::string ("could not instantiate ") + lilv_node_as_uri (lilv_plugin_get_uri (plugin)));

        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            const bool input = lilv_port_is_a (plugin, port, nodes.input);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, nodes.audio))
                connectAudio (index, input);
            else if (lilv_port_is_a (plugin, port, nodes.control))
                connectControl (index, input && std::isfinite (defaults[index]) ? defaults[index] : minimum[index], settings, symbol);
            else if (lilv_port_is_a (plugin, port, nodes.atom))
                connectAtom (index, input);
            else if (! lilv_port_has_property (plugin, port, nodes.optional))
                throw std::runtime_error ("port " + symbol + " is of a kind this host does not connect");
        }
        lilv_instance_activate (instance);
    }

    ~HostedPlugin()
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    HostedPlugin (const HostedPlugin&) = delete;
    HostedPlugin& operator= (const HostedPlugin&) = delete;

    int numInputs() const { return (int) audioInputs.size(); }

    // The inputs are pointed into the signal where this block starts, as a host points them
    // into its own buffers; the outputs keep their buffers.
    void run (const std::vector<const float*>& input, int frames)
    {
        for (size_t c = 0; c < audioInputs.size(); ++c)
            lilv_instance_connect_port (instance, audioInputs[c], const_cast<float*> (input[c]));
        for (auto& atom : atomOutputs)
            atom.reset (chunkType, atom.capacity());
        lilv_instance_run (instance, (uint32_t) frames);
    }

    const float* output (int channel) const { return audioOutputs[(size_t) channel].data(); }

private:
    struct Nodes
    {
        explicit Nodes (LilvWorld* world)
            : input (lilv_new_uri (world, LV2_CORE__InputPort)),
              audio (lilv_new_uri (world, LV2_CORE__AudioPort)),
              control (lilv_new_uri (world, LV2_CORE__ControlPort)),
              atom (lilv_new_uri (world, LV2_ATOM__AtomPort)),
              optional (lilv_new_uri (world, LV2_CORE__connectionOptional))
        {
        }
        ~Nodes()
        {
            for (auto* node : { input, audio, control, atom, optional })
                lilv_node_free (node);
        }
        Nodes (const Nodes&) = delete;
        Nodes& operator= (const Nodes&) = delete;
        LilvNode *input, *audio, *control, *atom, *optional;
    };

    // An atom sequence in 64-bit words, so its header is aligned as the atom headers ask.
    class AtomBuffer
    {
    public:
        explicit AtomBuffer (size_t bytes) : words ((bytes + 7) / 8, 0) {}
        LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*> (words.data()); }
        uint32_t capacity() const { return (uint32_t) (words.size() * 8 - sizeof (LV2_Atom)); }
        void reset (LV2_URID type, uint32_t size)
        {
            sequence()->atom = { size, type };
            sequence()->body = { 0, 0 };
        }

    private:
        std::vector<uint64_t> words;
    };

    void connectAudio (uint32_t index, bool input)
    {
        if (input)
        {
            audioInputs.push_back (index); // pointed into the signal at every block
            return;
        }
        audioOutputs.emplace_back ((size_t) largestBlock, 0.0f);
        lilv_instance_connect_port (instance, index, audioOutputs.back().data());
    }

    void connectControl (uint32_t index, float fallback, const std::map<std::string, float>& settings, const std::string& symbol)
    {
        const auto setting = settings.find (symbol);
        controls[index] = setting != settings.end() ? setting->second : fallback;
        lilv_instance_connect_port (instance, index, &controls[index]);
    }

    void connectAtom (uint32_t index, bool input)
    {
        constexpr size_t bytes = 8192;
        auto& atoms = input ? atomInputs : atomOutputs;
        atoms.emplace_back (bytes);
        if (input)
            atoms.back().reset (sequenceType, sizeof (LV2_Atom_Sequence_Body));
        else
            atoms.back().reset (chunkType, atoms.back().capacity());
        lilv_instance_connect_port (instance, index, atoms.back().sequence());
    }

    LilvInstance* instance = nullptr;
    LV2_URID sequenceType = 0, chunkType = 0;
    std::vector<float> controls;
    std::vector<uint32_t> audioInputs;
    // Reserved before any is connected: a buffer must not move once a port points at it.
    std::vector<std::vector<float>> audioOutputs = reserved<std::vector<float>> (8);
    std::vector<AtomBuffer> atomInputs = reserved<AtomBuffer> (8), atomOutputs = reserved<AtomBuffer> (8);

    template <typename T>
    static std::vector<T> reserved (size_t count)
    {
        std::vector<T> v;
        v.reserve (count);
        return v;
    }
};

//==============================================================================
// A guitar's plucked strings, one note after another on each channel (Karplus-Strong: a burst
// of noise circulating in a string-length delay through a gentle low-pass), peaking at -12 dBFS
// and played in a loop, so every block is different, as a guitar's are.
struct PluckedStrings
{
    static constexpr int frames = 192 * largestBlock; // about two seconds
    static constexpr int notesPerChannel = 4;

    PluckedStrings()
    {
        constexpr float peak = 0.25118864f; // -12 dBFS
        const float notes[2][notesPerChannel] = { { 82.41f, 110.0f, 146.83f, 196.0f }, { 98.0f, 130.81f, 164.81f, 220.0f } };
        std::minstd_rand noise (1);
        std::uniform_real_distribution<float> burst (-1.0f, 1.0f);
        float loudest = 0.0f;
        for (int c = 0; c < 2; ++c)
        {
            channels[c].resize ((size_t) frames);
            for (int note = 0; note < notesPerChannel; ++note)
            {
                std::vector<float> string ((size_t) std::lround (sampleRate / notes[c][note]));
                for (auto& s : string)
                    s = burst (noise);
                const int start = note * frames / notesPerChannel;
                for (int i = 0; i < frames / notesPerChannel; ++i)
                {
                    const size_t here = (size_t) i % string.size(), next = (here + 1) % string.size();
                    channels[c][(size_t) (start + i)] = string[here];
                    string[here] = 0.498f * (string[here] + string[next]); // 0.996 a round trip, the highs sooner, as a string dies away
                }
            }
            for (auto s : channels[c])
                loudest = std::max (loudest, std::abs (s));
        }
        for (auto& channel : channels)
            for (auto& s : channel)
                s *= peak / loudest;
    }

    std::vector<float> channels[2];
};

const PluckedStrings& pluckedStrings()
{
    static const PluckedStrings strings;
    return strings;
}

//==============================================================================
// The plug-ins under test, loaded once: ours from the build's bundle in a world of its own (so an
// installed copy of the same address cannot stand in for it), Calf's from the system's LV2 path.
class Host
{
public:
    Host()
        : ownWorld (lilv_world_new()), systemWorld (lilv_world_new())
    {
        auto* bundle = lilv_new_file_uri (ownWorld, nullptr, OMBRELO_LV2_BUNDLE "/");
        lilv_world_load_bundle (ownWorld, bundle);
        lilv_node_free (bundle);
        lilv_world_load_all (systemWorld);
    }

    ~Host()
    {
        instances.clear();
        lilv_world_free (ownWorld);
        lilv_world_free (systemWorld);
    }

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;

    const LilvPlugin* findOwn (const char* uri) const { return find (ownWorld, uri); }
    const LilvPlugin* findSystem (const char* uri) const { return find (systemWorld, uri); }

    HostedPlugin& instance (const std::string& name, LilvWorld* world, const LilvPlugin* plugin, const std::map<std::string, float>& settings)
    {
        auto& slot = instances[name];
        if (slot == nullptr)
            slot = std::make_unique<HostedPlugin> (world, plugin, features, settings);
        return *slot;
    }

    LilvWorld* const ownWorld;
    LilvWorld* const systemWorld;

private:
    static const LilvPlugin* find (LilvWorld* world, const char* uri)
    {
        auto* node = lilv_new_uri (world, uri);
        const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return plugin;
    }

    HostFeatures features;
    std::map<std::string, std::unique_ptr<HostedPlugin>> instances;
};

std::unique_ptr<Host> host;

struct Case
{
    std::string name;
    bool ours;
    int channels;
};

HostedPlugin& instanceFor (const Case& c)
{
    if (c.ours)
        return host->instance (c.name, host->ownWorld, host->findOwn (c.channels == 1 ? lv2_ports::monoUri : lv2_ports::stereoUri), {});
    return host->instance (c.name, host->systemWorld, host->findSystem (saturatorUri), saturatorSettings());
}

void timeRun (benchmark::State& state, const Case& c)
{
    const int blockSize = (int) state.range (0);
    auto& plugin = instanceFor (c);
    const auto& signal = pluckedStrings();
    std::vector<const float*> input ((size_t) plugin.numInputs());
    int start = 0;

    for (auto _ : state)
    {
        for (size_t ch = 0; ch < input.size(); ++ch)
            input[ch] = signal.channels[c.channels == 1 ? 0 : ch].data() + start;
        plugin.run (input, blockSize);
        benchmark::DoNotOptimize (plugin.output (0));
        start = (start + blockSize) % PluckedStrings::frames;
    }
    state.counters["rtf"] = benchmark::Counter ((double) blockSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate);
}

//==============================================================================
// How much each plug-in distorts at the settings timed: total harmonic distortion of a 1 kHz
// sine at -12 dBFS, from the harmonics' amplitudes below the host rate's Nyquist frequency.
double thdOf (HostedPlugin& plugin)
{
    constexpr double frequency = 1000.0, amplitude = 0.25118864, twoPi = 6.283185307179586;
    constexpr int settle = 48 * largestBlock, analysed = 4800; // half a second, then 100 whole periods
    constexpr int blocks = (settle + analysed + largestBlock - 1) / largestBlock;
    std::vector<float> sine ((size_t) (blocks * largestBlock)), left;
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = (float) (amplitude * std::sin (twoPi * frequency * (double) i / sampleRate));

    std::vector<const float*> input ((size_t) plugin.numInputs());
    for (int start = 0; start < (int) sine.size(); start += largestBlock)
    {
        std::fill (input.begin(), input.end(), sine.data() + start);
        plugin.run (input, largestBlock);
        if (start >= settle)
            left.insert (left.end(), plugin.output (0), plugin.output (0) + largestBlock);
    }
    left.resize ((size_t) analysed);

    auto harmonic = [&] (int k)
    {
        std::complex<double> sum;
        for (int i = 0; i < analysed; ++i)
            sum += (double) left[(size_t) i] * std::polar (1.0, -twoPi * k * frequency * i / sampleRate);
        return std::abs (sum);
    };
    double overtones = 0.0;
    for (int k = 2; k * frequency < sampleRate / 2; ++k)
        overtones += harmonic (k) * harmonic (k);
    return std::sqrt (overtones) / harmonic (1);
}

std::string percent (double fraction)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f %%", 100.0 * fraction);
    return text;
}

void describeDistortion()
{
    const auto ours = thdOf (host->instance ("thd ours", host->ownWorld, host->findOwn (lv2_ports::stereoUri), {}));
    benchmark::AddCustomContext ("Ombrelo THD, 1 kHz at -12 dBFS, default knobs", percent (ours));

    std::string settings;
    for (const auto& [symbol, value] : saturatorSettings())
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%s%s %g", settings.empty() ? "" : ", ", symbol.c_str(), (double) value);
        settings += text;
    }
    const auto peer = thdOf (host->instance ("thd peer", host->systemWorld, host->findSystem (saturatorUri), saturatorSettings()));
    benchmark::AddCustomContext ("Calf Saturator THD, 1 kHz at -12 dBFS, " + settings, percent (peer));
}

//==============================================================================
// Prints the usual table, then each case's CPU time per second of audio, ours beside Calf's,
// and their ratio.
class PeerReporter : public MedianReporter
{
public:
    void printRatios() const
    {
        std::printf ("\nCPU time per second of audio (ms), 48 kHz\n%-28s %10s %14s %10s\n", "case", "Ombrelo", "Calf Saturator", "ratio");
        for (const auto& [name, rtf] : factors())
        {
            if (name.rfind ("ombrelo", 0) != 0)
                continue;
            const auto peer = factors().find ("saturator" + name.substr (std::string ("ombrelo").size()));
            if (peer == factors().end())
                continue;
            std::printf ("%-28s %10.2f %14.2f %10.2f\n", name.substr (std::string ("ombrelo").size()).c_str(), 1000.0 / rtf.value, 1000.0 / peer->second.value, peer->second.value / rtf.value);
        }
        std::printf ("(Mono: our mono plug-in; Calf's stereo Saturator, its only one, with the channel on both inputs.)\n");
    }
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

#if defined(__SSE__)
    // Flush denormals to zero, as Ardour does on its process threads: a plug-in that does not
    // set it itself is not made to pay for tails that no host plays.
    _mm_setcsr (_mm_getcsr() | _MM_FLUSH_ZERO_ON | 0x0040 /* denormals are zero */);
#endif

    host = std::make_unique<Host>();
    if (host->findOwn (lv2_ports::stereoUri) == nullptr)
    {
        std::fprintf (stderr, "Ombrelo's LV2 was not found in %s: build the Ombrelo_LV2 target\n", OMBRELO_LV2_BUNDLE);
        return 1;
    }
    if (host->findSystem (saturatorUri) == nullptr)
    {
        std::printf ("Calf's Saturator (%s) is not installed, so there is nothing to compare with: skipped "
                     "(apt-get install calf-plugins, or bash scripts/setup.sh test)\n",
                     saturatorUri);
        host.reset();
        return 0;
    }

    const Case cases[] = {
        { "ombreloStereo", true, 2 },
        { "saturatorStereo", false, 2 },
        // Calf has no mono Saturator, and this one crashes with its (optional) second channel left
        // unconnected: on a mono track it plays the one channel on both inputs.
        { "ombreloMono", true, 1 },
        { "saturatorMono", false, 1 },
    };
    for (const auto& c : cases)
        benchmark::RegisterBenchmark (c.name.c_str(), [c] (benchmark::State& state)
                                      { timeRun (state, c); })
            ->Arg (64)
            ->Arg (largestBlock);

    describeDistortion();
    PeerReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    host.reset();
    return 0;
}
