/*
 * Turns a signal into overlapping windowed spectra and back, optionally scaling each bin by a mask
 * on the way. The forward and inverse directions share the same window, hop and half spectrum of
 * size / 2 + 1 bins, so both must run with the same settings. The window is applied once in each
 * direction, and the inverse divides by the summed squared windows to undo both.
 */
#include "Stft.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>

namespace zorbel::capture
{
std::vector<float> Stft::window() const
{
    std::vector<float> w ((size_t) size);
    const float twoPi = 2.0f * 3.14159265358979323846f;
    for (int j = 0; j < size; ++j)
        w[(size_t) j] = 0.5f - 0.5f * std::cos (twoPi * (float) j / (float) size);
    return w;
}

Stft::Spectrogram Stft::forward (const float* x, int n, const std::atomic<bool>* stop) const
{
    // Only whole frames count beyond the first: with size 4096 and hop 2048, n = 10000 gives 1 +
    // 5904 / 2048 = 3 frames, which end at 8192, so the last 1808 samples are in none. An input
    // shorter than size still gets one frame, padded with zeros.
    const int frames = 1 + std::max (0, (n - size) / hop);
    const int bins = size / 2 + 1;
    const auto w = window();
    const ndsp::RealFft fft (order);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();

    Spectrogram result ((size_t) frames);
    for (int t = 0; t < frames; ++t)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
        {
            // A stopped run returns only the frames already finished.
            result.resize ((size_t) t);
            break;
        }
        const long start = (long) t * hop;
        for (int j = 0; j < size; ++j)
            time[(size_t) j] = start + j < n ? x[start + j] * w[(size_t) j] : 0.0f;
        fft.forward (time.data(), spectrum.data());
        auto& frame = result[(size_t) t];
        frame.resize ((size_t) bins);
        for (int k = 0; k < bins; ++k)
            frame[(size_t) k] = { spectrum[(size_t) (2 * k)], spectrum[(size_t) (2 * k + 1)] };
    }
    return result;
}

void Stft::inverse (const Spectrogram& spectrogram, float* y, int n, const std::atomic<bool>* stop) const
{
    // With no mask function the mask keeps its initial ones.
    inverse (spectrogram, {}, y, n, stop);
}

void Stft::inverse (const Spectrogram& spectrogram, const MaskFunction& maskOf, float* y, int n,
                    const std::atomic<bool>* stop) const
{
    // Stopped: nothing more is wanted of y, so none of its song-long
    // buffers is even made.
    const auto stopped = [stop] { return stop != nullptr && stop->load (std::memory_order_relaxed); };
    if (n <= 0 || stopped())
        return;
    const int bins = size / 2 + 1;
    const auto w = window();
    const ndsp::RealFft fft (order);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    // The kit's inverse is unscaled; the overlap-add wants the 1/size one.
    const float scale = 1.0f / (float) size;

    std::fill (y, y + n, 0.0f);
    // The small floor keeps the final division finite where no window reaches; y is 0 there and
    // stays 0.
    std::vector<float> weight ((size_t) n, 1.0e-6f);
    std::vector<float> mask ((size_t) bins, 1.0f);
    for (size_t t = 0; t < spectrogram.size(); ++t)
    {
        if (stopped())
            return;
        const auto& frame = spectrogram[t];
        // A frame with too few bins adds to neither y nor weight, so frames overlapping it are
        // still normalised correctly.
        if ((int) frame.size() < bins)
            continue;
        const long start = (long) t * hop;
        if (start >= n)
            break;
        // The mask buffer carries over between frames: an entry maskOf leaves unwritten keeps its
        // previous value.
        if (maskOf)
            maskOf ((int) t, mask.data());
        // A real inverse reads the half spectrum as its Hermitian whole, which
        // is the real part of the full complex inverse.
        for (int k = 0; k < bins; ++k)
        {
            const auto z = frame[(size_t) k] * mask[(size_t) k];
            spectrum[(size_t) (2 * k)] = z.real();
            spectrum[(size_t) (2 * k + 1)] = z.imag();
        }
        fft.inverse (spectrum.data(), time.data());
        const int count = (int) std::min<long> (size, n - start);
        for (int j = 0; j < count; ++j)
        {
            y[start + j] += time[(size_t) j] * scale * w[(size_t) j];
            weight[(size_t) (start + j)] += w[(size_t) j] * w[(size_t) j];
        }
    }
    for (int i = 0; i < n; ++i)
        y[i] /= weight[(size_t) i];
}
} // namespace zorbel::capture
