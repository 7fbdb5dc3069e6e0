#include "OversamplerKernels.h"

#include <algorithm>
#include <utility>

namespace oversampler_kernels
{
namespace
{
    // Plain C++ lanes: what every other path must equal.
    struct PortableOps
    {
        struct V
        {
            float lane[4];
        };

        static V load (const float* p) { return { { p[0], p[1], p[2], p[3] } }; }
        static void store (float* p, V v) { std::copy (v.lane, v.lane + 4, p); }
        static V zero() { return {}; }
        static V broadcast (float x) { return { { x, x, x, x } }; }
        static V add (V a, V b) { return { { a.lane[0] + b.lane[0], a.lane[1] + b.lane[1], a.lane[2] + b.lane[2], a.lane[3] + b.lane[3] } }; }
        static V sub (V a, V b) { return { { a.lane[0] - b.lane[0], a.lane[1] - b.lane[1], a.lane[2] - b.lane[2], a.lane[3] - b.lane[3] } }; }
        static V mul (V a, V b) { return { { a.lane[0] * b.lane[0], a.lane[1] * b.lane[1], a.lane[2] * b.lane[2], a.lane[3] * b.lane[3] } }; }
        static V upInput (float x0, float x1) { return { { x0, x1, x0, x1 } }; }
        static V downInput (const float* c0, const float* c1) { return { { c0[0], c1[0], c0[1], c1[1] } }; }
        static V upperToLower (V v) { return { { v.lane[2], v.lane[3], v.lane[2], v.lane[3] } }; }
        static V set (float a, float b, float c, float d) { return { { a, b, c, d } }; }
        // [x0, o0, x2, o2]
        static V interleavePairs (V x, V o) { return { { x.lane[0], o.lane[0], x.lane[2], o.lane[2] } }; }
        // Lanes 0 and 2 from `fresh` where `even`, lanes 1 and 3 where `odd`, the rest from `kept`.
        static V mixPairs (V fresh, V kept, bool even, bool odd)
        {
            return { { (even ? fresh : kept).lane[0], (odd ? fresh : kept).lane[1], (even ? fresh : kept).lane[2], (odd ? fresh : kept).lane[3] } };
        }

        template <int index>
        static V broadcastLane (V v)
        {
            return broadcast (v.lane[index]);
        }

        template <int index>
        static float lane (V v)
        {
            return v.lane[index];
        }
    };

    namespace portable
    {
        using LaneOps = PortableOps;
        constexpr bool packsOneChannel = true;
#include "OversamplerKernels.inl"
    } // namespace portable
} // namespace

KernelTables portableKernelTables() noexcept
{
    return { &portable::kernels(), &portable::fusedKernels() };
}

#if OMBRELO_OVERSAMPLER_X86
namespace
{
    // Linked into the tests only: the oversampler offers this path once this file is in.
    const bool provided = (providePortableKernels (portableKernelTables()), true);
} // namespace
#endif
} // namespace oversampler_kernels
