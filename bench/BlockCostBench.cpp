// What one block costs at worst, next to what it costs as a rule. A player hears the worst
// block, not the average: one slow block in a hundred thousand is a dropout. The pedal plays
// 100 000 blocks of 64 samples at 48 kHz stereo, with a state loaded (whose reset lands in the
// next block) and a factory program chosen (whose ramps start in the next block) now and then,
// and a controller moving Volume; each block is timed on its own, and the output gives a
// histogram and the worst block beside the median, for all blocks and for those that follow a
// state load or a program change.

#include "plugin/PluginProcessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int numBlocks = 100000;
constexpr int stateLoadEvery = 1000; // about every 1.3 s of audio
constexpr int programChangeEvery = 700; // out of step with the loads, so each lands alone
constexpr int controllerEvery = 50;
constexpr double budgetMicroseconds = 1.0e6 * blockSize / sampleRate; // the block's own duration

enum class Landing
{
    plain,
    afterStateLoad,
    afterProgramChange
};

// Wall time is what the host waits for; the thread's CPU time leaves out the moments the
// machine gave the core to someone else, so an outlier there is the pedal's own.
struct Block
{
    double microseconds, cpuMicroseconds;
    Landing landing;
};

double threadCpuMicroseconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return 1.0e6 * (double) now.tv_sec + 1.0e-3 * (double) now.tv_nsec;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

double quantile (std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    const auto at = values.begin() + (std::ptrdiff_t) std::min (values.size() - 1, (size_t) (q * (double) values.size()));
    std::nth_element (values.begin(), at, values.end());
    return *at;
}

void summarise (const char* what, const std::vector<Block>& blocks, bool cpu, bool (*include) (Landing))
{
    std::vector<double> times;
    size_t worstBlock = 0;
    double worst = -1.0;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (include (blocks[i].landing))
        {
            const double t = cpu ? blocks[i].cpuMicroseconds : blocks[i].microseconds;
            times.push_back (t);
            if (t > worst)
            {
                worst = t;
                worstBlock = i;
            }
        }
    if (times.empty())
        return;
    const double mid = median (times);
    std::printf ("%-28s %6zu blocks  median %6.2f us  p99.9 %6.2f us  worst %7.2f us (block %zu)  worst/median %5.1f  worst %4.1f%% of the block's %.0f us\n",
                 what,
                 times.size(),
                 mid,
                 quantile (times, 0.999),
                 worst,
                 worstBlock,
                 worst / mid,
                 100.0 * worst / budgetMicroseconds,
                 budgetMicroseconds);
}

// Buckets double in width from 1 us: where a slow outlier lands shows at a glance.
void histogram (const std::vector<Block>& blocks, bool cpu)
{
    constexpr int numBuckets = 12; // up to 2048 us, past the block's own duration
    int counts[numBuckets + 1] {};
    for (const auto& b : blocks)
    {
        int bucket = 0;
        for (double upper = 1.0; bucket < numBuckets && (cpu ? b.cpuMicroseconds : b.microseconds) >= upper; upper *= 2.0)
            ++bucket;
        ++counts[bucket];
    }
    const int most = *std::max_element (std::begin (counts), std::end (counts));
    constexpr int barWidth = 50;
    std::printf ("\nblock cost, %s (%d blocks of %d samples at %.0f Hz, stereo)\n", cpu ? "the thread's CPU time" : "wall time", (int) blocks.size(), blockSize, sampleRate);
    for (int bucket = 0; bucket <= numBuckets; ++bucket)
    {
        if (counts[bucket] == 0)
            continue;
        const double lower = bucket == 0 ? 0.0 : std::ldexp (1.0, bucket - 1);
        const int bar = std::max (1, (int) std::lround ((double) barWidth * counts[bucket] / most));
        if (bucket == numBuckets)
            std::printf ("  >= %6.0f us        %8d  %s\n", lower, counts[bucket], std::string ((size_t) bar, '#').c_str());
        else
            std::printf ("  %6.0f - %6.0f us  %8d  %s\n", lower, std::ldexp (1.0, bucket), counts[bucket], std::string ((size_t) bar, '#').c_str());
    }
    std::printf ("\n");
}
} // namespace

int main()
{
    ClassicProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    setPlainValue (*processor.pedalParameters().bindings[0].parameter, 7.0f);

    juce::MemoryBlock states[2];
    processor.setCurrentProgram (2);
    processor.getStateInformation (states[0]);
    processor.setCurrentProgram (3);
    processor.getStateInformation (states[1]);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<Block> blocks;
    blocks.reserve (numBlocks);

    for (int b = 0; b < numBlocks; ++b)
    {
        auto landing = Landing::plain;
        // Made on this thread between blocks, so that the block timed next is the one that
        // takes the reset or starts the ramps.
        if (b % stateLoadEvery == stateLoadEvery - 1)
        {
            const auto& state = states[(b / stateLoadEvery) % 2];
            processor.setStateInformation (state.getData(), (int) state.getSize());
            landing = Landing::afterStateLoad;
        }
        else if (b % programChangeEvery == programChangeEvery - 1)
        {
            processor.setCurrentProgram ((b / programChangeEvery) % 4);
            landing = Landing::afterProgramChange;
        }

        midi.clear();
        if (b % controllerEvery == 0)
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, (b / controllerEvery * 37) % 128), 0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.6f * std::sin (0.0108f * (float) (b * blockSize + i)) * (c == 0 ? 1.0f : 0.8f));

        const auto cpuStart = threadCpuMicroseconds();
        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (buffer, midi);
        const auto end = std::chrono::steady_clock::now();
        const auto cpuEnd = threadCpuMicroseconds();
        blocks.push_back ({ std::chrono::duration<double, std::micro> (end - start).count(), cpuEnd - cpuStart, landing });
    }

    for (const bool cpu : { false, true })
    {
        histogram (blocks, cpu);
        summarise ("all blocks", blocks, cpu, [] (Landing)
                   { return true; });
        summarise ("after a state load (reset)", blocks, cpu, [] (Landing l)
                   { return l == Landing::afterStateLoad; });
        summarise ("after a program change", blocks, cpu, [] (Landing l)
                   { return l == Landing::afterProgramChange; });
        summarise ("the others", blocks, cpu, [] (Landing l)
                   { return l == Landing::plain; });
    }
    return 0;
}
