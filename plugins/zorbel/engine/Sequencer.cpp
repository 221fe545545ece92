// The song sequencer, the source-audio players and the audition player of
// zorbel::Engine: everything here but setSong runs on the audio thread.
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace zorbel
{
namespace
{
// Whether lane k is silenced by the masks: lanes from 64 on have no bit.
bool silencedBy (int lane, uint64_t mute, uint64_t solo) noexcept
{
    // A lane without a bit can't be muted by mask, yet a solo on some other lane silences it,
    // since solo & 0 is 0. With solo = 4, lane 2 plays while lanes 3 and 70 are silent.
    const uint64_t bit = lane >= 0 && lane < 64 ? (uint64_t) 1 << lane : 0;
    return (mute & bit) != 0 || (solo != 0 && (solo & bit) == 0);
}

// The longest of the source audio, every note's end and 4 s.
double lengthOf (const Song* song) noexcept
{
    if (song == nullptr)
        return 4.0;
    const int sourceSamples = std::max (Song::samplesIn (song->mixAudio), Song::samplesIn (song->stemAudio));
    // The floor of 1 on the rate keeps a zero rate from dividing. 480000 source samples at 48000
    // Hz give 10 s; a note ending at 12 s then raises the length to 12.
    double length = std::max (4.0, (double) sourceSamples / std::max (song->sourceRate, 1.0));
    for (const auto& lane : song->lanes)
        for (const auto& note : lane.notes)
            length = std::max (length, note.start + note.length);
    return length;
}

// Adds one source buffer from clock (seconds) on at `gain`, linearly
// interpolated; positions before the buffer's start play silence.
void addSource (const juce::AudioBuffer<float>& source, double rate, double clock, double step, float gain, float* left,
                float* right, int n) noexcept
{
    const int count = source.getNumSamples();
    const float* l = source.getReadPointer (0);
    const float* r = source.getReadPointer (source.getNumChannels() >= 2 ? 1 : 0);
    double pos = rate * clock;
    for (int i = 0; i < n; ++i, pos += step)
    {
        if (pos < 0.0)
            continue;
        const int j = (int) pos;
        // Interpolation reads j + 1, so the last sample only serves as the right-hand neighbour
        // and mixing stops there.
        if (j + 1 >= count)
            break;
        const auto frac = (float) (pos - j);
        left[i] += gain * (l[j] + frac * (l[j + 1] - l[j]));
        right[i] += gain * (r[j] + frac * (r[j + 1] - r[j]));
    }
}
} // namespace

// Retains each lane's instrument, wavetable and sample set before the song is published. The order
// matters: the move in the last step gives song away, so its lanes can't be walked afterwards.
void Engine::setSong (std::shared_ptr<const Song> song)
{
    if (song != nullptr)
        for (const auto& lane : song->lanes)
            if (const auto& instrument = lane.instrument)
            {
                publisher.retain (instrument);
                publisher.retain (instrument->wavetable);
                publisher.retain (instrument->sampleSet);
            }
    songSlot.publish (std::move (song));
}

// Returns to the start of the song without sending note-offs: the table of sounding notes is
// simply emptied. The all-ones version differs from an ordinary song version, so the next
// advanceSequencer measures the song and places the cursors again.
void Engine::resetSequencer() noexcept
{
    numSequencerEvents = 0;
    soundingCount = 0;
    laneCursor.fill (0);
    lastSongVersion = ~(uint64_t) 0;
    noteIdCounter = 0;
    songPosition = 0.0;
    sourceClock = 0.0;
    sequencerRunning = false;
    auditionPlaying = false;
    auditionPosition = 0.0;
}

// Sends the note-offs at once through noteOffLane instead of queueing them. advanceSequencer calls
// this before moving the position, because the stored end times belong to the old position.
void Engine::releaseSoundingNotes (const ModContext& context, const Params& params) noexcept
{
    for (int i = 0; i < soundingCount; ++i)
    {
        const auto& s = soundingNotes[(size_t) i];
        noteOffLane (s.lane, s.pitch, s.noteId, context, params);
    }
    soundingCount = 0;
}

// Points each lane's cursor at its first note starting at or after position; the binary search
// needs notes sorted by start. With starts 0, 1 and 2, position 1.5 gives cursor 2, and position 1
// gives cursor 1, so a note exactly there still starts normally.
void Engine::recomputeCursors (const Song* song, double position) noexcept
{
    laneCursor.fill (0);
    if (song == nullptr)
        return;
    const int lanes = std::min ((int) song->lanes.size(), sequencedLanes);
    for (int k = 0; k < lanes; ++k)
    {
        const auto& notes = song->lanes[(size_t) k].notes;
        const auto first = std::lower_bound (notes.begin(), notes.end(), position,
                                             [] (const SongNote& note, double p) { return note.start < p; });
        laneCursor[(size_t) k] = (size_t) (first - notes.begin());
    }
}

// The wrap is tested before adding, one short of the largest int, which leaves room for the extra
// step past the keyboard's id without overflow.
int Engine::nextNoteId() noexcept
{
    // Ids stay positive and never 0 (which matches any note) nor the keyboard's.
    noteIdCounter = noteIdCounter >= 0x7ffffffe ? 1 : noteIdCounter + 1;
    if (noteIdCounter == keyboardNoteId)
        ++noteIdCounter;
    return noteIdCounter;
}

// Queues a note-on and records the note with its end in song seconds. Both tables are checked
// before either is written, so a queued note-on has an entry from which its note-off is made
// later. When one is full the note is dropped and only its id is used up.
bool Engine::startLaneNote (int offset, int lane, const SongNote& note) noexcept
{
    const int id = nextNoteId();
    if (soundingCount >= maxSoundingNotes || numSequencerEvents >= maxSequencerEvents)
        return false;
    sequencerEvents[(size_t) numSequencerEvents++] = { offset, true, lane, note.pitch, std::max (note.velocity, 0.05f), id };
    soundingNotes[(size_t) soundingCount++] = { lane, note.pitch, id, note.start + note.length };
    return true;
}

// Plays the block from songPosition up to, but not including, songPosition + n / fs. Jumps (new
// song, seek, host) are settled first, then the masks, so that notes are chased with the final
// position and masks. Note-offs are collected before note-ons, which frees table entries for the
// new notes. n must be at least 1.
void Engine::advanceSequencer (int n, const ModContext& context, const Params& params) noexcept
{
    numSequencerEvents = 0;
    const Song* song = blockSong.get();
    const double fs = sampleRate;
    bool chase = false;

    if (blockSongVersion != lastSongVersion)
    {
        releaseSoundingNotes (context, params);
        lastSongVersion = blockSongVersion;
        songLength = lengthOf (song);
        recomputeCursors (song, songPosition);
        // A new song resumes its held notes only if the old one was running; when stopped, just
        // the cursors move.
        chase = sequencerRunning;
    }

    // The exchange consumes the request, so one seek is carried out once; -1 stands for none. When
    // stopped, the seek moves position and cursors, and the return below comes before the chase.
    const double seek = seekRequest.exchange (-1.0);
    if (seek >= 0.0 && std::isfinite (seek))
    {
        releaseSoundingNotes (context, params);
        songPosition = sourceClock = seek;
        recomputeCursors (song, songPosition);
        chase = true;
    }

    const bool following = followHost.load() && hostPlaying.load();
    // Stopping releases the sounding notes on the first stopped block only and keeps songPosition,
    // so playback resumes from there.
    if (song == nullptr || song->lanes.empty() || ! (songPlaying.load() || following))
    {
        if (sequencerRunning)
        {
            releaseSoundingNotes (context, params);
            sequencerRunning = false;
        }
        return;
    }

    if (following)
    {
        double target = hostTimeSeconds.load();
        const double ppq = hostPpq.load();
        // A musical position wins over the host's time, converted at the song's tempo and not the
        // host's: 8 quarter notes at 120 bpm are 4 s.
        if (ppq >= 0.0 && song->bpm > 1.0)
            target = ppq * 60.0 / song->bpm;
        // Differences up to a quarter of a second are tolerated, because a jump cuts and restarts
        // the sounding notes. With the song at 4.0 s, a host at 4.1 s changes nothing, while 4.5 s
        // moves the song there.
        if (std::isfinite (target) && std::abs (target - songPosition) > 0.25)
        {
            releaseSoundingNotes (context, params);
            songPosition = sourceClock = target;
            recomputeCursors (song, songPosition);
            chase = true;
        }
    }

    const double end = songPosition + n / fs;
    const int lanes = std::min ((int) song->lanes.size(), sequencedLanes);

    const uint64_t mute = muteMask.load(), solo = soloMask.load();
    if (mute != lastMuteMask || solo != lastSoloMask)
    {
        for (auto& v : voices)
            if (v.active && v.lane >= 0 && silencedBy (v.lane, mute, solo))
                v.release (context);
        // Runs backwards because removal copies the last entry into the freed slot: that entry has
        // already been examined, so none is skipped.
        for (int i = soundingCount; --i >= 0;)
        {
            const auto s = soundingNotes[(size_t) i];
            if (! silencedBy (s.lane, mute, solo))
                continue;
            // A lane without an instrument plays on front-panel voices, which
            // carry no lane: its note-off releases them.
            if (laneInstrument (s.lane) == nullptr)
                noteOffLane (s.lane, s.pitch, s.noteId, context, params);
            soundingNotes[(size_t) i] = soundingNotes[(size_t) --soundingCount];
        }
        lastMuteMask = mute;
        lastSoloMask = solo;
    }

    // Restarts notes that began before the new position and still last beyond it, at offset 0.
    // Only notes below the cursor are taken; those from the cursor on are started by the loop
    // further down, so no note starts twice.
    if (chase)
    {
        for (int k = 0; k < lanes; ++k)
        {
            if (silencedBy (k, mute, solo))
                continue;
            const auto& notes = song->lanes[(size_t) k].notes;
            for (size_t i = 0; i < laneCursor[(size_t) k] && i < notes.size(); ++i)
                if (notes[i].start + notes[i].length > songPosition)
                    startLaneNote (0, k, notes[i]);
        }
    }

    // Converts song seconds to a sample in this block. From position 2 s at 48000 Hz, a note at
    // 2.0078125 s lands on sample 375. The clamp puts times already past on sample 0.
    auto offsetOf = [&] (double seconds) { return juce::jlimit (0, n - 1, (int) std::floor ((seconds - songPosition) * fs)); };

    // Notes that start in this block aren't in the table yet. One that also ends in it gets its
    // note-off at offset 0 of the next block.
    for (int i = soundingCount; --i >= 0;)
    {
        const auto s = soundingNotes[(size_t) i];
        if (s.endSeconds > end)
            continue;
        // With the queue full the note-off is sent directly, since the entry is removed next and
        // the note would otherwise hang.
        if (numSequencerEvents < maxSequencerEvents)
            sequencerEvents[(size_t) numSequencerEvents++] = { offsetOf (s.endSeconds), false, s.lane, s.pitch, 0.0f, s.noteId };
        else
            noteOffLane (s.lane, s.pitch, s.noteId, context, params);
        soundingNotes[(size_t) i] = soundingNotes[(size_t) --soundingCount];
    }

    for (int k = 0; k < lanes; ++k)
    {
        const auto& notes = song->lanes[(size_t) k].notes;
        auto& cursor = laneCursor[(size_t) k];
        const bool silenced = silencedBy (k, mute, solo);
        // The cursor advances on silenced lanes too, so lifting a mute doesn't fire the notes
        // passed meanwhile.
        while (cursor < notes.size() && notes[cursor].start < end)
        {
            const auto& note = notes[cursor++];
            if (silenced || note.start < songPosition)
                continue;
            startLaneNote (offsetOf (note.start), k, note);
        }
    }

    songPosition = end;

    // While following, the host decides the position, so the song neither loops nor stops here.
    // Notes still in the table, such as those begun in this block, end on its last sample.
    if (songPosition >= songLength && ! following)
    {
        for (int i = 0; i < soundingCount; ++i)
        {
            const auto& s = soundingNotes[(size_t) i];
            if (numSequencerEvents < maxSequencerEvents)
                sequencerEvents[(size_t) numSequencerEvents++] = { n - 1, false, s.lane, s.pitch, 0.0f, s.noteId };
            else
                noteOffLane (s.lane, s.pitch, s.noteId, context, params);
        }
        soundingCount = 0;
        if (songLoop.load())
        {
            // The loop restarts with the next block: the time by which this one ran past
            // songLength isn't carried over.
            songPosition = sourceClock = 0.0;
            recomputeCursors (song, 0.0);
        }
        else
        {
            songPosition = sourceClock = songLength;
            songPlaying = false;
            sequencerRunning = false;
        }
    }

    // Note-offs first at equal offsets, so a note retriggered on the sample
    // another ends on keeps sounding.
    std::sort (sequencerEvents.begin(), sequencerEvents.begin() + numSequencerEvents,
               [] (const SequencerEvent& a, const SequencerEvent& b) {
                   return a.offset != b.offset ? a.offset < b.offset : (! a.noteOn && b.noteOn);
               });

    songPositionOut = songPosition;
    // Tested after the end handling, which clears songPlaying when the song doesn't loop; the
    // sequencer therefore stays stopped.
    if (songPlaying.load() || following)
        sequencerRunning = true;
}

// Mixes the song's source audio while the sequencer runs, then the audition buffer, which plays
// whether or not it does. sourceClock advances on its own by n / sampleRate and is set along with
// songPosition at each seek, host jump, loop and end.
void Engine::mixSourceAudio (int n) noexcept
{
    // Write pointers only when something is added: taking one marks the
    // buffer as no longer silent.
    if (const Song* song = blockSong.get(); song != nullptr && sequencerRunning)
    {
        const double step = song->sourceRate / sampleRate;
        const std::pair<const juce::AudioBuffer<float>*, float> sources[] = {
            { song->mixAudio.get(), mixAudioLevel.load() },
            { song->stemAudio.get(), stemAudioLevel.load() },
        };
        for (const auto& [source, gain] : sources)
            if (gain > 0.001f && source != nullptr && source->getNumSamples() > 0 && source->getNumChannels() > 0)
                addSource (*source, song->sourceRate, sourceClock, step, gain, scratch.getWritePointer (0),
                           scratch.getWritePointer (1), n);
        sourceClock += n / sampleRate;
    }

    if (auditionStart.exchange (false))
    {
        auditionPosition = 0.0;
        auditionPlaying = true;
    }
    const auto audition = auditionSlot.read();
    if (audition == nullptr || ! auditionPlaying)
        return;

    const double step = auditionRate.load() / sampleRate;
    const int count = audition->getNumSamples();
    // Written as a negation so that a NaN step ends the audition as well as a zero or negative
    // one.
    if (! (step > 0.0) || audition->getNumChannels() < 1)
    {
        auditionPlaying = false;
        return;
    }
    float* left = scratch.getWritePointer (0);
    float* right = scratch.getWritePointer (1);
    const float* l = audition->getReadPointer (0);
    const float* r = audition->getReadPointer (audition->getNumChannels() >= 2 ? 1 : 0);
    // auditionPosition is a member, so the next block continues at the same fractional sample.
    for (int i = 0; i < n; ++i, auditionPosition += step)
    {
        const int j = (int) auditionPosition;
        if (j + 1 >= count)
        {
            auditionPlaying = false;
            break;
        }
        const auto frac = (float) (auditionPosition - j);
        left[i] += l[j] + frac * (l[j + 1] - l[j]);
        right[i] += r[j] + frac * (r[j + 1] - r[j]);
    }
}
} // namespace zorbel
