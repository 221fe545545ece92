#pragma once

#include <atomic>
#include <complex>
#include <functional>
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
    // Writes exactly n samples; samples no frame covers (and sample 0) come
    // out 0. Once `stop` turns true it returns at once, y left unfinished.
    void inverse (const Spectrogram& spectrogram, float* y, int n, const std::atomic<bool>* stop = nullptr) const;
    // The same with each frame's bins multiplied by a mask that maskOf(t,
    // mask) writes (size / 2 + 1 gains) just before frame t is used: no
    // masked copy of the whole spectrogram is made.
    using MaskFunction = std::function<void (int frame, float* mask)>;
    void inverse (const Spectrogram& spectrogram, const MaskFunction& maskOf, float* y, int n,
                  const std::atomic<bool>* stop = nullptr) const;

    std::vector<float> window() const;
};
} // namespace zorbel::capture
