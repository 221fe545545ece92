// zorbel-harness capture: the whole-song capture on a processor's capture
// engine, as the editor runs it when a song is dropped, and the song built
// from it.
#include "Harness.h"

#include "tools/common/Speech.h"

#include <chrono>

namespace
{
using zorbelharness::print;

const char* const captureUsage = R"(capture SONG [--notes] [--cancel-after S] [--destroy-after S] [--out DIR]
  Runs the whole-song capture of SONG on a processor's capture engine and
  prints every stage text it sees as stage: <text>, then stems: <names>,
  lane: <name> | drum=<0|1> | notes=<n> | fidelity=<f> | notes_by=<how> |
  <summary> per lane capture (how: basicpitch, yin, yin+peaks or drums, what
  transcribed its notes), fitscore: <n>, result: <final stage text>, progress: <0..1>, and
  the song built from every lane: song: none, or song: lanes=<n> bpm=<bpm>
  with songlane: <NAME> notes=<n> kind=<k> per lane.
  --notes            also prints songnote: <NAME> <start> <length> <pitch>
                     <velocity> for every note of the song's lanes.
  --cancel-after S   asks the capture to stop S seconds in.
  --destroy-after S  destroys the processor S seconds in and prints
                     destroyed_ms: <how long its destructor took>.
  --out DIR          writes each stem as DIR/<name>.wav, the song's lanes as
                     DIR/song.mid (960 ticks per quarter) and the processor's
                     state with the song published as DIR/state.bin.
)";

// A whole tempo prints without decimals and others with one, so 120.0 gives "120" and 97.52 gives
// "97.5".
juce::String bpmText (double bpm)
{
    return std::floor (bpm) == bpm ? juce::String ((int) bpm) : juce::String (bpm, 1);
}

// The song's lanes as a standard MIDI file, as the editor's drag-out makes it.
bool writeMidi (const zorbel::Song& song, const juce::File& file, juce::String& error)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    juce::MidiMessageSequence tempo;
    // The tempo event holds microseconds per quarter note: 120 bpm gives 60000000 / 120 = 500000.
    // The tempo gets a track of its own ahead of the lanes, and song.bpm must be above zero
    // because it divides here.
    tempo.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::lround (60000000.0 / song.bpm)), 0.0);
    midi.addTrack (tempo);
    for (const auto& lane : song.lanes)
    {
        juce::MidiMessageSequence track;
        // The lane's name alone decides whether it goes to channel 10, the General MIDI drum
        // channel; its instrument is not consulted.
        const bool drums = lane.name.containsIgnoreCase ("DRUM") || lane.name.containsIgnoreCase ("PERC");
        // The last argument is ticks per second, which turns note times in seconds into the file's
        // 960 ticks per quarter: at 120 bpm it is 960 * 120 / 60 = 1920. It has to use the same
        // bpm as the tempo event, or the notes drift from the beat.
        zorbel::Song::toMidiFile (track, lane, drums ? 10 : 1, 960.0 * song.bpm / 60.0);
        midi.addTrack (track);
    }
    // FileOutputStream writes on from the end of an existing file, so an older one has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    const bool written = out.openedOk() && midi.writeTo (out);
    // The stream buffers its output. Flushing before the status is read lets a write that fails
    // late, as on a full disk, count as a failure.
    out.flush();
    if (! written || out.getStatus().failed())
    {
        error = "Cannot write " + file.getFullPathName() + ".";
        return false;
    }
    return true;
}

// Writes the stems first, then the MIDI file and the state, and stops at the first failure with
// error set. Files written before that point stay in the folder.
bool writeOutputs (ZorbelProcessor& processor, const std::shared_ptr<zorbel::Song>& song, const juce::File& out,
                   juce::String& error)
{
    if (! out.isDirectory() && ! out.createDirectory())
    {
        error = "Cannot make the folder " + out.getFullPathName() + ".";
        return false;
    }
    {
        // Written under the lock rather than copied: the stems of a long
        // song are several times its size.
        const juce::ScopedLock sl (processor.captureEngine.lock);
        for (const auto& stem : processor.captureEngine.stems)
            if (! quorvi::writeWavFile (out.getChildFile (juce::File::createLegalFileName (stem.name) + ".wav"), stem.buffer,
                                        stem.sampleRate, error))
                return false;
    }
    // A capture without a song still leaves its stems, and that counts as success.
    if (song == nullptr)
        return true;
    if (! writeMidi (*song, out.getChildFile ("song.mid"), error))
        return false;
    // The engine gets its own const copy, published before the state is saved so that state.bin
    // contains the song.
    processor.engine.setSong (std::make_shared<const zorbel::Song> (*song));
    return zorbelharness::saveState (processor, out.getChildFile ("state.bin"), error);
}

int capture (zorbelharness::Arguments& args)
{
    // The allowed range starts at 0, so the default of -1 can only mean that the option was not
    // given. The tests for >= 0.0 below rely on this.
    const double cancelAfter = args.number ("--cancel-after", -1.0, 0.0, 86400.0);
    const double destroyAfter = args.number ("--destroy-after", -1.0, 0.0, 86400.0);
    const auto out = args.file ("--out");
    const bool listNotes = args.flag ("--notes");
    const auto song = args.positionalFile ("SONG");
    args.finish();

    auto processor = zorbelharness::makeProcessor (48000.0);
    // A plain pointer into the processor, valid only until processor.reset() in the destroy
    // branch, which returns without using it again.
    auto* engine = &processor->captureEngine;
    juce::String lastStage;
    // Prints a stage only when its text differs from the last one seen. It works by polling, so a
    // stage that comes and goes between two calls is not printed.
    const auto watch = [&]
    {
        const auto stage = engine->getStageText();
        if (stage != lastStage)
            print ("stage", stage);
        lastStage = stage;
    };

    engine->autoCapture (song);
    // Both delays count from the moment autoCapture has returned, not from the start of the
    // command.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); };
    bool cancelled = false;
    const bool finished = zorbelharness::pumpUntil (
        [&]
        {
            watch();
            if (cancelAfter >= 0.0 && ! cancelled && elapsed() >= cancelAfter)
            {
                // Cancelling only sets a flag, once. The wait goes on until the engine is no
                // longer busy, so a cancelled run still prints its results below.
                engine->cancel = true;
                cancelled = true;
            }
            // With --destroy-after the time alone ends the wait. The processor is destroyed at
            // that moment whether or not the capture is still running.
            if (destroyAfter >= 0.0)
                return elapsed() >= destroyAfter;
            return ! engine->busy;
        },
        24 * 3600 * 1000);
    // The limit is 24 hours in milliseconds, 86400000, which fits a 32-bit int. Reaching it is a
    // failure; a capture that was cancelled or gave no song still returns 0.
    if (! finished)
        return 1;

    if (destroyAfter >= 0.0)
    {
        // Only the destructor is timed, so the figure shows how long it waits for a capture still
        // at work.
        const auto before = std::chrono::steady_clock::now();
        processor.reset();
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count();
        print ("destroyed_ms", juce::String (ms, 1));
        return 0;
    }
    // The stage can change between the last poll and the end of the busy state, so it is looked at
    // once more.
    watch();

    juce::StringArray stemNames;
    {
        // Only the names are copied under the lock; the printing happens after it is released.
        const juce::ScopedLock sl (engine->lock);
        for (const auto& stem : engine->stems)
            stemNames.add (stem.name);
    }
    print ("stems", stemNames.joinIntoString (", "));
    for (const auto& lane : engine->getLaneCaptures())
        print ("lane", lane.name + " | drum=" + juce::String (lane.drum ? 1 : 0) + " | notes=" + juce::String ((int) lane.notes.size())
                           + " | fidelity=" + juce::String (lane.fidelity) + " | notes_by="
                           + (lane.notesBy.isEmpty() ? juce::String ("-") : lane.notesBy) + " | " + lane.fit.summary);
    print ("fitscore", juce::String (engine->fitScore.load()));
    print ("result", engine->getStageText());
    print ("progress", juce::String (engine->progress.load(), 2));

    const auto built = engine->buildSong (-1);
    if (built == nullptr)
    {
        print ("song", "none");
    }
    else
    {
        print ("song", "lanes=" + juce::String ((int) built->lanes.size()) + " bpm=" + bpmText (built->bpm));
        // A lane without an instrument of its own prints kind=-1.
        for (const auto& lane : built->lanes)
            print ("songlane", lane.name + " notes=" + juce::String ((int) lane.notes.size()) + " kind="
                                   + juce::String (lane.instrument != nullptr ? lane.instrument->kind : -1));
        // Spaces in lane names become underscores here, so each songnote line splits into five
        // fields at its spaces: "LEAD SYNTH" prints as LEAD_SYNTH.
        if (listNotes)
            for (const auto& lane : built->lanes)
                for (const auto& n : lane.notes)
                    print ("songnote", lane.name.replaceCharacter (' ', '_') + " " + juce::String (n.start, 4) + " "
                                           + juce::String (n.length, 4) + " " + juce::String (n.pitch) + " "
                                           + juce::String (n.velocity, 3));
    }

    if (out != juce::File())
    {
        juce::String error;
        if (! writeOutputs (*processor, built, out, error))
        {
            print ("message", error);
            return 1;
        }
    }
    return 0;
}

// Constructed during static initialisation, this ties the command's name to its usage text and
// function.
const zorbelharness::Registration captureCommand { "capture", captureUsage, capture };
} // namespace
