#include "Ring.h"

#include "Simd.h"

#if NDSP_HAS_AVX2_BUILD
    #include <immintrin.h>
#endif

namespace ndsp
{
namespace
{
inline float readSplit (const float* ring, int length, int i0, float frac) noexcept
{
    const int i1 = i0 + 1 < length ? i0 + 1 : 0;
    return ring[i0] + (ring[i1] - ring[i0]) * frac;
}

#if NDSP_HAS_AVX2_BUILD
// Lane by lane readLinear's arithmetic (truncation, the one wrap, no fused
// multiply-add), the two neighbours of each read gathered.
NDSP_AVX2_BUILD inline __m256 readEight (const float* ring, __m256i length, __m256i i0, __m256 frac) noexcept
{
    const __m256i i1 = _mm256_add_epi32 (i0, _mm256_set1_epi32 (1));
    const __m256i next = _mm256_and_si256 (i1, _mm256_cmpgt_epi32 (length, i1));
    const __m256 a = _mm256_i32gather_ps (ring, i0, 4);
    const __m256 b = _mm256_i32gather_ps (ring, next, 4);
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), frac));
}

NDSP_AVX2_BUILD int readAllWide (const float* ring, int length, const float* positions, float* out, int n) noexcept
{
    const __m256i len = _mm256_set1_epi32 (length);
    const __m256i last = _mm256_set1_epi32 (length - 1);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 p = _mm256_loadu_ps (positions + i);
        __m256i i0 = _mm256_cvttps_epi32 (p);
        const __m256 frac = _mm256_sub_ps (p, _mm256_cvtepi32_ps (i0));
        i0 = _mm256_sub_epi32 (i0, _mm256_and_si256 (_mm256_cmpgt_epi32 (i0, last), len));
        _mm256_storeu_ps (out + i, readEight (ring, len, i0, frac));
    }
    return i;
}

NDSP_AVX2_BUILD int readSplitWide (const float* ring, int length, const int* wholes, const float* fractions, float* out,
                                   int n) noexcept
{
    const __m256i len = _mm256_set1_epi32 (length);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256i i0 = _mm256_loadu_si256 ((const __m256i*) (wholes + i));
        _mm256_storeu_ps (out + i, readEight (ring, len, i0, _mm256_loadu_ps (fractions + i)));
    }
    return i;
}

NDSP_AVX2_BUILD int readWholesWide (const float* ring, const int* wholes, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps (out + i, _mm256_i32gather_ps (ring, _mm256_loadu_si256 ((const __m256i*) (wholes + i)), 4));
    return i;
}
#endif
} // namespace

void readWholes (const float* ring, const int* wholes, float* out, int n) noexcept
{
    int i = 0;
#if NDSP_HAS_AVX2_BUILD
    if (hasAvx2())
        i = readWholesWide (ring, wholes, out, n);
#endif
    for (; i < n; ++i)
        out[i] = ring[wholes[i]];
}

void readLinearAll (const float* ring, int length, const float* positions, float* out, int n) noexcept
{
    int i = 0;
#if NDSP_HAS_AVX2_BUILD
    if (hasAvx2())
        i = readAllWide (ring, length, positions, out, n);
#endif
    for (; i < n; ++i)
        out[i] = readLinear (ring, length, positions[i]);
}

void readLinearSplit (const float* ring, int length, const int* wholes, const float* fractions, float* out,
                      int n) noexcept
{
    int i = 0;
#if NDSP_HAS_AVX2_BUILD
    if (hasAvx2())
        i = readSplitWide (ring, length, wholes, fractions, out, n);
#endif
    for (; i < n; ++i)
        out[i] = readSplit (ring, length, wholes[i], fractions[i]);
}

NDSP_WIDE_VECTORS void readBehind (const float* ring, int first, int mask, float fraction, float* out, int count) noexcept
{
    const int size = mask + 1;
    for (int i = 0; i < count;)
    {
        const int newer = (first + i) & mask;
        if (newer == 0)
        {
            out[i] = ring[0] + fraction * (ring[mask] - ring[0]);
            ++i;
            continue;
        }
        const int piece = std::min (count - i, size - newer);
        const float* v = ring + newer;
        float* o = out + i;
        for (int j = 0; j < piece; ++j)
            o[j] = v[j] + fraction * (v[j - 1] - v[j]);
        i += piece;
    }
}
} // namespace ndsp
