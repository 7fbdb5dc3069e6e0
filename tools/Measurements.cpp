/*
 * Plays test signals through the pedal's processor and turns what comes out into figures: transfer
 * curves, harmonics, tone responses, aliasing and note levels. A measurement builds its signal,
 * plays it through a newly made processor (or, for the aliasing baseline, through the bare fuzz
 * chain at the host rate), drops the settling time where it needs a steady state, and reduces the
 * rest to decibels. measureEverything runs them all and fills a Results, which describe then
 * prints as text. The two depend on each other through order: describe takes the aliasing results
 * in groups and the first program as its reference, and the tone fit takes the first and last tone
 * responses as the two ends of the knob.
 */
#include "Measurements.h"

#include "dsp/FuzzKernel.h"
#include "dsp/PedalVoice.h"
#include "plugin/PluginProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numeric>

namespace measure
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    // Signals are fed to the processor in blocks of this many samples, and the last block of a
    // signal may be shorter.
    constexpr int blockSize = 512;
    constexpr double measuringRate = 48000.0;

    // Long enough for the 15 ms ramps and for the 28 Hz high-passes to forget the sine's
    // first cycle (their time constant is under 6 ms): what follows is the steady state.
    constexpr double settleSeconds = 0.2;

    // The transfer curves read the peak over 50 ms: 50 cycles of 1 kHz, 11 of 220 Hz.
    constexpr double transferSeconds = 0.05;
    // The sweep runs from here up to 0 dBFS. transferCurve negates this value to get the span, so
    // it must stay below zero.
    constexpr double transferLowestDb = -60.0;

    constexpr double aliasInputAmplitude = 1.0; // 0 dBFS
    // Same knobs for every rate and factor, so that the aliasing figures differ only by the sine
    // and the oversampling. Sustain is at its maximum. describe spells these settings out in fixed
    // text, which has to be changed along with them.
    constexpr Knobs aliasKnobs { 0.5f, 0.5f, 1.0f };

    // The inverse of decibels: -12 dB gives 0.251, 0 dB gives 1.
    double amplitudeOf (double db) { return std::pow (10.0, db / 20.0); }

    // The values go by position, so their order here must match the indices that knobId takes, and
    // there must be one for each of numKnobs.
    void setKnobs (ClassicProcessor& processor, Knobs knobs)
    {
        const float values[] = { knobs.volume, knobs.tone, knobs.sustain };
        for (int k = 0; k < ClassicProcessor::numKnobs; ++k)
            setPlainValue (*processor.apvts.getParameter (ClassicProcessor::knobId (k)), values[k]);
    }

    // Rounded up so that no measurement starts early: 9600 samples at 48 kHz, 8820 at 44.1 kHz.
    int settleSamples (double rate) { return (int) std::ceil (settleSeconds * rate); }

    // Program knobs are stored in the order volume, tone, sustain, the same order setKnobs writes
    // them in.
    Knobs knobsOf (const voice::FactoryProgram& program) { return { program.knobs[0], program.knobs[1], program.knobs[2] }; }

    // Root mean square over the whole signal, summed in double so that long notes lose no
    // precision. An empty signal divides by 1 rather than 0 and comes out at the floor of
    // decibels, -400 dB.
    double rmsDb (const std::vector<float>& signal)
    {
        double sum = 0.0;
        for (auto x : signal)
            sum += (double) x * x;
        return decibels (std::sqrt (sum / (double) std::max<size_t> (signal.size(), 1)));
    }

    // The samples a spectrum of `averages` half-overlapping frames reads.
    int spanOf (int fftOrder, int averages) { return (1 << fftOrder) / 2 * (averages + 1); }

    // A sine just long enough for averagedSpectrum to skip the settling time and read all its
    // frames. With order 14 and 8 averages the frames span 8192 * 9 = 73728 samples, so at 48 kHz
    // the signal has 83328.
    std::vector<float> settledSine (double hz, double amplitude, double rate, int fftOrder, int averages)
    {
        const int length = settleSamples (rate) + spanOf (fftOrder, averages);
        return sine (hz, amplitude, rate, length / rate);
    }

    // Where |gain (hz)| crosses 1/sqrt 2, by bisection between two frequencies on either side.
    template <typename Gain>
    double halfPowerPoint (Gain gain, double low, double high)
    {
        // Lets one search serve a low-pass, which is louder at the low end, and a high-pass, which
        // is louder at the high end. The gain has to cross the half-power level between the two
        // frequencies, or the search just closes in on one of the ends.
        const bool lowIsLouder = std::abs (gain (low)) > std::abs (gain (high));
        for (int i = 0; i < 60; ++i)
        {
            // The geometric mean halves the interval on a logarithmic scale: between 20 Hz and 20
            // kHz the first probe is at 632 Hz. Sixty halvings narrow it to the limits of a
            // double. The probe then replaces whichever end lies on the same side of the crossing
            // as itself.
            const double middle = std::sqrt (low * high);
            const bool louder = std::abs (gain (middle)) > juce::MathConstants<double>::sqrt2 / 2.0;
            (louder == lowIsLouder ? low : high) = middle;
        }
        return std::sqrt (low * high);
    }

    // A periodic multisine: every bin of a 2^order period from 20 Hz to 20 kHz at the same
    // level, with Schroeder's phases, which keep its peak low (about 1.7 times its RMS) so
    // that the clippers see a small signal throughout. Scaled to `peak`.
    std::vector<float> multisinePeriod (int order, double rate, double peak, int& firstBin, int& lastBin)
    {
        const int size = 1 << order;
        // Rounded inwards so that no tone falls outside the band. With order 14 at 48 kHz a bin is
        // 2.93 Hz wide, so the tones run from bin 7 (20.5 Hz) to bin 6826 (19998 Hz). Both bins go
        // back to the caller, which may divide only by bins that hold a tone.
        firstBin = (int) std::ceil (bandLowHz * size / rate);
        lastBin = (int) std::floor (bandHighHz * size / rate);
        const int tones = lastBin - firstBin + 1;

        juce::dsp::FFT fft (order);
        std::vector<float> data ((size_t) (2 * size), 0.0f);
        for (int k = firstBin; k <= lastBin; ++k)
        {
            const double step = k - firstBin;
            // Equal magnitude for every tone, with a phase that grows with the square of its
            // index. In equal phases the tones would all peak together at the first sample.
            const auto bin = std::polar (1.0, -juce::MathConstants<double>::pi * step * step / tones);
            data[(size_t) (2 * k)] = (float) bin.real();
            data[(size_t) (2 * k + 1)] = (float) bin.imag();
        }
        // The transform works in place on 2 * size floats and leaves the real samples in the first
        // half, which is why the buffer is cut to size only afterwards.
        fft.performRealOnlyInverseTransform (data.data());
        data.resize ((size_t) size);

        // The transform's own scaling does not matter, since the period is scaled by its largest
        // absolute sample to reach exactly the peak asked for.
        float largest = 0.0f;
        for (auto x : data)
            largest = std::max (largest, std::abs (x));
        for (auto& x : data)
            x = (float) (x * peak / largest);
        return data;
    }

    // The complex spectrum of one period, from 0 Hz to half the rate inclusive, without a window.
    // That is exact only if the signal repeats after 2^order samples; anything else would leak
    // into neighbouring bins.
    std::vector<std::complex<double>> binsOf (const std::vector<float>& period, int order)
    {
        const int size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data ((size_t) (2 * size), 0.0f);
        std::copy (period.begin(), period.end(), data.begin());
        fft.performRealOnlyForwardTransform (data.data(), true);
        std::vector<std::complex<double>> bins ((size_t) (size / 2 + 1));
        for (size_t k = 0; k < bins.size(); ++k)
            bins[k] = { data[2 * k], data[2 * k + 1] };
        return bins;
    }

    // Measures gain and phase at every multisine bin in one run: the spectrum of the averaged
    // output period divided by that of the input period.
    ToneResponse measureTone (float tone, const Precision& precision)
    {
        const int order = precision.fftOrder;
        const int size = 1 << order;
        int firstBin = 0, lastBin = 0;
        const auto period = multisinePeriod (order, measuringRate, amplitudeOf (ToneResponse::inputPeakDb), firstBin, lastBin);

        // Whole periods to settle, then the periods averaged sample by sample: the response
        // is periodic, so no window is needed and every bin is exact.
        const int settling = (settleSamples (measuringRate) + size - 1) / size;
        // At least one period is averaged even if the precision asks for none, and describe prints
        // the same clamped number.
        const int periods = std::max (1, precision.averages);
        std::vector<float> input;
        for (int p = 0; p < settling + periods; ++p)
            input.insert (input.end(), period.begin(), period.end());

        ToneResponse response;
        response.tone = tone;
        // Sustain at 0 together with the low input peak keeps the clippers out of play, so that
        // dividing output by input gives a linear response.
        response.knobs = { 0.5f, tone, 0.0f };
        const auto output = playThroughPedal (input, measuringRate, response.knobs);

        // Periods are added sample by sample at the same phase, so the response is kept whole
        // while anything that does not repeat with the period averages down.
        std::vector<float> average ((size_t) size, 0.0f);
        for (int p = settling; p < settling + periods; ++p)
            for (int i = 0; i < size; ++i)
                average[(size_t) i] += output[(size_t) (p * size + i)] / (float) periods;

        const auto in = binsOf (period, order);
        const auto out = binsOf (average, order);
        // Only bins that carry a tone are divided; the others hold next to nothing in the input.
        // The ratio stays complex because toneBranches needs its phase as well as its size.
        for (int k = firstBin; k <= lastBin; ++k)
        {
            const auto ratio = out[(size_t) k] / in[(size_t) k];
            response.gain.push_back (ratio);
            response.hz.push_back (k * measuringRate / size);
            response.gainDb.push_back (decibels (std::abs (ratio)));
        }
        return response;
    }

    // The highest bin to search for aliases, and the lowest: what folds back into the band
    // a guitarist hears.
    int aliasBandTop (const Spectrum& spectrum) { return std::min (spectrum.binOf (bandHighHz), spectrum.size / 2); }
    // Never below a lobe's half-width, so that the search keeps off the first few bins even when
    // 20 Hz falls among them.
    int aliasBandBottom (const Spectrum& spectrum) { return std::max (spectrum.binOf (bandLowHz), Spectrum::lobeHalfWidth); }

    // juce::String (value, 0) would print every digit: whole numbers are rounded here.
    juce::String fixed (double value, int decimals) { return decimals == 0 ? juce::String (juce::roundToInt (value)) : juce::String (value, decimals); }

    // Two decimals below 10 %, one from there on: 0.0512 prints as "5.12 %", 0.347 as "34.7 %".
    juce::String percent (double ratio) { return fixed (100.0 * ratio, ratio < 0.1 ? 2 : 1) + " %"; }

    // Whole kilohertz as such, anything else in hertz: "1 kHz", "1450 Hz".
    juce::String hertz (double hz)
    {
        const bool wholeKilohertz = hz >= 1000.0 && std::equal_to<double>() (std::fmod (hz, 1000.0), 0.0);
        return wholeKilohertz ? fixed (hz / 1000.0, 0) + " kHz" : fixed (hz, 0) + " Hz";
    }
} // namespace

// Takes an amplitude ratio, not a power ratio. The floor of 1e-20 turns silence into -400 dB
// instead of minus infinity, which keeps later arithmetic and printing finite.
double decibels (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1.0e-20)); }

//==============================================================================
std::vector<float> playThroughPedal (const std::vector<float>& input, double rate, Knobs knobs, int stages)
{
    // A new processor for each call, so no filter state or ramp carries over from one measurement
    // to the next. The oversampling stages and the knobs are set before prepareToPlay, so that it
    // already finds them in place.
    ClassicProcessor processor;
    processor.setOversamplingStages (stages);
    setKnobs (processor, knobs);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    // Output sample i is taken from the same place as input sample i: a delay inside the processor
    // is not removed. The settling time and the magnitude measurements allow for that.
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (1, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, input.size() - start);
        // The buffer shrinks to the last block's real length without reallocating, so that the
        // processor sees no stale samples after the end. 1000 samples play as 512 and then 488.
        buffer.setSize (1, n, false, false, true);
        buffer.copyFrom (0, 0, input.data() + start, n);
        processor.processBlock (buffer, midi);
        std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, output.begin() + (std::ptrdiff_t) start);
    }
    return output;
}

// The baseline that aliasing uses for factor 1: the fuzz kernel and its guard run directly at the
// host rate, with no processor and no oversampling around them.
std::vector<float> playThroughChainAtHostRate (const std::vector<float>& input, double rate, Knobs knobs)
{
    const auto coefficients = fuzz::coefficientsFor (rate);
    const bool fastPath = fuzz::fastPathAvailable();
    // Lives outside the loop, because the filters must carry on from one block into the next.
    ChannelState state;
    // The kernel takes a knob value for each sample. These curves are constant, so every block can
    // reuse them from the start.
    const std::vector<float> volume (blockSize, knobs.volume), tone (blockSize, knobs.tone), sustain (blockSize, knobs.sustain);
    const fuzz::KnobCurves curves { volume.data(), tone.data(), sustain.data(), true };
    // Fully engaged: the guard's cross-fade takes all of the fuzz and none of the dry signal.
    const std::vector<float> silence (blockSize, 0.0f), engaged (blockSize, 1.0f);
    std::vector<float> scratch (2 * blockSize);

    // A copy of the input that the loop overwrites block by block, since the kernel works in
    // place.
    auto output = input;
    for (size_t start = 0; start < output.size(); start += blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, output.size() - start);
        float* channel = output.data() + start;
        fuzz::process (&state, &channel, 1, n, curves, coefficients, fastPath, scratch.data());
        // Must follow the kernel on the same samples, since it mixes and guards what the kernel
        // has just written.
        fuzz::mixAndGuard (channel, silence.data(), engaged.data(), n, fastPath);
    }
    return output;
}

// Each sample's phase is worked out from its index rather than added up, so no error builds up
// over a long signal. The length is rounded to the nearest sample.
std::vector<float> sine (double hz, double amplitude, double rate, double seconds)
{
    std::vector<float> samples ((size_t) std::llround (seconds * rate));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = (float) (amplitude * std::sin (twoPi * hz * (double) i / rate));
    return samples;
}

//==============================================================================
int Spectrum::binOf (double hz) const { return (int) std::lround (hz / binHz()); }

// Both ends are included and clamped to the bins that exist. A range wholly outside them, or with
// its ends reversed, sums to 0.
double Spectrum::powerOfBins (int first, int last) const
{
    double sum = 0.0;
    for (int k = std::max (first, 0); k <= std::min (last, (int) power.size() - 1); ++k)
        sum += power[(size_t) k];
    return sum;
}

// A windowed sine spreads over a lobe of several bins, so its power is their sum. This also makes
// the reading hold for a sine that falls between two bins.
double Spectrum::powerAround (double hz) const
{
    const int centre = binOf (hz);
    return powerOfBins (centre - lobeHalfWidth, centre + lobeHalfWidth);
}

// Averages the power of half-overlapping windowed frames, starting at `start`. The signal must
// hold averages + 1 half frames from there on. Averaging steadies the noise floor without changing
// the level of a steady sine.
Spectrum averagedSpectrum (const std::vector<float>& signal, int start, double rate, int fftOrder, int averages)
{
    const int size = 1 << fftOrder;
    jassert (start + spanOf (fftOrder, averages) <= (int) signal.size());

    std::vector<float> window ((size_t) size);
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), (size_t) size, juce::dsp::WindowingFunction<float>::kaiser, false, (float) Spectrum::kaiserBeta);
    // Two sums for two scales: the plain sum corrects the height of a sine's peak, and the sum of
    // squares corrects power added up over bins.
    double windowSum = 0.0, windowSquares = 0.0;
    for (auto w : window)
    {
        windowSum += w;
        windowSquares += (double) w * w;
    }

    juce::dsp::FFT fft (fftOrder);
    std::vector<float> data ((size_t) (2 * size));
    std::vector<double> meanSquare ((size_t) (size / 2 + 1), 0.0);
    for (int frame = 0; frame < averages; ++frame)
    {
        const int from = start + frame * size / 2;
        // The transform has left the last frame's bins in the whole buffer, so it is cleared
        // before the next frame fills the first half.
        std::fill (data.begin(), data.end(), 0.0f);
        for (int i = 0; i < size; ++i)
            data[(size_t) i] = signal[(size_t) (from + i)] * window[(size_t) i];
        fft.performRealOnlyForwardTransform (data.data(), true);
        for (size_t k = 0; k < meanSquare.size(); ++k)
            meanSquare[k] += (std::pow ((double) data[2 * k], 2.0) + std::pow ((double) data[2 * k + 1], 2.0)) / averages;
    }

    Spectrum spectrum;
    spectrum.rate = rate;
    spectrum.size = size;
    for (auto m : meanSquare)
    {
        // Scaled so that the bins of a lobe add up to the sine's mean square: a full-scale sine
        // gives 0.5. The factor 2 makes up for the negative frequencies, which are not kept.
        spectrum.power.push_back (2.0 * m / (size * windowSquares));
        // Scaled so that the highest bin reads the sine's amplitude, 1 for full scale, when its
        // frequency falls exactly on a bin.
        spectrum.amplitude.push_back (2.0 * std::sqrt (m) / windowSum);
    }
    return spectrum;
}

//==============================================================================
std::vector<TransferSetting> transferSettings()
{
    // The factory programs come first, marked true, then three settings marked false in which
    // Sustain alone moves.
    std::vector<TransferSetting> settings;
    for (const auto& program : voice::factoryPrograms)
        settings.push_back ({ program.name, knobsOf (program), true });
    for (float sustain : { 0.0f, 0.5f, 1.0f })
        settings.push_back ({ "Sustain " + juce::String (sustain, 1), { 0.5f, 0.5f, sustain }, false });
    return settings;
}

TransferCurve transferCurve (const TransferSetting& setting, double hz, const Precision& precision)
{
    TransferCurve curve { setting, hz, {}, {} };
    const int settle = settleSamples (measuringRate);
    // The step is adjusted to divide the range evenly, so that both -60 and 0 dBFS are measured. A
    // step of 1.5 dB gives 40 steps and 41 points; 7 dB gives 9 steps of 6.67 dB.
    const int steps = (int) std::lround (-transferLowestDb / precision.transferStepDb);
    for (int step = 0; step <= steps; ++step)
    {
        const double level = transferLowestDb + step * -transferLowestDb / steps;
        // Each level is played through its own processor, so no point depends on the level
        // measured before it.
        const auto output = playThroughPedal (sine (hz, amplitudeOf (level), measuringRate, settleSeconds + transferSeconds), measuringRate, setting.knobs);
        float peak = 0.0f;
        for (size_t i = (size_t) settle; i < output.size(); ++i)
            peak = std::max (peak, std::abs (output[i]));
        curve.inputDb.push_back (level);
        curve.outputPeakDb.push_back (decibels (peak));
    }
    return curve;
}

//==============================================================================
Harmonics harmonics (const juce::String& label, Knobs knobs, const Precision& precision)
{
    // The sine's length and the start of the spectrum below come from the same settling time,
    // order and averages. They have to stay the same in both calls, or the frames would run past
    // the end or into the settling.
    const auto output = playThroughPedal (settledSine (Harmonics::fundamentalHz, amplitudeOf (Harmonics::inputDb), measuringRate, precision.fftOrder, precision.averages), measuringRate, knobs);
    const auto spectrum = averagedSpectrum (output, settleSamples (measuringRate), measuringRate, precision.fftOrder, precision.averages);

    Harmonics result;
    result.label = label;
    result.knobs = knobs;
    const double fundamental = spectrum.powerAround (Harmonics::fundamentalHz);
    double harmonicPower = 0.0;
    // At 220 Hz this runs up to n = 90, or 19.8 kHz. Every one of them counts towards THD, but
    // only the first Harmonics::count are kept as levels, with the second harmonic at index 0.
    for (int n = 2; n * Harmonics::fundamentalHz < bandHighHz; ++n)
    {
        const double power = spectrum.powerAround (n * Harmonics::fundamentalHz);
        harmonicPower += power;
        if (n - 2 < Harmonics::count)
            result.levelsDb[(size_t) (n - 2)] = 10.0 * std::log10 (std::max (power / fundamental, 1.0e-30));
    }
    const double band = spectrum.powerOfBins (spectrum.binOf (bandLowHz), spectrum.binOf (bandHighHz));
    // Power ratios become amplitude ratios through the root: harmonics with 0.04 of the
    // fundamental's power make a THD of 20 %.
    result.thd = std::sqrt (harmonicPower / fundamental);
    // What is left of the band once the fundamental's lobe is taken out. Rounding could leave a
    // tiny negative remainder, which the root must not see.
    result.thdPlusNoise = std::sqrt (std::max (band - fundamental, 0.0) / fundamental);
    return result;
}

double Harmonics::loudestEvenDb() const
{
    // Starts far below any level that harmonics can store, whose floor is -300 dB. Harmonic n sits
    // at index n - 2, so the loop reads every second entry.
    double loudest = -1000.0;
    for (int n = 2; n <= count + 1; n += 2)
        loudest = std::max (loudest, levelsDb[(size_t) (n - 2)]);
    return loudest;
}

//==============================================================================
double ToneResponse::peakDb() const
{
    return gainDb.empty() ? 0.0 : *std::max_element (gainDb.begin(), gainDb.end());
}

// Walks outwards from the loudest bin, up if `above` is set and down otherwise, to the first bin
// at least 3 dB below it. Returns 0 if the response is empty or the band ends before it has fallen
// that far.
double ToneResponse::cornerHz (bool above) const
{
    if (gainDb.empty())
        return 0.0;
    const auto peakAt = (int) (std::max_element (gainDb.begin(), gainDb.end()) - gainDb.begin());
    const double target = gainDb[(size_t) peakAt] - 3.0;
    const int step = above ? 1 : -1;
    for (int i = peakAt + step; i >= 0 && i < (int) gainDb.size(); i += step)
    {
        if (gainDb[(size_t) i] > target)
            continue;
        const auto previous = (size_t) (i - step);
        // Interpolates linearly in dB against the logarithm of frequency. With the target at -3 dB
        // between bins at -2.9 and -3.1 dB, t is 0.5 and the result is the geometric mean of their
        // frequencies. The previous bin is above the target, so the divisor is not zero.
        const double t = (target - gainDb[previous]) / (gainDb[(size_t) i] - gainDb[previous]);
        return std::exp (std::log (hz[previous]) + t * (std::log (hz[(size_t) i]) - std::log (hz[previous])));
    }
    return 0.0;
}

ToneResponse toneResponse (float tone, const Precision& precision)
{
    return measureTone (tone, precision);
}

// With q = e^-jw at the oversampled rate, dark = (1 - u) / (1 - u q) and
// bright = v (1 - q) / (1 - v q). Multiplied out, ratio = dark / bright reads
//   u (q + ratio q (1 - q)) + t = ratio (1 - q) + q,   with t = (1 - u) / v,
// one complex equation per bin, linear in u and t, solved by least squares.
ToneBranches toneBranches (const ToneResponse& toneFullyLeft, const ToneResponse& toneFullyRight)
{
    // The poles belong to filters that run at the oversampled rate, so q has to be taken there and
    // not at the measuring rate.
    const double oversampledRate = measuringRate * voice::oversamplingFactor;
    const auto qAt = [oversampledRate] (double hz)
    { return std::polar (1.0, -twoPi * hz / oversampledRate); };

    // The normal equations of the real and imaginary parts: [uu ut; ut tt] [u t] = [uy ty].
    double uu = 0.0, ut = 0.0, tt = 0.0, uy = 0.0, ty = 0.0;
    for (size_t i = 0; i < toneFullyLeft.gain.size(); ++i)
    {
        // Both responses must list the same bins in the same order, which holds when they were
        // measured with the same precision.
        const auto ratio = toneFullyLeft.gain[i] / toneFullyRight.gain[i];
        const auto q = qAt (toneFullyLeft.hz[i]);
        const auto ofU = q + ratio * q * (1.0 - q);
        const auto known = ratio * (1.0 - q) + q;
        uu += std::norm (ofU);
        ut += ofU.real(); // t's coefficient is 1
        tt += 1.0;
        uy += ofU.real() * known.real() + ofU.imag() * known.imag();
        ty += known.real();
    }
    // The two-by-two system solved by determinants. The brightness pole then follows from t = (1 -
    // u) / v, so u has to be known first.
    const double determinant = uu * tt - ut * ut;
    const double u = (uy * tt - ut * ty) / determinant;
    const double t = (uu * ty - ut * uy) / determinant;
    const double v = (1.0 - u) / t;

    ToneBranches branches;
    branches.darkPole = u;
    branches.brightPole = v;
    // The corners are read from the fitted filters rather than from the measured bins, so they are
    // not tied to the bin spacing. They are absolute half-power points, not 3 dB below each
    // branch's own peak.
    branches.darkCornerHz = halfPowerPoint ([&] (double hz)
                                            { return (1.0 - u) / (1.0 - u * qAt (hz)); },
                                            bandLowHz,
                                            bandHighHz);
    branches.brightCornerHz = halfPowerPoint ([&] (double hz)
                                              { return v * (1.0 - qAt (hz)) / (1.0 - v * qAt (hz)); },
                                              bandLowHz,
                                              bandHighHz);
    return branches;
}

//==============================================================================
bool AliasMeasurement::isHarmonicBin (int bin) const
{
    // A harmonic claims its whole lobe, not just its centre bin, or the skirts of a strong
    // harmonic would pass for aliases.
    for (auto hz : harmonicHz)
        if (std::abs (bin - spectrum.binOf (hz)) <= Spectrum::lobeHalfWidth)
            return true;
    return false;
}

AliasMeasurement aliasing (double fundamentalHz, double rate, int factor, const Precision& precision)
{
    const auto input = settledSine (fundamentalHz, aliasInputAmplitude, rate, precision.fftOrder, precision.averages);
    // The processor counts oversampling in doublings, so 4, 8 and 16 become 2, 3 and 4 stages.
    // Factor 1 takes the path without a processor.
    const auto output = factor > 1 ? playThroughPedal (input, rate, aliasKnobs, juce::roundToInt (std::log2 (factor)))
                                   : playThroughChainAtHostRate (input, rate, aliasKnobs);

    AliasMeasurement result;
    result.fundamentalHz = fundamentalHz;
    result.rate = rate;
    result.factor = factor;
    result.spectrum = averagedSpectrum (output, settleSamples (rate), rate, precision.fftOrder, precision.averages);
    // Only harmonics below half the rate can appear where they belong; higher ones fold. For 9 kHz
    // at 48 kHz the list holds 9 and 18 kHz, while a fifth harmonic at 45 kHz would fold to 3 kHz
    // and count as an alias.
    for (int n = 1; n * fundamentalHz < rate / 2.0; ++n)
        result.harmonicHz.push_back (n * fundamentalHz);

    // The strongest lobe's worth of power anywhere in the band that is not a harmonic's: a
    // window of a lobe's width slid over the bins, kept clear of the harmonics' own lobes.
    const auto& spectrum = result.spectrum;
    const double fundamental = spectrum.powerAround (fundamentalHz);
    const int width = Spectrum::lobeHalfWidth;
    double strongest = 0.0;
    int strongestBin = 0;
    // The centre stays a half-width inside the band, so the window never reaches past its edges.
    // As no bin of the window may belong to a harmonic's lobe, its centre is more than two
    // half-widths from any harmonic.
    for (int k = aliasBandBottom (spectrum) + width; k + width <= aliasBandTop (spectrum); ++k)
    {
        bool clear = true;
        for (int j = k - width; j <= k + width && clear; ++j)
            clear = ! result.isHarmonicBin (j);
        if (! clear)
            continue;
        const double power = spectrum.powerOfBins (k - width, k + width);
        if (power > strongest)
        {
            strongest = power;
            strongestBin = k;
        }
    }
    // If nothing was found, the floor gives -300 dB and the frequency stays 0 Hz.
    result.strongestAliasDb = 10.0 * std::log10 (std::max (strongest / fundamental, 1.0e-30));
    result.strongestAliasHz = strongestBin * spectrum.binHz();
    return result;
}

//==============================================================================
std::vector<float> pluck (double hz, double rate, double seconds, double peakDb)
{
    std::vector<float> samples ((size_t) std::llround (seconds * rate));
    std::vector<double> note (samples.size(), 0.0);
    // Adds up partials at whole multiples of the pitch for as long as they lie below Pluck::topHz.
    // `hz` itself must lie below it, so that there is a note to scale.
    for (int n = 1; n * hz < Pluck::topHz; ++n)
    {
        // Partial n starts at 1/n and decays n times as fast as the fundamental. Multiplying the
        // envelope by a constant factor per sample spares an exponential for each one.
        const double decayPerSample = std::exp (-(double) n / (Pluck::fundamentalDecaySeconds * rate));
        double envelope = 1.0 / n;
        for (size_t i = 0; i < note.size(); ++i, envelope *= decayPerSample)
            note[i] += envelope * std::sin (twoPi * n * hz * (double) i / rate);
    }
    // A half-cosine fade from 0 to 1 avoids a click at the start. It stops at the note's end if
    // the note is shorter than the attack.
    const auto attack = (size_t) std::ceil (Pluck::attackSeconds * rate);
    for (size_t i = 0; i < std::min (attack, note.size()); ++i)
        note[i] *= 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (double) i / (double) attack);

    // Scaled last, because both the sum of the partials and the fade change the peak.
    double largest = 0.0;
    for (auto x : note)
        largest = std::max (largest, std::abs (x));
    const double scale = amplitudeOf (peakDb) / largest;
    for (size_t i = 0; i < note.size(); ++i)
        samples[i] = (float) (note[i] * scale);
    return samples;
}

double ProgramLevel::lowestDb() const { return *std::min_element (rmsDb.begin(), rmsDb.end()); }
double ProgramLevel::highestDb() const { return *std::max_element (rmsDb.begin(), rmsDb.end()); }
// The mean of the decibel values, not of the powers: -10 and -20 dB give -15 dB, so that one loud
// string does not outweigh the rest.
double ProgramLevel::meanDb() const { return std::accumulate (rmsDb.begin(), rmsDb.end(), 0.0) / (double) rmsDb.size(); }

ProgramLevel programLevel (const juce::String& label, Knobs knobs, const Precision& precision)
{
    ProgramLevel level { label, knobs, {} };
    // The RMS covers the whole note, attack included, since the decay is part of what is being
    // compared. Every string gets its own processor.
    for (size_t s = 0; s < std::size (guitarStrings); ++s)
        level.rmsDb[s] = rmsDb (playThroughPedal (pluck (guitarStrings[s].hz, measuringRate, precision.pluckSeconds), measuringRate, knobs));
    return level;
}

ProgramLevel inputLevel (const Precision& precision)
{
    ProgramLevel level { "the plucks themselves", {}, {} };
    // The same notes without the pedal, as the reference row that describe prints above the
    // programs.
    for (size_t s = 0; s < std::size (guitarStrings); ++s)
        level.rmsDb[s] = rmsDb (pluck (guitarStrings[s].hz, measuringRate, precision.pluckSeconds));
    return level;
}

//==============================================================================
Results measureEverything (const Precision& precision)
{
    Results results;
    for (double hz : transferFrequenciesHz)
        for (const auto& setting : transferSettings())
            results.transfer.push_back (transferCurve (setting, hz, precision));
    for (const auto& program : voice::factoryPrograms)
        results.harmonics.push_back (harmonics (program.name, knobsOf (program), precision));
    // Must begin with 0 and end with 1, because the fit below takes the first and last responses
    // as the dark and bright branches alone.
    for (float tone : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f })
        results.tone.push_back (toneResponse (tone, precision));
    results.toneBranches = toneBranches (results.tone.front(), results.tone.back());
    // The factor has to stay the innermost loop: describe expects all factors of one sine and rate
    // side by side.
    for (double rate : { 44100.0, 48000.0 })
        for (double hz : { 5000.0, 9000.0 })
            for (int factor : aliasingFactors)
                results.aliasing.push_back (aliasing (hz, rate, factor, precision));
    results.input = inputLevel (precision);
    for (const auto& program : voice::factoryPrograms)
        results.programLevels.push_back (programLevel (program.name, knobsOf (program), precision));
    return results;
}

// Formats results as fixed-width text without measuring anything again. Some lines state levels
// and knob settings as literal text, so they must follow any change to the measurements. The
// precision must be the one the results were made with.
juce::String describe (const Results& results, const Precision& precision)
{
    juce::String text;
    const auto line = [&text] (const juce::String& s)
    { text << s << "\n"; };
    const auto column = [] (const juce::String& s, int width)
    { return s.paddedRight (' ', width); };
    const auto knobs = [] (const Knobs& k)
    { return "V " + fixed (k.volume, 2) + "  T " + fixed (k.tone, 2) + "  S " + fixed (k.sustain, 2); };

    line ("Ombrelo, measured by ombrelo-measure");
    line ("");
    line ("The pedal's own processor, mono, fully engaged, at 48 kHz (the aliasing also at 44.1 kHz).");
    line ("Spectra: juce::dsp::FFT of " + juce::String (1 << precision.fftOrder) + " points, Kaiser window (beta "
          + fixed (Spectrum::kaiserBeta, 0) + "), " + juce::String (precision.averages)
          + " frames averaged, each half overlapping the last; a sine's level is the power within "
          + juce::String (Spectrum::lobeHalfWidth) + " bins of it.");
    line ("Every measurement starts after " + fixed (settleSeconds * 1000.0, 0) + " ms of the signal, once the 15 ms ramps and the filters have settled.");

    // Prints about one column every 6 dB however fine the sweep: with steps of 0.5 dB it shows
    // every 12th point. It is at least 1, or the loops below would not advance.
    const size_t stride = std::max<size_t> (1, (size_t) std::lround (6.0 / precision.transferStepDb));
    for (double hz : transferFrequenciesHz)
    {
        line ("");
        line ("Transfer curves: output peak (dBFS) of a " + hertz (hz) + " sine against its level");
        // The header is taken from the first curve at this frequency, as all curves share the same
        // input levels.
        bool headed = false;
        for (const auto& curve : results.transfer)
        {
            if (! std::equal_to<double>() (curve.hz, hz))
                continue;
            if (! headed)
            {
                juce::String header = column ("input (dBFS)", 40);
                for (size_t i = 0; i < curve.inputDb.size(); i += stride)
                    header << fixed (curve.inputDb[i], 0).paddedLeft (' ', 7);
                line ("  " + header);
                headed = true;
            }
            juce::String row = column (curve.setting.label + " (" + knobs (curve.setting.knobs) + ")", 40);
            for (size_t i = 0; i < curve.inputDb.size(); i += stride)
                row << fixed (curve.outputPeakDb[i], 1).paddedLeft (' ', 7);
            line ("  " + row);
        }
    }

    line ("");
    double loudestEven = -1000.0;
    for (const auto& h : results.harmonics)
        loudestEven = std::max (loudestEven, h.loudestEvenDb());
    line ("Harmonics of a 220 Hz sine at -12 dBFS (dB re the fundamental; the loudest even one of any program: "
          + fixed (loudestEven, 0) + " dB)");
    juce::String harmonicHeader = column ("program", 40) + "    THD  THD+N ";
    // Only odd harmonics get a column; the title line above sums up the even ones by their
    // loudest.
    for (int n = 3; n <= Harmonics::count + 1; n += 2)
        harmonicHeader << ("H" + juce::String (n)).paddedLeft (' ', 6);
    line ("  " + harmonicHeader);
    for (const auto& h : results.harmonics)
    {
        juce::String row = column (h.label + " (" + knobs (h.knobs) + ")", 40);
        row << percent (h.thd).paddedLeft (' ', 8) << percent (h.thdPlusNoise).paddedLeft (' ', 8) << " ";
        for (int n = 3; n <= Harmonics::count + 1; n += 2)
            row << fixed (h.levelsDb[(size_t) (n - 2)], 1).paddedLeft (' ', 6);
        line ("  " + row);
    }
    line ("  THD: every harmonic below 20 kHz against the fundamental. THD+N: everything from 20 Hz to 20 kHz but the fundamental.");

    line ("");
    line ("Tone: small-signal response, a periodic multisine at -40 dBFS peak (every bin from 20 Hz to 20 kHz,");
    line ("Schroeder's phases, " + juce::String (std::max (1, precision.averages)) + " periods averaged), Volume 0.5, Sustain 0");
    const auto& branches = results.toneBranches;
    const juce::String oversampledRate = fixed (measuringRate * voice::oversamplingFactor / 1000.0, 0) + " kHz";
    line ("  dark branch (Tone 0):   -3 dB at " + fixed (branches.darkCornerHz, 1) + " Hz (its one-pole low-pass is set to " + hertz (voice::darkToneHz) + ")");
    line ("  bright branch (Tone 1): -3 dB at " + fixed (branches.brightCornerHz, 1)
          + " Hz (the fuzz minus a one-pole low-pass set to " + hertz (voice::brightToneHz) + ", which puts its -3 dB point higher)");
    line ("  Each branch on its own: the Tone 0 response over the Tone 1 response cancels the rest of the chain,");
    line ("  and one low-pass and one high-pass pole at " + oversampledRate + " fit that ratio.");
    for (const auto& r : results.tone)
        line ("  Tone " + fixed (r.tone, 2) + ": peak " + fixed (r.peakDb(), 1) + " dB; 3 dB below it at "
              + fixed (r.cornerHz (false), 0) + " Hz and " + fixed (r.cornerHz (true), 0) + " Hz");

    line ("");
    line ("Aliasing: a 0 dBFS sine, Volume 0.5, Tone 0.5, Sustain 1; the strongest alias (anything between 20 Hz");
    line ("and 20 kHz that is not a harmonic), dB re the fundamental");
    line ("  " + column ("sine at rate", 22) + column ("4x (the pedal)", 24) + column ("8x (renderer)", 24) + column ("16x (renderer)", 24)
          + column ("chain at the host rate", 24) + "4x lowers it by");
    const auto alias = [] (const AliasMeasurement& m)
    { return fixed (m.strongestAliasDb, 1) + " dB at " + fixed (m.strongestAliasHz, 0) + " Hz"; };
    // One row per group of factors. A group that is not complete at the end is left out rather
    // than read past the end.
    for (size_t row = 0; row + std::size (aliasingFactors) <= results.aliasing.size(); row += std::size (aliasingFactors))
    {
        // The column titles above are fixed, so aliasingFactors must begin with the pedal's 4 and
        // end with the host-rate chain.
        const auto& pedal = results.aliasing[row];
        juce::String cells = "  " + column (fixed (pedal.fundamentalHz / 1000.0, 0) + " kHz at " + fixed (pedal.rate / 1000.0, 1) + " kHz", 22);
        for (size_t f = 0; f < std::size (aliasingFactors); ++f)
            cells << column (alias (results.aliasing[row + f]), 24);
        // The host-rate chain's alias minus the pedal's: -30 dB against -70 dB prints as 40.0 dB.
        line (cells + fixed (results.aliasing[row + std::size (aliasingFactors) - 1].strongestAliasDb - pedal.strongestAliasDb, 1) + " dB");
    }

    line ("");
    line ("Level on a plucked guitar string: each open string, E2 to E4, plucked at " + fixed (Pluck::peakDb, 0)
          + " dBFS peak (made by the tool: harmonics at 1/n,");
    line ("each dying away with a time constant of " + fixed (Pluck::fundamentalDecaySeconds, 1) + " s over its number), "
          + fixed (precision.pluckSeconds, 1) + " s; the RMS level of the whole note (dBFS)");
    juce::String levelHeader = column ("", 40);
    for (const auto& string : guitarStrings)
        levelHeader << juce::String (string.note).paddedLeft (' ', 7);
    levelHeader << "   mean  re " + juce::String (voice::factoryPrograms[0].name);
    line ("  " + levelHeader);
    const auto levelRow = [&] (const ProgramLevel& level, const juce::String& name)
    {
        juce::String row = column (name, 40);
        for (auto db : level.rmsDb)
            row << fixed (db, 1).paddedLeft (' ', 7);
        row << fixed (level.meanDb(), 1).paddedLeft (' ', 7);
        return row;
    };
    line ("  " + levelRow (results.input, "input: " + results.input.label));
    for (const auto& level : results.programLevels)
    {
        // Relative to the first program, which therefore shows +0.0 dB. The plus sign is added by
        // hand, while a negative number brings its own minus.
        const double change = level.meanDb() - results.programLevels.front().meanDb();
        line ("  " + levelRow (level, level.label + " (" + knobs (level.knobs) + ")") + (change >= 0.0 ? "   +" : "   ") + fixed (change, 1) + " dB");
    }
    return text;
}
} // namespace measure
