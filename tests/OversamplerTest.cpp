#include "dsp/Oversampler.h"
#include "dsp/PedalVoice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>

// The pedal's oversampler must give JUCE's bits, sample for sample and block for block: the
// same section memories after every call (the snap to zero included), the same handling of a
// mono block through a two-channel oversampler, the same latency and Thiran delay.
namespace
{
using Path = PolyphaseOversampler::Path;

constexpr int maxBlock = 4096;

const char* nameOf (Path path)
{
    switch (path)
    {
        case Path::portable:
            return "portable";
        case Path::sse2:
            return "sse2";
        case Path::avx512:
            return "avx512";
    }
    return "?";
}

std::vector<Path> availablePaths()
{
    std::vector<Path> paths;
    for (auto path : { Path::portable, Path::sse2, Path::avx512 })
        if (PolyphaseOversampler::isAvailable (path))
            paths.push_back (path);
    return paths;
}

uint32_t bitsOf (float x)
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

// JUCE's oversampler as the pedal builds it, or with another stage count or quality.
std::unique_ptr<juce::dsp::Oversampling<float>> makeReference (int channels, int stages, bool steepest)
{
    if (stages == voice::oversamplingStages && steepest)
        return voice::makeOversampler ((size_t) channels);
    return std::make_unique<juce::dsp::Oversampling<float>> ((size_t) channels, (size_t) stages, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, steepest, true);
}

enum class Signal
{
    random,
    sines,
    silence,
    bursts, // loud noise, then silence long enough for the filters to ring below the snap
    tiny, // magnitudes from 1e-45 to 1e-5, subnormals included
};

const char* nameOf (Signal signal)
{
    const char* names[] = { "random", "sines", "silence", "bursts", "tiny" };
    return names[(int) signal];
}

// An endless input of one kind: sample n of channel c.
class Source
{
public:
    Source (Signal kindToMake, double sampleRate, int seed) : kind (kindToMake), rate (sampleRate), random (seed) {}

    float next (int channel)
    {
        const auto n = position[channel]++;
        switch (kind)
        {
            case Signal::random:
                return 2.0f * random.nextFloat() - 1.0f;
            case Signal::sines:
            {
                // A guitar note, a bright partial and one just under the host's Nyquist.
                double sum = 0.0;
                for (double hz : { 196.0, 5200.0, 0.47 * rate })
                    sum += 0.3 * std::sin (juce::MathConstants<double>::twoPi * hz * (double) n / rate + channel);
                return (float) sum;
            }
            case Signal::silence:
                return 0.0f;
            case Signal::bursts:
                return n % 3000 < 40 ? 2.0f * random.nextFloat() - 1.0f : 0.0f;
            case Signal::tiny:
            {
                const float magnitude = std::pow (10.0f, -45.0f + 40.0f * random.nextFloat());
                return random.nextBool() ? magnitude : -magnitude;
            }
        }
        return 0.0f;
    }

private:
    Signal kind;
    double rate;
    juce::Random random;
    juce::int64 position[2] {};
};

// How the channels go through: the oversampler's channel count, then each block's.
struct Channels
{
    const char* name;
    int prepared;
    std::function<int (int block)> forBlock;
    // Changes every channel it is handed between up and down, not only the block's own.
    bool changesIdleChannel = false;
};

const Channels channelModes[] = {
    { "stereo", 2, [] (int)
      { return 2; } },
    { "mono", 1, [] (int)
      { return 1; } },
    { "mono through stereo", 2, [] (int)
      { return 1; } },
    { "mixed", 2, [] (int block)
      { return block % 3 == 1 ? 2 : 1; } },
    // The second channel stays silent through mono blocks, until someone writes into it.
    { "mono through stereo, the idle channel changed", 2, [] (int)
      { return 1; },
      true },
};

// Block sizes: every size the host may send, 0 included, in an order that lets short blocks
// follow long ones; -1 resets both oversamplers.
const std::vector<int> varyingBlocks { 1, 0, 7, 64, 3, 512, 0, 33, 4096, 2, 1, -1, 64, 0, 0, 129, 512, 7 };

struct Case
{
    int stages;
    bool steepest;
    Path path;
    const Channels* channels;
    Signal signal;
    bool flushDenormals;
    double rate;
    bool fused;
    std::vector<int> blocks;

    std::string describe() const
    {
        std::ostringstream out;
        out << stages << " stage(s), " << (steepest ? "steepest" : "gentler") << " filters, " << nameOf (path) << " path, "
            << channels->name << ", " << nameOf (signal) << (flushDenormals ? ", denormals flushed" : "") << ", " << rate << " Hz" << (fused ? "" : ", stages one by one");
        return out.str();
    }
};

// The first sample whose bits differ, or an empty string.
std::string firstDifference (const char* what, int block, int channel, const float* ours, const float* juces, int count)
{
    for (int i = 0; i < count; ++i)
        if (bitsOf (ours[i]) != bitsOf (juces[i]))
        {
            std::ostringstream out;
            out.precision (9);
            out << what << " differs in block " << block << ", channel " << channel << ", sample " << i << ": " << ours[i]
                << " (0x" << std::hex << bitsOf (ours[i]) << ") against JUCE's " << juces[i] << " (0x" << bitsOf (juces[i]) << ")";
            return out.str();
        }
    return {};
}

// Runs the blocks through both oversamplers, with a change of its own to the oversampled audio
// in between (as the fuzz makes), and compares every bit that comes out of each call.
std::string compareWithJuce (const Case& c)
{
    auto juce = makeReference (c.channels->prepared, c.stages, c.steepest);
    juce->initProcessing ((size_t) maxBlock);
    juce->reset();
    PolyphaseOversampler ours (c.stages, c.steepest);
    ours.prepare (c.channels->prepared, maxBlock);
    ours.usePath (c.path);
    ours.fuseFirstTwoStages (c.fused);

    std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
    if (c.flushDenormals)
        noDenormals = std::make_unique<juce::ScopedNoDenormals>();

    Source input (c.signal, c.rate, 1), change (c.signal, c.rate * ours.getFactor(), 2);
    juce::AudioBuffer<float> juceBuffer (2, maxBlock), ourBuffer (2, maxBlock);

    for (int b = 0; b < (int) c.blocks.size(); ++b)
    {
        const int numSamples = c.blocks[(size_t) b];
        if (numSamples < 0)
        {
            juce->reset();
            ours.reset();
            continue;
        }
        const int channels = c.channels->forBlock (b);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                juceBuffer.setSample (ch, i, input.next (ch));
        ourBuffer.makeCopyOf (juceBuffer, true);

        juce::dsp::AudioBlock<float> juceBlock (juceBuffer.getArrayOfWritePointers(), (size_t) channels, (size_t) numSamples);
        juce::dsp::AudioBlock<float> ourBlock (ourBuffer.getArrayOfWritePointers(), (size_t) channels, (size_t) numSamples);
        auto juceUp = juce->processSamplesUp (juceBlock);
        auto ourUp = ours.up (ourBlock);
        if (ourUp.getNumChannels() != juceUp.getNumChannels() || ourUp.getNumSamples() != juceUp.getNumSamples())
            return "the upsampled block's shape differs in block " + std::to_string (b);
        for (int ch = 0; ch < (int) juceUp.getNumChannels(); ++ch)
        {
            auto difference = firstDifference ("upsampled", b, ch, ourUp.getChannelPointer ((size_t) ch), juceUp.getChannelPointer ((size_t) ch), (int) juceUp.getNumSamples());
            if (! difference.empty())
                return difference;
        }

        // Like the fuzz, change only the block's own channels (or every one, if the case says).
        const int changed = c.channels->changesIdleChannel ? (int) juceUp.getNumChannels() : channels;
        for (int ch = 0; ch < changed; ++ch)
            for (size_t i = 0; i < juceUp.getNumSamples(); ++i)
            {
                const float added = 0.25f * change.next (ch);
                juceUp.getChannelPointer ((size_t) ch)[i] = 0.75f * juceUp.getChannelPointer ((size_t) ch)[i] + added;
                ourUp.getChannelPointer ((size_t) ch)[i] = 0.75f * ourUp.getChannelPointer ((size_t) ch)[i] + added;
            }

        juce->processSamplesDown (juceBlock);
        ours.down (ourBlock);
        for (int ch = 0; ch < channels; ++ch)
        {
            auto difference = firstDifference ("downsampled", b, ch, ourBuffer.getReadPointer (ch), juceBuffer.getReadPointer (ch), numSamples);
            if (! difference.empty())
                return difference;
        }
    }
    return {};
}

struct Setting
{
    int stages;
    bool steepest;
};

std::vector<Setting> everySetting()
{
    std::vector<Setting> settings;
    for (int stages = 1; stages <= PolyphaseOversampler::maxStages; ++stages)
        for (bool steepest : { true, false })
            settings.push_back ({ stages, steepest });
    return settings;
}
} // namespace

TEST (Oversampler, ReportsJucesLatencyForEveryStageCountAndQuality)
{
    for (auto setting : everySetting())
    {
        auto juce = makeReference (2, setting.stages, setting.steepest);
        juce->initProcessing (64);
        PolyphaseOversampler ours (setting.stages, setting.steepest);
        ours.prepare (2, 64);
        EXPECT_EQ (bitsOf (ours.getLatencyInSamples()), bitsOf (juce->getLatencyInSamples()))
            << setting.stages << " stage(s), steepest " << setting.steepest << ": " << ours.getLatencyInSamples() << " against " << juce->getLatencyInSamples();
        EXPECT_EQ ((size_t) ours.getFactor(), juce->getOversamplingFactor());
    }
}

// Every stage count and quality, on every path, the first two stages fused and not, with every
// channel arrangement, every kind of input, with denormals flushed and not, through blocks of
// every size in a varying order.
TEST (Oversampler, GivesJucesBitsForEverySettingPathChannelsAndSignal)
{
    for (auto setting : everySetting())
        for (auto path : availablePaths())
            for (const auto& channels : channelModes)
                for (auto signal : { Signal::random, Signal::sines, Signal::silence, Signal::bursts, Signal::tiny })
                    for (bool flush : { false, true })
                        for (bool fused : { true, false })
                        {
                            const Case c { setting.stages, setting.steepest, path, &channels, signal, flush, 48000.0, fused, varyingBlocks };
                            const auto difference = compareWithJuce (c);
                            ASSERT_TRUE (difference.empty()) << c.describe() << ": " << difference;
                        }
}

// The pedal's own oversampler at the rates hosts run it, in runs of one block size each.
TEST (Oversampler, GivesJucesBitsAtThePedalsRatesInSteadyBlocks)
{
    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
        for (int blockSize : { 0, 1, 7, 64, 512, 4096 })
            for (auto path : availablePaths())
                for (const auto& channels : channelModes)
                    for (auto signal : { Signal::sines, Signal::bursts })
                    {
                        const int blocks = blockSize > 512 ? 3 : (blockSize > 7 ? 12 : 200);
                        const Case c { voice::oversamplingStages, true, path, &channels, signal, true, rate, true, std::vector<int> ((size_t) blocks, blockSize) };
                        const auto difference = compareWithJuce (c);
                        ASSERT_TRUE (difference.empty()) << c.describe() << ", blocks of " << blockSize << ": " << difference;
                    }
}

// A note's ringing ends in exact silence on every processor, as JUCE's does on Intel: without
// the snap, the memories would sink into subnormals and stay there, a tail far below hearing
// whose bits a board would not share with a desktop. Denormals are not flushed here, as a host
// may leave them.
TEST (Oversampler, SnapsTheRingingToZeroOnEveryProcessor)
{
    constexpr int block = 512;
    for (auto path : availablePaths())
        for (int channels = 1; channels <= PolyphaseOversampler::maxChannels; ++channels)
        {
            SCOPED_TRACE (testing::Message() << nameOf (path) << " path, " << channels << " ch");
            PolyphaseOversampler oversampler (voice::oversamplingStages);
            oversampler.prepare (channels, block);
            oversampler.usePath (path);
            juce::AudioBuffer<float> buffer (channels, block);
            juce::Random random (3);
            // One short burst, then a second of silence at 48 kHz.
            for (int b = 0; b < 94; ++b)
            {
                buffer.clear();
                if (b == 0)
                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < 40; ++i)
                            buffer.setSample (ch, i, 2.0f * random.nextFloat() - 1.0f);
                juce::dsp::AudioBlock<float> audio (buffer);
                auto up = oversampler.up (audio);
                const bool last = b == 93;
                for (int ch = 0; last && ch < channels; ++ch)
                    for (size_t i = 0; i < up.getNumSamples(); ++i)
                        ASSERT_EQ (bitsOf (up.getSample (ch, (int) i)), 0u) << "upsampled, channel " << ch << ", sample " << i << ": " << up.getSample (ch, (int) i);
                oversampler.down (audio);
                for (int ch = 0; last && ch < channels; ++ch)
                    for (int i = 0; i < block; ++i)
                        ASSERT_EQ (bitsOf (buffer.getSample (ch, i)), 0u) << "downsampled, channel " << ch << ", sample " << i << ": " << buffer.getSample (ch, i);
            }
        }
}

// Every design runs its first two stages fused, up and down: a design whose section counts had
// no fused loop would give the same bits through the stages one by one, only slower, and no
// other test would notice.
TEST (Oversampler, FusesTheFirstTwoStagesOfEveryDesign)
{
    for (int stages = 2; stages <= PolyphaseOversampler::maxStages; ++stages)
        for (bool steepest : { true, false })
            for (int channels = 1; channels <= PolyphaseOversampler::maxChannels; ++channels)
            {
                PolyphaseOversampler oversampler (stages, steepest);
                oversampler.prepare (channels, maxBlock);
                SCOPED_TRACE (testing::Message() << stages << " stages, " << (steepest ? "steepest" : "gentler") << " filters, " << channels << " ch");
                EXPECT_TRUE (oversampler.fusesFirstTwoStages (true)) << "up";
                EXPECT_TRUE (oversampler.fusesFirstTwoStages (false)) << "down";
            }
}

namespace
{
// The path a new oversampler should take, from what the system says this processor can run,
// read apart from the oversampler's own check: AVX-512 with its VL extension where the system
// offers both, SSE2 on any other x86-64, and the portable code anywhere else.
std::optional<Path> expectedFastestPath()
{
#if defined(__x86_64__)
    #if defined(__linux__)
    std::ifstream cpuinfo ("/proc/cpuinfo");
    for (std::string line; std::getline (cpuinfo, line);)
    {
        if (line.rfind ("flags", 0) != 0)
            continue;
        std::istringstream words (line.substr (line.find (':') + 1));
        std::set<std::string> flags { std::istream_iterator<std::string> (words), std::istream_iterator<std::string>() };
        return flags.count ("avx512f") > 0 && flags.count ("avx512vl") > 0 ? Path::avx512 : Path::sse2;
    }
    #endif
    return std::nullopt; // an x86-64 whose extensions this test cannot read
#else
    return Path::portable;
#endif
}
} // namespace

// The paths differ only in instructions: a test build can pick each, and the fastest one this
// processor has is the one every new oversampler takes, whatever its stages, its filters and
// the path another one was told to use.
TEST (Oversampler, TakesTheFastestPathThisProcessorHas)
{
    const auto expected = expectedFastestPath();
    if (! expected)
        GTEST_SKIP() << "this system does not say which extensions its processor has";
    SCOPED_TRACE (testing::Message() << "this processor's fastest path: " << nameOf (*expected));

    EXPECT_EQ (PolyphaseOversampler::fastestPath(), *expected);
    EXPECT_TRUE (PolyphaseOversampler::isAvailable (*expected));
    EXPECT_TRUE (PolyphaseOversampler::isAvailable (Path::portable));
    EXPECT_EQ (PolyphaseOversampler::isAvailable (Path::avx512), *expected == Path::avx512);
#if defined(__x86_64__)
    EXPECT_TRUE (PolyphaseOversampler::isAvailable (Path::sse2));
#endif

    for (auto picked : availablePaths())
    {
        PolyphaseOversampler told (voice::oversamplingStages);
        told.usePath (picked);
        EXPECT_EQ (told.getPath(), picked) << nameOf (picked) << " was picked";
        for (auto setting : everySetting())
        {
            PolyphaseOversampler oversampler (setting.stages, setting.steepest);
            oversampler.prepare (2, 64);
            EXPECT_EQ (oversampler.getPath(), *expected)
                << setting.stages << " stage(s), steepest " << setting.steepest << ", after one was told to take " << nameOf (picked);
        }
    }
}
