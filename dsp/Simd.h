#pragma once

// Eight-lane float vectors for the kit's hot loops. Two ways to use them:
// - NDSP_WIDE_VECTORS on a function whose loops the compiler vectorises: where
//   the processor has them (x86-64 Linux) it also gets an eight-lane copy,
//   chosen once at load.
// - NDSP_AVX_BUILD on a second, hand-written wide form of a routine, called
//   only when hasWideVectors().
// No fused multiply-add in either, so every copy computes the same results.

namespace ndsp
{
// What the processor and the system run, asked once.
struct CpuVectors
{
    bool avx = false;  // 8-lane float vectors
    bool avx2 = false; // integer lanes and gathers too
    bool avx512 = false; // 16-lane float vectors
};

inline const CpuVectors& cpuVectors() noexcept
{
    static const CpuVectors found = [] {
        CpuVectors v;
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        __builtin_cpu_init();
        v.avx = __builtin_cpu_supports ("avx") != 0;
        v.avx2 = __builtin_cpu_supports ("avx2") != 0;
        v.avx512 = __builtin_cpu_supports ("avx512f") != 0;
#endif
        return v;
    }();
    return found;
}

// Whether the processor and the system run 8-lane (AVX) float vectors.
inline bool hasWideVectors() noexcept { return cpuVectors().avx; }

// Whether the processor and the system run AVX2 (integer lanes, gathers).
inline bool hasAvx2() noexcept { return cpuVectors().avx2; }

// Whether the processor and the system run AVX-512 (16-lane float vectors).
inline bool hasAvx512() noexcept { return cpuVectors().avx512; }

// Eight floats in one vector (two SSE registers on a plain x86-64, one AVX
// register in a wide copy); lane by lane the scalar arithmetic.
using FloatLanes8 = float __attribute__ ((vector_size (32)));
} // namespace ndsp

// Not under the sanitizers: their runtime is not up yet when the copy is chosen.
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    #define NDSP_WIDE_VECTORS __attribute__ ((target_clones ("avx2", "default")))
#else
    #define NDSP_WIDE_VECTORS
#endif

// As NDSP_WIDE_VECTORS, with a 16-lane copy too where the processor has
// AVX-512: for the kit's own hottest loops only, as the kit alone is built
// without fused multiply-add (which AVX-512 brings along). Not for complex
// products: the compiler fuses the pattern it recognises there all the same
// (a test checks the built kit for fused instructions).
#if defined(__GNUC__) && ! defined(__clang__) && defined(__x86_64__) && defined(__linux__) \
    && ! defined(__SANITIZE_THREAD__) && ! defined(__SANITIZE_ADDRESS__)
    #define NDSP_WIDEST_VECTORS __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
    #define NDSP_WIDEST_VECTORS
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    #define NDSP_AVX_BUILD __attribute__ ((target ("avx")))
    #define NDSP_HAS_AVX_BUILD 1
#else
    #define NDSP_AVX_BUILD
    #define NDSP_HAS_AVX_BUILD 0
#endif

// A 16-lane form of a routine, called only when hasAvx512(). AVX-512 brings
// fused multiply-add along: the kit is built without contraction
// (-ffp-contract=off), so this form too computes what the plain one does.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    #define NDSP_AVX512_BUILD __attribute__ ((target ("avx512f")))
    #define NDSP_HAS_AVX512_BUILD 1
#else
    #define NDSP_AVX512_BUILD
    #define NDSP_HAS_AVX512_BUILD 0
#endif

// A hand-written AVX2 form of a routine, called only when hasAvx2(); no fused
// multiply-add, so it computes what the plain form does.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    #define NDSP_AVX2_BUILD __attribute__ ((target ("avx2")))
    #define NDSP_HAS_AVX2_BUILD 1
#else
    #define NDSP_AVX2_BUILD
    #define NDSP_HAS_AVX2_BUILD 0
#endif
