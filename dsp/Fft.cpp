#include "Fft.h"

#include <fftw3.h>

#include <algorithm>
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

struct RealFft::Plans
{
    fftwf_plan forward = nullptr, inverse = nullptr;
    // Unaligned callers go through here, so the plans may assume alignment.
    mutable AlignedFloats time, bins;
};

RealFft::RealFft (int order) : n (1 << std::clamp (order, 1, 20)), plans (std::make_unique<Plans>())
{
    plans->time = makeTimeBuffer();
    plans->bins = makeBinBuffer();
    auto* t = plans->time.data();
    auto* b = reinterpret_cast<fftwf_complex*> (plans->bins.data());
    const std::lock_guard<std::mutex> lock (planLock());
    plans->forward = fftwf_plan_dft_r2c_1d (n, t, b, FFTW_ESTIMATE);
    plans->inverse = fftwf_plan_dft_c2r_1d (n, b, t, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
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
} // namespace

void RealFft::forward (const float* time, float* bins) const noexcept
{
    auto& p = *plans;
    const bool direct = alignedLike (time, p.time.data()) && alignedLike (bins, p.bins.data()) && time != bins;
    if (direct)
    {
        fftwf_execute_dft_r2c (p.forward, const_cast<float*> (time), reinterpret_cast<fftwf_complex*> (bins));
        return;
    }
    std::memcpy (p.time.data(), time, sizeof (float) * (std::size_t) n);
    fftwf_execute_dft_r2c (p.forward, p.time.data(), reinterpret_cast<fftwf_complex*> (p.bins.data()));
    std::memcpy (bins, p.bins.data(), sizeof (float) * (std::size_t) (n + 2));
}

void RealFft::inverse (float* bins, float* time) const noexcept
{
    auto& p = *plans;
    const bool direct = alignedLike (time, p.time.data()) && alignedLike (bins, p.bins.data()) && time != bins;
    if (direct)
    {
        fftwf_execute_dft_c2r (p.inverse, reinterpret_cast<fftwf_complex*> (bins), time);
        return;
    }
    std::memcpy (p.bins.data(), bins, sizeof (float) * (std::size_t) (n + 2));
    fftwf_execute_dft_c2r (p.inverse, reinterpret_cast<fftwf_complex*> (p.bins.data()), p.time.data());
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
