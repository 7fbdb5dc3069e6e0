#include "Charts.h"
#include "Measurements.h"
#include "dsp/PedalVoice.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <complex>
#include <iterator>

namespace
{
// Small FFTs: 4096 points at 48 kHz are 11.7 Hz bins, enough to keep the harmonics of 220 Hz
// and the lobes of the aliases apart, and the figures agree with the tool's longer ones within
// the tolerances below.
// Plucks of half a second: the level table's differences hold from the first half second on.
const measure::Precision quick { 12, 2, 6.0, 0.5 };

// Everything measured once for the tests that read the whole report.
const measure::Results& quickResults()
{
    static const auto results = measure::measureEverything (quick);
    return results;
}

constexpr double twoPi = juce::MathConstants<double>::twoPi;

// The chain's one-pole filters, written from their formulas at the oversampled rate:
// y += a (x - y) with a = 1 - exp (-2 pi f / rate); a high-pass is the input minus such a
// low-pass's output.
struct OnePoles
{
    double rate;

    std::complex<double> lowPass (double cornerHz, double hz) const
    {
        const double a = 1.0 - std::exp (-voice::twoPi * cornerHz / rate);
        return a / (1.0 - (1.0 - a) * std::polar (1.0, -twoPi * hz / rate));
    }
    std::complex<double> highPass (double cornerHz, double hz) const { return 1.0 - lowPass (cornerHz, hz); }

    // The whole chain for a small signal, the clippers taken as their slope at zero, the drive
    // gains at Sustain 0.
    std::complex<double> chain (double hz, float tone, float volume) const
    {
        const double drive = voice::firstDrive.offset * voice::firstDriveShape.offset * voice::secondDrive.offset;
        const auto fuzz = highPass (voice::inputHighPassHz, hz) * lowPass (voice::inputLowPassHz, hz)
                          * highPass (voice::interstageHighPassHz, hz) * lowPass (voice::interstageLowPassHz, hz)
                          * highPass (voice::interstageHighPassHz, hz) * lowPass (voice::outputLowPassHz, hz);
        const auto toned = (1.0 - tone) * lowPass (voice::darkToneHz, hz) + (double) tone * highPass (voice::brightToneHz, hz);
        return drive * voice::volumeGain * volume * fuzz * toned;
    }
};

// Where |response| crosses -3 dB, searched from `from` towards `to` in steps of 0.01 %.
template <typename Response>
double halfPowerHz (Response response, double from, double to)
{
    const double step = to > from ? 1.0001 : 1.0 / 1.0001;
    double hz = from;
    while (std::abs (response (hz)) > std::sqrt (0.5))
        hz *= step;
    return hz;
}

const OnePoles oversampledChain { 48000.0 * voice::oversamplingFactor };

// How much of a series must show in its own colour: a curve in most of its plot's columns
// (not only in the gaps of one drawn dashed over it), a group of bars or a spectrum's colour
// in more pixels than anti-aliased edges make.
constexpr double minimumCurveColumns = 0.75;
constexpr int minimumVisiblePixels = 60;
} // namespace

// The instrument first: a sine's level reads the same wherever it falls between two bins, and
// the window leaks nothing that could pass for an alias beside it.
TEST (Measurements, SpectrumReadsASinesLevelAndLeaksNothingBesideIt)
{
    constexpr double rate = 48000.0, amplitude = 0.5;
    const int size = 1 << quick.fftOrder;
    for (double offset : { 0.0, 0.25, 0.5 })
    {
        const double hz = (300.0 + offset) * rate / size;
        const auto signal = measure::sine (hz, amplitude, rate, 1.0);
        const auto spectrum = measure::averagedSpectrum (signal, 0, rate, quick.fftOrder, quick.averages);

        const double expected = amplitude * amplitude / 2.0;
        EXPECT_NEAR (10.0 * std::log10 (spectrum.powerAround (hz) / expected), 0.0, 0.01) << "a sine " << offset << " bins off";

        double leak = 0.0;
        for (int k = 0; k < (int) spectrum.power.size(); ++k)
            if (std::abs (k - spectrum.binOf (hz)) > measure::Spectrum::lobeHalfWidth)
                leak = std::max (leak, spectrum.power[(size_t) k]);
        EXPECT_LT (10.0 * std::log10 (leak / expected), -130.0) << "a sine " << offset << " bins off";
    }
}

// The branches' corners are those of their filters as the chain runs them at 192 kHz: the
// dark side's 360 Hz low-pass, and the bright side, the fuzz minus a 1450 Hz low-pass, whose
// -3 dB point that subtraction moves up to about 1523 Hz.
TEST (Measurements, ToneCornersAreTheChainsOnePoleCorners)
{
    const double darkHz = halfPowerHz ([] (double hz)
                                       { return oversampledChain.lowPass (voice::darkToneHz, hz); },
                                       100.0,
                                       10000.0);
    const double brightHz = halfPowerHz ([] (double hz)
                                         { return oversampledChain.highPass (voice::brightToneHz, hz); },
                                         10000.0,
                                         100.0);

    std::vector<measure::ToneResponse> responses;
    for (float tone : { 0.0f, 0.5f, 1.0f })
        responses.push_back (measure::toneResponse (tone, quick));
    const auto branches = measure::toneBranches (responses.front(), responses.back());

    EXPECT_NEAR (branches.darkCornerHz, darkHz, 0.01 * darkHz);
    EXPECT_NEAR (branches.brightCornerHz, brightHz, 0.01 * brightHz);

    // The whole small-signal response follows the one-pole chain, up to where the
    // oversampler's own band edge begins.
    for (const auto& response : responses)
    {
        double worst = 0.0, worstHz = 0.0;
        for (size_t i = 0; i < response.hz.size() && response.hz[i] < 16000.0; ++i)
        {
            const double expected = measure::decibels (std::abs (oversampledChain.chain (response.hz[i], response.tone, response.knobs.volume)));
            if (std::abs (response.gainDb[i] - expected) > std::abs (worst))
            {
                worst = response.gainDb[i] - expected;
                worstHz = response.hz[i];
            }
        }
        EXPECT_LT (std::abs (worst), 0.2) << "Tone " << response.tone << ": " << worst << " dB off the one-pole chain at " << worstHz << " Hz";
    }
}

TEST (Measurements, DistortionRisesWithSustainInEveryProgram)
{
    for (const auto& program : voice::factoryPrograms)
    {
        double previous = 0.0;
        for (float sustain : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        {
            const auto measured = measure::harmonics (program.name, { program.knobs[0], program.knobs[1], sustain }, quick);
            EXPECT_GT (measured.thd, previous) << program.name << " at Sustain " << sustain;
            EXPECT_GE (measured.thdPlusNoise, measured.thd) << program.name << " at Sustain " << sustain;
            // Both clippers are odd functions: a sine comes out with odd harmonics only. What
            // these wide bins still read at the even ones is aliasing folded near them, far
            // below where any asymmetry in the clipping would put a 2nd harmonic.
            EXPECT_LT (measured.loudestEvenDb(), -90.0) << program.name << " at Sustain " << sustain;
            previous = measured.thd;
        }
    }
}

// Four times the rate moves the first harmonic that folds back into the band from about the
// 5th to about the 35th. Both clippers at full Sustain make a near-square wave, whose
// harmonics fall only as 1 / n, so that buys 11 to 20 dB here, least for 5 kHz at 44.1 kHz,
// where the 35th harmonic (175 kHz) folds to 1.4 kHz. Each further doubling (the renderer's 8x
// and 16x) moves that harmonic up an octave again, a few dB lower.
TEST (Measurements, OversamplingLowersTheStrongestAlias)
{
    constexpr double minimumGainPerDoubling = 2.0; // dB; 3 to 14 dB measured
    for (double rate : { 44100.0, 48000.0 })
        for (double hz : { 5000.0, 9000.0 })
        {
            const auto with = measure::aliasing (hz, rate, voice::oversamplingFactor, quick);
            const auto without = measure::aliasing (hz, rate, 1, quick);
            EXPECT_LT (with.strongestAliasDb, without.strongestAliasDb - 10.0)
                << hz << " Hz at " << rate << " Hz: " << with.strongestAliasDb << " dB at " << with.strongestAliasHz
                << " Hz with the oversampler, " << without.strongestAliasDb << " dB at " << without.strongestAliasHz << " Hz without";

            // The renderer's 8x and 16x push the folding harmonics further up still, each lower
            // than the factor before it.
            double previous = with.strongestAliasDb;
            for (int factor : { 8, 16 })
            {
                const auto higher = measure::aliasing (hz, rate, factor, quick);
                EXPECT_LT (higher.strongestAliasDb, previous - minimumGainPerDoubling)
                    << hz << " Hz at " << rate << " Hz, " << factor << "x: " << higher.strongestAliasDb << " dB at " << higher.strongestAliasHz << " Hz";
                previous = higher.strongestAliasDb;
            }

            // Every harmonic below the host's Nyquist frequency is found where it belongs.
            EXPECT_EQ (with.harmonicHz.size(), (size_t) std::ceil (rate / 2.0 / hz) - 1);
            EXPECT_NEAR (with.spectrum.powerAround (hz), without.spectrum.powerAround (hz), 0.5 * with.spectrum.powerAround (hz))
                << "the fundamental should be of the same order either way";
        }
}

// At -60 dBFS and Sustain 0 both clippers are all but linear: the curve starts at the one-pole
// chain's gain at the sine's frequency. More Sustain drives harder, so it starts louder.
TEST (Measurements, TransferCurvesStartAtTheChainsSmallSignalGain)
{
    for (double hz : measure::transferFrequenciesHz)
    {
        std::vector<measure::TransferCurve> curves;
        for (const auto& setting : measure::transferSettings())
            curves.push_back (measure::transferCurve (setting, hz, quick));
        ASSERT_EQ (curves.size(), (size_t) voice::numFactoryPrograms + 3);

        const auto& gentlest = curves[(size_t) voice::numFactoryPrograms];
        ASSERT_EQ (gentlest.setting.knobs.sustain, 0.0f);
        const double expected = measure::decibels (std::abs (oversampledChain.chain (hz, gentlest.setting.knobs.tone, gentlest.setting.knobs.volume)));
        EXPECT_NEAR (gentlest.outputPeakDb.front() - gentlest.inputDb.front(), expected, 0.1) << hz << " Hz";

        for (size_t i = (size_t) voice::numFactoryPrograms + 1; i < curves.size(); ++i)
            EXPECT_GT (curves[i].outputPeakDb.front(), curves[i - 1].outputPeakDb.front() + 3.0) << curves[i].setting.label << " at " << hz << " Hz";
        for (const auto& curve : curves)
        {
            EXPECT_EQ (curve.hz, hz);
            EXPECT_EQ (curve.inputDb.front(), -60.0);
            EXPECT_EQ (curve.inputDb.back(), 0.0);
        }
    }
}

// The plucked note the levels are read on: its peak where it is said to be, its pitch, and a
// decay, so that what the pedal sustains is the pedal's doing.
TEST (Measurements, PluckIsADecayingNoteAtItsPitchAndPeak)
{
    constexpr double rate = 48000.0;
    for (const auto& string : measure::guitarStrings)
    {
        const auto note = measure::pluck (string.hz, rate, 1.0);
        ASSERT_EQ (note.size(), (size_t) rate) << string.note;

        float peak = 0.0f;
        for (auto x : note)
            peak = std::max (peak, std::abs (x));
        EXPECT_NEAR (measure::decibels (peak), measure::Pluck::peakDb, 0.001) << string.note;
        EXPECT_EQ (note.front(), 0.0f) << string.note << ": a note that starts with a click";

        const auto spectrum = measure::averagedSpectrum (note, 0, rate, quick.fftOrder, quick.averages);
        const auto loudest = std::max_element (spectrum.amplitude.begin(), spectrum.amplitude.end()) - spectrum.amplitude.begin();
        EXPECT_NEAR ((double) loudest * spectrum.binHz(), string.hz, spectrum.binHz()) << string.note;

        const auto quarter = note.size() / 4;
        const auto rmsOf = [&note] (size_t from, size_t count)
        {
            double sum = 0.0;
            for (size_t i = from; i < from + count; ++i)
                sum += (double) note[i] * note[i];
            return measure::decibels (std::sqrt (sum / (double) count));
        };
        EXPECT_GT (rmsOf (0, quarter), rmsOf (3 * quarter, quarter) + 6.0) << string.note << " does not die away";
    }
}

// Volume is a gain after the clippers, so halving it must lower every string's level by 6 dB:
// the table reads the output's level and nothing else. And the tone control decides how loud
// a program plays a guitar, not how hard it clips: on these notes the dark Woolly Wall is the
// loudest and the bright Cutting Cloud the quietest, the reverse of the 1 kHz transfer curves.
TEST (Measurements, ProgramLevelsFollowVolumeAndTheToneOnGuitarNotes)
{
    const auto& ombrelo = voice::factoryPrograms[0];
    const measure::Knobs knobs { ombrelo.knobs[0], ombrelo.knobs[1], ombrelo.knobs[2] };
    const auto full = measure::programLevel (ombrelo.name, knobs, quick);
    const auto half = measure::programLevel (ombrelo.name, { knobs.volume / 2.0f, knobs.tone, knobs.sustain }, quick);
    for (int s = 0; s < measure::numGuitarStrings; ++s)
        EXPECT_NEAR (full.rmsDb[(size_t) s] - half.rmsDb[(size_t) s], measure::decibels (2.0), 0.05) << measure::guitarStrings[s].note;

    const auto& input = quickResults().input;
    const auto& levels = quickResults().programLevels;
    ASSERT_EQ (levels.size(), std::size (voice::factoryPrograms));
    const auto& woollyWall = levels[2];
    const auto& cuttingCloud = levels[3];
    ASSERT_EQ (woollyWall.label, "Woolly Wall");
    ASSERT_EQ (cuttingCloud.label, "Cutting Cloud");
    for (const auto& level : levels)
    {
        // A fuzz: every string comes out louder than it went in.
        EXPECT_GT (level.lowestDb(), input.highestDb()) << level.label;
        EXPECT_LE (level.lowestDb(), woollyWall.highestDb()) << level.label;
        EXPECT_GE (level.highestDb(), cuttingCloud.lowestDb()) << level.label;
    }
    EXPECT_GT (woollyWall.meanDb(), cuttingCloud.meanDb() + 4.0);
}

// Each curve and each group of bars has pixels of its own colour in its plot, outside any
// legend: none lies hidden under another.
TEST (Measurements, EveryCurveOfEveryChartShowsInItsOwnColour)
{
    const auto& results = quickResults();
    const charts::Chart drawn[] = {
        charts::transferCurves (results.transfer),
        charts::harmonics (results.harmonics),
        charts::tone (results.tone, results.toneBranches),
        charts::aliasing (results.aliasing),
    };
    for (const auto& chart : drawn)
    {
        ASSERT_FALSE (chart.series.empty());
        for (const auto& series : chart.series)
        {
            const auto isOwn = [&] (int x, int y)
            {
                const auto pixel = chart.image.getPixelAt (x, y);
                const auto near = [] (juce::uint8 a, juce::uint8 b)
                { return std::abs ((int) a - (int) b) <= 6; };
                return near (pixel.getRed(), series.colour.getRed()) && near (pixel.getGreen(), series.colour.getGreen())
                       && near (pixel.getBlue(), series.colour.getBlue())
                       && std::none_of (chart.legends.begin(), chart.legends.end(), [x, y] (auto box)
                                        { return box.contains (x, y); });
            };
            int pixels = 0, columns = 0;
            for (int x = series.plot.getX(); x < series.plot.getRight(); ++x)
            {
                int inColumn = 0;
                for (int y = series.plot.getY(); y < series.plot.getBottom(); ++y)
                    inColumn += isOwn (x, y) ? 1 : 0;
                pixels += inColumn;
                columns += inColumn > 0 ? 1 : 0;
            }
            if (series.curve)
                EXPECT_GE (columns, minimumCurveColumns * series.plot.getWidth()) << series.name << " shows in " << columns << " of " << series.plot.getWidth() << " columns";
            else
                EXPECT_GE (pixels, minimumVisiblePixels) << series.name << ": " << pixels << " pixels of its colour";
        }
    }
}

TEST (Measurements, ReportWritesEveryChartAtItsSizeAndTheFigures)
{
    const auto& results = quickResults();
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory().wasOk());
    ASSERT_TRUE (charts::writeReport (folder.getFile(), results, quick).wasOk());

    for (const auto& expected : charts::reportFiles)
    {
        const auto file = folder.getFile().getChildFile (expected.name);
        ASSERT_TRUE (file.existsAsFile()) << expected.name;
        if (expected.width == 0)
            continue;
        const auto image = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (image.getWidth(), expected.width) << expected.name;
        EXPECT_EQ (image.getHeight(), expected.height) << expected.name;

        // Not a blank page: a good share of the pixels carry a line, a bar or text.
        int inked = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < image.getWidth(); x += 2)
                inked += image.getPixelAt (x, y).getBrightness() < 0.9f ? 1 : 0;
        EXPECT_GT (inked, image.getWidth() * image.getHeight() / 4 / 50) << expected.name;
    }

    // Every file went through a temporary one beside it; none is left behind.
    EXPECT_EQ (folder.getFile().getNumberOfChildFiles (juce::File::findFilesAndDirectories), (int) std::size (charts::reportFiles));

    const auto figures = folder.getFile().getChildFile ("figures.txt").loadFileAsString();
    EXPECT_TRUE (figures.contains ("dark branch (Tone 0):   -3 dB at " + juce::String (results.toneBranches.darkCornerHz, 1) + " Hz")) << figures;
    for (const auto& program : voice::factoryPrograms)
        EXPECT_TRUE (figures.contains (program.name)) << program.name;
    EXPECT_TRUE (figures.contains ("Kaiser window (beta 18)"));
    for (const char* sine : { "1 kHz", "220 Hz" })
        EXPECT_TRUE (figures.contains (juce::String ("Transfer curves: output peak (dBFS) of a ") + sine + " sine")) << sine;
    // The level table: a row per program, its mean over the strings and its difference from
    // the first program.
    const auto& first = results.programLevels.front();
    for (const auto& level : results.programLevels)
    {
        const double change = level.meanDb() - first.meanDb();
        EXPECT_TRUE (figures.contains (juce::String (level.meanDb(), 1) + (change >= 0.0 ? "   +" : "   ") + juce::String (change, 1) + " dB")) << level.label << "\n"
                                                                                                                                                << figures;
    }
}
