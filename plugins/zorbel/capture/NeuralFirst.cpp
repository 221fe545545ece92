#include "Capture.h"
#include "OnnxModel.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zorbel::capture
{
double detail::struckTogether (const std::vector<TranscribedNote>& notes)
{
    int together = 0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        // Octaves, and a twelfth or two octaves and a fifth (the third and
        // sixth partials), are one note's overtones heard as notes.
        const auto unrelated = [&] (size_t j)
        {
            const int d = std::abs (notes[j].note - notes[i].note);
            return d > 1 && d % 12 != 0 && d != 19 && d != 31;
        };
        bool found = false;
        for (size_t j = i + 1; j < notes.size() && notes[j].start - notes[i].start < 0.05 && ! found; ++j)
            found = unrelated (j);
        for (size_t j = i; j-- > 0 && notes[i].start - notes[j].start < 0.05 && ! found;)
            found = unrelated (j);
        together += found ? 1 : 0;
    }
    return notes.empty() ? 0.0 : (double) together / (double) notes.size();
}

// The whole-song capture's one call into the model runtime: with the runtime
// loaded, the installed separators run first; true when they appended stems.
// Otherwise (no runtime, no models, a refused model) the built-in split runs.
bool CaptureEngine::separateNeuralFirst()
{
    return ort::ensureLoaded() && separateNeural();
}

int detail::bassSplit (const std::vector<TranscribedNote>& notes)
{
    constexpr int lowest = 40, highest = 60;
    const int total = (int) notes.size();
    const int enough = std::max (8, total / 10);
    std::array<int, 128> count {};
    for (const auto& n : notes)
        ++count[(size_t) std::clamp (n.note, 0, 127)];

    int best = 0, bestCrowd = 0, below = 0;
    for (int p = 0; p < lowest; ++p)
        below += count[(size_t) p];
    for (int p = lowest; p <= highest; ++p)
    {
        // How crowded the split is: the notes at it and a semitone either side.
        const int crowd = count[(size_t) p - 1] + count[(size_t) p] + count[(size_t) p + 1];
        if (below >= enough && total - below >= enough && (best == 0 || crowd < bestCrowd))
        {
            best = p;
            bestCrowd = crowd;
        }
        below += count[(size_t) p];
    }
    if (best == 0)
        return 0;
    // A bass line lies an octave or more under the rest; a melody's own low
    // notes do not.
    std::vector<int> low, high;
    for (const auto& n : notes)
        (n.note < best ? low : high).push_back (n.note);
    const auto median = [] (std::vector<int>& v)
    {
        std::nth_element (v.begin(), v.begin() + (std::ptrdiff_t) (v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return median (high) - median (low) >= 12 ? best : 0;
}

std::vector<int> detail::partsOfNotes (const std::vector<TranscribedNote>& notes)
{
    const size_t count = notes.size();
    std::vector<int> part (count, 0);
    // One line (a melody, however its overtones were heard) is one part.
    if (count < 16 || struckTogether (notes) <= 0.3)
        return part;

    // Per note: its pitch, how many other notes (not at its pitch nor an
    // overtone) start with it, its length and its loudness, each over the
    // spread that tells two parts apart (an octave, a chord tone or so,
    // nearly double or half its length, a fifth of full scale).
    constexpr int dims = 4;
    constexpr double scale[dims] = { 12.0, 1.5, 0.6, 0.2 };
    const auto related = [] (int a, int b)
    {
        const int d = std::abs (a - b);
        static constexpr int overtones[] = { 12, 19, 24, 28, 31, 34, 36 };
        return d <= 1 || std::any_of (std::begin (overtones), std::end (overtones), [d] (int i) { return std::abs (d - i) <= 1; });
    };
    std::vector<std::array<double, dims>> x (count);
    for (size_t i = 0; i < count; ++i)
    {
        int with = 0;
        for (size_t j = i + 1; j < count && notes[j].start - notes[i].start < 0.035; ++j)
            with += related (notes[i].note, notes[j].note) ? 0 : 1;
        for (size_t j = i; j-- > 0 && notes[i].start - notes[j].start < 0.035;)
            with += related (notes[i].note, notes[j].note) ? 0 : 1;
        const double values[dims] = { (double) notes[i].note, (double) std::min (with, 3),
                                      std::log (std::max (notes[i].length, 0.01)), (double) notes[i].velocity };
        for (int d = 0; d < dims; ++d)
            x[i][(size_t) d] = values[d] / scale[d];
    }

    // Two means, started from the lower and the upper half by pitch.
    std::vector<size_t> byPitch (count);
    for (size_t i = 0; i < count; ++i)
        byPitch[i] = i;
    std::stable_sort (byPitch.begin(), byPitch.end(), [&] (size_t a, size_t b) { return notes[a].note < notes[b].note; });
    for (size_t k = count / 2; k < count; ++k)
        part[byPitch[k]] = 1;
    for (int iteration = 0; iteration < 50; ++iteration)
    {
        std::array<std::array<double, dims>, 2> centre {};
        std::array<int, 2> size {};
        for (size_t i = 0; i < count; ++i)
        {
            ++size[(size_t) part[i]];
            for (int d = 0; d < dims; ++d)
                centre[(size_t) part[i]][(size_t) d] += x[i][(size_t) d];
        }
        if (size[0] == 0 || size[1] == 0)
            break;
        for (size_t c = 0; c < 2; ++c)
            for (auto& v : centre[c])
                v /= size[c];
        bool moved = false;
        for (size_t i = 0; i < count; ++i)
        {
            double distance[2] = { 0.0, 0.0 };
            for (size_t c = 0; c < 2; ++c)
                for (int d = 0; d < dims; ++d)
                    distance[c] += (x[i][(size_t) d] - centre[c][(size_t) d]) * (x[i][(size_t) d] - centre[c][(size_t) d]);
            const int nearest = distance[1] < distance[0] ? 1 : 0;
            moved = moved || nearest != part[i];
            part[i] = nearest;
        }
        if (! moved)
            break;
    }

    // A part needs a fair share of the notes to be one; the higher part is 1.
    std::array<int, 2> size {};
    std::array<double, 2> pitchSum {};
    for (size_t i = 0; i < count; ++i)
    {
        ++size[(size_t) part[i]];
        pitchSum[(size_t) part[i]] += notes[i].note;
    }
    // Without their sound to tell them apart, two parts must also lie a fifth
    // apart: one piano's long chords and short stabs in one register are
    // still one part.
    if (std::min (size[0], size[1]) < 0.15 * (double) count
        || std::abs (pitchSum[0] / size[0] - pitchSum[1] / size[1]) < 7.0)
        return std::vector<int> (count, 0);
    // Two parts keep rhythms of their own; one part's chords cut by register
    // would have both halves in nearly every chord.
    int strikes = 0, shared = 0;
    for (size_t i = 0; i < count;)
    {
        bool has[2] = { false, false };
        size_t j = i;
        for (; j < count && notes[j].start - notes[i].start < 0.035; ++j)
            has[(size_t) part[j]] = true;
        ++strikes;
        shared += has[0] && has[1] ? 1 : 0;
        i = j;
    }
    if (2 * shared > strikes)
        return std::vector<int> (count, 0);
    if (pitchSum[0] / size[0] > pitchSum[1] / size[1])
        for (auto& p : part)
            p = 1 - p;
    return part;
}

std::vector<TranscribedNote> detail::withoutLineOvertones (std::vector<TranscribedNote> notes)
{
    // Chords hold real octaves and twelfths; only one line's are its overtones.
    if (struckTogether (notes) > 0.3)
        return notes;
    // The network hears a low note's second to fifth partials as notes of
    // their own, struck with it and softer than it.
    const auto overtoneOf = [] (const TranscribedNote& n, const TranscribedNote& under)
    {
        static constexpr int partials[] = { 12, 19, 24, 28, 31 };
        const int d = n.note - under.note;
        return under.velocity > n.velocity && std::find (std::begin (partials), std::end (partials), d) != std::end (partials);
    };
    std::vector<bool> overtone (notes.size(), false);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        for (size_t j = i + 1; j < notes.size() && notes[j].start - notes[i].start < 0.05 && ! overtone[i]; ++j)
            overtone[i] = overtoneOf (notes[i], notes[j]);
        for (size_t j = i; j-- > 0 && notes[i].start - notes[j].start < 0.05 && ! overtone[i];)
            overtone[i] = overtoneOf (notes[i], notes[j]);
    }
    std::vector<TranscribedNote> kept;
    kept.reserve (notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
        if (! overtone[i])
            kept.push_back (notes[i]);
    return kept;
}

juce::String detail::lineName (const std::vector<TranscribedNote>& notes)
{
    std::vector<int> pitches;
    for (const auto& n : notes)
        pitches.push_back (n.note);
    if (pitches.empty())
        return "Melody";
    const auto middle = pitches.begin() + (std::ptrdiff_t) (pitches.size() / 2);
    std::nth_element (pitches.begin(), middle, pitches.end());
    return *middle < 48 ? "Bass register" : "Melody";
}

bool CaptureEngine::captureLanesFromSongNotes (const std::vector<detail::PlanItem>& plan)
{
    const Stem* song = nullptr;
    const Stem* bassStem = nullptr;
    const Stem* restStem = nullptr;
    {
        // Only with the built-in split: a separator's stems (vocals, an
        // instrument) are lanes of their own, transcribed one by one.
        const juce::ScopedLock sl (lock);
        if (stems.empty() || ! stems.front().name.contains ("FULL MIX"))
            return false;
        bool pitched = false;
        for (const auto& item : plan)
        {
            if (item.drum)
                continue;
            if (item.stemIndex < 0 || item.stemIndex >= (int) stems.size()
                || ! stems[(size_t) item.stemIndex].name.containsIgnoreCase ("register"))
                return false;
            pitched = true;
        }
        if (! pitched)
            return false;
        // Only this worker writes the stems: they are read in place.
        song = &stems.front();
        for (const auto& stem : stems)
        {
            if (stem.name.containsIgnoreCase ("bass register"))
                bassStem = &stem;
            else if (stem.name.containsIgnoreCase ("mid register"))
                restStem = &stem;
        }
    }

    // The network hears a whole mix better than the split's bands: a band's
    // register cuts a note's fundamental from its overtones, and the model
    // already tells a note from its overtones and from the drums. Without
    // it the registers are listened to one by one, and say so.
    if (! noteModelReady())
        return false;
    setStage ("Listening for notes in the song...", 0.4f);
    // The network's decoding already tells a key struck again from a
    // wobble in its level (by its onset grid), so its notes are not folded.
    auto found = transcribeNeural (song->buffer, song->sampleRate);
    if (found.empty() || cancel)
        return false;

    struct Part
    {
        juce::String name;
        const Stem* stem;
        std::vector<TranscribedNote> notes;
    };
    std::vector<Part> parts;
    const Stem* restOrSong = restStem != nullptr ? restStem : song;
    // The notes above the bass line (or all of them) as the parts that
    // play them: chords and a line in one register are two lanes. Notes
    // that show no two parts stay one register lane, which the band split
    // (expandInstrumentLanes) cuts up as before; one line stays whole.
    const auto addParts = [&parts] (std::vector<TranscribedNote> heard, const Stem* stem)
    {
        const auto part = detail::partsOfNotes (heard);
        if (std::none_of (part.begin(), part.end(), [] (int p) { return p != 0; }))
        {
            if (detail::struckTogether (heard) <= 0.15)
            {
                const auto name = detail::lineName (heard);
                parts.push_back ({ name, stem, detail::withoutLineOvertones (std::move (heard)) });
            }
            else
                parts.push_back ({ "Mid register", stem, std::move (heard) });
            return;
        }
        std::vector<TranscribedNote> of[2];
        for (size_t i = 0; i < heard.size(); ++i)
            of[(size_t) part[i]].push_back (heard[i]);
        juce::String names[2];
        for (size_t k = 0; k < 2; ++k)
            names[k] = detail::struckTogether (of[k]) > 0.3 ? "Chords" : "Melody";
        if (names[0] == names[1])
            names[1] = "High " + names[1].toLowerCase();
        for (size_t k = 0; k < 2; ++k)
            parts.push_back ({ names[k], stem, std::move (of[k]) });
    };
    const int split = detail::bassSplit (found);
    if (split > 0 && bassStem != nullptr)
    {
        Part bass { "Bass register", bassStem, {} };
        std::vector<TranscribedNote> rest;
        for (const auto& n : found)
            (n.note < split ? bass.notes : rest).push_back (n);
        bass.notes = detail::withoutLineOvertones (std::move (bass.notes));
        parts.push_back (std::move (bass));
        addParts (std::move (rest), restOrSong);
    }
    else if (detail::struckTogether (found) <= 0.15)
    {
        const auto name = detail::lineName (found);
        parts.push_back ({ name, song, detail::withoutLineOvertones (std::move (found)) });
    }
    else
    {
        addParts (std::move (found), restOrSong);
    }

    std::vector<LaneCapture> made;
    for (size_t k = 0; k < parts.size(); ++k)
    {
        if (cancel)
            return true;
        const auto& part = parts[k];
        setStage ("Building a playable " + part.name + "...", 0.5f + 0.2f * (float) k / (float) parts.size());
        auto fitted = fit (*part.stem, part.notes);
        if (! fitted.valid)
            continue;
        const int fidelity = measureLaneFidelity (part.stem->buffer, part.stem->sampleRate, part.notes, false);
        const int stemIndex = (int) (part.stem - song); // the song is the first stem
        made.push_back ({ part.name, stemIndex, false, part.notes, std::move (fitted), fidelity, "basicpitch" });
    }
    {
        const juce::ScopedLock sl (lock);
        for (auto& lane : made)
            laneCaptures.push_back (std::move (lane));
    }
    refreshFitScoreAtomic();
    return true;
}
} // namespace zorbel::capture
