#include "Capture.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zorbel::capture
{
namespace
{
// Band edges in Hz: narrow where a kick's body and a snare's shell ring,
// wider above. Each band's value is its magnitudes' sum over the root of its
// bin count, so the few low bins and the many high ones weigh alike.
constexpr std::array<double, 18> bandEdges { 35, 70, 120, 160, 220, 300, 420, 600, 850, 1200, 1700, 2400, 3400, 4800, 6800, 9600, 13500, 20000 };
constexpr int bandCount = (int) bandEdges.size() - 1;
constexpr int kick = 0, snare = 1, hat = 2, classes = 3;
constexpr int classNotes[classes] = { 36, 38, 42 };
constexpr double hatLowest = 3000.0; // a hi-hat's sound never reaches below this
constexpr double hatOnsetHz = 6000.0; // quiet hi-hats show in their own band's rise only
constexpr double refractory = 0.09; // seconds: one class is not struck twice faster
constexpr float onsetShare = 0.1f; // of the loud rises a struck frame reaches
// An onset holds a class when the class's activation is a quarter of its
// strong ones and a quarter of the onset's activations, both measured
// against each class's own strong activations in this song; a kick must
// also carry 30 % of the onset's raw activation (a snare's shell reaches
// down into the kick's bands).
constexpr float classShare = 0.25f, kickOwnShare = 0.3f, strongRank = 0.95f, scaleFloor = 0.03f;
constexpr int unmixIterations = 30, fixedIterations = 5, fewOnsets = 16;
constexpr float kitFreedom = 0.8f; // how far each song's kit may move from the prior shapes
// A drum's shape also spans the three frames after its onset's (to about
// 45 ms): a hi-hat's click has gone by then, a snare's noise is falling and a
// kick's body still sounds, where the onset's rise alone looks alike when two
// drums strike together. Those frames weigh less (they carry the next
// drum's attack as often), and each class starts from its own decay.
constexpr int laterFrames = 3, slices = 1 + laterFrames, dims = bandCount * slices;
constexpr float laterWeight = 0.3f;
constexpr double decayPerFrame[classes] = { 0.85, 0.7, 0.5 };
using KitShapes = std::array<std::array<float, classes>, dims>;

float percentile (std::vector<float> values, float rank)
{
    if (values.empty())
        return 0.0f;
    const auto at = (std::ptrdiff_t) std::lround ((double) (values.size() - 1) * rank);
    std::nth_element (values.begin(), values.begin() + at, values.end());
    return values[(size_t) at];
}

// Local peaks of a rise curve at least `distance` frames apart (the higher
// wins), above `share` of its loud rises and twice its neighbourhood's median.
std::vector<int> curvePeaks (const std::vector<float>& curve, int distance, float share)
{
    const int frames = (int) curve.size();
    std::vector<int> candidates;
    for (int i = 1; i + 1 < frames; ++i)
        if (curve[(size_t) i] > curve[(size_t) (i - 1)] && curve[(size_t) i] >= curve[(size_t) (i + 1)])
            candidates.push_back (i);
    std::stable_sort (candidates.begin(), candidates.end(), [&] (int a, int b) { return curve[(size_t) a] > curve[(size_t) b]; });
    std::vector<char> taken ((size_t) frames, 0);
    std::vector<int> kept;
    for (const int i : candidates)
    {
        bool near = false;
        for (int d = -distance + 1; d < distance && ! near; ++d)
            near = i + d >= 0 && i + d < frames && taken[(size_t) (i + d)];
        if (near)
            continue;
        taken[(size_t) i] = 1;
        kept.push_back (i);
    }
    const float floor = share * percentile (curve, 0.99f);
    std::vector<int> found;
    std::array<float, 17> neighbourhood {};
    for (const int i : kept)
    {
        for (int w = 0; w < 17; ++w)
            neighbourhood[(size_t) w] = curve[(size_t) std::clamp (i - 8 + w, 0, frames - 1)];
        std::nth_element (neighbourhood.begin(), neighbourhood.begin() + 8, neighbourhood.end());
        if (curve[(size_t) i] > floor && curve[(size_t) i] > 2.0f * neighbourhood[8])
            found.push_back (i);
    }
    std::sort (found.begin(), found.end());
    return found;
}

// With too few onsets to learn a kit from, each drum is heard in its own
// band against fixed thresholds.
namespace fixed
{
// A drum's band: where its attack shows most.
struct DrumBand
{
    double lowHz, highHz;
    float threshold; // of the band's 99th-percentile rise
};
// Kick under 150 Hz, snare in the middle, hi-hat above 6 kHz; each band
// has its own onsets, so a kick under a hi-hat is still a kick.
constexpr DrumBand kickBand { 30.0, 150.0, 0.6f }, snareBand { 200.0, 4000.0, 0.5f }, hatBand { 6000.0, 1.0e9, 0.25f };
// A snare's middle band rises this many times more than its low band: a
// kick's beater rises there too, but less than its body below (3 finds more
// kicks on one General MIDI kit and fewer snares on two others). It also
// rises there at least as much as above 6 kHz, where a hi-hat's rise (which
// spills into the middle band) mostly is.
constexpr float snareOverKick = 2.5f, snareOverHat = 1.0f;
constexpr double refractory = 0.09; // seconds: one class is not struck twice faster
constexpr double hatUnderSnare = 0.03; // a snare's own highs are no hi-hat
constexpr float minimumShare = 0.1f;
constexpr float hatShare = 0.3f; // a kick's click rises up there too

float percentile99 (std::vector<float> values)
{
    if (values.empty())
        return 0.0f;
    const auto rank = values.begin() + (std::ptrdiff_t) ((values.size() - 1) * 99 / 100);
    std::nth_element (values.begin(), rank, values.end());
    return *rank;
}

// Frames where the rise peaks above its neighbourhood's median twice over
// and above the threshold share of its loud rises, at most one per refractory.
std::vector<int> risePeaks (const std::vector<float>& rise, float share, double frameRate)
{
    const int frames = (int) rise.size();
    const float floor = share * percentile99 (rise);
    std::vector<int> found;
    if (! (floor > 1.0e-7f))
        return found;
    std::array<float, 17> neighbourhood {};
    int last = -1000000;
    for (int i = 1; i + 1 < frames; ++i)
    {
        const float r = rise[(size_t) i];
        if (! (r > floor && r >= rise[(size_t) (i - 1)] && r > rise[(size_t) (i + 1)]))
            continue;
        for (int w = 0; w < 17; ++w)
            neighbourhood[(size_t) w] = rise[(size_t) std::clamp (i - 8 + w, 0, frames - 1)];
        std::nth_element (neighbourhood.begin(), neighbourhood.begin() + 8, neighbourhood.end());
        if (r <= 2.0f * neighbourhood[8] || (i - last) / frameRate < refractory)
            continue;
        found.push_back (i);
        last = i;
    }
    return found;
}

std::vector<TranscribedNote> hits (const detail::HalfSumMonoView& m, double sr)
{
    constexpr int frameLength = 1024, hop = 512, half = frameLength / 2;
    const int frames = std::max (1, ((int) m.size() - frameLength) / hop);

    std::vector<float> window (frameLength);
    for (int j = 0; j < frameLength; ++j)
        window[(size_t) j] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) frameLength);

    const auto binOf = [&] (double hz) { return std::clamp ((int) std::ceil (hz * frameLength / sr), 1, half); };
    const DrumBand* bands[] = { &kickBand, &snareBand, &hatBand };
    std::array<std::pair<int, int>, 3> range {};
    for (size_t b = 0; b < 3; ++b)
        range[b] = { binOf (bands[b]->lowHz), std::max (binOf (bands[b]->lowHz), binOf (bands[b]->highHz)) };

    const ndsp::RealFft fft (10);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    std::vector<float> energy ((size_t) frames), lowEnergy ((size_t) frames);
    std::array<std::vector<float>, 3> rise;
    for (auto& r : rise)
        r.assign ((size_t) frames, 0.0f);
    std::array<float, half> magnitude {}, previous {};
    float eMax = 1.0e-9f;

    for (int f = 0; f < frames; ++f)
    {
        const size_t start = (size_t) f * hop;
        for (int j = 0; j < frameLength; ++j)
            time[(size_t) j] = start + (size_t) j < m.size() ? m[start + (size_t) j] * window[(size_t) j] : 0.0f;
        fft.forward (time.data(), spectrum.data());

        float e = 0.0f;
        for (int k = 1; k < half; ++k)
        {
            const float re = spectrum[(size_t) (2 * k)], im = spectrum[(size_t) (2 * k + 1)];
            magnitude[(size_t) k] = std::sqrt (re * re + im * im);
            e += magnitude[(size_t) k];
        }
        for (size_t b = 0; b < 3; ++b)
        {
            float r = 0.0f;
            for (int k = range[b].first; k < std::min (range[b].second, half); ++k)
                r += std::max (0.0f, magnitude[(size_t) k] - previous[(size_t) k]);
            rise[b][(size_t) f] = r;
        }
        float low = 0.0f;
        for (int k = range[0].first; k < std::min (range[0].second, half); ++k)
            low += magnitude[(size_t) k];
        previous = magnitude;
        energy[(size_t) f] = e;
        lowEnergy[(size_t) f] = low;
        eMax = std::max (eMax, e);
    }

    const double frameRate = sr / hop;
    const int decayFrames = std::max (1, (int) std::round (0.1 * frameRate));
    const auto velocityAt = [&] (int i)
    {
        const int j = std::min (i + 1, frames - 1);
        return std::max (0.2f, std::min (1.0f, 1.4f * std::sqrt (energy[(size_t) j] / eMax)));
    };

    // A band's own drum makes a fair share of the frame's whole rise (a
    // fifth or more on real kits); a band that only catches another drum's
    // spill rises by a sliver.
    const auto ownShare = [&] (size_t band, int i)
    {
        const float whole = rise[0][(size_t) i] + rise[1][(size_t) i] + rise[2][(size_t) i];
        return rise[band][(size_t) i] >= minimumShare * whole;
    };
    std::vector<TranscribedNote> hits;
    // A kick has decayed about 100 ms later; a held low note has not.
    for (const int i : risePeaks (rise[0], kickBand.threshold, frameRate))
    {
        // A snare's body reaches down into the kick's band.
        if (! ownShare (0, i) || rise[1][(size_t) i] >= snareOverKick * rise[0][(size_t) i])
            continue;
        const int j = std::min (i + decayFrames, frames - 1);
        const float peak = std::max (lowEnergy[(size_t) i], lowEnergy[(size_t) std::min (i + 1, frames - 1)]);
        if (peak / (lowEnergy[(size_t) j] + 1.0e-9f) >= 1.85f)
            hits.push_back ({ i / frameRate, 0.3, 36, velocityAt (i) });
    }
    std::vector<double> snares;
    for (const int i : risePeaks (rise[1], snareBand.threshold, frameRate))
    {
        if (rise[1][(size_t) i] < snareOverKick * rise[0][(size_t) i] || rise[1][(size_t) i] < snareOverHat * rise[2][(size_t) i]
            || ! ownShare (1, i))
            continue;
        snares.push_back (i / frameRate);
        hits.push_back ({ i / frameRate, 0.22, 38, velocityAt (i) });
    }
    for (const int i : risePeaks (rise[2], hatBand.threshold, frameRate))
    {
        const double t = i / frameRate;
        if (rise[2][(size_t) i] < hatShare * (rise[0][(size_t) i] + rise[1][(size_t) i] + rise[2][(size_t) i])
            || std::any_of (snares.begin(), snares.end(), [t] (double s) { return std::abs (s - t) <= hatUnderSnare; }))
            continue;
        hits.push_back ({ t, 0.12, 42, velocityAt (i) });
    }
    std::stable_sort (hits.begin(), hits.end(), [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
    return hits;
}
} // namespace fixed

double bandCentre (int b) { return std::sqrt (bandEdges[(size_t) b] * bandEdges[(size_t) b + 1]); }

double bump (double hz, double centre, double octaves)
{
    const double d = std::log2 (hz / centre) / octaves;
    return std::exp (-0.5 * d * d);
}

// Where each drum's attack rises, as the song's kit is first assumed to be:
// a kick's body under 150 Hz, a snare's shell around 200 Hz with its wires'
// noise over 1 to 5 kHz, a hi-hat above 6 kHz, each falling by its own
// decay over the later frames. Each column sums to 1.
KitShapes priorKit()
{
    std::array<std::array<double, classes>, bandCount> onset {};
    std::array<double, classes> sum {};
    for (int b = 0; b < bandCount; ++b)
    {
        const double c = bandCentre (b);
        onset[(size_t) b] = { bump (c, 70.0, 0.8) + 0.05, 0.6 * bump (c, 200.0, 0.7) + bump (c, 2500.0, 1.3) + 0.02,
                              (c >= hatLowest ? 1.0 / (1.0 + std::pow (6000.0 / c, 4.0)) : 0.0) + 0.001 };
        for (int k = 0; k < classes; ++k)
            sum[(size_t) k] += onset[(size_t) b][(size_t) k];
    }
    KitShapes w {};
    std::array<double, classes> total {};
    for (int d = 0; d < slices; ++d)
        for (int b = 0; b < bandCount; ++b)
            for (int k = 0; k < classes; ++k)
            {
                // Normalised per slice first, as the onset's shape alone was.
                const float v = (float) (onset[(size_t) b][(size_t) k] / sum[(size_t) k]) * (float) std::pow (decayPerFrame[k], d);
                w[(size_t) (d * bandCount + b)][(size_t) k] = v;
                total[(size_t) k] += v;
            }
    for (auto& row : w)
        for (int k = 0; k < classes; ++k)
            row[(size_t) k] /= (float) total[(size_t) k];
    return w;
}
} // namespace

std::vector<TranscribedNote> CaptureEngine::transcribeDrums (const Stem& stem, float mixLevel)
{
    const auto& buffer = stem.buffer;
    const int n = buffer.getNumSamples();
    const double sr = stem.sampleRate;
    if (n < 4096 || buffer.getNumChannels() == 0 || ! (sr > 0.0 && std::isfinite (sr)))
        return {};
    if (mixLevel > 1.0e-9f && detail::summedChannelRms (buffer) / mixLevel < 0.035)
        return {};

    // About 43 ms windows every 11 ms (twice as many samples at 88.2 kHz and
    // over), so a kick's lowest band has bins of its own; frame f is
    // centred on sample f x hop.
    const int order = sr > 60000.0 ? 12 : 11, size = 1 << order, hop = size / 4, half = size / 2;
    const detail::HalfSumMonoView m (buffer);
    const int frames = n / hop + 1;

    std::vector<float> window ((size_t) size);
    for (int j = 0; j < size; ++j)
        window[(size_t) j] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) size);
    std::array<int, bandCount + 1> firstBin {};
    for (int b = 0; b <= bandCount; ++b)
        firstBin[(size_t) b] = std::clamp ((int) std::ceil (bandEdges[(size_t) b] * size / sr), 1, half);
    const int hatFirstBin = std::clamp ((int) std::ceil (hatOnsetHz * size / sr), 1, half);

    const ndsp::RealFft fft (order);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    std::vector<float> bands ((size_t) frames * bandCount), flux ((size_t) frames, 0.0f), hatFlux ((size_t) frames, 0.0f),
        energy ((size_t) frames, 0.0f), level ((size_t) half, 0.0f);
    float eMax = 1.0e-9f;
    for (int f = 0; f < frames; ++f)
    {
        if (isClosing())
            return {};
        const long first = (long) f * hop - half;
        for (int j = 0; j < size; ++j)
        {
            const long at = first + j;
            time[(size_t) j] = at >= 0 && at < (long) m.size() ? m[(size_t) at] * window[(size_t) j] : 0.0f;
        }
        fft.forward (time.data(), spectrum.data());
        float e = 0.0f, rise = 0.0f, hatRise = 0.0f;
        float* frameBands = bands.data() + (size_t) f * bandCount;
        std::fill (frameBands, frameBands + bandCount, 0.0f);
        int b = 0;
        for (int k = 1; k < half; ++k)
        {
            const float re = spectrum[(size_t) (2 * k)], im = spectrum[(size_t) (2 * k + 1)];
            const float magnitude = std::sqrt (re * re + im * im);
            e += magnitude;
            const float l = std::log1p (1000.0f * magnitude);
            const float up = std::max (0.0f, l - level[(size_t) k]);
            level[(size_t) k] = l;
            rise += up;
            if (k >= hatFirstBin)
                hatRise += up;
            while (b < bandCount && k >= firstBin[(size_t) b + 1])
                ++b;
            if (b < bandCount && k >= firstBin[(size_t) b])
                frameBands[b] += magnitude;
        }
        for (int c = 0; c < bandCount; ++c)
            frameBands[c] /= std::sqrt ((float) std::max (1, firstBin[(size_t) c + 1] - firstBin[(size_t) c]));
        if (f > 0)
        {
            flux[(size_t) f] = rise;
            hatFlux[(size_t) f] = hatRise;
        }
        energy[(size_t) f] = e;
        eMax = std::max (eMax, e);
        if (f % 128 == 0)
            progress = 0.3f + 0.4f * (float) f / (float) frames;
    }

    // Onsets: the whole spectrum's rise, and the hi-hat band's own for the
    // quiet hi-hats between louder drums.
    const double frameRate = sr / hop;
    const int distance = std::max (1, (int) (0.03 * frameRate));
    auto onsets = curvePeaks (flux, distance, onsetShare);
    for (const int i : curvePeaks (hatFlux, distance, onsetShare))
        if (std::none_of (onsets.begin(), onsets.end(), [i] (int o) { return std::abs (o - i) <= 2; }))
            onsets.push_back (i);
    std::sort (onsets.begin(), onsets.end());
    const int count = (int) onsets.size();
    if (count < fewOnsets)
        return fixed::hits (m, sr);

    // What each onset adds per band: its next two frames' most over its last
    // three frames' least; then each later frame over that least.
    std::vector<float> rises ((size_t) count * dims);
    for (int j = 0; j < count; ++j)
    {
        const int i = onsets[(size_t) j];
        float* onsetRises = rises.data() + (size_t) j * dims;
        for (int c = 0; c < bandCount; ++c)
        {
            float before = bands[(size_t) std::max (0, i - 3) * bandCount + (size_t) c];
            for (int d = std::max (0, i - 3); d < std::max (1, i); ++d)
                before = std::min (before, bands[(size_t) d * bandCount + (size_t) c]);
            const float after = std::max (bands[(size_t) i * bandCount + (size_t) c],
                                          bands[(size_t) std::min (i + 1, frames - 1) * bandCount + (size_t) c]);
            onsetRises[c] = std::max (0.0f, after - before);
            for (int d = 1; d < slices; ++d)
            {
                const float later = bands[(size_t) std::min (i + 1 + d, frames - 1) * bandCount + (size_t) c];
                onsetRises[d * bandCount + c] = laterWeight * std::max (0.0f, later - before);
            }
        }
    }

    // Each song's kit sounds its own way: the rises are unmixed into a kick,
    // a snare and a hi-hat (non-negative factors), starting from the prior
    // shapes, and the shapes then learn this kit while staying near them.
    const auto prior = priorKit();
    auto kit = prior;
    std::vector<float> act ((size_t) count * classes);
    {
        double mean = 0.0;
        for (const float r : rises)
            mean += r;
        std::fill (act.begin(), act.end(), (float) (mean / count / classes / slices) + 1.0e-9f);
    }
    std::vector<float> model ((size_t) count * dims);
    const auto remodel = [&]
    {
        for (int j = 0; j < count; ++j)
            for (int c = 0; c < dims; ++c)
            {
                float v = 0.0f;
                for (int k = 0; k < classes; ++k)
                    v += kit[(size_t) c][(size_t) k] * act[(size_t) j * classes + (size_t) k];
                model[(size_t) j * dims + (size_t) c] = v;
            }
    };
    for (int it = 0; it < unmixIterations; ++it)
    {
        if (isClosing())
            return {};
        remodel();
        for (int j = 0; j < count; ++j)
            for (int k = 0; k < classes; ++k)
            {
                double num = 0.0, den = 0.0;
                for (int c = 0; c < dims; ++c)
                {
                    num += kit[(size_t) c][(size_t) k] * rises[(size_t) j * dims + (size_t) c];
                    den += kit[(size_t) c][(size_t) k] * model[(size_t) j * dims + (size_t) c];
                }
                act[(size_t) j * classes + (size_t) k] *= (float) (num / (den + 1.0e-12));
            }
        if (it < fixedIterations)
            continue;
        remodel();
        auto learnt = kit;
        std::array<double, classes> sum {};
        for (int c = 0; c < dims; ++c)
            for (int k = 0; k < classes; ++k)
            {
                double num = 0.0, den = 0.0;
                for (int j = 0; j < count; ++j)
                {
                    num += rises[(size_t) j * dims + (size_t) c] * act[(size_t) j * classes + (size_t) k];
                    den += model[(size_t) j * dims + (size_t) c] * act[(size_t) j * classes + (size_t) k];
                }
                const bool allowed = k != hat || bandCentre (c % bandCount) >= hatLowest;
                learnt[(size_t) c][(size_t) k] = allowed ? (float) (kit[(size_t) c][(size_t) k] * num / (den + 1.0e-12)) : 0.0f;
                sum[(size_t) k] += learnt[(size_t) c][(size_t) k];
            }
        std::array<double, classes> total {};
        for (int c = 0; c < dims; ++c)
            for (int k = 0; k < classes; ++k)
            {
                kit[(size_t) c][(size_t) k] = (1.0f - kitFreedom) * prior[(size_t) c][(size_t) k]
                                              + kitFreedom * (float) (learnt[(size_t) c][(size_t) k] / (sum[(size_t) k] + 1.0e-12));
                total[(size_t) k] += kit[(size_t) c][(size_t) k];
            }
        for (auto& row : kit)
            for (int k = 0; k < classes; ++k)
                row[(size_t) k] /= (float) total[(size_t) k];
    }

    // Each class against its own strong activations in this song: a quiet
    // kit's hi-hats count as much as its loud kicks.
    std::array<float, classes> scale {};
    for (int k = 0; k < classes; ++k)
    {
        std::vector<float> of ((size_t) count);
        for (int j = 0; j < count; ++j)
            of[(size_t) j] = act[(size_t) j * classes + (size_t) k];
        scale[(size_t) k] = percentile (std::move (of), strongRank);
    }
    const float loudest = *std::max_element (scale.begin(), scale.end());
    for (auto& s : scale)
        s = std::max (s, scaleFloor * loudest) + 1.0e-12f;

    std::vector<TranscribedNote> hits;
    const auto velocityAt = [&] (int i)
    {
        const int j = std::min (i + 1, frames - 1);
        return std::max (0.2f, std::min (1.0f, 1.4f * std::sqrt (energy[(size_t) j] / eMax)));
    };
    constexpr double lengths[classes] = { 0.3, 0.22, 0.12 };
    for (int k = 0; k < classes; ++k)
    {
        double last = -1.0e9;
        for (int j = 0; j < count; ++j)
        {
            float relative[classes], sum = 0.0f, raw = 0.0f;
            for (int q = 0; q < classes; ++q)
            {
                relative[q] = act[(size_t) j * classes + (size_t) q] / scale[(size_t) q];
                sum += relative[q];
                raw += act[(size_t) j * classes + (size_t) q];
            }
            const float own = act[(size_t) j * classes + (size_t) k];
            if (relative[k] < classShare || relative[k] < classShare * sum || (k == kick && own < kickOwnShare * raw))
                continue;
            const double t = onsets[(size_t) j] / frameRate;
            if (t - last < refractory)
                continue;
            last = t;
            hits.push_back ({ t, lengths[k], classNotes[k], velocityAt (onsets[(size_t) j]) });
        }
    }
    std::stable_sort (hits.begin(), hits.end(), [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
    return hits;
}

namespace
{
// Whether the pulses, folded over one beat of period frames, strike at both
// its thirds (eighths of a dotted-quarter beat) more than at its half (the
// eighth of a quarter-note beat). A swung beat strikes at its second third
// only.
bool fallsInThree (const std::vector<float>& pulse, double period)
{
    const int bins = (int) std::ceil (period);
    if (bins < 6)
        return false;
    std::vector<double> fold ((size_t) bins, 0.0);
    for (size_t t = 0; t < pulse.size(); ++t)
        fold[(size_t) std::min (bins - 1, (int) std::fmod ((double) t, period))] += pulse[t];
    // A pulse a frame off its place still counts there.
    const auto near = [&] (double at)
    {
        const int i = (int) std::lround (at) % bins;
        return std::max ({ fold[(size_t) ((i + bins - 1) % bins)], fold[(size_t) i], fold[(size_t) ((i + 1) % bins)] });
    };
    const auto beatStart = (double) (std::max_element (fold.begin(), fold.end()) - fold.begin());
    const double onBeat = near (beatStart);
    const double thirds = std::min (near (beatStart + period / 3.0), near (beatStart + 2.0 * period / 3.0));
    const double half = near (beatStart + period / 2.0);
    return onBeat > 0.0 && thirds > 1.5 * half && thirds > 0.2 * onBeat;
}
} // namespace

double detail::tempoOfSong (const juce::AudioBuffer<float>& song, double sr, const std::atomic<bool>* stop)
{
    const int n = song.getNumSamples();
    if (song.getNumChannels() == 0 || song.hasBeenCleared() || ! (sr >= 8000.0 && sr <= 768000.0) || n < (int) (6.0 * sr))
        return 0.0;
    const float* left = song.getReadPointer (0);
    const float* right = song.getReadPointer (song.getNumChannels() > 1 ? 1 : 0);

    // Onset strength: the rise of log magnitudes below 8 kHz, every 10 ms.
    constexpr int order = 11, size = 1 << order, half = size / 2;
    const int hop = std::max (1, (int) std::lround (sr * 0.01));
    const double frameRate = sr / hop;
    const int frames = (n - size) / hop;
    if (frames < 600)
        return 0.0;
    const int top = std::min (half, (int) (8000.0 * size / sr));
    const ndsp::RealFft fft (order);
    auto time = fft.makeTimeBuffer();
    auto bins = fft.makeBinBuffer();
    std::vector<float> window (size), previous ((size_t) top, 0.0f), strength ((size_t) frames, 0.0f);
    for (int j = 0; j < size; ++j)
        window[(size_t) j] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) size);
    for (int t = 0; t < frames; ++t)
    {
        if (stop != nullptr && stop->load (std::memory_order_relaxed))
            return 0.0;
        const size_t first = (size_t) t * (size_t) hop;
        for (int j = 0; j < size; ++j)
            time[(size_t) j] = 0.5f * (left[first + (size_t) j] + right[first + (size_t) j]) * window[(size_t) j];
        fft.forward (time.data(), bins.data());
        float rise = 0.0f;
        for (int k = 1; k < top; ++k)
        {
            const float level = std::log1p (1000.0f * std::hypot (bins[(size_t) (2 * k)], bins[(size_t) (2 * k + 1)]));
            rise += std::max (0.0f, level - previous[(size_t) k]);
            previous[(size_t) k] = level;
        }
        strength[(size_t) t] = rise;
    }
    // Less its running mean over about a second, so only the pulses remain.
    const int reach = (int) frameRate / 2;
    std::vector<float> pulse ((size_t) frames, 0.0f);
    double running = 0.0;
    int from = 0, to = 0;
    for (int t = 0; t < frames; ++t)
    {
        for (; to < std::min (frames, t + reach + 1); ++to)
            running += strength[(size_t) to];
        for (; from < t - reach; ++from)
            running -= strength[(size_t) from];
        pulse[(size_t) t] = std::max (0.0f, strength[(size_t) t] - (float) (running / (to - from)));
    }

    // Autocorrelation up to eight beats at 60 BPM.
    const int maxLag = std::min (frames - 1, (int) (8.0 * frameRate) + 2);
    std::vector<double> ac ((size_t) maxLag + 1, 0.0);
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        if (lag % 64 == 0 && stop != nullptr && stop->load (std::memory_order_relaxed))
            return 0.0;
        double sum = 0.0;
        for (int t = 0; t + lag < frames; ++t)
            sum += (double) pulse[(size_t) t] * pulse[(size_t) (t + lag)];
        ac[(size_t) lag] = sum / (frames - lag);
    }
    if (! (ac[0] > 0.0))
        return 0.0;
    const auto acAt = [&] (double lag)
    {
        const int i = (int) lag;
        if (i + 1 > maxLag)
            return 0.0;
        const double f = lag - i;
        return ac[(size_t) i] * (1.0 - f) + ac[(size_t) i + 1] * f;
    };

    // A beat period is one whose multiples all line up with the pulses: the
    // mean over the first eight beats, fine enough to place the tempo well
    // inside a percent; a mild preference for moderate tempos breaks ties
    // between metrical levels.
    double best = 0.0, bestScore = -1.0;
    for (double bpm = 60.0; bpm <= 200.0; bpm += 0.05)
    {
        const double period = 60.0 / bpm * frameRate;
        // Only lags the song holds twice over: longer ones rest on too few
        // pulses to count.
        double sum = 0.0;
        int terms = 0;
        for (int k = 1; k <= 8 && k * period <= frames / 2; ++k, ++terms)
            sum += acAt (k * period);
        if (terms == 0)
            continue;
        const double octaves = std::log2 (bpm / 110.0);
        const double score = sum / terms * std::exp (-0.5 * octaves * octaves);
        if (score > bestScore)
        {
            bestScore = score;
            best = bpm;
        }
    }
    if (! (best > 0.0))
        return 0.0;
    // A host counts quarter notes. A beat that falls in three (6/8, 12/8,
    // or a 4/4 song heard in dotted quarters) is three eighths long, so the
    // quarter note is two thirds of it.
    if (fallsInThree (pulse, 60.0 / best * frameRate))
        best *= 1.5;
    return std::round (best * 10.0) / 10.0;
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
