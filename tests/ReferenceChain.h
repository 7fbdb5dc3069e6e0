/*
 * Runs one input sample through a chain of one-pole filters, two clipping stages and a tone blend,
 * and returns the output sample. The caller owns the eight filter memories and must pass the same
 * array for successive samples of a channel, since each call advances them one step. The clipper
 * is passed in, so the same formulas can be run with different clip functions.
 */
#pragma once

#include "ExactFma.h"
#include "dsp/PedalVoice.h"

#include <cmath>

namespace testing_support
{
//==============================================================================
// One sample of one channel through the chain at the oversampled `rate`, written out plainly
// from its formulas. `m` holds the filter memories in ChannelState's order.
inline float chainSample (float (&m)[8], float x, float V, float T, float S, double rate, float (*clip) (float))
{
    enum
    {
        hpIn,
        lpIn,
        hp1,
        hp2,
        lp1,
        lp2,
        toneLp,
        toneHp
    };
    const auto a = [rate] (double hz)
    { return (float) (1.0 - std::exp (-voice::twoPi * hz / rate)); };
    const auto pole = [] (float& memory, float input, float coefficient)
    { memory = exactFma (coefficient, input - memory, memory); };

    using namespace voice;
    const auto drive = [S] (DriveLine line)
    { return exactFma (line.slope, S, line.offset); };
    const float g1 = drive (firstDriveShape), g2 = drive (firstDrive), g3 = drive (secondDrive);
    pole (m[hpIn], x, a (inputHighPassHz));
    // Taking away the high-pass memory just updated is what turns that low-pass into a high-pass,
    // so each pair of pole calls must keep its order.
    pole (m[lpIn], x - m[hpIn], a (inputLowPassHz));
    const float t1 = clip (g1 * (g2 * m[lpIn]));
    pole (m[hp1], t1, a (interstageHighPassHz));
    pole (m[lp1], t1 - m[hp1], a (interstageLowPassHz));
    const float t2 = clip (g3 * m[lp1]);
    pole (m[hp2], t2, a (interstageHighPassHz));
    pole (m[lp2], t2 - m[hp2], a (outputLowPassHz));
    const float y = m[lp2];
    pole (m[toneLp], y, a (darkToneHz));
    pole (m[toneHp], y, a (brightToneHz));
    return (volumeGain * V) * exactFma (m[toneLp], 1.0f - T, T * (y - m[toneHp]));
}
} // namespace testing_support
