#include "Capture.h"

#include <algorithm>
#include <cmath>

// Song building from lane captures.
namespace zorbel::capture
{
namespace
{
constexpr juce::uint32 palette[] = { 0xff20e6ff, 0xffc879ff, 0xffffd166, 0xff7bf1a8, 0xffff8f6b, 0xffff6bd6 };

// Appends a lane of `notes` (sorted by start) playing the fit's instrument;
// nothing when the fit gives none. The palette entry is used up either way.
void addLane (zorbel::Song& song, const juce::String& name, const std::vector<TranscribedNote>& notes,
              const FitResult& fit, int k)
{
    auto instrument = CaptureEngine::instrumentFromFit (fit);
    if (instrument == nullptr)
        return;
    zorbel::SongLane lane;
    lane.name = name;
    lane.colour = (int) palette[k % 6];
    lane.instrument = std::move (instrument);
    lane.notes.reserve (notes.size());
    for (const auto& note : notes)
        lane.notes.push_back ({ note.start, note.length, note.note, note.velocity });
    std::stable_sort (lane.notes.begin(), lane.notes.end(),
                      [] (const zorbel::SongNote& a, const zorbel::SongNote& b) { return a.start < b.start; });
    song.lanes.push_back (std::move (lane));
}

bool hasSound (const FitResult& fit, bool drum)
{
    return fit.table != nullptr || fit.samples != nullptr || drum;
}
} // namespace

namespace detail
{
// The onset pulse's tempo, or the note grid's when they agree within 3 % (the
// grid fit is the finer measure when both hear the same beat); the grid's
// when the pulse is unknown.
double songTempo (double pulseBpm, double gridBpm)
{
    if (! (pulseBpm > 0.0))
        return gridBpm;
    return std::abs (gridBpm / pulseBpm - 1.0) <= 0.03 ? gridBpm : pulseBpm;
}

bool lanePublishes (const LaneCapture& lane, bool forced)
{
    const bool playable = CaptureEngine::instrumentFromFit (lane.fit) != nullptr;
    if (forced)
        return ! lane.notes.empty() && hasSound (lane.fit, lane.drum) && (lane.fit.valid || playable);
    // A lane with many notes was heard clearly enough to keep even when its
    // fidelity, measured on a stem other parts bleed into, reads low.
    const bool trusted = lane.fidelity < 0 || lane.fidelity >= 35 || (int) lane.notes.size() >= manyNotes;
    return lane.fit.valid && lane.notes.size() >= 3 && trusted && hasSound (lane.fit, lane.drum) && playable;
}
} // namespace detail

std::shared_ptr<zorbel::Song> CaptureEngine::buildSong (int stemIndex) const
{
    const juce::ScopedLock sl (lock);
    auto song = std::make_shared<zorbel::Song>();

    if (stemIndex < 0)
    {
        if (laneCaptures.empty())
            return nullptr;

        const auto firstWith = [this] (auto&& predicate) -> const LaneCapture*
        {
            for (const auto& lane : laneCaptures)
                if (lane.notes.size() >= 4 && predicate (lane))
                    return &lane;
            return nullptr;
        };
        const auto* tempoLane = firstWith ([] (const LaneCapture& l)
                                           { return l.name.containsIgnoreCase ("bass") || l.name.containsIgnoreCase ("low"); });
        if (tempoLane == nullptr)
            tempoLane = firstWith ([] (const LaneCapture& l) { return l.drum; });
        song->bpm = detail::songTempo (songBpm, bpmFromNotes (tempoLane != nullptr ? tempoLane->notes : laneCaptures.front().notes));

        const bool forced = forcePublish;
        int k = 0;
        for (const auto& lane : laneCaptures)
            if (detail::lanePublishes (lane, forced))
                addLane (*song, lane.name.upToFirstOccurrenceOf (" (", false, false).toUpperCase(), lane.notes, lane.fit, k++);
        if (song->lanes.empty())
            return nullptr;

        song->sourceRate = songRate;
        song->stemAudio = sharedSong();
        std::vector<int> subtracted;
        for (const auto& lane : laneCaptures)
        {
            const int s = lane.stemIndex;
            if (s >= 0 && s < (int) stems.size() && std::find (subtracted.begin(), subtracted.end(), s) == subtracted.end())
                subtracted.push_back (s);
        }
        // With every stem of the built-in split a lane, what is left is the
        // split's rounding (its masks sum to one): nothing the song needs to
        // play or keep, and not worth a copy of the song to find out.
        const bool everyStem = std::all_of (stems.begin(), stems.end(), [&] (const Stem& stem)
        {
            const int s = (int) (&stem - stems.data());
            return stem.name.contains ("FULL MIX") ? ! stem.neural
                                                  : ! stem.neural && std::find (subtracted.begin(), subtracted.end(), s) != subtracted.end();
        });
        if (everyStem)
            return song;
        auto mix = std::make_shared<juce::AudioBuffer<float>> (songBuffer);
        for (const int s : subtracted)
            detail::addStem (*mix, songRate, stems[(size_t) s], -1.0f);
        if (detail::summedChannelRms (*mix) > 0.003 * detail::summedChannelRms (songBuffer))
            song->mixAudio = std::move (mix);
        return song;
    }

    if (stemIndex >= (int) stems.size())
        return nullptr;
    std::vector<const LaneCapture*> chosen;
    for (const auto& lane : laneCaptures)
        if (lane.stemIndex == stemIndex && lane.fit.valid && ! lane.notes.empty())
            chosen.push_back (&lane);

    const auto& stem = stems[(size_t) stemIndex];
    if (! chosen.empty())
    {
        song->bpm = detail::songTempo (songBpm, bpmFromNotes (chosen.front()->notes));
        int k = 0;
        for (const auto* lane : chosen)
            addLane (*song, lane->name.upToFirstOccurrenceOf (" (", false, false).toUpperCase(), lane->notes, lane->fit, k++);
    }
    else if (selectedStem == stemIndex && ! notes.empty() && selectedFit.valid)
    {
        song->bpm = bpmFromNotes (notes);
        addLane (*song, stem.name.toUpperCase(), notes, selectedFit, 0);
    }
    if (song->lanes.empty())
        return nullptr;

    // The song plays its sources at the song's rate: a register made at a
    // fraction of it is brought up to it.
    song->sourceRate = songRate;
    const int length = stem.sampleRate > 0.0 ? juce::roundToInt (stem.buffer.getNumSamples() * songRate / stem.sampleRate) : 0;
    auto own = std::make_shared<juce::AudioBuffer<float>> (std::max (stem.buffer.getNumChannels(), 1), std::max (length, 0));
    own->clear();
    detail::addStem (*own, songRate, stem, 1.0f);
    const int n = std::min (songBuffer.getNumSamples(), length);
    auto mix = std::make_shared<juce::AudioBuffer<float>> (2, std::max (n, 0));
    mix->clear();
    if (n > 0 && songBuffer.getNumChannels() > 0)
    {
        for (int ch = 0; ch < 2; ++ch)
            mix->copyFrom (ch, 0, songBuffer, std::min (ch, songBuffer.getNumChannels() - 1), 0, n);
        detail::addStem (*mix, songRate, stem, -1.0f);
    }
    song->stemAudio = std::move (own);
    song->mixAudio = std::move (mix);
    return song;
}
} // namespace zorbel::capture
