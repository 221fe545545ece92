#include "Capture.h"

#include <algorithm>
#include <cstdlib>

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
    std::vector<LaneCapture> output;
    for (auto& lane : lanes)
    {
        const bool named = lane.name.containsIgnoreCase ("other") || lane.name.containsIgnoreCase ("mid register")
                           || lane.name.containsIgnoreCase ("high register");
        Stem stem;
        bool eligible = ! lane.drum && named && lane.notes.size() >= 8;
        if (eligible)
        {
            const juce::ScopedLock sl (lock);
            eligible = lane.stemIndex >= 0 && lane.stemIndex < (int) stems.size();
            if (eligible)
                stem = stems[(size_t) lane.stemIndex];
        }
        if (! eligible)
        {
            output.push_back (std::move (lane));
            continue;
        }

        const auto baseName = lane.name.upToFirstOccurrenceOf (" (", false, false).trim();
        std::vector<LaneCapture> made;
        for (const auto& band : bands)
        {
            if (cancel)
                break;
            std::vector<TranscribedNote> bandNotes;
            for (const auto& note : lane.notes)
                if (note.note >= band.lowest && note.note <= band.highest)
                    bandNotes.push_back (note);
            if (bandNotes.size() < 4)
                continue;
            auto result = fit (stem, bandNotes);
            if (! result.valid)
                continue;
            const auto name = baseName + " / " + band.name;
            result.summary = name + " - " + result.summary;
            made.push_back ({ name, lane.stemIndex, false, std::move (bandNotes), std::move (result), -1 });
        }
        if (made.size() < 2)
            output.push_back (std::move (lane));
        else
            for (auto& band : made)
                output.push_back (std::move (band));
    }

    const juce::ScopedLock sl (lock);
    laneCaptures = std::move (output);
}
} // namespace zorbel::capture
