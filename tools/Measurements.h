#pragma once

#include "dsp/PedalVoice.h"

#include <juce_core/juce_core.h>

#include <array>
#include <complex>
#include <iterator>
#include <vector>

// The pedal measured as a reviewer measures a distortion: how hard each setting clips, which
// harmonics it makes, what the tone knob does to the spectrum, and how clean the oversampling
// keeps the top end. Every figure comes from the real processor driven with generated signals;
// only the aliasing comparison also runs the fuzz chain without the oversampler.
namespace measure
{
// The band a guitarist hears: where the harmonics are counted and the aliases looked for.
constexpr double bandLowHz = 20.0, bandHighHz = 20000.0;

struct Knobs
{
    float volume = 0.5f, tone = 0.5f, sustain = 0.5f;
};

// How long the FFTs are and how many frames are averaged: the tool takes its time, the tests
// take small FFTs that give the same figures within their tolerances.
struct Precision
{
    int fftOrder = 15; // 32768 points: 1.5 Hz bins at 48 kHz
    int averages = 8; // frames per averaged spectrum, half overlapping
    double transferStepDb = 1.0; // between input levels on the transfer curves
    double pluckSeconds = 2.0; // how long each plucked string of the level table rings
};

//==============================================================================
// Runs the processor at `rate` over a mono signal, fully engaged, with the knobs set before it
// is prepared (so no ramp is under way when the signal starts), and returns what it played.
std::vector<float> playThroughPedal (const std::vector<float>& input, double rate, Knobs knobs, int stages = voice::oversamplingStages);

// The same fuzz chain with the oversampler left out: run at the host rate, with the same
// coefficients for that rate and the same output guard. Only for showing what four-times
// oversampling buys; the pedal never sounds like this.
std::vector<float> playThroughChainAtHostRate (const std::vector<float>& input, double rate, Knobs knobs);

// A sine of `amplitude` (1 is full scale) and `seconds` length.
std::vector<float> sine (double hz, double amplitude, double rate, double seconds);

//==============================================================================
// An averaged power spectrum, Kaiser-windowed. With beta = 18 a sine leaks about 150 dB below
// itself outside its main lobe, about where a float FFT stops resolving anyway, so a loud
// fundamental never hides a small alias beside it.
struct Spectrum
{
    static constexpr double kaiserBeta = 18.0;
    // Half the width of a sine's main lobe under that window, in bins, with a margin: the
    // bins a sine's power is summed over.
    static constexpr int lobeHalfWidth = 8;

    double rate = 0.0;
    int size = 0; // FFT length
    std::vector<double> power; // per bin; a sine of amplitude A sums to A^2 / 2 over its lobe
    std::vector<double> amplitude; // per bin; a sine centred on a bin reads its amplitude

    double binHz() const { return rate / size; }
    int binOf (double hz) const;
    // The mean square of whatever lies within a lobe of `hz`: a sine's power, wherever it
    // falls between bins.
    double powerAround (double hz) const;
    double powerOfBins (int first, int last) const;
};

// Averages `averages` frames of 2^fftOrder samples of `signal` from `start`, each half
// overlapping the one before.
Spectrum averagedSpectrum (const std::vector<float>& signal, int start, double rate, int fftOrder, int averages);

//==============================================================================
// 1. Output peak against input level: a sine, read in its steady state. At 1 kHz, where the
// ear is most sensitive, and at 220 Hz, a note in the middle of a guitar's range, where the
// tone control weighs the fundamental differently.
constexpr double transferFrequenciesHz[] = { 1000.0, 220.0 };

struct TransferSetting
{
    juce::String label;
    Knobs knobs;
    bool isProgram = false; // a factory program, or a step of the Sustain sweep
};

struct TransferCurve
{
    TransferSetting setting;
    double hz = 0.0;
    std::vector<double> inputDb, outputPeakDb;
};

// The four factory programs, then Sustain at 0, 0.5 and 1 with Volume and Tone at noon.
std::vector<TransferSetting> transferSettings();
TransferCurve transferCurve (const TransferSetting& setting, double hz, const Precision& precision);

//==============================================================================
// 2. The harmonics of a 220 Hz sine at -12 dBFS.
struct Harmonics
{
    static constexpr double fundamentalHz = 220.0;
    static constexpr double inputDb = -12.0;
    static constexpr int count = 15; // the 2nd to the 16th

    juce::String label;
    Knobs knobs;
    std::array<double, count> levelsDb {}; // the 2nd to the 16th harmonic, dB re the fundamental
    double thd = 0.0; // every harmonic below 20 kHz against the fundamental, as a ratio
    double thdPlusNoise = 0.0; // everything from 20 Hz to 20 kHz but the fundamental, as a ratio

    // The loudest of the 2nd, 4th, ... 16th, dB re the fundamental: symmetric clippers make none.
    double loudestEvenDb() const;
};

Harmonics harmonics (const juce::String& label, Knobs knobs, const Precision& precision);

//==============================================================================
// 3. The small-signal frequency response: a periodic multisine at -40 dBFS peak, every bin
// from 20 Hz to 20 kHz, read as output over input bin by bin. Sustain at 0, where the
// clippers are all but linear at that level.
struct ToneResponse
{
    static constexpr double inputPeakDb = -40.0;

    float tone = 0.0f;
    Knobs knobs;
    std::vector<double> hz, gainDb;
    std::vector<std::complex<double>> gain; // output over input at each of `hz`

    // Where the response has fallen 3 dB below its peak: above the peak (`above`) or below it.
    // Linear in dB between bins, on a log frequency axis. 0 when it never does.
    double cornerHz (bool above) const;
    double peakDb() const;
};

ToneResponse toneResponse (float tone, const Precision& precision);

// The tone control's two branches on their own, each a one-pole at the oversampled rate: the
// dark low-pass, and the bright side, the fuzz minus a low-pass. The Tone 0 response over the
// Tone 1 response is dark over bright whatever the rest of the chain does (the clippers
// included: both read the same fuzz), and one pole of each fits that ratio.
struct ToneBranches
{
    double darkPole = 0.0, brightPole = 0.0; // 1 - a of each one-pole
    double darkCornerHz = 0.0, brightCornerHz = 0.0; // where each branch is 3 dB down
};

ToneBranches toneBranches (const ToneResponse& toneFullyLeft, const ToneResponse& toneFullyRight);

//==============================================================================
// 4. Aliasing: a loud high sine at full Sustain, with the oversampler at the pedal's 4x, at the
// renderer's 8x and 16x, and without it.
constexpr int aliasingFactors[] = { voice::oversamplingFactor, 8, 16, 1 };

struct AliasMeasurement
{
    double fundamentalHz = 0.0, rate = 0.0;
    int factor = voice::oversamplingFactor; // times the host rate the chain ran at; 1 without the oversampler
    Spectrum spectrum;
    std::vector<double> harmonicHz; // every harmonic below the host's Nyquist frequency
    double strongestAliasDb = 0.0; // re the fundamental, anything between the harmonics
    double strongestAliasHz = 0.0;

    // True where a bin belongs to a harmonic's lobe rather than to what folded back.
    bool isHarmonicBin (int bin) const;
};

AliasMeasurement aliasing (double fundamentalHz, double rate, int factor, const Precision& precision);

//==============================================================================
// 5. What a program switch does to the level: a plucked note on each open string of a guitar,
// E2 to E4, peaking at -12 dBFS, and the RMS level of what each program makes of it.
struct GuitarString
{
    const char* note;
    double hz;
};

constexpr GuitarString guitarStrings[] = {
    { "E2", 82.41 },
    { "A2", 110.0 },
    { "D3", 146.83 },
    { "G3", 196.0 },
    { "B3", 246.94 },
    { "E4", 329.63 },
};
constexpr int numGuitarStrings = (int) std::size (guitarStrings);

// A plucked string, made here rather than recorded so the measurement can be repeated
// anywhere: a few milliseconds' attack, then harmonics at 1/n of the fundamental that die
// away, the higher ones faster, scaled so its peak is `peakDb`.
struct Pluck
{
    static constexpr double peakDb = -12.0;
    static constexpr double attackSeconds = 0.002;
    static constexpr double fundamentalDecaySeconds = 0.8; // time constant of the fundamental
    static constexpr double topHz = 8000.0; // no harmonic above this
};

std::vector<float> pluck (double hz, double rate, double seconds, double peakDb = Pluck::peakDb);

struct ProgramLevel
{
    juce::String label;
    Knobs knobs;
    std::array<double, numGuitarStrings> rmsDb {}; // the output over the whole note, dBFS

    double lowestDb() const;
    double highestDb() const;
    double meanDb() const; // of the strings' levels in dB
};

// What the pedal makes of each string's pluck, at 48 kHz.
ProgramLevel programLevel (const juce::String& label, Knobs knobs, const Precision& precision);
// The plucks themselves, for comparison.
ProgramLevel inputLevel (const Precision& precision);

//==============================================================================
struct Results
{
    std::vector<TransferCurve> transfer; // every setting at the first frequency, then the next
    std::vector<Harmonics> harmonics;
    std::vector<ToneResponse> tone; // Tone 0, 0.25, 0.5, 0.75 and 1
    ToneBranches toneBranches;
    std::vector<AliasMeasurement> aliasing;
    ProgramLevel input;
    std::vector<ProgramLevel> programLevels; // the factory programs, in their order
};

Results measureEverything (const Precision& precision);

// The figures as text: the transfer curves, THD per program, the tone's corners, the strongest
// aliases, the programs' levels on plucked strings, and how they were taken.
juce::String describe (const Results& results, const Precision& precision);

double decibels (double ratio); // of an amplitude ratio
} // namespace measure
