#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support
{
// A plucked-string-like test signal: a few decaying partials with a little noise on top.
inline std::vector<float> pluckedSignal (int numSamples, double sampleRate, float amplitude, int seed)
{
    juce::Random random (seed);
    std::vector<float> signal ((size_t) numSamples);
    const double fundamental = 82.41 * (1 + seed % 5); // open low E and its octaves
    for (int i = 0; i < numSamples; ++i)
    {
        const double t = i / sampleRate;
        const double envelope = std::exp (-3.0 * t);
        double sum = 0.0;
        for (int partial = 1; partial <= 4; ++partial)
            sum += std::sin (juce::MathConstants<double>::twoPi * fundamental * partial * t) / partial;
        signal[(size_t) i] = (float) (amplitude * envelope * sum * 0.5)
                             + amplitude * 0.02f * (random.nextFloat() - 0.5f);
    }
    return signal;
}

inline std::vector<std::vector<float>> stereoPluck (int channels, int numSamples, double rate, float amplitude)
{
    std::vector<std::vector<float>> input;
    for (int c = 0; c < channels; ++c)
        input.push_back (pluckedSignal (numSamples, rate, amplitude, 11 + c));
    return input;
}

inline std::uint32_t bitsOf (float f)
{
    std::uint32_t bits;
    std::memcpy (&bits, &f, sizeof (bits));
    return bits;
}

// Every sample as its bit pattern: equal only if the signals are the same to the bit, the sign
// of a zero included.
inline std::vector<std::vector<std::uint32_t>> bitsOf (const std::vector<std::vector<float>>& signal)
{
    std::vector<std::vector<std::uint32_t>> bits;
    for (const auto& channel : signal)
    {
        bits.emplace_back();
        for (float s : channel)
            bits.back().push_back (bitsOf (s));
    }
    return bits;
}

inline juce::AudioBuffer<float> bufferOf (int channels, int n, float value)
{
    juce::AudioBuffer<float> buffer (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, n);
    return buffer;
}

} // namespace testing_support
