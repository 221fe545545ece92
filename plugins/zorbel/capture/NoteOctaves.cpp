// Whether a note the network heard under another really sounds, judged on the
// song's own spectrum: a note at pitch p has partials at f0, 2 f0, 3 f0 ...;
// the note an octave up heard as p leaves energy only at the even ones.
#include "Capture.h"

#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>

namespace zorbel::capture
{
namespace
{
// The spectrum of a note is taken over windows of 80 ms and more (the next
// power of two), the first from 10 ms into it, past the attack's noise.
constexpr double spectrumSeconds = 0.08, settleSeconds = 0.01;
// A partial is read as the strongest bin within half a semitone of it.
constexpr double partialTolerance = 0.03;
// The partials of a note judged (1 to 5), and of the other notes sounding that
// may put energy there (1 to 8).
constexpr int ownPartials = 5, otherPartials = 8;
// Notes struck within 50 ms of each other are struck together.
constexpr double togetherSeconds = 0.05;
// A note's own partials this far under the partials it shares with the note
// an octave (a twelfth, two octaves) up are not sounding: it is that note.
constexpr double absentDb = -15.0;
// Partials this far under the window's strongest bin are too faint to judge.
constexpr double faintDb = -50.0;
// Intervals to a note struck with it that a note may be a partial of, and
// that partial's number.
struct Partial
{
    int semitones, number;
};
constexpr Partial partialsUnder[] = { { 12, 2 }, { 19, 3 }, { 24, 4 } };

double frequencyOf (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

double end (const TranscribedNote& n)
{
    return n.start + n.length;
}

class NoteSpectrum
{
public:
    NoteSpectrum (const juce::AudioBuffer<float>& buffer, double rate)
        : mono (buffer), sampleRate (rate), fft (orderFor (rate)), time (fft.makeTimeBuffer()), bins (fft.makeBinBuffer()),
          power ((size_t) fft.size() / 2 + 1), window ((size_t) fft.size())
    {
        const double twoPi = 2.0 * 3.14159265358979323846;
        for (size_t j = 0; j < window.size(); ++j)
            window[j] = (float) (0.5 - 0.5 * std::cos (twoPi * (double) j / (double) window.size()));
    }

    double binHz() const { return sampleRate / fft.size(); }
    // The span the windows cover.
    double seconds() const { return (windows + 1) * fft.size() / 2 / sampleRate; }

    // The power spectrum summed over three windows, half a window apart,
    // the first starting at `from` seconds.
    void take (double from)
    {
        std::fill (power.begin(), power.end(), 0.0);
        for (int w = 0; w < windows; ++w)
            add ((long) std::llround (from * sampleRate) + (long) w * fft.size() / 2);
        strongest = *std::max_element (power.begin(), power.end());
    }

    // The strongest bin within half a semitone (and a bin) of `hz`; as a
    // partial that is evidence of a note, only a peak counts (a louder
    // partial's skirt is none).
    double at (double hz, bool peakOnly) const
    {
        const double spread = std::max (hz * partialTolerance, binHz());
        const auto lo = (size_t) std::max (1.0, std::ceil ((hz - spread) / binHz()));
        const auto hi = std::min (power.size() - 2, (size_t) std::floor ((hz + spread) / binHz()));
        double p = 0.0;
        for (size_t k = lo; k <= hi; ++k)
            if (! peakOnly || (power[k] >= power[k - 1] && power[k] >= power[k + 1]))
                p = std::max (p, power[k]);
        return p;
    }

    double strongestBin() const { return strongest; }

private:
    static constexpr int windows = 3;

    void add (long first)
    {
        const auto count = (long) mono.size();
        for (int j = 0; j < fft.size(); ++j)
        {
            const long i = first + j;
            time[(size_t) j] = i >= 0 && i < count ? mono[(size_t) i] * window[(size_t) j] : 0.0f;
        }
        fft.forward (time.data(), bins.data());
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) bins[2 * k] * bins[2 * k] + (double) bins[2 * k + 1] * bins[2 * k + 1];
    }

    static int orderFor (double rate)
    {
        int order = 8;
        while ((1 << order) < spectrumSeconds * rate && order < 16)
            ++order;
        return order;
    }

    detail::HalfSumMonoView mono;
    double sampleRate;
    ndsp::RealFft fft;
    ndsp::AlignedFloats time, bins;
    std::vector<double> power;
    std::vector<float> window;
    double strongest = 0.0;
};

// Whether the note at index `judged` is only the `number`th partial of a
// note above it, judged on the spectrum taken at its start: its own partials
// (those that are no multiple of `number`) are far under the shared ones.
// Own partials another sounding note (other than `above`, when given) also
// has are no evidence either way; with none left it is undecided, and sounds.
bool soundsOnlyAbove (const std::vector<TranscribedNote>& notes, size_t judged, int number, const NoteSpectrum& spectrum,
                      double from, int above)
{
    const auto& n = notes[judged];
    const double f0 = frequencyOf (n.note);
    // Too low to part its partials from its neighbours' in this window.
    if (f0 < 3.0 * spectrum.binHz())
        return false;
    const double to = from + spectrum.seconds();
    const auto otherHas = [&] (double hz)
    {
        for (size_t i = 0; i < notes.size(); ++i)
        {
            const auto& o = notes[i];
            if (i == judged || (int) i == above || o.start >= to || end (o) <= from)
                continue;
            const double fo = frequencyOf (o.note);
            for (int k = 1; k <= otherPartials; ++k)
                if (std::abs (k * fo / hz - 1.0) < partialTolerance)
                    return true;
        }
        return false;
    };
    double shared = -1.0, own = -1.0;
    for (int k = number; k <= 2 * number; k += number)
        if (! otherHas (k * f0))
            shared = std::max (shared, spectrum.at (k * f0, true));
    if (shared <= 0.0 || shared < spectrum.strongestBin() * std::pow (10.0, faintDb / 10.0))
        return false;
    for (int k = 1; k <= ownPartials; ++k)
        if (k % number != 0 && ! otherHas (k * f0))
            own = std::max (own, spectrum.at (k * f0, false));
    if (own < 0.0)
        return false;
    return own < shared * std::pow (10.0, absentDb / 10.0);
}
} // namespace

std::vector<TranscribedNote> detail::withOctavesHeard (std::vector<TranscribedNote> notes, const juce::AudioBuffer<float>& buffer,
                                                       double sampleRate)
{
    if (notes.empty() || buffer.getNumSamples() <= 0 || buffer.getNumChannels() <= 0 || ! (sampleRate > 0.0))
        return notes;
    NoteSpectrum spectrum (buffer, sampleRate);
    std::vector<bool> partialOnly (notes.size(), false);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        const double from = n.start + settleSeconds;
        bool taken = false;
        // A note struck with one a partial above it (or under that note's
        // sound) whose own partials are missing is that note's partial.
        for (size_t j = 0; j < notes.size() && ! partialOnly[i]; ++j)
        {
            const auto& o = notes[j];
            if (o.start > n.start + togetherSeconds || end (o) <= n.start)
                continue;
            for (const auto& partial : partialsUnder)
            {
                if (o.note - n.note != partial.semitones)
                    continue;
                if (! taken)
                    spectrum.take (from);
                taken = true;
                partialOnly[i] = partialOnly[i] || soundsOnlyAbove (notes, i, partial.number, spectrum, from, (int) j);
            }
        }
    }
    std::vector<TranscribedNote> kept;
    kept.reserve (notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        if (! partialOnly[i])
            kept.push_back (notes[i]);
    return kept;
}
} // namespace zorbel::capture
