#include "Guard.h"

#include "Simd.h"

namespace ndsp
{
NDSP_WIDEST_VECTORS bool anyNonFinite (const float* data, int numSamples) noexcept
{
    // Exponent bits all set (infinity or NaN) is the one case where adding
    // one to the exponent carries into the sign bit. Checked on the bits so
    // that a fast-math build cannot fold it away. Four vectors gather side
    // by side: a single one would hold the scan to its chain of or's.
    using Bits8 = uint32_t __attribute__ ((vector_size (32)));
    const auto carried = [data] (int at) {
        Bits8 bits;
        std::memcpy (&bits, data + at, sizeof bits);
        return (bits & 0x7f800000u) + 0x00800000u;
    };
    Bits8 a {}, b {}, c {}, d {};
    int i = 0;
    for (; i + 32 <= numSamples; i += 32)
    {
        a |= carried (i);
        b |= carried (i + 8);
        c |= carried (i + 16);
        d |= carried (i + 24);
    }
    for (; i + 8 <= numSamples; i += 8)
        a |= carried (i);
    const Bits8 all = (a | b) | (c | d);
    uint32_t any = 0;
    for (int k = 0; k < 8; ++k)
        any |= all[k];
    for (; i < numSamples; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        any |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (any & 0x80000000u) != 0;
}
} // namespace ndsp
