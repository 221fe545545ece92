#include "Capture.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

// Register echo pruning and band expansion.
namespace zorbel::capture
{
namespace
{
struct Range
{
    int lo = 0, hi = 127, centre = 60;
};

// The register of a register lane; false for any other lane.
bool registerOf (const LaneCapture& lane, Range& range)
{
    if (lane.drum)
        return false;
    static const std::pair<const char*, Range> registers[] = {
        { "bass register", { 0, 60, 45 } },
        { "mid register", { 54, 94, 74 } },
        { "high register", { 88, 127, 100 } },
    };
    for (const auto& [name, r] : registers)
    {
        if (lane.name.containsIgnoreCase (name))
        {
            range = r;
            return true;
        }
    }
    return false;
}

// Whether `above` lies a harmonic (2nd to 8th) over `below`, within a semitone.
bool harmonicAbove (int below, int above)
{
    static constexpr int intervals[] = { 12, 19, 24, 28, 31, 34, 36 };
    const int d = above - below;
    return std::any_of (std::begin (intervals), std::end (intervals), [d] (int i) { return std::abs (d - i) <= 1; });
}

struct Band
{
    const char* name;
    int lowest, highest;
};
constexpr Band bands[] = { { "Low", 36, 59 }, { "Mid", 60, 71 }, { "High", 72, 108 } };
} // namespace

double detail::unrelatedOverlap (const std::vector<TranscribedNote>& notes)
{
    double total = 0.0, together = 0.0;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& a = notes[i];
        total += a.length;
        double shared = 0.0;
        for (size_t j = 0; j < notes.size(); ++j)
        {
            const auto& b = notes[j];
            if (j == i || b.start >= a.start + a.length || a.start >= b.start + b.length)
                continue;
            const int d = std::abs (a.note - b.note);
            if (d <= 1 || harmonicAbove (std::min (a.note, b.note), std::max (a.note, b.note)))
                continue;
            shared = std::max (shared, std::min (a.start + a.length, b.start + b.length) - std::max (a.start, b.start));
        }
        together += shared;
    }
    return total > 0.0 ? together / total : 0.0;
}

void CaptureEngine::captureSingleMelody()
{
    std::vector<TranscribedNote> heard;
    {
        const juce::ScopedLock sl (lock);
        // One register lane has nothing to join.
        if (stems.empty() || ! stems.front().name.contains ("FULL MIX") || laneCaptures.size() < 2)
            return;
        Range range;
        for (const auto& lane : laneCaptures)
        {
            // A song with drums or with a part that is not a register is
            // more than one line.
            if (lane.drum || ! registerOf (lane, range))
                return;
            heard.insert (heard.end(), lane.notes.begin(), lane.notes.end());
        }
    }
    if (heard.empty() || detail::unrelatedOverlap (heard) > 0.15)
        return;
    {
        // A bass line is already where it belongs.
        const juce::ScopedLock sl (lock);
        for (const auto& lane : laneCaptures)
            if (lane.name.containsIgnoreCase ("bass register") && 2 * lane.notes.size() >= heard.size())
                return;
    }

    // One line, heard in pieces by the register split (its fundamentals in
    // one band, its overtones in the next): the whole song transcribed as
    // one part keeps each note whole and at its own octave. Only this
    // worker writes the stems, so the song is read in place.
    const Stem* song = nullptr;
    {
        const juce::ScopedLock sl (lock);
        song = &stems.front();
    }
    Stem melody;
    melody.name = "Melody";
    melody.sampleRate = song->sampleRate;
    juce::String notesBy;
    const auto notesOfSong = [&]
    {
        // transcribeAuto reads only the buffer and the name.
        melody.buffer.setDataToReferTo (const_cast<float* const*> (song->buffer.getArrayOfReadPointers()),
                                        song->buffer.getNumChannels(), song->buffer.getNumSamples());
        return transcribeAuto (melody, &notesBy);
    };
    auto found = notesOfSong();
    if (found.size() < 3 || cancel)
        return;
    auto fitted = fit (melody, found);
    if (! fitted.valid || cancel)
        return;
    const int fidelity = measureLaneFidelity (melody.buffer, melody.sampleRate, found, false);
    const juce::ScopedLock sl (lock);
    laneCaptures.clear();
    laneCaptures.push_back ({ "Melody", 0, false, std::move (found), std::move (fitted), fidelity, notesBy });
}

void CaptureEngine::pruneRegisterEchoes()
{
    const juce::ScopedLock sl (lock);
    if (laneCaptures.empty())
        return;

    const size_t count = laneCaptures.size();
    std::vector<Range> ranges (count);
    std::vector<bool> isRegister (count, false);
    std::vector<std::vector<bool>> removed (count);
    for (size_t i = 0; i < count; ++i)
    {
        const auto& lane = laneCaptures[i];
        removed[i].assign (lane.notes.size(), false);
        isRegister[i] = registerOf (lane, ranges[i]);
        if (! isRegister[i])
            continue;
        for (size_t j = 0; j < lane.notes.size(); ++j)
            removed[i][j] = lane.notes[j].note < ranges[i].lo || lane.notes[j].note > ranges[i].hi;
    }

    for (size_t a = 0; a < count; ++a)
    {
        if (! isRegister[a])
            continue;
        for (size_t b = a + 1; b < count; ++b)
        {
            if (! isRegister[b])
                continue;
            const auto& xs = laneCaptures[a].notes;
            const auto& ys = laneCaptures[b].notes;
            for (size_t i = 0; i < xs.size(); ++i)
            {
                for (size_t j = 0; j < ys.size() && ! removed[a][i]; ++j)
                {
                    if (removed[b][j])
                        continue;
                    const auto& x = xs[i];
                    const auto& y = ys[j];
                    if (! (y.start < x.start + x.length + 0.05 && x.start < y.start + y.length + 0.05))
                        continue;
                    const int d = x.note - y.note;
                    if (std::abs (d) <= 1)
                    {
                        if (std::abs (x.note - ranges[a].centre) <= std::abs (y.note - ranges[b].centre))
                            removed[b][j] = true;
                        else
                            removed[a][i] = true;
                    }
                    else if (harmonicAbove (x.note, y.note))
                    {
                        removed[b][j] = true;
                    }
                    else if (harmonicAbove (y.note, x.note))
                    {
                        removed[a][i] = true;
                    }
                }
            }
        }
    }

    for (size_t i = count; i-- > 0;)
    {
        auto& lane = laneCaptures[i];
        std::vector<TranscribedNote> kept;
        for (size_t j = 0; j < lane.notes.size(); ++j)
            if (! removed[i][j])
                kept.push_back (lane.notes[j]);
        if (kept.size() != lane.notes.size())
            lane.fidelity = -1;
        lane.notes = std::move (kept);
        if (lane.notes.empty())
            laneCaptures.erase (laneCaptures.begin() + (std::ptrdiff_t) i);
    }
}

void CaptureEngine::expandInstrumentLanes()
{
    std::vector<LaneCapture> lanes;
    {
        const juce::ScopedLock sl (lock);
        lanes = laneCaptures;
    }
    // Without a kit the middle register is most often one instrument (a
    // guitar's chords, a piano, a duo's lead): cut by register it would be
    // one player's notes over two or three lanes.
    if (std::none_of (lanes.begin(), lanes.end(), [] (const LaneCapture& l) { return l.drum; }))
        return;
    std::vector<LaneCapture> output;
    for (auto& lane : lanes)
    {
        const bool named = lane.name.containsIgnoreCase ("other") || lane.name.containsIgnoreCase ("mid register")
                           || lane.name.containsIgnoreCase ("high register");
        // Only this worker writes the stems: the lane's is read in place.
        const Stem* stemIn = nullptr;
        bool eligible = ! lane.drum && named && lane.notes.size() >= 8;
        if (eligible)
        {
            const juce::ScopedLock sl (lock);
            eligible = lane.stemIndex >= 0 && lane.stemIndex < (int) stems.size();
            if (eligible)
                stemIn = &stems[(size_t) lane.stemIndex];
        }
        if (! eligible)
        {
            output.push_back (std::move (lane));
            continue;
        }

        const Stem& stem = *stemIn;
        const auto baseName = lane.name.upToFirstOccurrenceOf (" (", false, false).trim();
        // A band is a lane when four of the lane's notes lie in it; every
        // other note (a band too sparse to be a lane, or under or over every
        // band) joins the nearest of those, so no note is lost to the split.
        std::vector<size_t> kept;
        for (size_t b = 0; b < std::size (bands); ++b)
        {
            const auto inBand = std::count_if (lane.notes.begin(), lane.notes.end(), [&] (const TranscribedNote& n)
                                               { return n.note >= bands[b].lowest && n.note <= bands[b].highest; });
            if (inBand >= 4)
                kept.push_back (b);
        }
        if (kept.size() < 2)
        {
            output.push_back (std::move (lane));
            continue;
        }
        std::vector<std::vector<TranscribedNote>> bandNotes (kept.size());
        for (const auto& note : lane.notes)
        {
            size_t nearest = 0;
            int nearestDistance = 128;
            for (size_t i = 0; i < kept.size(); ++i)
            {
                const auto& band = bands[kept[i]];
                const int distance = std::max ({ 0, band.lowest - note.note, note.note - band.highest });
                if (distance < nearestDistance)
                {
                    nearest = i;
                    nearestDistance = distance;
                }
            }
            bandNotes[nearest].push_back (note);
        }
        std::vector<LaneCapture> made;
        for (size_t i = 0; i < kept.size() && ! cancel; ++i)
        {
            auto result = fit (stem, bandNotes[i]);
            if (! result.valid)
                break;
            const auto name = baseName + " / " + bands[kept[i]].name;
            result.summary = name + " - " + result.summary;
            made.push_back ({ name, lane.stemIndex, false, std::move (bandNotes[i]), std::move (result), -1, lane.notesBy });
        }
        // Split only when every band fitted: a band left out would lose its notes.
        if (made.size() != kept.size())
            output.push_back (std::move (lane));
        else
            for (auto& band : made)
                output.push_back (std::move (band));
    }

    const juce::ScopedLock sl (lock);
    laneCaptures = std::move (output);
}
} // namespace zorbel::capture
