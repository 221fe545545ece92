#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace ndsp
{
// Floats on a 64-byte boundary, so FFTW's SIMD code runs on them directly.
template <typename T>
struct AlignedAllocator
{
    using value_type = T;
    static constexpr std::size_t alignment = 64;

    AlignedAllocator() = default;
    template <typename U>
    AlignedAllocator (const AlignedAllocator<U>&) noexcept
    {
    }

    T* allocate (std::size_t n) { return static_cast<T*> (::operator new (n * sizeof (T), std::align_val_t (alignment))); }
    void deallocate (T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t (alignment)); }

    template <typename U>
    bool operator== (const AlignedAllocator<U>&) const noexcept
    {
        return true;
    }
};

using AlignedFloats = std::vector<float, AlignedAllocator<float>>;

// The project's real FFT, on FFTW (single precision). Plans are made in the
// constructor (not real-time safe); forward and inverse are real-time safe.
// Bins are `size() / 2 + 1` interleaved complex values, as juce::dsp::FFT's
// real-only transforms lay them out. Transforms are out of place: FFTW's
// in-place real plans allocate work memory on every call.
class RealFft
{
public:
    // How the transform is worked out. FFTW's real-data plans; or the complex
    // transform of size() / 2 pairs of samples, split into the bins after
    // (about twice as fast forward, three times inverse, on FFTW's complex
    // SIMD code). Both give the DFT to float precision but round differently,
    // so a stage keeps the path its sound was settled with.
    enum class Path
    {
        realPlan,
        halfSizeComplex
    };

    explicit RealFft (int order, Path path = Path::realPlan);
    ~RealFft();
    RealFft (const RealFft&) = delete;
    RealFft& operator= (const RealFft&) = delete;

    int size() const noexcept { return n; }
    // Floats a bin buffer holds (size() + 2); a time buffer needs size().
    int binFloats() const noexcept { return n + 2; }

    // `time` (size() samples) is kept.
    void forward (const float* time, float* bins) const noexcept;
    // Unscaled: forward then inverse multiplies by size(). `bins` is overwritten.
    void inverse (float* bins, float* time) const noexcept;

    // Zeroed buffers aligned for the fast path; others are copied through scratch.
    AlignedFloats makeTimeBuffer() const { return AlignedFloats ((std::size_t) n, 0.0f); }
    AlignedFloats makeBinBuffer() const { return AlignedFloats ((std::size_t) n + 2, 0.0f); }

private:
    struct Plans;
    int n = 0;
    std::unique_ptr<Plans> plans;
};

// The complex FFT on FFTW (single precision): `size()` interleaved complex
// values in and out, out of place, unscaled both ways. Two real signals of
// one length go through it at once as the real and imaginary parts of one
// signal: a complex transform costs about what one real transform of the
// same length costs, so a pair of channels takes about half the work.
class ComplexFft
{
public:
    explicit ComplexFft (int order);
    ~ComplexFft();
    ComplexFft (const ComplexFft&) = delete;
    ComplexFft& operator= (const ComplexFft&) = delete;

    int size() const noexcept { return n; }

    // `in` is kept; `in` and `out` are different buffers of 2 * size() floats.
    void forward (const float* in, float* out) const noexcept;
    void inverse (const float* in, float* out) const noexcept;

    // Zeroed, aligned for the fast path; others are copied through scratch.
    AlignedFloats makeBuffer() const { return AlignedFloats ((std::size_t) (2 * n), 0.0f); }

private:
    struct Plans;
    int n = 0;
    std::unique_ptr<Plans> plans;
};

} // namespace ndsp
