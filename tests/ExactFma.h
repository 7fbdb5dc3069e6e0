#pragma once

// a * b + c rounded once to float (to nearest, ties to even), worked out in whole numbers: the
// references the sound is checked against must not lean on the C library's fmaf, which is not
// fused everywhere (MinGW-w64's rounds twice), nor on the pedal's own multiply-add.

#include <cmath>
#include <cstdint>

namespace testing_support
{
// GCC's and clang's 128-bit integers: wide enough for the exact sum.
__extension__ typedef __int128 Wide;
__extension__ typedef unsigned __int128 UnsignedWide;

inline float exactFma (float a, float b, float c)
{
    // Infinities, NaNs and zeros: the double sum is exact there (a product of two floats always
    // is), so its one rounding to float is the fused one.
    if (! std::isfinite (a) || ! std::isfinite (b) || ! std::isfinite (c) || std::fpclassify (a) == FP_ZERO || std::fpclassify (b) == FP_ZERO || std::fpclassify (c) == FP_ZERO)
        return (float) ((double) a * (double) b + (double) c);

    // x = m * 2^q with m a whole number of at most 24 bits.
    struct Scaled
    {
        Wide m;
        int q;
    };
    const auto scaled = [] (float x)
    {
        int e = 0;
        const double f = std::frexp ((double) x, &e);
        return Scaled { (Wide) (std::int64_t) std::ldexp (f, 24), e - 24 };
    };
    const auto sa = scaled (a), sb = scaled (b), sc = scaled (c);
    Scaled big { sa.m * sb.m, sa.q + sb.q }, small = sc; // the product: at most 48 bits
    if (small.q > big.q)
        std::swap (big, small);
    // Far below the other, the smaller one only decides which way a halfway case goes: it is
    // kept as one unit, 62 places down, with its sign (still far below half the result's unit).
    constexpr int farthest = 62;
    if (big.q - small.q > farthest)
        small = { small.m > 0 ? 1 : -1, big.q - farthest };
    const Wide sum = big.m * ((Wide) 1 << (big.q - small.q)) + small.m;
    if (sum == 0)
        return 0.0f;

    const bool negative = sum < 0;
    UnsignedWide magnitude = (UnsignedWide) (negative ? -sum : sum);
    int length = 0;
    for (auto rest = magnitude; rest != 0; rest >>= 1)
        ++length;
    // The top bit's exponent, then how many bits a float keeps there (fewer among the subnormals).
    const int top = length - 1 + small.q;
    const int kept = top >= -126 ? 24 : top + 150;
    if (kept < 0) // below half the smallest subnormal
        return negative ? -0.0f : 0.0f;
    const int dropped = length - kept;
    int exponent = small.q;
    if (dropped > 0)
    {
        const UnsignedWide half = (UnsignedWide) 1 << (dropped - 1);
        const UnsignedWide rest = magnitude & ((half << 1) - 1);
        magnitude >>= dropped;
        exponent += dropped;
        if (rest > half || (rest == half && (magnitude & 1) != 0))
            ++magnitude;
    }
    // Whole and small enough for a double, so this is exact; past the largest float it is
    // infinity, as the fused rounding gives.
    const double value = std::ldexp ((double) (std::uint64_t) magnitude, exponent);
    return (float) (negative ? -value : value);
}
} // namespace testing_support
