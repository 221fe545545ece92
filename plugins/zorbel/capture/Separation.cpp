#include "Capture.h"
#include "Stft.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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

    // Only this worker writes the song, so it is read in place: a copy would
    // cost as much as the song again.
    const juce::AudioBuffer<float>* songIn = nullptr;
    double sr = 48000.0;
    {
        const juce::ScopedLock sl (lock);
        songIn = &songBuffer;
        sr = songRate;
    }
    const auto& song = *songIn;
    const int n = song.getNumSamples();
    if (n < 8192 || song.getNumChannels() == 0 || ! (sr > 0.0 && std::isfinite (sr)))
        return;
    // A cleared buffer's samples are not guaranteed to be zero.
    const bool silent = song.hasBeenCleared();
    const float* left = song.getReadPointer (0);
    const float* right = song.getReadPointer (song.getNumChannels() > 1 ? 1 : 0);

    constexpr int size = 4096, hop = 2048, bins = size / 2 + 1;
    const int frames = 1 + std::max (0, (n - size) / hop);
    const auto at = [] (int t, int k) { return (size_t) t * (size_t) bins + (size_t) k; };

    const Stft stft { 12, size, hop };
    const auto window = stft.window();
    const ndsp::RealFft fft (12);
    auto time = fft.makeTimeBuffer();
    std::array<ndsp::AlignedFloats, 2> spectrum { fft.makeBinBuffer(), fft.makeBinBuffer() };
    // Frame t of both channels, windowed and transformed; the spectra are
    // made again for the synthesis rather than kept (they would take four
    // times the song's own memory).
    const auto transform = [&] (int t)
    {
        const long first = (long) t * hop;
        for (int c = 0; c < 2; ++c)
        {
            const float* x = c == 0 ? left : right;
            for (int j = 0; j < size; ++j)
                time[(size_t) j] = ! silent && first + j < n ? x[first + j] * window[(size_t) j] : 0.0f;
            fft.forward (time.data(), spectrum[(size_t) c].data());
        }
    };

    std::vector<float> mix ((size_t) frames * (size_t) bins);
    for (int t = 0; t < frames; ++t)
    {
        if (isClosing())
            return;
        transform (t);
        for (int k = 0; k < bins; ++k)
        {
            float sum = 0.0f;
            for (const auto& z : spectrum)
                sum += std::sqrt (z[(size_t) (2 * k)] * z[(size_t) (2 * k)] + z[(size_t) (2 * k + 1)] * z[(size_t) (2 * k + 1)]);
            mix[at (t, k)] = sum;
        }
    }

    std::vector<float> harmonic (mix.size());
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
    // The percussive share of each bin, in 1/65535ths: the whole synthesis
    // needs no more of the medians than that.
    std::vector<std::uint16_t> share (mix.size());
    std::vector<float> percussive ((size_t) bins);
    for (int t = 0; t < frames; ++t)
    {
        if (isClosing())
            return;
        medianLine (bins, padded, [&] (int k) { return mix[at (t, k)]; }, [&] (int k, float v) { percussive[(size_t) k] = v; });
        for (int k = 0; k < bins; ++k)
        {
            const float h = harmonic[at (t, k)], p = percussive[(size_t) k];
            const float d = h * h + p * p + 1.0e-9f;
            share[at (t, k)] = (std::uint16_t) std::lround (65535.0f * std::clamp (p * p / d, 0.0f, 1.0f));
        }
        if (t % 64 == 0)
            progress = 0.55f + 0.2f * (float) t / (float) frames;
    }
    mix = {};
    harmonic = {};

    static constexpr const char* names[] = { "Bass register", "Mid register", "High register", "Drums" };
    std::array<std::vector<float>, 3> weight;
    for (int band = 0; band < 3; ++band)
    {
        weight[(size_t) band].resize ((size_t) bins);
        for (int k = 0; k < bins; ++k)
            weight[(size_t) band][(size_t) k] = registerWeight (band, (float) k * (float) sr / (float) size);
    }
    std::vector<Stem> made (4);
    for (int band = 0; band < 4; ++band)
    {
        made[(size_t) band].name = names[band];
        made[(size_t) band].sampleRate = sr;
        made[(size_t) band].buffer.setSize (2, n);
        made[(size_t) band].buffer.clear();
    }

    // One mask per bin from the summed magnitudes, the same for both
    // channels, so a centred source stays centred; weighted overlap-add with
    // the analysis window.
    auto bandBins = fft.makeBinBuffer();
    const float scale = 1.0f / (float) size;
    for (int t = 0; t < frames; ++t)
    {
        if (isClosing())
            return;
        transform (t);
        const long first = (long) t * hop;
        const int count = (int) std::min<long> (size, n - first);
        for (int band = 0; band < 4; ++band)
        {
            for (int c = 0; c < 2; ++c)
            {
                const auto& z = spectrum[(size_t) c];
                for (int k = 0; k < bins; ++k)
                {
                    const float p = share[at (t, k)] / 65535.0f;
                    const float mask = band == 3 ? p : (1.0f - p) * weight[(size_t) band][(size_t) k];
                    bandBins[(size_t) (2 * k)] = z[(size_t) (2 * k)] * mask;
                    bandBins[(size_t) (2 * k + 1)] = z[(size_t) (2 * k + 1)] * mask;
                }
                fft.inverse (bandBins.data(), time.data());
                float* y = made[(size_t) band].buffer.getWritePointer (c);
                for (int j = 0; j < count; ++j)
                    y[first + j] += time[(size_t) j] * scale * window[(size_t) j];
            }
        }
        if (t % 64 == 0)
            progress = 0.75f + 0.2f * (float) t / (float) frames;
    }
    // The windows' summed squares, which the overlap-add divides out: at
    // most two frames cover a sample.
    const auto weightAt = [&] (int i)
    {
        float sum = 1.0e-6f;
        for (int t = std::max (0, (i - size) / hop); t <= std::min (frames - 1, i / hop); ++t)
        {
            const int j = i - t * hop;
            if (j >= 0 && j < size)
                sum += window[(size_t) j] * window[(size_t) j];
        }
        return sum;
    };
    std::vector<float*> outputs;
    for (auto& stem : made)
        for (int c = 0; c < 2; ++c)
            outputs.push_back (stem.buffer.getWritePointer (c));
    const int covered = std::min (n, (frames - 1) * hop + size);
    for (int i = 0; i < covered; ++i)
    {
        const float g = 1.0f / weightAt (i);
        for (float* y : outputs)
            y[i] *= g;
    }

    const juce::ScopedLock sl (lock);
    for (auto& stem : made)
        stems.push_back (std::move (stem));
}
} // namespace zorbel::capture
