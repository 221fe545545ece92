#pragma once

#include <atomic>
#include <complex>
#include <vector>

namespace zorbel::capture
{
// Short-time Fourier transform of the capture code: periodic Hann analysis,
// and weighted overlap-add synthesis with the same window. Holds no buffers:
// every call makes its own transform and scratch.
struct Stft
{
    using Frame = std::vector<std::complex<float>>; // bins 0 .. size / 2
    using Spectrogram = std::vector<Frame>;

    int order = 12;
    int size = 4096;
    int hop = 2048;

    // 1 + max(0, (n - size) / hop) frames; frame t starts at t x hop, zero-padded past n.
    // When `stop` turns true the transform ends early with what it has.
    Spectrogram forward (const float* x, int n, const std::atomic<bool>* stop = nullptr) const;
    // Writes exactly n samples; samples no frame covers (and sample 0) come out 0.
    void inverse (const Spectrogram& spectrogram, float* y, int n, const std::atomic<bool>* stop = nullptr) const;

    std::vector<float> window() const;
};
} // namespace zorbel::capture
