#include "Lfo.h"

#include "Simd.h"

namespace ndsp
{
namespace
{
// The same loop twice: the wide copy runs four doubles a vector (the
// polynomial's precision) where the plain one runs two.
void sinesNarrow (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = sinOfPhaseAngle (x[i]);
}

#if NDSP_HAS_AVX_BUILD
NDSP_AVX_BUILD void sinesWide (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = sinOfPhaseAngle (x[i]);
}
#endif

#if NDSP_HAS_AVX512_BUILD
// Eight doubles a vector.
NDSP_AVX512_BUILD void sinesWidest (float* x, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        x[i] = sinOfPhaseAngle (x[i]);
}
#endif
} // namespace

void sinesOfPhaseAngles (float* x, int n, bool wide) noexcept
{
#if NDSP_HAS_AVX512_BUILD
    if (wide && hasAvx512())
    {
        sinesWidest (x, n);
        return;
    }
#endif
#if NDSP_HAS_AVX_BUILD
    if (wide && hasWideVectors())
    {
        sinesWide (x, n);
        return;
    }
#endif
    (void) wide;
    sinesNarrow (x, n);
}
} // namespace ndsp
