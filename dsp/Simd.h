#pragma once

namespace ndsp
{
// Whether the processor and the system run 8-lane (AVX) float vectors. Hot
// loops that gain from them come in two builds of the same source, chosen
// once; without fused multiply-adds, both compute the same to the bit.
inline bool hasWideVectors() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx") != 0;
    }();
    return wide;
#else
    return false;
#endif
}
} // namespace ndsp

// Marks a function built for AVX (FMA left out, so rounding stays that of the
// plain build); call it only when hasWideVectors().
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NDSP_WIDE_VECTORS __attribute__ ((target ("avx")))
#define NDSP_HAS_WIDE_BUILD 1
#else
#define NDSP_WIDE_VECTORS
#define NDSP_HAS_WIDE_BUILD 0
#endif
