/*
 * Turns a stem and its transcribed notes into a FitResult, and a FitResult into a playable lane
 * instrument. fit() and fitDrums() cut and measure the audio, then record their choice as a kind,
 * a list of key and value pairs, and optional samples or wavetable. They set valid only at the end
 * of a successful run, and instrumentFromFit() returns null without it. That last step maps the
 * pairs onto instrument fields and lets sampled zones override the modeled engine. The helpers
 * keep no state of their own; fit() alone touches the engine, through progress and isClosing().
 */
#include "Capture.h"

#include "song/NoteTable.h"
#include "dsp/Fft.h"

#include <algorithm>
#include <cmath>
#include <map>

// Instrument fitting: a pitched stem's notes measured one by one
// into medians, zones and a reference-note wavetable, then one engine chosen;
// a drum stem cut into a three-piece kit.
namespace zorbel::capture
{
namespace
{
constexpr int blockLength = 256;
constexpr int spectrumOrder = 13;
constexpr int spectrumLength = 1 << spectrumOrder;

// Measurements of one note: attack and decay in seconds, sustain as a fraction of the peak, peak
// as the loudest block's RMS, start and length in samples. The centroid and inharmonicity defaults
// survive when the stem ends too soon for a full spectrum window.
struct NoteAnalysis
{
    double attack = 0.0;
    double decay = 0.5;
    float sustain = 0.0f;
    float centroid = 1000.0f;
    float inharmonicity = 0.0f;
    float peak = 0.0f;
    int start = 0;
    int length = 0;
    int note = 0;
};

// value truncated toward zero and clamped to lo..hi; NaN gives lo.
int truncatedWithin (double value, int lo, int hi)
{
    // The negated comparison catches NaN, which fails every ordering test. Together with the upper
    // check it keeps the cast below inside the int range, where an out-of-range double would be
    // undefined behaviour.
    if (! (value >= (double) lo))
        return lo;
    if (value >= (double) hi)
        return hi;
    return (int) value;
}

// Two channels of `count` samples of the stem from `start`: channel 1 from
// stem channel 1, or channel 0 again for a one-channel stem.
juce::AudioBuffer<float> cutStereo (const juce::AudioBuffer<float>& stem, int start, int count)
{
    // The caller must keep start + count within the stem, since only a count of zero or less is
    // handled here.
    juce::AudioBuffer<float> out (2, count);
    out.clear();
    if (count <= 0 || stem.getNumChannels() == 0 || stem.hasBeenCleared())
        return out;
    out.copyFrom (0, 0, stem, 0, start, count);
    out.copyFrom (1, 0, stem, stem.getNumChannels() > 1 ? 1 : 0, start, count);
    return out;
}

// Fade in over fadeIn samples (0, 1/F, 2/F, ...) and out over the last
// fadeOut samples (1, 1 - 1/G, ..., 1/G).
void applyFades (juce::AudioBuffer<float>& audio, int fadeIn, int fadeOut)
{
    // Neither fade may be longer than the buffer, or the writes run outside it. Callers pass at
    // most a quarter and a third of the length, so the two ramps also never overlap.
    const int n = audio.getNumSamples();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        float* x = audio.getWritePointer (ch);
        for (int k = 0; k < fadeIn; ++k)
            x[k] *= (float) k / (float) fadeIn;
        for (int k = 0; k < fadeOut; ++k)
            x[n - fadeOut + k] *= 1.0f - (float) k / (float) fadeOut;
    }
}

// Takes its argument by value because nth_element reorders it. The vector must not be empty. An
// even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
template <typename T>
T medianOf (std::vector<T> values)
{
    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());
    return *middle;
}

// Equal temperament with note 69 at 440 Hz; 12 notes lower, 57 gives 220 Hz.
double midiHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

// Centroid and inharmonicity of 8192 samples of m from `from`.
void measureSpectrum (const detail::HalfSumMonoView& m, int from, double sr, int note, const ndsp::RealFft& fft,
                      ndsp::AlignedFloats& time, ndsp::AlignedFloats& bins, std::vector<float>& magnitude,
                      NoteAnalysis& a)
{
    // The caller guarantees that from + 8192 stays within m. The Hann window tapers both ends to
    // reduce leakage, which would blur the partial peaks searched for below.
    constexpr double twoPi = 6.283185307179586;
    for (int i = 0; i < spectrumLength; ++i)
        time[(size_t) i] = m[(size_t) (from + i)] * (float) (0.5 - 0.5 * std::cos (twoPi * i / spectrumLength));
    fft.forward (time.data(), bins.data());
    for (int k = 0; k <= spectrumLength / 2; ++k)
        magnitude[(size_t) k] = std::hypot (bins[(size_t) (2 * k)], bins[(size_t) (2 * k + 1)]);

    // Magnitude-weighted mean frequency over the bins strictly between DC and Nyquist. The small
    // constant makes a silent window give 0 instead of 0/0.
    double weighted = 0.0, total = 0.0;
    for (int k = 1; k < spectrumLength / 2; ++k)
    {
        weighted += (double) magnitude[(size_t) k] * k * sr / spectrumLength;
        total += magnitude[(size_t) k];
    }
    a.centroid = (float) (weighted / (1.0e-9 + total));

    const double f0 = midiHz (note);
    // Search half-width in bins, a quarter of the fundamental, so that a neighbouring partial is
    // not mistaken for this one. At 44100 Hz, a 440 Hz note gives 20 bins; results under 3 become
    // 2.
    int w = (int) (f0 * 0.25 * spectrumLength / sr);
    if (w < 3)
        w = 2;
    double sum = 0.0;
    int counted = 0;
    for (int k = 2; k <= 8 && k * f0 <= 0.45 * sr; ++k)
    {
        // Bin where partial k would lie if it were exactly harmonic. The strongest bin around it
        // is taken as the real partial, and e itself wins ties.
        const int e = (int) (k * f0 * spectrumLength / sr);
        const int lo = std::max (e - w, 1), hi = std::min (e + w, spectrumLength / 2 - 1);
        int b = e;
        float strongest = magnitude[(size_t) std::clamp (e, 0, spectrumLength / 2)];
        for (int j = lo; j <= hi; ++j)
        {
            if (magnitude[(size_t) j] > strongest)
            {
                strongest = magnitude[(size_t) j];
                b = j;
            }
        }
        // Solves the stiff-string relation f = k * f0 * sqrt(1 + B * k * k) for B. Partial 4
        // measured at 1.004 times its ideal frequency gives (1.008016 - 1) / 16, about 0.0005.
        const double ratio = (b * sr / spectrumLength) / (k * f0);
        const double stiffness = (ratio * ratio - 1.0) / (k * k);
        // Values outside this range are treated as a wrong peak and dropped. Slightly negative
        // ones still count, but as 0, so they pull the mean down rather than vanish.
        if (stiffness > -0.0005 && stiffness < 0.02)
        {
            ++counted;
            sum += std::max (stiffness, 0.0);
        }
    }
    a.inharmonicity = counted > 0 ? (float) (sum / counted) : 0.0f;
}

// Appends without looking for existing keys. instrumentFromFit() takes the first match, so a key
// added earlier in the patch would win over these.
void addEnvelope1 (FitResult& result, float attack, float decay, float sustain, float release)
{
    result.patch.emplace_back ("env1A", attack);
    result.patch.emplace_back ("env1D", decay);
    result.patch.emplace_back ("env1S", sustain);
    result.patch.emplace_back ("env1R", release);
}
} // namespace

// Measures each usable note, takes the median of every measurement, builds zones and a wavetable,
// then picks an engine by thresholds tested in order. Returns a default result if the engine is
// closing, and one with only a summary if no note could be measured.
FitResult CaptureEngine::fit (const Stem& stem, const std::vector<TranscribedNote>& stemNotes)
{
    FitResult result;
    const double sr = stem.sampleRate;
    const auto& buffer = stem.buffer;
    const int n = buffer.getNumSamples();
    const bool usableRate = std::isfinite (sr) && sr >= 1.0;
    // The mono mix the fit reads, in place; empty when unusable.
    const juce::AudioBuffer<float> none;
    // Both arms are named buffers of one type, so the conditional yields a reference and not a
    // temporary; the view needs its buffer to outlive it.
    const detail::HalfSumMonoView m (usableRate ? buffer : none);

    // Per-note measurements.
    std::vector<NoteAnalysis> analyses;
    std::vector<float> levels;
    // Created at the first note that has room for a spectrum, then reused with its buffers for the
    // later ones.
    std::unique_ptr<ndsp::RealFft> fft;
    ndsp::AlignedFloats time, bins;
    std::vector<float> magnitude;
    for (const auto& note : stemNotes)
    {
        if (isClosing())
            return {};
        if (m.empty() || n <= 0)
            break;
        // s stays within 0..n-1, so n - s is at least 1 and span cannot reach past the end of the
        // stem.
        const int s = truncatedWithin (note.start * sr, 0, n - 1);
        const int span = std::min (truncatedWithin (note.length * sr, 0, std::numeric_limits<int>::max()), n - s);
        const int blocks = span / blockLength;
        if (blocks < 3)
            continue;

        levels.assign ((size_t) blocks, 0.0f);
        int peakBlock = 0;
        for (int b = 0; b < blocks; ++b)
        {
            double squares = 0.0;
            const auto x = (size_t) (s + b * blockLength);
            for (int i = 0; i < blockLength; ++i)
                squares += (double) m[x + (size_t) i] * m[x + (size_t) i];
            levels[(size_t) b] = (float) std::sqrt (squares / blockLength);
            if (levels[(size_t) b] > levels[(size_t) peakBlock])
                peakBlock = b;
        }
        const float peak = levels[(size_t) peakBlock];
        // Skips near-silent notes, which also keeps the divisions by peak below away from zero.
        if (peak < 0.00001f)
            continue;

        NoteAnalysis a;
        // Attack ends at the first block to reach 90% of the peak, so a slow final creep to the
        // maximum does not lengthen it. The resolution is one block, about 5.8 ms at 44100 Hz; a
        // first block that loud gives 0.
        int attackBlock = peakBlock;
        for (int b = 0; b < peakBlock; ++b)
        {
            if (levels[(size_t) b] >= 0.9f * peak)
            {
                attackBlock = b;
                break;
            }
        }
        a.attack = (double) attackBlock * blockLength / sr;
        // Level 70% of the way through the note relative to its peak: with 15 blocks, block 10.
        a.sustain = levels[(size_t) std::min ((int) (blocks * 0.7), blocks - 1)] / peak;

        // Sums for a least-squares line through level in dB against time, from the peak block
        // until the level falls under a thousandth of the peak, 60 dB down. Stopping there keeps
        // the noise floor from flattening the slope.
        double st = 0.0, sy = 0.0, stt = 0.0, sty = 0.0;
        int count = 0;
        for (int b = peakBlock; b < blocks && levels[(size_t) b] >= 0.001f * peak; ++b)
        {
            const double t = (double) (b - peakBlock) * blockLength / sr;
            const double y = 20.0 * std::log10 (std::max ((double) levels[(size_t) b], 0.000001));
            st += t;
            sy += y;
            stt += t * t;
            sty += t * y;
            ++count;
        }
        if (count >= 4)
        {
            // Slope is in dB per second and decay is the time to fall 60 dB, so -20 gives 3
            // seconds. A slope of -1 or flatter, rising ones included, counts as 30 seconds.
            const double slope = (sty - st * sy / count) / std::max (stt - st * st / count, 1.0e-9);
            a.decay = slope < -1.0 ? -60.0 / slope : 30.0;
        }
        else
        {
            a.decay = 0.5;
        }

        // Starts the window up to 50 ms into the note to get past the attack. The window may
        // outlast the note, but must fit in the stem; the sum is 64-bit so it cannot overflow.
        const int offset = std::min ((int) (sr * 0.05), span / 3);
        if ((juce::int64) n >= (juce::int64) s + offset + spectrumLength)
        {
            if (fft == nullptr)
            {
                fft = std::make_unique<ndsp::RealFft> (spectrumOrder);
                time = fft->makeTimeBuffer();
                bins = fft->makeBinBuffer();
                magnitude.assign (spectrumLength / 2 + 1, 0.0f);
            }
            measureSpectrum (m, s + offset, sr, note.note, *fft, time, bins, magnitude, a);
        }

        a.peak = peak;
        a.start = s;
        a.length = span;
        a.note = note.note;
        analyses.push_back (a);
    }

    if (analyses.empty())
    {
        result.summary = "No usable notes to fit.";
        return result;
    }

    std::vector<float> sustains, centroids, stiffnesses;
    std::vector<double> decays, attacks;
    for (const auto& a : analyses)
    {
        sustains.push_back (a.sustain);
        centroids.push_back (a.centroid);
        stiffnesses.push_back (a.inharmonicity);
        decays.push_back (a.decay);
        attacks.push_back (a.attack);
    }
    // Each median is taken on its own, so the five values may come from different notes. The early
    // return above ensures that no list is empty.
    const float S = medianOf (sustains), C = medianOf (centroids), I = medianOf (stiffnesses);
    const double D = medianOf (decays), A = medianOf (attacks);
    progress = 0.55f;

    // Sampled zones: the strongest take of each distinct note, at most 12
    // spread evenly from the lowest note up.
    {
        // Holds pointers into analyses, which must not grow from here on. The map's ordering
        // supplies the zones from low note to high.
        std::map<int, const NoteAnalysis*> strongest;
        for (const auto& a : analyses)
        {
            auto& best = strongest[a.note];
            if (best == nullptr || (double) a.length * a.peak > (double) best->length * best->peak)
                best = &a;
        }
        auto set = std::make_shared<zorbel::SampleSet>();
        set->name = stem.name;
        const int distinct = (int) strongest.size();
        // With 30 distinct notes the step is 2, so ranks 0, 2, ... 22 become the 12 zones.
        const int step = std::max (1, distinct / 12);
        int rank = 0;
        for (const auto& [note, a] : strongest)
        {
            if (set->zones.size() >= 12)
                break;
            if (rank++ % step != 0)
                continue;
            // Keeps up to 250 ms after the note for its release, cut short at the end of the stem.
            const int count = (int) std::min ((juce::int64) n - a->start, (juce::int64) a->length + (juce::int64) (sr * 0.25));
            zorbel::SampleZone zone;
            zone.audio = cutStereo (buffer, a->start, count);
            if (count >= 4)
                applyFades (zone.audio, std::min (count / 4, 64), std::min (count / 3, (int) (sr * 0.05)));
            zone.rootNote = note;
            zone.sampleRate = sr;
            // Brings the loudest block's RMS to 0.35 with at most fourfold gain: a peak of 0.1
            // gives 3.5, while 0.05 would need 7 and gets 4.
            zone.gain = a->peak > 0.0001f ? std::min (0.35f / a->peak, 4.0f) : 1.0f;
            set->zones.push_back (std::move (zone));
        }
        if (! set->zones.empty())
            result.samples = std::move (set);
    }
    progress = 0.75f;

    // The reference note's wavetable.
    {
        const NoteAnalysis* reference = &analyses.front();
        // Favours loud, long and steady notes. The added 0.4 keeps a note that has died away by
        // its 70% point from scoring zero.
        const auto weight = [] (const NoteAnalysis& a) { return (double) a.peak * a.length * (a.sustain + 0.4); };
        for (const auto& a : analyses)
            if (weight (a) > weight (*reference))
                reference = &a;
        juce::AudioBuffer<float> note (1, reference->length);
        auto* out = note.getWritePointer (0);
        for (int i = 0; i < reference->length; ++i)
            out[i] = m[(size_t) (reference->start + i)];
        result.table = zorbel::wavetableFromNote (note, sr, stem.name.toUpperCase());
    }
    progress = 0.9f;

    // The order of these tests matters: a sustained sound is claimed here before its stiffness is
    // looked at, and a stiff one below before it can count as plucked. Without a wavetable, a
    // sustained sound falls through to the other cases.
    if (S > 0.45f && D > 4.0 && result.table != nullptr)
    {
        result.kind = 0;
        result.patch = { { "engine", 0.0f }, { "aTable", 5.0f }, { "aOn", 1.0f }, { "bOn", 0.0f } };
        // Attack goes from seconds to milliseconds and sustain from fraction to percent. Release
        // grows with decay: 5 seconds gives 600.
        addEnvelope1 (result, (float) std::clamp (A * 1000.0, 1.0, 800.0), 400.0f, std::clamp (S * 100.0f, 30.0f, 95.0f),
                      (float) std::clamp (D * 120.0, 40.0, 2000.0));
        result.patch.emplace_back ("__posScan", (float) std::clamp (D, 0.5, 6.0));
        result.summary = "Modeled as a wavetable. Song uses sampled zones; Apply Fit loads the model.";
    }
    else if (I > 0.0002f && D > 1.2 && A < 0.03)
    {
        result.kind = 2;
        // A median stiffness of 0.0005 gives hmInharm 30, and a centroid of 2000 Hz gives hmHard
        // 50.
        result.patch = { { "engine", 2.0f },
                         { "hmInharm", std::clamp (I * 60000.0f, 0.0f, 100.0f) },
                         { "hmHard", std::clamp (C / 40.0f, 10.0f, 95.0f) },
                         { "hmDetune", 30.0f } };
        addEnvelope1 (result, 1.0f, 4000.0f, 100.0f, 300.0f);
        result.summary = "Sounds struck-string. Song uses sampled zones; Apply Fit loads the hammer model.";
    }
    else if (A < 0.025 && S < 0.35f)
    {
        result.kind = 1;
        // Longer decay means less damping: 0.2 seconds gives 85, 2.6 gives 47.5 and 5 gives 10.
        result.patch = { { "engine", 1.0f },
                         { "pkDamp", (float) std::clamp (85.0 - 75.0 * (D - 0.2) / 4.8, 5.0, 95.0) },
                         { "pkHard", std::clamp (C / 35.0f, 10.0f, 95.0f) } };
        addEnvelope1 (result, 1.0f, 3000.0f, 100.0f, 250.0f);
        result.summary = "Sounds plucked. Song uses sampled zones; Apply Fit loads the pluck model.";
    }
    else
    {
        result.kind = 3;
        result.patch = { { "engine", 3.0f } };
        addEnvelope1 (result, 1.0f, 5.0f, 100.0f, 50.0f);
        result.summary = "Playing sampled zones from the source.";
    }
    result.valid = true;
    return result;
}

// For each of three fixed note numbers, cuts one zone from the hit with the highest velocity, the
// earlier in the list winning ties. A piece without a hit is left out, and the kit is valid with
// one zone or more.
FitResult CaptureEngine::fitDrums (const Stem& stem, const std::vector<TranscribedNote>& stemNotes)
{
    FitResult result;
    const double sr = stem.sampleRate;
    const auto& buffer = stem.buffer;
    const int n = buffer.getNumSamples();
    if (stemNotes.empty() || n < 256 || buffer.getNumChannels() == 0 || ! (std::isfinite (sr) && sr >= 1.0))
    {
        result.summary = "No drum hits found.";
        return result;
    }

    auto set = std::make_shared<zorbel::SampleSet>();
    set->name = stem.name + " KIT";
    static constexpr std::pair<int, double> pieces[] = { { 36, 0.45 }, { 38, 0.35 }, { 42, 0.2 } };
    for (const auto& [pieceNote, seconds] : pieces)
    {
        const TranscribedNote* loudest = nullptr;
        for (const auto& note : stemNotes)
            if (note.note == pieceNote && (loudest == nullptr || note.velocity > loudest->velocity))
                loudest = &note;
        if (loudest == nullptr)
            continue;

        const int s = truncatedWithin (loudest->start * sr, 0, n - 1);
        const int wanted = truncatedWithin (seconds * sr, 0, std::numeric_limits<int>::max());
        // At least 256 samples, unless the stem ends sooner: at 1000 Hz, 0.2 seconds is 200
        // samples and becomes 256. Near the end the cut can be so short that the fades are
        // skipped.
        const int count = std::min (wanted < 256 ? 256 : wanted, n - s);
        zorbel::SampleZone zone;
        zone.audio = cutStereo (buffer, s, count);
        if (count >= 8)
            applyFades (zone.audio, std::min (count / 8, 32), std::min (count / 3, (int) (sr * 0.03)));
        // Sample peak of the faded cut, not the block RMS that fit() uses. Gain aims it at 0.5: a
        // peak of 0.2 gives 2.5.
        const float peak = std::max (zone.audio.getMagnitude (0, 0, count), zone.audio.getMagnitude (1, 0, count));
        zone.gain = peak > 0.0001f ? std::min (0.5f / peak, 4.0f) : 1.0f;
        zone.rootNote = pieceNote;
        zone.sampleRate = sr;
        set->zones.push_back (std::move (zone));
    }

    if (set->zones.empty())
    {
        result.summary = "No drum hits strong enough to cut.";
        return result;
    }
    result.valid = true;
    result.kind = 3;
    result.summary = juce::String ((int) stemNotes.size()) + " drum hits -> " + juce::String ((int) set->zones.size())
                     + "-zone kit.";
    // Moved only after the summary has read the zone count, since the move leaves set null.
    result.samples = std::move (set);
    result.patch = { { "engine", 3.0f }, { "env1A", 1.0f }, { "env1D", 800.0f }, { "env1S", 100.0f }, { "env1R", 150.0f } };
    return result;
}

// Copies the patch values onto a new instrument, then settles which engine can play with the data
// at hand. Returns null for an invalid fit, or when an engine that needs a wavetable has none.
std::shared_ptr<const zorbel::LaneInstrument> CaptureEngine::instrumentFromFit (const FitResult& fitted)
{
    if (! fitted.valid)
        return nullptr;
    auto instrument = std::make_shared<zorbel::LaneInstrument>();
    instrument->kind = fitted.kind;
    instrument->wavetable = fitted.table;
    instrument->sampleSet = fitted.samples;

    const auto first = [&fitted] (const char* key) -> const float*
    {
        for (const auto& [id, value] : fitted.patch)
            if (id == key)
                return &value;
        return nullptr;
    };
    // Maps patch keys to float members. fltMode has a null member because it is stored as an int
    // and converted separately below. Keys not listed, such as engine or aTable, are ignored here,
    // and listed keys missing from the patch leave the field's default.
    const std::pair<const char*, float zorbel::LaneInstrument::*> fields[] = {
        { "env1A", &zorbel::LaneInstrument::env1A },     { "env1D", &zorbel::LaneInstrument::env1D },
        { "env1S", &zorbel::LaneInstrument::env1S },     { "env1R", &zorbel::LaneInstrument::env1R },
        { "env2A", &zorbel::LaneInstrument::env2A },     { "env2D", &zorbel::LaneInstrument::env2D },
        { "env2S", &zorbel::LaneInstrument::env2S },     { "env2R", &zorbel::LaneInstrument::env2R },
        { "fltMode", nullptr },                          { "cutoff", &zorbel::LaneInstrument::cutoff },
        { "res", &zorbel::LaneInstrument::res },         { "fltDrive", &zorbel::LaneInstrument::fltDrive },
        { "fltKey", &zorbel::LaneInstrument::fltKey },   { "fltEnv", &zorbel::LaneInstrument::fltEnv },
        { "pkDamp", &zorbel::LaneInstrument::pkDamp },   { "pkHard", &zorbel::LaneInstrument::pkHard },
        { "hmInharm", &zorbel::LaneInstrument::hmInharm }, { "hmHard", &zorbel::LaneInstrument::hmHard },
        { "hmDetune", &zorbel::LaneInstrument::hmDetune },
    };
    for (const auto& [key, field] : fields)
    {
        const float* value = first (key);
        if (value == nullptr)
            continue;
        if (field == nullptr)
            instrument->fltMode = truncatedWithin (*value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        else
            (*instrument).*field = *value;
    }
    if (const float* scan = first ("__posScan"))
        instrument->posScan = *scan;

    // Samples win over any modeled kind. This must follow the patch loop, because it replaces the
    // envelope set there: a drum kit's decay of 800 and release of 150 become 5 and 50.
    if (instrument->sampleSet != nullptr)
    {
        instrument->kind = 3;
        instrument->env1A = 1.0f;
        instrument->env1D = 5.0f;
        instrument->env1S = 100.0f;
        instrument->env1R = 50.0f;
        return instrument;
    }
    // Reached only without samples. Kinds 1 and 2 need no further data, kind 3 falls back to the
    // wavetable as kind 0, and other kinds require a wavetable.
    switch (instrument->kind)
    {
        case 1:
        case 2:
            return instrument;
        case 3:
            if (instrument->wavetable == nullptr)
                return nullptr;
            instrument->kind = 0;
            return instrument;
        default:
            return instrument->wavetable != nullptr ? instrument : nullptr;
    }
}
} // namespace zorbel::capture
