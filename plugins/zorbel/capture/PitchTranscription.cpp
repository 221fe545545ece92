/*
 * Turns a pitched stem into a list of notes. transcribeAuto takes the network's notes, or the YIN
 * tracker's when the network gives none. When a stem whose name suggests chords has few notes, it
 * adds those spectral peaks that the tracked notes don't explain. The list is then sorted by
 * start, an order mergeRestrikes relies on when it folds repeated starts of one key. A set closing
 * flag ends the work early with an empty list.
 */
#include "Capture.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace zorbel::capture
{
namespace
{
// Counts 12 semitones per octave from 440 Hz at 69, so 880 Hz gives 81. The frequency must be
// above zero. With the caller's limits, 5000 Hz comes to 111 and is clamped to 108.
int nearestMidi (double frequency, int lowest, int highest)
{
    return std::clamp ((int) std::round (69.0 + 12.0 * std::log2 (frequency / 440.0)), lowest, highest);
}

// Whether `upper` is within a semitone of `lower` or of harmonics 2 to 8 of it.
bool explainedBy (int lower, int upper)
{
    // Semitones above the fundamental, rounded: harmonic 3 lies 19.02 up, harmonic 7 lies 33.69
    // up. The test runs upwards only: 67 is explained by 48 (19 apart), 55 is not (7 apart).
    static constexpr int harmonics[] = { 12, 19, 24, 28, 31, 34, 36 };
    if (std::abs (upper - lower) <= 1)
        return true;
    for (int interval : harmonics)
        if (std::abs (upper - lower - interval) <= 1)
            return true;
    return false;
}

// One local maximum of a frame's spectrum. Peaks are gathered in rising bin order, and the choice
// of chord notes depends on that.
struct Peak
{
    float magnitude = 0.0f;
    int bin = 0;
    int note = 0;
};

// Chord notes of a polyphonic stem: spectral peaks of one 4096-point frame
// every quarter second, held across frames until an energy dip or jump.
std::vector<TranscribedNote> transcribeSpectralPeaks (const juce::AudioBuffer<float>& buffer, double sr,
                                                      const std::atomic<bool>& closing)
{
    const auto m = detail::halfSumMono (buffer);
    const int n = (int) m.size();
    constexpr int frameLength = 4096, hop = 2048, half = frameLength / 2;
    if (n < frameLength)
        return {};
    const int frames = std::max (1, (n - frameLength) / hop);
    const double hopSeconds = hop / sr;
    // At 44100 Hz a hop lasts 46.4 ms, so the stride is 5 hops or 0.232 s, and a new note gets 0.9
    // of that, 0.209 s. The 1.6 s cap matters only at very low rates, where a single hop is
    // already long.
    const int stride = std::max (1, (int) std::round (0.25 / hopSeconds));
    const double newLength = std::min (0.9 * stride * hopSeconds, 1.6);

    // Measured for each hop, not just the analysed frames, so a dip between two of them is still
    // seen.
    std::vector<float> energy ((size_t) frames);
    for (int f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        // The middle 2048 samples equal one hop, so the energies of successive frames cover the
        // stem without overlapping.
        for (int j = 1024; j < 3072; ++j)
        {
            const size_t at = (size_t) f * hop + (size_t) j;
            if (at < m.size())
                sum += (double) m[at] * m[at];
        }
        energy[(size_t) f] = (float) sum;
    }

    std::vector<float> window (frameLength);
    for (int j = 0; j < frameLength; ++j)
        window[(size_t) j] = 0.5f - 0.5f * std::cos (2.0f * juce::MathConstants<float>::pi * (float) j / (float) frameLength);
    const ndsp::RealFft fft (12);
    auto time = fft.makeTimeBuffer();
    auto spectrum = fft.makeBinBuffer();
    std::vector<float> magnitude (half + 1);
    std::vector<Peak> peaks;
    std::array<float, 25> neighbourhood {};

    std::vector<TranscribedNote> result;
    std::vector<size_t> active, nextActive;
    int previous = -1;
    for (int f = 0; f < frames; f += stride)
    {
        if (closing.load (std::memory_order_relaxed))
            return {};
        for (int j = 0; j < frameLength; ++j)
        {
            const size_t at = (size_t) f * hop + (size_t) j;
            time[(size_t) j] = at < m.size() ? m[at] * window[(size_t) j] : 0.0f;
        }
        fft.forward (time.data(), spectrum.data());
        for (int k = 0; k <= half; ++k)
            magnitude[(size_t) k] = std::hypot (spectrum[(size_t) (2 * k)], spectrum[(size_t) (2 * k + 1)]);

        peaks.clear();
        float frameMax = 0.0f;
        // These bounds keep the 12 neighbours on either side inside the spectrum: bins 0 to 24 at
        // the start, 2023 to 2047 at the end.
        for (int k = 12; k <= 2035; ++k)
        {
            const float x = magnitude[(size_t) k];
            // Strict on the left but not on the right, so two equal neighbouring bins yield one
            // peak, the left one.
            if (! (x > magnitude[(size_t) (k - 1)] && x >= magnitude[(size_t) (k + 1)] && x > magnitude[(size_t) (k - 2)]
                   && x >= magnitude[(size_t) (k + 2)]))
                continue;
            std::copy (magnitude.begin() + (k - 12), magnitude.begin() + (k + 13), neighbourhood.begin());
            // Element 12 of 25 is the median. A peak must stand 8 times above it, about 18 dB,
            // which rejects bumps in broad noise.
            std::nth_element (neighbourhood.begin(), neighbourhood.begin() + 12, neighbourhood.end());
            if (x < 8.0f * std::max (neighbourhood[12], 1.0e-9f))
                continue;
            // Bins are 10.8 Hz apart at 44100 Hz, so bin 12 already lies at 129 Hz; the 40 Hz
            // limit takes effect only at rates below about 13.6 kHz.
            const double frequency = k * sr / frameLength;
            if (frequency < 40.0 || frequency > 5000.0)
                continue;
            peaks.push_back ({ x, k, nearestMidi (frequency, 24, 108) });
            frameMax = std::max (frameMax, x);
        }
        // A silent or peakless frame ends the held notes, and resetting previous makes the next
        // frame with peaks an onset.
        if (peaks.empty() || frameMax < 1.0e-4f)
        {
            active.clear();
            previous = -1;
            continue;
        }

        bool onset = previous < 0;
        if (! onset)
        {
            // Energies of 10, 2 and 8 are an onset, since 2 is under 0.3 x 8, although the level
            // at both ends is similar. The second test catches a rise to more than double without
            // a dip.
            const float smallest = *std::min_element (energy.begin() + previous, energy.begin() + f + 1);
            onset = smallest < 0.3f * energy[(size_t) f] || 2.0f * energy[(size_t) previous] < energy[(size_t) f];
        }

        std::vector<int> chosen;
        // Going from low to high lets a fundamental claim its harmonics before they are
        // considered. It also means that the six lowest candidates win, and that a note played an
        // octave above a chosen one is dropped.
        for (const auto& peak : peaks)
        {
            if (chosen.size() >= 6)
                break;
            if (peak.magnitude < 0.18f * frameMax)
                continue;
            const bool echo = std::any_of (chosen.begin(), chosen.end(), [&] (int q) { return explainedBy (q, peak.note); });
            if (! echo)
                chosen.push_back (peak.note);
        }

        const double t = f * hopSeconds;
        const double tEnd = t + 0.9 * stride * hopSeconds;
        nextActive.clear();
        for (int note : chosen)
        {
            // After an onset nothing is held over, so a repeated chord gets new notes.
            if (! onset && ! active.empty())
            {
                auto held = std::find_if (active.rbegin(), active.rend(),
                                          [&] (size_t index) { return std::abs (result[index].note - note) <= 1; });
                if (held != active.rend())
                {
                    // The length is capped at 8 s, but the note stays active, so it isn't begun
                    // again until an onset or a gap.
                    result[*held].length = std::min (tEnd - result[*held].start, 8.0);
                    nextActive.push_back (*held);
                    continue;
                }
            }
            // Several bins can round to the same note; the strongest one sets the velocity,
            // relative to the frame's loudest peak.
            float loudest = 0.0f;
            for (const auto& peak : peaks)
                if (peak.note == note)
                    loudest = std::max (loudest, peak.magnitude);
            const float velocity = std::max (0.25f, std::min (1.0f, loudest / frameMax));
            result.push_back ({ t, newLength, note, velocity });
            nextActive.push_back (result.size() - 1);
        }
        std::swap (active, nextActive);
        previous = f;
    }
    return result;
}

bool polyphonicName (const juce::String& name)
{
    for (const char* word : { "other", "guitar", "piano", "register" })
        if (name.containsIgnoreCase (word))
            return true;
    return false;
}
} // namespace

std::vector<TranscribedNote> CaptureEngine::transcribeAuto (const Stem& stem, juce::String* notesBy)
{
    auto result = transcribeNeural (stem.buffer, stem.sampleRate);
    const bool byNetwork = ! result.empty();
    juce::String by = "basicpitch";
    if (! byNetwork)
    {
        result = transcribeYin (stem.buffer, stem.sampleRate);
        by = "yin";
    }
    // Leaves notesBy untouched; captureSong skips a stem with no notes.
    if (isClosing())
        return {};

    const auto& buffer = stem.buffer;
    // Seven notes or fewer is a count for the whole stem, whatever its length. The rate is tested
    // for being finite because infinity would pass the lower bound, and hop times are divided by
    // it.
    const bool supplement = polyphonicName (stem.name) && buffer.getNumSamples() > 0 && buffer.getNumChannels() > 0
                            && ! buffer.hasBeenCleared() && detail::summedChannelRms (buffer) > 0.001
                            && result.size() <= 7 && buffer.getNumSamples() >= 4096 && stem.sampleRate >= 1000.0
                            && std::isfinite (stem.sampleRate);
    if (supplement)
    {
        const auto spectral = transcribeSpectralPeaks (buffer, stem.sampleRate, closing);
        // Fixed before the loop, so peak notes are compared with the tracked notes and not with
        // each other.
        const size_t before = result.size();
        by << "+peaks";
        for (const auto& s : spectral)
        {
            bool explained = false;
            for (size_t i = 0; i < before && ! explained; ++i)
            {
                const auto& y = result[i];
                // A tracked note at 1.0 s lasting 0.5 s covers peak starts from 0.92 to 1.55 s.
                // Within that span a tracked 48 absorbs a peak at 60 or 67.
                explained = s.start >= y.start - 0.08 && s.start <= y.start + y.length + 0.05
                            && explainedBy (y.note, s.note);
            }
            if (! explained)
                result.push_back (s);
        }
    }
    // Stable, so at equal starts the tracked notes stay ahead of the added ones.
    std::stable_sort (result.begin(), result.end(),
                      [] (const TranscribedNote& a, const TranscribedNote& b) { return a.start < b.start; });
    if (notesBy != nullptr)
        *notesBy = by;
    // The network's notes alone need no folding: its decoding tells a key
    // struck again from a wobble in its level by the onset grid.
    if (byNetwork && ! supplement)
        return result;
    return detail::mergeRestrikes (std::move (result));
}

// Expects notes sorted by start: an earlier note arriving late would give a negative distance and
// be folded however far away it is.
std::vector<TranscribedNote> detail::mergeRestrikes (std::vector<TranscribedNote> notes)
{
    // A tracker that follows a level (YIN, the spectral peaks) starts a note
    // again when the level wobbles; a note of its key starting again this
    // soon is taken for that, not for the key struck twice.
    constexpr double sameStrike = 0.09;
    std::vector<TranscribedNote> kept;
    kept.reserve (notes.size());
    for (const auto& note : notes)
    {
        // The distance is taken from the kept note's start, which never moves. Starts at 0, 0.06
        // and 0.12 s become two notes: the second folds into the first, the third is 0.12 s away
        // and stays.
        auto earlier = std::find_if (kept.rbegin(), kept.rend(), [&] (const TranscribedNote& k)
                                     { return k.note == note.note && note.start - k.start < sameStrike; });
        if (earlier == kept.rend())
        {
            kept.push_back (note);
            continue;
        }
        // Extends to whichever end is later: 0.2 s from 0 joined with 0.3 s from 0.06 gives 0.36
        // s.
        earlier->length = std::max (earlier->length, note.start + note.length - earlier->start);
        earlier->velocity = std::max (earlier->velocity, note.velocity);
    }
    return kept;
}
} // namespace zorbel::capture
