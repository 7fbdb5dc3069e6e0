// A headless LV2 host, as a render host or a server runs plug-ins: no display, no UI, one
// thread. It loads a plug-in from LV2_PATH through lilv, instantiates it as many times as asked,
// runs blocks through every instance and checks each one played, then frees them all.
//
//   ombrelo-headless-lv2-host URI INSTANCES BLOCKS [--hold] [--paced]
//
// --hold: once every instance has played, prints "ready PID" and waits for stdin to close
// before freeing them, so a test can look at the running process. --paced: the blocks take
// the time they would at 48 kHz, as an audio interface would ask for them. At the end it
// prints the CPU time its threads took, the first (this one, the DSP) and all the others.

#include "UridMap.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr uint32_t blockSize = 256;

// One instance with its ports: controls at their defaults, a plucked tone in, an empty MIDI
// sequence.
class Instance
{
public:
    Instance (LilvWorld* world, const LilvPlugin* plugin, UridMap& urids)
    {
        const LV2_Feature* features[] = { &urids.feature, nullptr };
        instance = lilv_plugin_instantiate (plugin, sampleRate, features);
        if (instance == nullptr)
            return;

        LilvNode* audio = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri (world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri (world, LV2_ATOM__AtomPort);
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        controls.resize (numPorts);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, controls.data());
        sequence.atom = { sizeof (LV2_Atom_Sequence_Body), urids.mapUri (&urids, LV2_ATOM__Sequence) };
        for (uint32_t index = 0; index < numPorts; ++index)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, index);
            if (lilv_port_is_a (plugin, port, audio))
            {
                auto& buffers = lilv_port_is_a (plugin, port, input) ? inputs : outputs;
                buffers.emplace_back (blockSize, 0.0f);
                lilv_instance_connect_port (instance, index, buffers.back().data());
            }
            else if (lilv_port_is_a (plugin, port, control))
            {
                if (std::isnan (controls[index]))
                    controls[index] = 0.0f;
                lilv_instance_connect_port (instance, index, &controls[index]);
            }
            else if (lilv_port_is_a (plugin, port, atom))
                lilv_instance_connect_port (instance, index, &sequence);
        }
        for (auto* node : { audio, control, input, atom })
            lilv_node_free (node);
        lilv_instance_activate (instance);
    }

    ~Instance()
    {
        if (instance == nullptr)
            return;
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }

    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool created() const { return instance != nullptr; }

    void run (uint64_t firstFrame)
    {
        for (auto& channel : inputs)
            for (uint32_t i = 0; i < blockSize; ++i)
            {
                const auto t = (double) (firstFrame + i) / sampleRate;
                channel[i] = (float) (0.5 * std::sin (2.0 * M_PI * 110.0 * t) * std::exp (-2.0 * std::fmod (t, 1.0)));
            }
        lilv_instance_run (instance, blockSize);
        for (const auto& channel : outputs)
            for (float sample : channel)
            {
                finite = finite && std::isfinite (sample);
                heard = heard || std::abs (sample) > 0.0f;
            }
    }

    bool played() const { return finite && heard; }

private:
    LilvInstance* instance = nullptr;
    std::vector<float> controls;
    std::vector<std::vector<float>> inputs, outputs;
    LV2_Atom_Sequence sequence {};
    bool finite = true, heard = false;
};

// utime + stime of one of this process's threads, in clock ticks.
long long threadTicks (const std::string& task)
{
    std::ifstream stat ("/proc/self/task/" + task + "/stat");
    std::string text ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind (')');
    if (end == std::string::npos)
        return 0;
    std::istringstream fields (text.substr (end + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::atoll (field.c_str());
        if (i == 15)
            stime = std::atoll (field.c_str());
    }
    return utime + stime;
}

void reportThreadCpu (double seconds)
{
    const auto self = std::to_string (getpid());
    long long mine = 0, others = 0;
    int threads = 0;
    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (const auto* entry = readdir (tasks))
        {
            if (entry->d_name[0] == '.')
                continue;
            ++threads;
            (self == entry->d_name ? mine : others) += threadTicks (entry->d_name);
        }
        closedir (tasks);
    }
    const double tick = 1.0 / (double) sysconf (_SC_CLK_TCK);
    std::printf ("threads %d; over %.1f s the DSP thread took %.2f s of CPU, the others %.2f s (%.2f %% of a core)\n",
                 threads,
                 seconds,
                 (double) mine * tick,
                 (double) others * tick,
                 100.0 * (double) others * tick / seconds);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf (stderr, "usage: %s URI INSTANCES BLOCKS [--hold] [--paced]\n", argv[0]);
        return 2;
    }
    const int numInstances = std::atoi (argv[2]);
    const long numBlocks = std::atol (argv[3]);
    bool hold = false, paced = false;
    for (int i = 4; i < argc; ++i)
    {
        hold = hold || std::strcmp (argv[i], "--hold") == 0;
        paced = paced || std::strcmp (argv[i], "--paced") == 0;
    }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    lilv_node_free (uri);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "no plug-in %s on LV2_PATH\n", argv[1]);
        return 1;
    }

    int status = 0;
    {
        UridMap urids;
        std::vector<std::unique_ptr<Instance>> instances;
        for (int i = 0; i < numInstances; ++i)
        {
            instances.push_back (std::make_unique<Instance> (world, plugin, urids));
            if (! instances.back()->created())
            {
                std::fprintf (stderr, "instance %d was refused\n", i + 1);
                return 1;
            }
        }

        const auto start = std::chrono::steady_clock::now();
        for (long block = 0; block < numBlocks; ++block)
        {
            for (auto& instance : instances)
                instance->run ((uint64_t) block * blockSize);
            if (paced)
                std::this_thread::sleep_until (start + std::chrono::microseconds ((block + 1) * (long) (1.0e6 * blockSize / sampleRate)));
        }
        for (size_t i = 0; i < instances.size(); ++i)
            if (! instances[i]->played())
            {
                std::fprintf (stderr, "instance %zu played silence or a number that is not finite\n", i + 1);
                status = 1;
            }
        reportThreadCpu (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());

        if (hold)
        {
            std::printf ("ready %d\n", (int) getpid());
            std::fflush (stdout);
            while (std::getchar() != EOF)
            {
            }
        }
    }
    lilv_world_free (world);
    return status;
}
