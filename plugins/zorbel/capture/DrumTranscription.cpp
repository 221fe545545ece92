#include "Capture.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zorbel::capture
{
namespace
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

    const detail::HalfSumMonoView m (buffer);
    constexpr int frameLength = 1024, hop = 512, half = frameLength / 2;
    const int frames = std::max (1, (n - frameLength) / hop);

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
        if (isClosing())
            return {};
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
        if (f % 128 == 0)
            progress = 0.3f + 0.4f * (float) f / (float) frames;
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
