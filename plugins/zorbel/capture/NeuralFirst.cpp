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
    auto found = detail::mergeRestrikes (transcribeNeural (song->buffer, song->sampleRate));
    if (found.empty() || cancel)
        return false;

    struct Part
    {
        juce::String name;
        const Stem* stem;
        std::vector<TranscribedNote> notes;
    };
    std::vector<Part> parts;
    const int split = detail::bassSplit (found);
    if (split > 0 && bassStem != nullptr)
    {
        Part bass { "Bass register", bassStem, {} }, rest { "Mid register", restStem != nullptr ? restStem : song, {} };
        for (const auto& n : found)
            (n.note < split ? bass : rest).notes.push_back (n);
        parts.push_back (std::move (bass));
        parts.push_back (std::move (rest));
    }
    else if (detail::struckTogether (found) <= 0.15)
    {
        parts.push_back ({ "Melody", song, std::move (found) });
    }
    else
    {
        parts.push_back ({ "Mid register", restStem != nullptr ? restStem : song, std::move (found) });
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
