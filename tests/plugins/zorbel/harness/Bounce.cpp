// zorbel-harness bounce: renders a lane or the whole song of a live
// processor to a WAV file the way the song view's render action does.
#include "Harness.h"

namespace
{
// Shown by the harness in its help and after a usage error, so the option names and defaults here
// have to match the reads in run.
const char* const usage = R"(bounce --out FILE [--midi SONG.mid] [--lane N] [--rate HZ] [--set ID=VALUE]...
       [--mute BITS] [--solo BITS] [--load-state FILE] [--save-state FILE]
  Prepares an instrument at --rate (default 48000), restores --load-state,
  applies each --set in plain units, publishes the MIDI file's tracks with notes
  as a song (one lane per track), writes --save-state, then renders lane N
  (default 0; -1 the whole song, with lane mutes and solos as bit masks) to --out.
  Prints ok: 1|0 and message: <text>.
)";

// MIDI files are small; a larger one is not a song to read.
constexpr juce::int64 maxMidiBytes = 64 * 1024 * 1024;

// One lane per track that holds notes, named after the track (else "LANE"),
// at the file's first tempo (else 120).
bool songFromMidi (const juce::File& file, zorbel::Song& song, juce::String& error)
{
    // The whole file is parsed before song is touched, so a refused file leaves the caller's song
    // as it was.
    juce::MidiFile midi;
    juce::FileInputStream in (file);
    if (! in.openedOk() || file.getSize() > maxMidiBytes || ! midi.readFrom (in, true))
    {
        error = "Could not read the MIDI file " + file.getFullPathName() + ".";
        return false;
    }

    // The tempo event gives seconds per quarter note: 0.5 becomes 60 / 0.5 = 120 bpm. Later tempo
    // changes don't alter bpm, but the conversion to seconds below does follow them.
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents (tempos);
    song.bpm = 120.0;
    if (tempos.getNumEvents() > 0)
    {
        const double secondsPerQuarter = tempos.getEventPointer (0)->message.getTempoSecondsPerQuarterNote();
        if (secondsPerQuarter > 0.0)
            song.bpm = 60.0 / secondsPerQuarter;
    }

    // From here on time stamps are in seconds, which the note starts, the lengths and the 0.25
    // fallback below depend on.
    midi.convertTimestampTicksToSeconds();
    // The limit counts lanes kept, not tracks read. A track without notes uses up no lane, so lane
    // numbers can differ from track numbers: if track 0 holds only the tempo, track 1 becomes lane
    // 0.
    for (int t = 0; t < midi.getNumTracks() && (int) song.lanes.size() < zorbel::limits::maxLanes; ++t)
    {
        // A copy, because getTrack gives const access and pairing note-ons with their note-offs
        // writes to the sequence.
        juce::MidiMessageSequence track (*midi.getTrack (t));
        track.updateMatchedPairs();
        zorbel::SongLane lane;
        for (int i = 0; i < track.getNumEvents(); ++i)
        {
            const auto* event = track.getEventPointer (i);
            const auto& m = event->message;
            // The first name that isn't empty wins, since the lane is then no longer called
            // "LANE".
            if (m.isTrackNameEvent() && lane.name == "LANE" && m.getTextFromTextMetaEvent().isNotEmpty())
                lane.name = m.getTextFromTextMetaEvent();
            // Past the note limit the loop goes on instead of breaking, so a track name that comes
            // late is still picked up.
            if (! m.isNoteOn() || (int) lane.notes.size() >= zorbel::limits::maxNotesPerLane)
                continue;
            zorbel::SongNote note;
            note.start = m.getTimeStamp();
            // A note on at 1.5 s and off at 2.0 s lasts 0.5 s; one that is never released gets a
            // quarter second.
            note.length = event->noteOffObject != nullptr ? event->noteOffObject->message.getTimeStamp() - note.start : 0.25;
            note.pitch = m.getNoteNumber();
            note.velocity = m.getFloatVelocity();
            lane.notes.push_back (note);
        }
        if (! lane.notes.empty())
            song.lanes.push_back (std::move (lane));
    }
    return true;
}

int run (zorbelharness::Arguments& args)
{
    using namespace zorbelharness;
    const auto out = args.requiredFile ("--out");
    const auto midiFile = args.file ("--midi");
    const auto lane = (int) args.integer ("--lane", 0, -1, zorbel::limits::maxLanes - 1);
    const double rate = rateOption (args);
    const auto sets = args.all ("--set");
    // The lower bound of 0 keeps a negative number from turning into a huge mask in the cast. The
    // value is decimal: 5 sets bits 0 and 2.
    const auto mute = (uint64_t) args.integer ("--mute", 0, 0, std::numeric_limits<juce::int64>::max());
    const auto solo = (uint64_t) args.integer ("--solo", 0, 0, std::numeric_limits<juce::int64>::max());
    const auto loadFrom = args.file ("--load-state");
    const auto saveTo = args.file ("--save-state");
    args.finish();

    auto processor = makeProcessor (rate);
    juce::String error;
    auto failed = [] (const juce::String& message) {
        print ("ok", "0");
        print ("message", message);
        return 1;
    };

    // The state goes in first, so that --set and the masks override what it restored.
    if (loadFrom != juce::File() && ! loadState (*processor, loadFrom, error))
        return failed (error);
    applySets (*processor, sets);
    processor->engine.muteMask = mute;
    processor->engine.soloMask = solo;

    if (midiFile != juce::File())
    {
        auto song = std::make_shared<zorbel::Song>();
        if (! songFromMidi (midiFile, *song, error))
            return failed (error);
        processor->engine.setSong (std::move (song));
    }

    // Written before the render, so the file holds the settings and song about to be rendered and
    // exists even if the render fails.
    if (saveTo != juce::File() && ! saveState (*processor, saveTo, error))
        return failed (error);

    // finished is kept apart from ok because a render that ends in failure must also end the wait
    // below.
    bool finished = false, ok = false;
    juce::String message;
    processor->bounceSongLane (lane, out, [&] (bool success, juce::String text) {
        finished = true;
        ok = success;
        message = text;
    });
    // Renders run far faster than real time; an hour bounds any test song.
    if (! pumpUntil ([&] { return finished; }, 3600 * 1000))
        return failed ("The render did not finish within an hour.");
    print ("ok", ok ? "1" : "0");
    print ("message", message);
    return ok ? 0 : 1;
}

const zorbelharness::Registration registration { "bounce", usage, run };
} // namespace
