#pragma once

#include "Signals.h"
#include "plugin/PluginProcessor.h"

#include <cmath>
#include <functional>
#include <vector>

namespace ids = parameter_ids;

namespace testing_support
{
// The pedal's parameters on a processor that does nothing else, for testing the parts that
// work on parameters (the learn, the state) on their own.
struct ParameterHost final : juce::AudioProcessor
{
    ParameterHost() : parameters (*this, nullptr, "OMBRELO", ClassicProcessor::layout()) {}

    const juce::String getName() const override { return "parameters"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState parameters;
    PedalParameters pedal { parameters };

    float raw (const char* id) { return parameters.getRawParameterValue (id)->load(); }
};

// What a host does before the first block: tell the processor the rate, then prepare it.
inline void prepareLikeAHost (ClassicProcessor& processor, double sampleRate, int blockSize)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

// Built the way a plug-in format builds its processor, so it knows which wrapper it is in.
inline std::unique_ptr<ClassicProcessor> processorFor (juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
    auto processor = std::make_unique<ClassicProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

// Sets a parameter through the same path the host and the editor use.
inline void setPlain (ClassicProcessor& processor, const juce::String& id, float plainValue)
{
    setPlainValue (*processor.apvts.getParameter (id), plainValue);
}

inline float raw (ClassicProcessor& processor, const juce::String& id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

// The processor's state block as the base-64 text a settings file holds it in, with its value
// tree changed as `change` says (where there is a change) after the processor wrote it.
inline juce::String stateTextOf (ClassicProcessor& processor, const std::function<void (juce::ValueTree&)>& change = {})
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    if (change)
    {
        auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
        change (tree);
        block.reset();
        juce::MemoryOutputStream stream (block, false);
        tree.writeToStream (stream);
    }
    return block.toBase64Encoding();
}

// Processes `input` (one vector per channel) in blocks of `blockSize`, returning the output.
inline std::vector<std::vector<float>> processInBlocks (ClassicProcessor& processor,
                                                        const std::vector<std::vector<float>>& input,
                                                        int blockSize,
                                                        bool bypassed = false)
{
    const int numChannels = (int) input.size();
    const int total = (int) input[0].size();
    auto output = input;
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min (blockSize, total - start);
        buffer.setSize (numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);

        for (int c = 0; c < numChannels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
    }
    return output;
}

} // namespace testing_support
