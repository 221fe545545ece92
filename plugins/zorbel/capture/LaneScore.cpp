/*
 * Scores how well transcribed notes explain the audio they came from, from 0 to 100. A lane's stem
 * is read as mono and goes to one of two measures: drum lanes are judged on onsets, other lanes on
 * whether each note's pitch stands out from its semitone neighbours. The engine copies the lanes
 * under the lock, measures without it, then stores the results under the lock again if the capture
 * was not cancelled. The song's score is then a weighted mean over the lanes, so it reflects
 * measured fidelities only when it is refreshed after they are stored.
 */
#include "Capture.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

// Lane fidelity and fit score: how well a lane's notes explain
// its stem, per lane and for the whole capture.
namespace zorbel::capture
{
namespace
{
constexpr double semitone = 1.0594630943592953;
// An amplitude ratio about 30 dB down; both measures multiply it by a high percentile of the
// signal's own level, so the thresholds follow the loudness of the stem.
constexpr float levelFactor = 0.0316f;

// The value of rank lroundf((len - 1) x fraction) in ascending order (clamped
// into the vector), by partial selection on a copy.
float percentile (std::vector<float> values, float fraction)
{
    const int len = (int) values.size();
    const int rank = std::clamp ((int) std::lroundf ((float) (len - 1) * fraction), 0, len - 1);
    std::nth_element (values.begin(), values.begin() + rank, values.end());
    return values[(size_t) rank];
}

// A null flag means the measurement cannot be interrupted. Relaxed order is enough because the
// flag guards no other data.
bool stopped (const std::atomic<bool>* stop)
{
    return stop != nullptr && stop->load (std::memory_order_relaxed);
}

// Weighs recall (notes that fall on an onset) against precision (onsets that have a note). The
// caller guarantees at least one note, which the recall division relies on.
template <typename Signal>
int drumFidelity (const Signal& m, double sr, const std::vector<TranscribedNote>& notes, const std::atomic<bool>* stop)
{
    const int n = (int) m.size();
    // Blocks of 5 ms, for example 240 samples at 48 kHz. All block distances below are in this
    // unit.
    int H = (int) std::lround (0.005 * sr);
    if (H < 2)
        H = 1;

    // Block envelope of the signal after two passes through one section.
    const auto envelope = [&] (juce::dsp::IIR::Coefficients<float>::Ptr coefficients)
    {
        juce::dsp::IIR::Filter<float> first (coefficients), second (coefficients);
        const int blocks = n / H;
        std::vector<float> e ((size_t) blocks);
        for (int b = 0; b < blocks; ++b)
        {
            // An empty envelope makes the block count below zero, so a cancelled run ends with 0
            // instead of going on with partial data.
            if (b % 4096 == 0 && stopped (stop))
                return std::vector<float>();
            double squares = 0.0;
            for (int i = b * H; i < (b + 1) * H; ++i)
            {
                const float y = second.processSample (first.processSample (m[(size_t) i]));
                squares += (double) y * y;
            }
            // The tiny offset keeps the peak to floor division defined in digital silence.
            const float value = (float) std::sqrt (squares / H) + 1.0e-9f;
            // A section past its stable range (rates under 4 kHz) gives no envelope.
            e[(size_t) b] = std::isfinite (value) ? value : 1.0e-9f;
        }
        return e;
    };
    const float root2 = std::sqrt (2.0f);
    const float pi = juce::MathConstants<float>::pi;
    // Second order low-pass at 150 Hz, and below it a high-pass at 2 kHz: a deep drum and a bright
    // one each show up in their own band, even when they would mask each other in the full signal.
    float k = 1.0f / std::tan (150.0f * pi / (float) sr);
    float g = 1.0f / (1.0f + root2 * k + k * k);
    const auto low = envelope (new juce::dsp::IIR::Coefficients<float> (g, 2.0f * g, g, 1.0f, 2.0f * g * (1.0f - k * k),
                                                                         g * (1.0f - root2 * k + k * k)));
    k = std::tan (2000.0f * pi / (float) sr);
    g = 1.0f / (1.0f + root2 * k + k * k);
    const auto high = envelope (new juce::dsp::IIR::Coefficients<float> (g, -2.0f * g, g, 1.0f, 2.0f * g * (k * k - 1.0f),
                                                                          g * (1.0f - root2 * k + k * k)));

    const int K = (int) std::min (low.size(), high.size());
    if (K < 32)
        return 0;
    const float thresholdLow = levelFactor * percentile (low, 0.99f);
    const float thresholdHigh = levelFactor * percentile (high, 0.99f);

    std::vector<float> strength ((size_t) K, 0.0f);
    // The bounds leave eight blocks behind and seven from l onward, so no window leaves the
    // envelope. Blocks at either end keep strength 0.
    for (int l = 8; l + 7 <= K; ++l)
    {
        // Compares the loudest of the seven blocks from l on with the quietest of the eight before
        // it. A rise from 0.01 to 0.05 gives 5; a peak under the threshold gives 0, so noise in
        // quiet passages is no onset.
        const auto ratio = [l] (const std::vector<float>& e, float threshold)
        {
            float peak = 0.0f, floor = e[(size_t) l - 1];
            for (int j = l; j < l + 7; ++j)
                peak = std::max (peak, e[(size_t) j]);
            for (int j = l - 8; j < l; ++j)
                floor = std::min (floor, e[(size_t) j]);
            return peak < threshold ? 0.0f : peak / floor;
        };
        strength[(size_t) l] = std::max (ratio (low, thresholdLow), ratio (high, thresholdHigh));
    }

    // Recall: notes with an onset within two blocks.
    std::vector<long> noteBlocks;
    int hits = 0;
    for (const auto& note : notes)
    {
        const double at = note.start * sr / H;
        // The clamp keeps lround within a 32-bit long, and a non-finite start lands far before the
        // signal, where it matches nothing.
        const long b = std::isfinite (at) ? std::lround (std::clamp (at, -1.0e9, 1.0e9)) : -1000000000L;
        noteBlocks.push_back (b);
        const long from = std::max (b - 2, 0L), to = std::min (b + 2, (long) K - 1);
        // A note outside the signal counts as a miss, since recall still divides by all notes.
        if (from > to)
            continue;
        float best = 0.0f;
        for (long j = from; j <= to; ++j)
            best = std::max (best, strength[(size_t) j]);
        if (best >= 2.0f)
            ++hits;
    }
    const double recall = (double) hits / (double) notes.size();

    // Precision: clear onsets in the stem that a note confirms.
    std::sort (noteBlocks.begin(), noteBlocks.end());
    int detected = 0, confirmed = 0;
    long lastPeak = -1000;
    for (int l = 4; l <= K - 5; ++l)
    {
        const float s = strength[(size_t) l];
        // Precision asks for a clearer rise (4) than recall (2), and for 16 blocks, about 80 ms,
        // since the last accepted peak, so one hit is not counted twice.
        if (s < 4.0f || l - lastPeak < 16)
            continue;
        bool isPeak = true;
        // Equal neighbours pass, so the first block of a plateau is taken and the spacing rule
        // drops the rest.
        for (int j = l - 4; j <= l + 4 && isPeak; ++j)
            isPeak = s >= strength[(size_t) j];
        if (! isPeak)
            continue;
        lastPeak = l;
        ++detected;
        // The first note not earlier than ten blocks before the peak; if even that one is more
        // than ten blocks after it, no note confirms the onset. This needs the sorted blocks.
        const auto next = std::lower_bound (noteBlocks.begin(), noteBlocks.end(), (long) l - 10);
        if (next != noteBlocks.end() && *next <= l + 10)
            ++confirmed;
    }
    const double precision = detected > 0 ? (double) confirmed / detected : 1.0;
    // With 8 of 10 notes hit and 5 of 10 onsets confirmed: 0.6 x 0.8 + 0.4 x 0.5 = 0.68, so 68.
    return std::clamp ((int) std::lround (100.0 * (0.6 * recall + 0.4 * precision)), 0, 100);
}

// Goertzel power of q at frequency f.
double goertzel (const std::vector<float>& q, double f, double sr)
{
    const double w = 2.0 * std::cos (2.0 * juce::MathConstants<double>::pi * f / sr);
    double s1 = 0.0, s2 = 0.0;
    for (float x : q)
    {
        const double s0 = x + w * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude from the last two states. Rounding can leave it slightly below zero, so
    // the caller clamps it.
    return s1 * s1 + s2 * s2 - w * s1 * s2;
}

// Tests each note on its own window of the signal for level and for pitch, then combines the two
// shares.
template <typename Signal>
int pitchedFidelity (const Signal& m, double sr, const std::vector<TranscribedNote>& notes,
                     const std::atomic<bool>* stop)
{
    const int n = (int) m.size();
    int Z = (int) std::lround (0.01 * sr);
    if (Z < 2)
        Z = 1;
    const int F = n / Z;
    if (F < 1)
        return 0;
    std::vector<float> level ((size_t) F);
    for (int f = 0; f < F; ++f)
    {
        if (f % 4096 == 0 && stopped (stop))
            return 0;
        double squares = 0.0;
        for (int i = f * Z; i < (f + 1) * Z; ++i)
            squares += (double) m[(size_t) i] * m[(size_t) i];
        level[(size_t) f] = (float) (std::sqrt (squares / Z) + 1.0e-9);
    }
    // A high percentile rather than the maximum, so a single click does not set the reference.
    const float reference = percentile (level, 0.95f);
    if (reference < 1.0e-6f)
        return 0;
    const float audibleLevel = levelFactor * reference;

    int analysed = 0, audible = 0, pitched = 0;
    std::vector<float> q;
    for (const auto& note : notes)
    {
        if (stopped (stop))
            return 0;
        // Starts 10 ms into the note to pass its attack. The negated comparison below also rejects
        // a NaN start.
        const double first = std::trunc ((note.start + 0.01) * sr);
        if (! (first >= 0.0) || first >= (double) n)
            continue;
        const long s0 = (long) first;
        // A 0.5 s note is analysed over 0.35 s and a very short one over 0.06 s. Windows that
        // would run past the end are skipped and count neither for nor against the lane.
        const double seconds = std::clamp (note.length - 0.01, 0.06, 0.35);
        const long L = (long) ((std::isfinite (seconds) ? seconds : 0.06) * sr);
        if (s0 + L > n || L < (long) (0.03 * sr))
            continue;

        const long i0 = s0 / Z, i1 = std::min ((s0 + L) / Z + 1, (long) F);
        if (i1 > i0)
        {
            double sum = 0.0;
            for (long f = i0; f < i1; ++f)
                sum += level[(size_t) f];
            if (sum / (double) (i1 - i0) >= audibleLevel)
                ++audible;
        }
        ++analysed;

        q.resize ((size_t) L);
        const float twoPi = 2.0f * juce::MathConstants<float>::pi;
        // A Hann window, so that energy leaks less into the neighbouring semitones compared below.
        for (long i = 0; i < L; ++i)
            q[(size_t) i] = (0.5f - 0.5f * std::cos (twoPi * (float) i / (float) (L - 1))) * m[(size_t) (s0 + i)];

        // Note 69 is 440 Hz and twelve notes are an octave, so 57 gives 220 Hz.
        const double f0 = 440.0 * std::pow (2.0, (note.note - 69) / 12.0);
        double on = 0.0, off = 0.0;
        // Up to six harmonics, stopping while the upper semitone neighbour is still below 0.45 of
        // the sample rate. Higher harmonics weigh less, by the root of their number.
        for (int h = 1; h <= 6 && f0 * h * semitone < 0.45 * sr; ++h)
        {
            const double weight = std::sqrt ((double) h);
            on += std::max (goertzel (q, h * f0, sr), 0.0) / weight;
            off += std::max ({ goertzel (q, h * f0 / semitone, sr), goertzel (q, h * f0 * semitone, sr), 0.0 }) / weight;
        }
        // The note's own harmonics must hold over four times the power of the stronger neighbours:
        // for note 69, 440 Hz against about 415 and 466 Hz.
        bool isPitched = on > 0.0 && on > 4.0 * off;

        // Low notes lie only a few Hz from their neighbours, too close for a short window to
        // separate, so they get a second test on how well the waveform repeats after one period.
        if (! isPitched && f0 < 160.0)
        {
            const double P = sr / f0;
            const long W = std::max ((long) (2.0 * P), L);
            // Keeps the longest lag, one semitone below the note, inside the signal for the whole
            // window.
            if ((double) s0 + (double) W + std::ceil (P * semitone) < (double) n)
            {
                // Normalised difference between the signal and itself shifted by lag: 0 for an
                // exact repeat, whatever the loudness.
                const auto difference = [&] (long lag)
                {
                    double num = 0.0, den = 0.0;
                    for (long i = 0; i < W; ++i)
                    {
                        const double a = m[(size_t) (s0 + i)], b = m[(size_t) (s0 + i + lag)];
                        num += (a - b) * (a - b);
                        den += a * a + b * b;
                    }
                    return num / (1.0e-12 + den);
                };
                // At 48 kHz note 33 (55 Hz) has a period of 873 samples; its mismatch must be
                // under half that at 824 and at 925. Silence gives 0 on both sides and fails the
                // strict comparison.
                isPitched = 0.5 * std::min (difference (std::lround (P / semitone)), difference (std::lround (P * semitone)))
                            > difference (std::lround (P));
            }
        }
        if (isPitched)
            ++pitched;
    }
    if (analysed == 0)
        return 0;
    // A pitched share of one fifth or less earns nothing. With 10 notes analysed, 6 pitched and 9
    // audible, p is 0.5 and the result 0.35 + 0.27, so 62.
    const double p = std::clamp (((double) pitched / analysed - 0.2) / 0.8, 0.0, 1.0);
    return std::clamp ((int) std::lround (100.0 * (0.7 * p + 0.3 * (double) audible / analysed)), 0, 100);
}

// The signal a lane is measured on, read in place: the mean of the stem's
// first two channels (silence for a cleared buffer; empty without a channel).
// A copy of a full-rate stem would cost as much as one of its channels.
class MeasuredMono
{
public:
    // Keeps pointers into the buffer, which must therefore outlive this object and stay unchanged
    // while it is read.
    explicit MeasuredMono (const juce::AudioBuffer<float>& buffer)
    {
        const int n = buffer.getNumSamples();
        const int channels = std::min (buffer.getNumChannels(), 2);
        if (channels < 1 || n <= 0)
            return;
        count = (size_t) n;
        if (buffer.hasBeenCleared())
            return;
        a = buffer.getReadPointer (0);
        b = channels > 1 ? buffer.getReadPointer (1) : nullptr;
    }
    size_t size() const { return count; }
    float operator[] (size_t i) const
    {
        if (a == nullptr)
            return 0.0f;
        return b != nullptr ? 0.5f * (a[i] + b[i]) : a[i];
    }

private:
    size_t count = 0;
    const float* a = nullptr;
    const float* b = nullptr;
};

template <typename Signal>
int measure (const Signal& m, double sr, const std::vector<TranscribedNote>& notes, bool drums,
             const std::atomic<bool>* stop)
{
    // These guards protect the divisions and block sizes of both measures; the negated comparison
    // also turns away a NaN rate.
    if (notes.empty() || m.size() < 4096 || ! (sr >= 1000.0) || ! std::isfinite (sr))
        return 0;
    return drums ? drumFidelity (m, sr, notes, stop) : pitchedFidelity (m, sr, notes, stop);
}
} // namespace

int measureLaneFidelity (const juce::AudioBuffer<float>& buffer, double sampleRate, const std::vector<TranscribedNote>& notes,
                         bool drums)
{
    return measure (MeasuredMono (buffer), sampleRate, notes, drums, nullptr);
}

// An unmeasured lane (negative fidelity) is scored on what it has: up to 35 for notes, reached at
// six, 25 for a valid fit, and 20 each for a table or samples and for a playable instrument.
int computeLaneFitScore (const LaneCapture& lane)
{
    const int count = (int) lane.notes.size();
    if (count == 0)
        return 0;
    const bool playable = CaptureEngine::instrumentFromFit (lane.fit) != nullptr;
    if (lane.fidelity < 0)
    {
        int score = std::min (6 * count, 35);
        if (lane.fit.valid)
            score += 25;
        if (lane.fit.table != nullptr || lane.fit.samples != nullptr)
            score += 20;
        if (playable)
            score += 20;
        return score;
    }
    // A measured lane without a valid, playable fit is capped at 40, however well its notes match:
    // 80 becomes 40.
    return std::max (0, std::min (lane.fidelity, lane.fit.valid && playable ? 100 : 40));
}

namespace detail
{
// The lanes may have changed while they were measured without the lock, so a result is stored only
// where name and note count still agree at the same index.
void storeFidelities (std::vector<LaneCapture>& lanes, const std::vector<LaneCapture>& measured, const std::vector<int>& fidelities)
{
    if (lanes.empty() || lanes.size() != measured.size() || fidelities.size() != measured.size())
        return;
    for (size_t i = 0; i < lanes.size(); ++i)
        if (lanes[i].name == measured[i].name && lanes[i].notes.size() == measured[i].notes.size())
            lanes[i].fidelity = fidelities[i];
}
} // namespace detail

void CaptureEngine::measureLaneFidelities()
{
    std::vector<LaneCapture> lanes;
    {
        const juce::ScopedLock sl (lock);
        lanes = laneCaptures;
    }
    // A lane whose stem index is out of range keeps -1 and so stays unmeasured.
    std::vector<int> results (lanes.size(), -1);
    for (size_t i = 0; i < lanes.size(); ++i)
    {
        if (cancel)
            return;
        const auto& lane = lanes[i];
        if (lane.fidelity >= 0)
        {
            results[i] = lane.fidelity;
            continue;
        }
        const Stem* stem = nullptr;
        {
            const juce::ScopedLock sl (lock);
            if (lane.stemIndex < 0 || lane.stemIndex >= (int) stems.size())
                continue;
            // Only the capture's worker writes the stems: read in place.
            stem = &stems[(size_t) lane.stemIndex];
        }
        results[i] = measure (MeasuredMono (stem->buffer), stem->sampleRate, lane.notes, lane.drum, &cancel);
    }
    // A cancelled measurement returns 0, which would look like a real score, so nothing is stored
    // after a cancel.
    if (cancel)
        return;
    const juce::ScopedLock sl (lock);
    detail::storeFidelities (laneCaptures, lanes, results);
}

void CaptureEngine::refreshFitScoreAtomic()
{
    const juce::ScopedLock sl (lock);
    if (laneCaptures.empty())
    {
        fitScore = -1;
        return;
    }
    double weighted = 0.0, weights = 0.0;
    for (const auto& lane : laneCaptures)
    {
        // The root lets long lanes count more without drowning short ones: 100 notes at 80 and 4
        // notes at 20 weigh 10 to 2 and give 70. The minimum of 1 keeps the divisor above zero.
        const double w = std::sqrt ((double) std::max ((int) lane.notes.size(), 1));
        weighted += computeLaneFitScore (lane) * w;
        weights += w;
    }
    fitScore.exchange (std::clamp ((int) std::lround (weighted / weights), 0, 100));
}
} // namespace zorbel::capture
