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
    // Half-size path only: exp (-2 pi i k / n) for k <= n / 4, real and imaginary parts apart.
    bool halfSize = false;
    AlignedFloats twiddleRe, twiddleIm;
};

namespace
{
// Lanes 0-7 of a vector pair, every other float: the real or the imaginary parts.
using IntLanes8 = int __attribute__ ((vector_size (32)));
constexpr IntLanes8 evenFloats { 0, 2, 4, 6, 8, 10, 12, 14 }, oddFloats { 1, 3, 5, 7, 9, 11, 13, 15 };
constexpr IntLanes8 firstHalf { 0, 8, 1, 9, 2, 10, 3, 11 }, secondHalf { 4, 12, 5, 13, 6, 14, 7, 15 };
constexpr IntLanes8 reversed { 7, 6, 5, 4, 3, 2, 1, 0 };

struct ComplexLanes
{
    FloatLanes8 re, im;
};

// Eight complex values from z[first]..z[first + 7] (interleaved), in order or reversed.
ComplexLanes loadComplex (const float* z, int first, bool reverse) noexcept
{
    FloatLanes8 lo, hi;
    std::memcpy (&lo, z + 2 * first, sizeof (lo));
    std::memcpy (&hi, z + 2 * first + 8, sizeof (hi));
    ComplexLanes c { __builtin_shuffle (lo, hi, evenFloats), __builtin_shuffle (lo, hi, oddFloats) };
    if (reverse)
    {
        c.re = __builtin_shuffle (c.re, reversed);
        c.im = __builtin_shuffle (c.im, reversed);
    }
    return c;
}

void storeComplex (float* z, int first, ComplexLanes c, bool reverse) noexcept
{
    if (reverse)
    {
        c.re = __builtin_shuffle (c.re, reversed);
        c.im = __builtin_shuffle (c.im, reversed);
    }
    const FloatLanes8 lo = __builtin_shuffle (c.re, c.im, firstHalf), hi = __builtin_shuffle (c.re, c.im, secondHalf);
    std::memcpy (z + 2 * first, &lo, sizeof (lo));
    std::memcpy (z + 2 * first + 8, &hi, sizeof (hi));
}

// Bins k and m - k of the n-point real transform from values k and m - k of
// the m-point complex one (m = n / 2, w = exp (-2 pi i k / n)):
// X(k) = E + w O and X(m - k) = conj (E - w O), with E = (Z(k) + conj Z(m - k)) / 2
// and O = -i (Z(k) - conj Z(m - k)) / 2. The same lines serve floats and lanes.
template <typename T>
void splitPair (T ar, T ai, T br, T bi, T wr, T wi, T& xr, T& xi, T& yr, T& yi) noexcept
{
    const T er = (ar + br) * 0.5f, ei = (ai - bi) * 0.5f;
    const T orr = (ai + bi) * 0.5f, oi = (br - ar) * 0.5f;
    const T wor = wr * orr - wi * oi, woi = wr * oi + wi * orr;
    xr = er + wor;
    xi = ei + woi;
    yr = er - wor;
    yi = woi - ei;
}

// The other way: values k and m - k of the complex transform to take back,
// from bins k and m - k, twice what the forward split took them from (so the
// inverse is unscaled by n, as FFTW's own is): Z(k) = E + i F and
// Z(m - k) = conj E + i conj F, with E = X(k) + conj X(m - k) and
// F = (X(k) - conj X(m - k)) conj w.
template <typename T>
void joinPair (T xr, T xi, T yr, T yi, T wr, T wi, T& ar, T& ai, T& br, T& bi) noexcept
{
    const T er = xr + yr, ei = xi - yi;
    const T gr = xr - yr, gi = xi + yi;
    const T fr = gr * wr + gi * wi, fi = gi * wr - gr * wi;
    ar = er - fi;
    ai = ei + fr;
    br = er + fi;
    bi = fr - ei;
}

// In place: the m complex values in z become the m + 1 bins (z holds 2m + 2 floats).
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
    for (; k + 8 <= half; k += 8)
    {
        const auto a = loadComplex (z, k, false), b = loadComplex (z, m - k - 7, true);
        FloatLanes8 wr, wi;
        std::memcpy (&wr, wRe + k, sizeof (wr));
        std::memcpy (&wi, wIm + k, sizeof (wi));
        ComplexLanes x, y;
        splitPair (a.re, a.im, b.re, b.im, wr, wi, x.re, x.im, y.re, y.im);
        storeComplex (z, k, x, false);
        storeComplex (z, m - k - 7, y, true);
    }
    for (; k < half; ++k)
    {
        const int j = m - k;
        splitPair (z[2 * k], z[2 * k + 1], z[2 * j], z[2 * j + 1], wRe[k], wIm[k], z[2 * k], z[2 * k + 1], z[2 * j],
                   z[2 * j + 1]);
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
    for (; k + 8 <= half; k += 8)
    {
        const auto x = loadComplex (z, k, false), y = loadComplex (z, m - k - 7, true);
        FloatLanes8 wr, wi;
        std::memcpy (&wr, wRe + k, sizeof (wr));
        std::memcpy (&wi, wIm + k, sizeof (wi));
        ComplexLanes a, b;
        joinPair (x.re, x.im, y.re, y.im, wr, wi, a.re, a.im, b.re, b.im);
        storeComplex (z, k, a, false);
        storeComplex (z, m - k - 7, b, true);
    }
    for (; k < half; ++k)
    {
        const int j = m - k;
        joinPair (z[2 * k], z[2 * k + 1], z[2 * j], z[2 * j + 1], wRe[k], wIm[k], z[2 * k], z[2 * k + 1], z[2 * j],
                  z[2 * j + 1]);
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
    plans->twiddleRe.assign ((std::size_t) (m / 2 + 1), 0.0f);
    plans->twiddleIm.assign ((std::size_t) (m / 2 + 1), 0.0f);
    for (int k = 0; k <= m / 2; ++k)
    {
        const double angle = -2.0 * M_PI * (double) k / (double) n;
        plans->twiddleRe[(std::size_t) k] = (float) std::cos (angle);
        plans->twiddleIm[(std::size_t) k] = (float) std::sin (angle);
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
