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
// On AMD's processors a gather of eight floats costs several times eight
// plain loads (the peer benchmark machine's plates spent twice as long in
// their line reads): each read and the sample after it come as one 64-bit
// load instead, split into the two vectors.
NDSP_AVX2_BUILD inline __m128 pairAt (const float* p) noexcept
{
    return _mm_castpd_ps (_mm_load_sd ((const double*) p));
}

NDSP_AVX2_BUILD inline __m128 pairsAt (const float* p, const float* q) noexcept
{
    return _mm_castpd_ps (_mm_loadh_pd (_mm_castps_pd (pairAt (p)), (const double*) q));
}

// Lane by lane readLinear's arithmetic (truncation, the one wrap, no fused
// multiply-add) at eight indices in [0, length), given both in memory (i0)
// and as a vector (at).
NDSP_AVX2_BUILD inline __m256 readEight (const float* ring, int length, const int* i0, __m256i at, __m256 frac) noexcept
{
    __m256 a, b;
    const __m256i wraps = _mm256_cmpgt_epi32 (at, _mm256_set1_epi32 (length - 2));
    if (_mm256_testz_si256 (wraps, wraps))
    {
        // Lanes 0-1 and 4-5, then 2-3 and 6-7, as pairs (a, b).
        const __m256 even = _mm256_set_m128 (pairsAt (ring + i0[4], ring + i0[5]), pairsAt (ring + i0[0], ring + i0[1]));
        const __m256 odd = _mm256_set_m128 (pairsAt (ring + i0[6], ring + i0[7]), pairsAt (ring + i0[2], ring + i0[3]));
        a = _mm256_shuffle_ps (even, odd, _MM_SHUFFLE (2, 0, 2, 0));
        b = _mm256_shuffle_ps (even, odd, _MM_SHUFFLE (3, 1, 3, 1));
    }
    else
    {
        // A read at the ring's last sample takes the first as its next.
        alignas (32) float x[8], y[8];
        for (int k = 0; k < 8; ++k)
        {
            x[k] = ring[i0[k]];
            y[k] = ring[i0[k] + 1 < length ? i0[k] + 1 : 0];
        }
        a = _mm256_load_ps (x);
        b = _mm256_load_ps (y);
    }
    return _mm256_add_ps (a, _mm256_mul_ps (_mm256_sub_ps (b, a), frac));
}

NDSP_AVX2_BUILD int readAllWide (const float* ring, int length, const float* positions, float* out, int n) noexcept
{
    const __m256i len = _mm256_set1_epi32 (length);
    const __m256i last = _mm256_set1_epi32 (length - 1);
    alignas (32) int at[8];
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 p = _mm256_loadu_ps (positions + i);
        __m256i i0 = _mm256_cvttps_epi32 (p);
        const __m256 frac = _mm256_sub_ps (p, _mm256_cvtepi32_ps (i0));
        i0 = _mm256_sub_epi32 (i0, _mm256_and_si256 (_mm256_cmpgt_epi32 (i0, last), len));
        _mm256_store_si256 ((__m256i*) at, i0);
        _mm256_storeu_ps (out + i, readEight (ring, length, at, i0, frac));
    }
    return i;
}

NDSP_AVX2_BUILD int readSplitWide (const float* ring, int length, const int* wholes, const float* fractions, float* out,
                                   int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256i at = _mm256_loadu_si256 ((const __m256i*) (wholes + i));
        _mm256_storeu_ps (out + i, readEight (ring, length, wholes + i, at, _mm256_loadu_ps (fractions + i)));
    }
    return i;
}

NDSP_AVX2_BUILD int readWholesWide (const float* ring, const int* wholes, float* out, int n) noexcept
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const int* w = wholes + i;
        _mm256_storeu_ps (out + i, _mm256_setr_ps (ring[w[0]], ring[w[1]], ring[w[2]], ring[w[3]], ring[w[4]], ring[w[5]],
                                                   ring[w[6]], ring[w[7]]));
    }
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
