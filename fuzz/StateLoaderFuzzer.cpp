// The state loader on any bytes, as a host or a damaged session file could hand them over.
// Besides not crashing, leaking or allocating without bound, the loader keeps its promises:
// a refused block changes nothing, a loaded block saves as a state that loads again to the
// same bytes, and whatever was loaded, the next block plays finite samples within [-1, 1].

#include "DistinctivePedal.h"
#include "FuzzTarget.h"
#include "plugin/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int armedLearnTarget = 2;

// Stops the run with a finding: libFuzzer keeps the input that got here.
void require (bool promiseKept, const char* promise)
{
    if (promiseKept)
        return;
    std::fprintf (stderr, "state loader broke its promise: %s\n", promise);
    std::abort();
}

juce::MemoryBlock stateOf (ClassicProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// One processor for the whole run, put back to the same state before every input, so that a
// finding replays on its own.
struct Rig
{
    Rig()
    {
        testing_support::makeDistinctive (processor);
        baseline = stateOf (processor);
    }

    void restoreBaseline()
    {
        processor.setStateInformation (baseline.getData(), (int) baseline.getSize());
        require (processor.resetRequested.load(), "the baseline state loads");
        processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor.prepareToPlay (sampleRate, blockSize);
        playBlock();
        processor.learnTarget = armedLearnTarget;
    }

    // A full-scale chord-like block, the loudest a host should send.
    void playBlock()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, (float) std::sin (0.37 * (i + 1) * (c + 1)) > 0.0f ? 1.0f : -1.0f);
        midi.clear();
        processor.processBlock (buffer, midi);
    }

    bool outputIsFiniteAndWithinFullScale() const
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                if (const float s = buffer.getSample (c, i); ! std::isfinite (s) || std::abs (s) > 1.0f)
                    return false;
        return true;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    ClassicProcessor processor;
    juce::MemoryBlock baseline;
    juce::AudioBuffer<float> buffer { 2, blockSize };
    juce::MidiBuffer midi;
};

Rig* rig = nullptr; // lives as long as the process
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    rig = new Rig();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return -1;

    auto& processor = rig->processor;
    rig->restoreBaseline();
    const auto before = stateOf (processor);

    processor.resetRequested = false;
    processor.setStateInformation (data, (int) size);

    if (! processor.resetRequested.load())
    {
        require (stateOf (processor) == before, "a refused block leaves the state as it was");
        require (processor.learnTarget.load() == armedLearnTarget, "a refused block leaves the learn armed");
    }
    else
    {
        require (processor.learnTarget.load() == ClassicProcessor::noLearnTarget, "a load cancels the learn");
        const auto saved = stateOf (processor);
        processor.resetRequested = false;
        processor.setStateInformation (saved.getData(), (int) saved.getSize());
        require (processor.resetRequested.load(), "the state saved after a load loads again");
        require (stateOf (processor) == saved, "the state saved after a load loads again to the same bytes");
    }

    rig->playBlock();
    require (rig->outputIsFiniteAndWithinFullScale(), "the block after a load is finite and within [-1, 1]");
    return 0;
}
