#include "Capture.h"
#include "Stft.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zorbel::capture
{
namespace
{
constexpr int medianLength = 17;
constexpr int medianPad = medianLength / 2;

// Median of the 17 values centred on each element of line[0..count), the line
// extended by 8 copies of its first and last values. `padded` is scratch of
// at least count + 16 floats; `get(i)` and `set(i, v)` address the line.
template <typename Get, typename Set>
void medianLine (int count, std::vector<float>& padded, Get&& get, Set&& set)
{
    for (int i = 0; i < medianPad; ++i)
    {
        padded[(size_t) i] = get (0);
        padded[(size_t) (medianPad + count + i)] = get (count - 1);
    }
    for (int i = 0; i < count; ++i)
        padded[(size_t) (medianPad + i)] = get (i);

    std::array<float, medianLength> scratch {};
    for (int i = 0; i < count; ++i)
    {
        std::copy_n (padded.begin() + i, medianLength, scratch.begin());
        std::nth_element (scratch.begin(), scratch.begin() + medianPad, scratch.end());
        set (i, scratch[(size_t) medianPad]);
    }
}

// Bass, mid and high weights of a bin; they sum to 1 because
// (1600 / 220)^8 > 1 keeps lo + hi below 1.
float registerWeight (int band, float f)
{
    const float lo = 1.0f / (1.0f + std::pow (f / 220.0f, 8.0f));
    const float hi = 1.0f / (1.0f + std::pow (1600.0f / std::max (f, 1.0f), 8.0f));
    if (band == 0)
        return lo;
    if (band == 2)
        return hi;
    return std::max (0.0f, 1.0f - lo - hi);
}
} // namespace

void CaptureEngine::separateHpss()
{
    setStage ("Finding instruments...", 0.3f);

    juce::AudioBuffer<float> song;
    double sr = 48000.0;
    {
        const juce::ScopedLock sl (lock);
        song = songBuffer;
        sr = songRate;
    }
    const int n = song.getNumSamples();
    if (n < 8192 || song.getNumChannels() == 0 || ! (sr > 0.0 && std::isfinite (sr)))
        return;
    if (song.hasBeenCleared())
        song.clear(); // a cleared buffer's samples are not guaranteed to be zero
    const float* left = song.getReadPointer (0);
    const float* right = song.getReadPointer (song.getNumChannels() > 1 ? 1 : 0);

    const Stft stft { 12, 4096, 2048 };
    const auto spectrumL = stft.forward (left, n, &closing);
    const auto spectrumR = stft.forward (right, n, &closing);
    if (isClosing())
        return;
    const int frames = (int) spectrumL.size();
    const int bins = stft.size / 2 + 1;
    const auto at = [bins] (int t, int k) { return (size_t) t * (size_t) bins + (size_t) k; };

    std::vector<float> mix ((size_t) frames * (size_t) bins);
    const auto magnitude = [] (std::complex<float> z) { return std::sqrt (z.real() * z.real() + z.imag() * z.imag()); };
    for (int t = 0; t < frames; ++t)
        for (int k = 0; k < bins; ++k)
            mix[at (t, k)] = magnitude (spectrumL[(size_t) t][(size_t) k]) + magnitude (spectrumR[(size_t) t][(size_t) k]);

    std::vector<float> harmonic (mix.size()), percussive (mix.size());
    std::vector<float> padded ((size_t) (std::max (frames, bins) + medianLength));

    for (int k = 0; k < bins; ++k)
    {
        if (isClosing())
            return;
        medianLine (frames, padded, [&] (int t) { return mix[at (t, k)]; },
                    [&] (int t, float v) { harmonic[at (t, k)] = v; });
        if (k % 64 == 0)
            progress = 0.3f + 0.25f * (float) k / (float) bins;
    }
    for (int t = 0; t < frames; ++t)
    {
        if (isClosing())
            return;
        medianLine (bins, padded, [&] (int k) { return mix[at (t, k)]; },
                    [&] (int k, float v) { percussive[at (t, k)] = v; });
        if (t % 64 == 0)
            progress = 0.55f + 0.2f * (float) t / (float) frames;
    }
    mix = {};

    // One mask per bin from the summed magnitudes, the same for both
    // channels, so a centred source stays centred.
    const auto separateBand = [&] (int band, juce::AudioBuffer<float>& out) -> bool
    {
        std::vector<float> weight ((size_t) bins, 1.0f);
        if (band < 3)
            for (int k = 0; k < bins; ++k)
                weight[(size_t) k] = registerWeight (band, (float) k * (float) sr / 4096.0f);

        // Masked frame by frame inside the transform: a masked copy of both
        // spectrograms would cost hundreds of megabytes and seconds of
        // copying on a long song, with no way to stop in between.
        const Stft::MaskFunction maskOf = [&] (int t, float* mask)
        {
            for (int k = 0; k < bins; ++k)
            {
                const float h = harmonic[at (t, k)], p = percussive[at (t, k)];
                const float d = h * h + p * p + 1.0e-9f;
                mask[k] = band == 3 ? p * p / d : (h * h / d) * weight[(size_t) k];
            }
        };
        if (isClosing())
            return false;
        out.setSize (2, n);
        stft.inverse (spectrumL, maskOf, out.getWritePointer (0), n, &closing);
        stft.inverse (spectrumR, maskOf, out.getWritePointer (1), n, &closing);
        return ! isClosing();
    };

    static constexpr const char* names[] = { "Bass register", "Mid register", "High register", "Drums" };
    static constexpr float progressAfter[] = { 0.8f, 0.86f, 0.92f };
    std::vector<Stem> made (4);
    for (int band = 0; band < 4; ++band)
    {
        auto& stem = made[(size_t) band];
        if (! separateBand (band, stem.buffer))
            return;
        stem.name = names[band];
        stem.sampleRate = sr;
        stem.neural = false;
        if (band < 3)
            progress = progressAfter[band];
    }

    const juce::ScopedLock sl (lock);
    for (auto& stem : made)
        stems.push_back (std::move (stem));
}
} // namespace zorbel::capture
