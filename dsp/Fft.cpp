#include "Fft.h"

#include "Simd.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace ndsp
{
namespace
{
// FFTW's planner keeps global state. Our plans take this lock, and FFTW's own
// planner lock is switched on for any other user of the library in the process.
std::mutex& planLock()
{
    static std::mutex m;
    static std::once_flag once;
    std::call_once (once, [] { fftwf_make_planner_thread_safe(); });
    return m;
}
} // namespace

// On the half-size path, the real transform of n samples is the complex
// transform of n / 2 pairs (even sample real, odd sample imaginary), split
// into the n / 2 + 1 bins afterwards; the inverse joins the bins into n / 2
// pairs before the complex transform back.
struct RealFft::Plans
{
    fftwf_plan forward = nullptr, inverse = nullptr;
    // Unaligned callers go through here, so the plans may assume alignment.
    mutable AlignedFloats time, bins;
    // Half-size path only: exp (-2 pi i k / n) for k <= n / 4, each part
    // written twice (for the real and the imaginary float of a value).
    bool halfSize = false;
    AlignedFloats twiddleRe, twiddleIm;
};

namespace
{
// Four complex values (interleaved) in a vector of eight floats.
using IntLanes8 = int __attribute__ ((vector_size (32)));
constexpr IntLanes8 reversedValues { 6, 7, 4, 5, 2, 3, 0, 1 };
constexpr IntLanes8 swappedParts { 1, 0, 3, 2, 5, 4, 7, 6 };
constexpr IntLanes8 realFromFirst { 0, 9, 2, 11, 4, 13, 6, 15 };
constexpr FloatLanes8 conjugating { 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f };

FloatLanes8 load (const float* z, int value) noexcept
{
    FloatLanes8 v;
    std::memcpy (&v, z + 2 * value, sizeof (v));
    return v;
}

void store (float* z, int value, FloatLanes8 v) noexcept
{
    std::memcpy (z + 2 * value, &v, sizeof (v));
}

// Bins k and m - k of the n-point real transform from values k and m - k of
// the m-point complex one (m = n / 2, w = exp (-2 pi i k / n)):
// X(k) = E + w O and X(m - k) = conj (E - w O), with E = (Z(k) + conj Z(m - k)) / 2
// and O = -i (Z(k) - conj Z(m - k)) / 2.
void splitPair (float ar, float ai, float br, float bi, float wr, float wi, float* x, float* y) noexcept
{
    const float er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
    const float orr = (ai + bi) * 0.5f, oi = (br - ar) * 0.5f;
    const float wor = wr * orr - wi * oi, woi = wr * oi + wi * orr;
    x[0] = er + wor;
    x[1] = ei + woi;
    y[0] = er - wor;
    y[1] = woi - ei;
}

// The other way: values k and m - k of the complex transform to take back,
// from bins k and m - k, twice what the forward split took them from (so the
// inverse is unscaled by n, as FFTW's own is): Z(k) = E + i F and
// Z(m - k) = conj E + i conj F, with E = X(k) + conj X(m - k) and
// F = (X(k) - conj X(m - k)) conj w.
void joinPair (float xr, float xi, float yr, float yi, float wr, float wi, float* a, float* b) noexcept
{
    const float er = xr + yr, ei = xi - yi;
    const float gr = xr - yr, gi = xi + yi;
    const float fr = gr * wr + gi * wi, fi = gi * wr - gr * wi;
    a[0] = er - fi;
    a[1] = ei + fr;
    b[0] = er + fi;
    b[1] = fr - ei;
}

// In place: the m complex values in z become the m + 1 bins (z holds 2m + 2
// floats). Four pairs a step, values k.. and the mirrored m - k.. side by
// side, with the scalar arithmetic lane by lane (a sign flip is exact).
NDSP_WIDE_VECTORS void splitBins (float* z, int m, const float* wRe, const float* wIm) noexcept
{
    const float r0 = z[0], i0 = z[1];
    z[0] = r0 + i0;
    z[1] = 0.0f;
    z[2 * m] = r0 - i0;
    z[2 * m + 1] = 0.0f;
    if (m < 2)
        return;

    const int half = m / 2;
    int k = 1;
    for (; k + 4 <= half; k += 4)
    {
        const FloatLanes8 a = load (z, k), b = __builtin_shuffle (load (z, m - k - 3), reversedValues);
        const FloatLanes8 bConj = b * conjugating;
        const FloatLanes8 e = (a + bConj) * 0.5f;
        // -i (a - conj b): the parts swapped, the new imaginary one negated.
        const FloatLanes8 o = __builtin_shuffle ((a - bConj) * 0.5f, swappedParts) * conjugating;
        const FloatLanes8 byRe = load (wRe, k) * o, byIm = load (wIm, k) * __builtin_shuffle (o, swappedParts);
        const FloatLanes8 wo = __builtin_shuffle (byRe - byIm, byRe + byIm, realFromFirst);
        store (z, k, e + wo);
        store (z, m - k - 3, __builtin_shuffle ((e - wo) * conjugating, reversedValues));
    }
    for (; k < half; ++k)
    {
        const int j = m - k;
        splitPair (z[2 * k], z[2 * k + 1], z[2 * j], z[2 * j + 1], wRe[2 * k], wIm[2 * k], z + 2 * k, z + 2 * j);
    }
    // The middle value pairs with itself: its bin is its conjugate.
    z[2 * half + 1] = -z[2 * half + 1];
}

// In place: the m + 1 bins in z become the m complex values to transform back.
// The imaginary parts of the first and last bins are not read.
NDSP_WIDE_VECTORS void joinBins (float* z, int m, const float* wRe, const float* wIm) noexcept
{
    const float r0 = z[0], rm = z[2 * m];
    z[0] = r0 + rm;
    z[1] = r0 - rm;
    if (m < 2)
        return;

    const int half = m / 2;
    int k = 1;
    for (; k + 4 <= half; k += 4)
    {
        const FloatLanes8 x = load (z, k), y = __builtin_shuffle (load (z, m - k - 3), reversedValues);
        const FloatLanes8 yConj = y * conjugating;
        const FloatLanes8 e = x + yConj, g = x - yConj;
        // g conj w: real parts gr wr + gi wi, imaginary gi wr - gr wi.
        const FloatLanes8 byRe = load (wRe, k) * g, byIm = load (wIm, k) * __builtin_shuffle (g, swappedParts);
        const FloatLanes8 f = __builtin_shuffle (byRe + byIm, byRe - byIm, realFromFirst);
        const FloatLanes8 iF = __builtin_shuffle (f, swappedParts);
        // E + i F = (er - fi, ei + fr); conj E + i conj F = (er + fi, fr - ei).
        store (z, k, e + iF * -conjugating);
        store (z, m - k - 3, __builtin_shuffle (e * conjugating + iF, reversedValues));
    }
    for (; k < half; ++k)
    {
        const int j = m - k;
        joinPair (z[2 * k], z[2 * k + 1], z[2 * j], z[2 * j + 1], wRe[2 * k], wIm[2 * k], z + 2 * k, z + 2 * j);
    }
    z[2 * half] *= 2.0f;
    z[2 * half + 1] *= -2.0f;
}
} // namespace

RealFft::RealFft (int order, Path path) : n (1 << std::clamp (order, 1, 20)), plans (std::make_unique<Plans>())
{
    plans->time = makeTimeBuffer();
    plans->bins = makeBinBuffer();
    auto* t = plans->time.data();
    auto* b = reinterpret_cast<fftwf_complex*> (plans->bins.data());
    if (path == Path::realPlan)
    {
        const std::lock_guard<std::mutex> lock (planLock());
        plans->forward = fftwf_plan_dft_r2c_1d (n, t, b, FFTW_ESTIMATE);
        plans->inverse = fftwf_plan_dft_c2r_1d (n, b, t, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        return;
    }

    plans->halfSize = true;
    const int m = n / 2;
    plans->twiddleRe.assign ((std::size_t) (m + 2), 0.0f);
    plans->twiddleIm.assign ((std::size_t) (m + 2), 0.0f);
    for (int k = 0; k <= m / 2; ++k)
    {
        const double angle = -2.0 * M_PI * (double) k / (double) n;
        const auto at = (std::size_t) (2 * k);
        plans->twiddleRe[at] = plans->twiddleRe[at + 1] = (float) std::cos (angle);
        plans->twiddleIm[at] = plans->twiddleIm[at + 1] = (float) std::sin (angle);
    }
    auto* tc = reinterpret_cast<fftwf_complex*> (t);
    const std::lock_guard<std::mutex> lock (planLock());
    plans->forward = fftwf_plan_dft_1d (m, tc, b, FFTW_FORWARD, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_1d (m, b, tc, FFTW_BACKWARD, FFTW_ESTIMATE);
}

RealFft::~RealFft()
{
    const std::lock_guard<std::mutex> lock (planLock());
    fftwf_destroy_plan (plans->forward);
    fftwf_destroy_plan (plans->inverse);
}

namespace
{
bool alignedLike (const void* p, const void* reference) noexcept
{
    return fftwf_alignment_of ((float*) const_cast<void*> (p)) == fftwf_alignment_of ((float*) const_cast<void*> (reference));
}

fftwf_complex* asComplex (const float* x) noexcept
{
    return reinterpret_cast<fftwf_complex*> (const_cast<float*> (x));
}
} // namespace

void RealFft::forward (const float* time, float* bins) const noexcept
{
    auto& p = *plans;
    const auto run = [&p, this] (const float* in, float* out) {
        if (! p.halfSize)
        {
            fftwf_execute_dft_r2c (p.forward, const_cast<float*> (in), asComplex (out));
            return;
        }
        // Out of place, FFTW's complex transforms keep their input.
        fftwf_execute_dft (p.forward, asComplex (in), asComplex (out));
        splitBins (out, n / 2, p.twiddleRe.data(), p.twiddleIm.data());
    };
    const bool direct = alignedLike (time, p.time.data()) && alignedLike (bins, p.bins.data()) && time != bins;
    if (direct)
    {
        run (time, bins);
        return;
    }
    std::memcpy (p.time.data(), time, sizeof (float) * (std::size_t) n);
    run (p.time.data(), p.bins.data());
    std::memcpy (bins, p.bins.data(), sizeof (float) * (std::size_t) (n + 2));
}

void RealFft::inverse (float* bins, float* time) const noexcept
{
    auto& p = *plans;
    const auto run = [&p, this] (float* in, float* out) {
        if (! p.halfSize)
        {
            fftwf_execute_dft_c2r (p.inverse, asComplex (in), out);
            return;
        }
        joinBins (in, n / 2, p.twiddleRe.data(), p.twiddleIm.data());
        fftwf_execute_dft (p.inverse, asComplex (in), asComplex (out));
    };
    const bool direct = alignedLike (time, p.time.data()) && alignedLike (bins, p.bins.data()) && time != bins;
    if (direct)
    {
        run (bins, time);
        return;
    }
    std::memcpy (p.bins.data(), bins, sizeof (float) * (std::size_t) (n + 2));
    run (p.bins.data(), p.time.data());
    std::memcpy (time, p.time.data(), sizeof (float) * (std::size_t) n);
}

struct ComplexFft::Plans
{
    fftwf_plan forward = nullptr, inverse = nullptr;
    mutable AlignedFloats in, out;
};

ComplexFft::ComplexFft (int order) : n (1 << std::clamp (order, 1, 20)), plans (std::make_unique<Plans>())
{
    plans->in = makeBuffer();
    plans->out = makeBuffer();
    auto* a = reinterpret_cast<fftwf_complex*> (plans->in.data());
    auto* b = reinterpret_cast<fftwf_complex*> (plans->out.data());
    const std::lock_guard<std::mutex> lock (planLock());
    plans->forward = fftwf_plan_dft_1d (n, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_1d (n, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
}

ComplexFft::~ComplexFft()
{
    const std::lock_guard<std::mutex> lock (planLock());
    fftwf_destroy_plan (plans->forward);
    fftwf_destroy_plan (plans->inverse);
}

namespace
{
void executeComplex (fftwf_plan plan, AlignedFloats& scratchIn, AlignedFloats& scratchOut, const float* in, float* out,
                     int n) noexcept
{
    const bool direct = alignedLike (in, scratchIn.data()) && alignedLike (out, scratchOut.data()) && in != out;
    if (direct)
    {
        // Out of place, FFTW's complex transforms keep their input.
        fftwf_execute_dft (plan, reinterpret_cast<fftwf_complex*> (const_cast<float*> (in)), reinterpret_cast<fftwf_complex*> (out));
        return;
    }
    std::memcpy (scratchIn.data(), in, sizeof (float) * (std::size_t) (2 * n));
    fftwf_execute_dft (plan, reinterpret_cast<fftwf_complex*> (scratchIn.data()), reinterpret_cast<fftwf_complex*> (scratchOut.data()));
    std::memcpy (out, scratchOut.data(), sizeof (float) * (std::size_t) (2 * n));
}
} // namespace

void ComplexFft::forward (const float* in, float* out) const noexcept
{
    executeComplex (plans->forward, plans->in, plans->out, in, out, n);
}

void ComplexFft::inverse (const float* in, float* out) const noexcept
{
    executeComplex (plans->inverse, plans->in, plans->out, in, out, n);
}
} // namespace ndsp
