#include "Capture.h"
#include "Stft.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>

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

    constexpr int order = 12, size = 1 << order, hop = size / 2, bins = size / 2 + 1;
    const int frames = 1 + std::max (0, (n - size) / hop);

    const Stft stft { order, size, hop };
    const auto window = stft.window();
    const ndsp::RealFft fft (order);
    auto time = fft.makeTimeBuffer();

    // The split streams: frame t is synthesised as soon as the frames its
    // time median reaches (t + 8) are analysed, so no grid of the whole song
    // is kept. Rings hold the last frames' summed magnitudes and spectra.
    constexpr int spectraKept = medianPad + 1;
    std::vector<float> magnitudes ((size_t) medianLength * bins);
    std::vector<ndsp::AlignedFloats> spectra;
    for (int i = 0; i < 2 * spectraKept; ++i)
        spectra.push_back (fft.makeBinBuffer());
    const auto magnitudesOf = [&] (int t) { return magnitudes.data() + (size_t) (t % medianLength) * bins; };
    const auto spectrumOf = [&] (int t, int c) -> const ndsp::AlignedFloats& { return spectra[(size_t) (2 * (t % spectraKept) + c)]; };

    const auto analyse = [&] (int t)
    {
        const long first = (long) t * hop;
        for (int c = 0; c < 2; ++c)
        {
            const float* x = c == 0 ? left : right;
            for (int j = 0; j < size; ++j)
                time[(size_t) j] = ! silent && first + j < n ? x[first + j] * window[(size_t) j] : 0.0f;
            fft.forward (time.data(), spectra[(size_t) (2 * (t % spectraKept) + c)].data());
        }
        float* m = magnitudesOf (t);
        for (int k = 0; k < bins; ++k)
        {
            float sum = 0.0f;
            for (int c = 0; c < 2; ++c)
            {
                const auto& z = spectrumOf (t, c);
                sum += std::sqrt (z[(size_t) (2 * k)] * z[(size_t) (2 * k)] + z[(size_t) (2 * k + 1)] * z[(size_t) (2 * k + 1)]);
            }
            m[k] = sum;
        }
    };

    // Each register keeps the rate its band needs: the bass (under about
    // 400 Hz) an eighth of the song's, the middle (under about 3 kHz) a
    // quarter; the high register and the drums the whole band. A band is
    // made at its rate straight from the spectrum's lower bins, with a
    // smaller inverse transform.
    static constexpr const char* names[] = { "Bass register", "Mid register", "High register", "Drums" };
    constexpr double lowestRate[] = { 5000.0, 10000.0, 0.0, 0.0 };
    constexpr int mostDecimation[] = { 8, 4, 1, 1 };
    struct Band
    {
        int decimation = 1;
        int length = 0; // samples at the band's rate
        std::unique_ptr<ndsp::RealFft> inverse;
        ndsp::AlignedFloats bins, time;
        std::vector<float> weight; // of the spectrum's bins, up to the band's own Nyquist
    };
    std::array<Band, 4> bands;
    std::vector<Stem> made (4);
    for (int b = 0; b < 4; ++b)
    {
        auto& band = bands[(size_t) b];
        while (band.decimation < mostDecimation[b] && sr / (2 * band.decimation) >= lowestRate[b])
            band.decimation *= 2;
        band.length = (n + band.decimation - 1) / band.decimation;
        band.inverse = std::make_unique<ndsp::RealFft> (order - juce::roundToInt (std::log2 ((double) band.decimation)));
        band.bins = band.inverse->makeBinBuffer();
        band.time = band.inverse->makeTimeBuffer();
        band.weight.resize ((size_t) (size / (2 * band.decimation) + 1));
        for (size_t k = 0; k < band.weight.size(); ++k)
            band.weight[k] = b == 3 ? 1.0f : registerWeight (b, (float) k * (float) sr / (float) size);

        auto& stem = made[(size_t) b];
        stem.name = names[b];
        stem.sampleRate = sr / band.decimation;
        // Zeroed as the overlap-add reaches each page, not all up front: a
        // close asked for meanwhile is not kept waiting.
        stem.buffer.setSize (2, band.length, false, true, false);
    }

    // One mask per bin from the summed magnitudes, the same for both
    // channels, so a centred source stays centred; weighted overlap-add with
    // the analysis window.
    std::vector<float> padded ((size_t) (std::max (frames, bins) + medianLength));
    std::vector<float> percussive ((size_t) bins), share ((size_t) bins);
    std::array<float, medianLength> around {};
    const float scale = 1.0f / (float) size;
    const auto synthesise = [&] (int t)
    {
        const float* m = magnitudesOf (t);
        medianLine (bins, padded, [&] (int k) { return m[k]; }, [&] (int k, float v) { percussive[(size_t) k] = v; });
        for (int k = 0; k < bins; ++k)
        {
            // The time median, the song's ends extended by their frames.
            for (int d = 0; d < medianLength; ++d)
                around[(size_t) d] = magnitudesOf (std::clamp (t + d - medianPad, 0, frames - 1))[k];
            std::nth_element (around.begin(), around.begin() + medianPad, around.end());
            const float h = around[(size_t) medianPad], p = percussive[(size_t) k];
            const float d = h * h + p * p + 1.0e-9f;
            share[(size_t) k] = std::clamp (p * p / d, 0.0f, 1.0f);
        }
        const long first = (long) t * hop;
        for (int b = 0; b < 4; ++b)
        {
            auto& band = bands[(size_t) b];
            const int dec = band.decimation, small = size / dec;
            const long at = first / dec;
            float* const* outputs = made[(size_t) b].buffer.getArrayOfWritePointers();
            for (int c = 0; c < 2; ++c)
            {
                const auto& z = spectrumOf (t, c);
                // A decimated band's own Nyquist bin stays 0: the register
                // weights are far under -90 dB there.
                std::fill (band.bins.begin(), band.bins.end(), 0.0f);
                const int last = dec == 1 ? small / 2 : small / 2 - 1;
                for (int k = 0; k <= last; ++k)
                {
                    const float p = share[(size_t) k];
                    const float mask = b == 3 ? p : (1.0f - p) * band.weight[(size_t) k];
                    band.bins[(size_t) (2 * k)] = z[(size_t) (2 * k)] * mask;
                    band.bins[(size_t) (2 * k + 1)] = z[(size_t) (2 * k + 1)] * mask;
                }
                band.inverse->inverse (band.bins.data(), band.time.data());
                // Sample j of the small frame is sample j x dec of the full one.
                const int count = (int) std::min<long> (small, band.length - at);
                for (int j = 0; j < count; ++j)
                    outputs[c][at + j] += band.time[(size_t) j] * scale * window[(size_t) (j * dec)];
            }
        }
    };

    for (int s = 0; s < frames + medianPad; ++s)
    {
        if (isClosing())
            return;
        if (s < frames)
            analyse (s);
        if (s >= medianPad)
            synthesise (s - medianPad);
        if (s % 64 == 0)
            progress = 0.3f + 0.65f * (float) s / (float) (frames + medianPad);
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
    const int covered = std::min (n, (frames - 1) * hop + size);
    for (int b = 0; b < 4; ++b)
    {
        const int dec = bands[(size_t) b].decimation;
        auto& buffer = made[(size_t) b].buffer;
        for (int c = 0; c < 2; ++c)
        {
            float* y = buffer.getWritePointer (c);
            for (int i = 0; i * dec < covered; ++i)
                y[i] /= weightAt (i * dec);
        }
    }

    const juce::ScopedLock sl (lock);
    for (auto& stem : made)
        stems.push_back (std::move (stem));
}
} // namespace zorbel::capture
