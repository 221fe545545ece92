#include "Capture.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zorbel::capture
{
std::vector<TranscribedNote> CaptureEngine::transcribeDrums (const Stem& stem, float mixLevel)
{
    const auto& buffer = stem.buffer;
    const int n = buffer.getNumSamples();
    const double sr = stem.sampleRate;
    if (n < 4096 || buffer.getNumChannels() == 0 || ! (sr > 0.0 && std::isfinite (sr)))
        return {};
    if (mixLevel > 1.0e-9f && detail::summedChannelRms (buffer) / mixLevel < 0.035)
        return {};

    const auto m = detail::halfSumMono (buffer);
    constexpr int frameLength = 1024, hop = 512, half = frameLength / 2;
    const int frames = std::max (1, (n - frameLength) / hop);

    std::vector<float> window (frameLength);
    for (int j = 0; j < frameLength; ++j)
        window[(size_t) j] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) frameLength);

    const ndsp::RealFft fft (10);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    std::vector<float> energy ((size_t) frames), flux ((size_t) frames), lowRatio ((size_t) frames),
        highRatio ((size_t) frames), flatness ((size_t) frames);
    std::array<float, half> magnitude {}, previous {};

    const int kLow = std::max (1, (int) (200.0 * frameLength / sr));
    const int kHigh = std::min ((int) (5000.0 * frameLength / sr), half - 1);
    float eMax = 1.0e-9f;

    for (int f = 0; f < frames; ++f)
    {
        if (isClosing())
            return {};
        const size_t start = (size_t) f * hop;
        for (int j = 0; j < frameLength; ++j)
            time[(size_t) j] = start + (size_t) j < m.size() ? m[start + (size_t) j] * window[(size_t) j] : 0.0f;
        fft.forward (time.data(), spectrum.data());

        float e = 0.0f, phi = 0.0f, low = 0.0f, high = 0.0f;
        double logSum = 0.0;
        for (int k = 1; k < half; ++k)
        {
            const float re = spectrum[(size_t) (2 * k)], im = spectrum[(size_t) (2 * k + 1)];
            const float mag = std::sqrt (re * re + im * im);
            magnitude[(size_t) k] = mag;
            e += mag;
            phi += std::max (0.0f, mag - previous[(size_t) k]);
            if (k <= kLow)
                low += mag;
            if (k >= kHigh)
                high += mag;
            logSum += std::log ((double) mag + 1.0e-12);
        }
        previous = magnitude;
        energy[(size_t) f] = e;
        flux[(size_t) f] = phi;
        lowRatio[(size_t) f] = e > 0.0f ? low / e : 0.0f;
        highRatio[(size_t) f] = e > 0.0f ? high / e : 0.0f;
        flatness[(size_t) f] = (float) (std::exp (logSum / (half - 1)) / std::max ((double) e / (half - 1), 1.0e-12));
        eMax = std::max (eMax, e);
        if (f % 128 == 0)
            progress = 0.3f + 0.4f * (float) f / (float) frames;
    }

    const double frameRate = sr / hop;
    const int decayFrames = std::max (1, (int) std::round (0.1 * frameRate));
    const float fluxFloor = 0.0005f * eMax;
    const float fluxMinimum = 0.035f * eMax;
    const float levelTerm = 12.0f * std::max (mixLevel, 1.0e-6f);

    std::vector<TranscribedNote> hits;
    double lastOnset = -1.0;
    std::array<float, 17> window17 {};
    for (int i = 1; i <= frames - 2; ++i)
    {
        for (int w = 0; w < 17; ++w)
            window17[(size_t) w] = flux[(size_t) std::clamp (i - 8 + w, 0, frames - 1)];
        std::nth_element (window17.begin(), window17.begin() + 8, window17.end());
        const float median = window17[8];

        const float phi = flux[(size_t) i];
        if (! (phi > 3.0f * median + fluxFloor + levelTerm && phi >= flux[(size_t) (i - 1)] && phi > flux[(size_t) (i + 1)]))
            continue;
        const float rho = phi / (energy[(size_t) i] + 1.0e-9f);
        if (rho < 0.22f || phi < fluxMinimum)
            continue;
        const double t = i / frameRate;
        if (lastOnset >= 0.0 && t - lastOnset < 0.09)
            continue;
        // A candidate that gets this far blocks the next 90 ms, note or not.
        lastOnset = t;

        // The class comes from the frame after the peak, where the hit has
        // filled the whole window.
        const float low = lowRatio[(size_t) (i + 1)], high = highRatio[(size_t) (i + 1)], flat = flatness[(size_t) (i + 1)];
        int note = 0;
        double length = 0.0;
        if (rho < 0.32f && low > 0.5f)
            continue;
        if (low > 0.35f)
        {
            // A kick has decayed about 100 ms later; a held low note has not.
            const int j = std::min (i + decayFrames, frames - 1);
            if (energy[(size_t) i] / (energy[(size_t) j] + 1.0e-9f) < 1.85f)
                continue;
            note = 36;
            length = 0.3;
        }
        else
        {
            const bool hat = high > 0.3f && low < 0.12f;
            if (low > 0.22f || flat < 0.15f)
                continue;
            note = hat ? 42 : 38;
            length = hat ? 0.12 : 0.22;
        }
        const float velocity = std::max (0.2f, std::min (1.0f, 1.4f * std::sqrt (energy[(size_t) (i + 1)] / eMax)));
        hits.push_back ({ t, length, note, velocity });
    }
    return hits;
}

double CaptureEngine::bpmFromNotes (const std::vector<TranscribedNote>& notes)
{
    if (notes.size() < 4)
        return 120.0;
    std::vector<double> onsets;
    onsets.reserve (notes.size());
    for (const auto& note : notes)
        onsets.push_back (note.start);
    std::sort (onsets.begin(), onsets.end());
    const size_t count = onsets.size();

    double bestBpm = 120.0, bestScore = -1.0;
    for (int step = 0; step <= 220; ++step)
    {
        const double bpm = 70.0 + 0.5 * step;
        const double sixteenth = (60.0 / bpm) * 0.25;
        double sum = 0.0;
        int pairs = 0;
        for (size_t i = 0; i < count; ++i)
        {
            for (size_t j = i + 1; j < std::min (i + 10, count); ++j)
            {
                const double d = onsets[j] - onsets[i];
                if (d < 0.06 || d > 4.0)
                    continue;
                const int m = std::clamp ((int) std::round (d / sixteenth), 1, 64);
                const double weight = m % 4 == 0 ? 1.0 : (m % 2 == 0 ? 0.82 : 0.62);
                const double e = std::abs (d - m * sixteenth) / (0.002 * std::sqrt ((double) m) + 0.018);
                sum += std::exp (-e * e / 2.0) * weight / std::sqrt ((double) m);
                ++pairs;
            }
        }
        const double fit = pairs > 0 ? sum / pairs : 0.0;
        // A mild preference for tempos near 120.
        const double score = fit * std::exp (-0.00012 * (bpm - 120.0) * (bpm - 120.0));
        if (score > bestScore)
        {
            bestScore = score;
            bestBpm = bpm;
        }
    }
    return bestBpm;
}
} // namespace zorbel::capture
