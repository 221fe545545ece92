#include "Guard.h"

#include "Simd.h"

namespace ndsp
{
NDSP_WIDEST_VECTORS bool anyNonFinite (const float* data, int numSamples) noexcept
{
    // Exponent bits all set (infinity or NaN) is the one case where adding
    // one to the exponent carries into the sign bit. Checked on the bits so
    // that the loop vectorises and a fast-math build cannot fold it away.
    uint32_t any = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, data + i, sizeof bits);
        any |= (bits & 0x7f800000u) + 0x00800000u;
    }
    return (any & 0x80000000u) != 0;
}
} // namespace ndsp
