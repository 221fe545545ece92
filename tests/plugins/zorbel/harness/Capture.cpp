// zorbel-harness separate, transcribe, tempo and fit: the capture engine's
// built-in split, transcription, tempo estimate and instrument fit on one
// audio file.
#include "Harness.h"

#include "tools/common/Speech.h"
#include "zorbel/capture/OnnxModel.h"
#include "zorbel/capture/SongReader.h"

namespace
{
using zorbel::capture::CaptureEngine;
using zorbel::capture::TranscribedNote;
using zorbelharness::print;

const char* const separateUsage = R"(separate FILE [--out DIR]
  Reads FILE as a song capture does (two channels, at most six minutes),
  separates it with the installed separation models, else with the built-in
  split, and prints stem: <name> rms_db=<level> for each stem,
  writing each to DIR/<name>.wav when --out is given. Prints ok: 1|0.
)";

const char* const transcribeUsage = R"(transcribe FILE [--name NAME] [--drums]
  Transcribes FILE as a stem named NAME (default the file's name; drums when
  --drums is given or the name says drum or percussion, with the file's own
  level as the mix level). Prints note: <start> <length> <pitch> <velocity>
  per note in time order, then notes: <count> and ok: 1|0.
)";

const char* const notegridUsage = R"(notegrid FILE --out GRID
  Runs the installed note model over FILE and writes its grid to GRID as
  32-bit floats: per frame the time in seconds, then 88 note and 88 onset
  activations. Prints frames: <n> and ok: 1|0 (0 without the model).
)";

const char* const tempoUsage = R"(tempo FILE [--drums]
  Transcribes FILE as transcribe does and prints bpm: <tempo> from the notes.
)";

const char* const fitUsage = R"(fit FILE [--name NAME] [--drums]
  Transcribes FILE as transcribe does, fits an instrument to it as a stem
  (the drum kit for drums) and prints
  fit: valid=<0|1> kind=<k> zones=<n> table_frames=<f>, summary: <text>,
  instrument: kind=<k> (the lane instrument a song would play) or
  instrument: none, and fidelity: <0..100> of the notes against the file.
)";

// Reports a failure the way a script reads it: ok: 0, then the reason. The returned 1 becomes the
// exit status.
int fail (const juce::String& message)
{
    print ("ok", "0");
    print ("message", message);
    return 1;
}

// Runs work as a capture job on the instrument's own engine and waits for it.
// False, with the engine's report in message, when the job failed.
bool runCaptureJob (CaptureEngine& engine, std::function<void()> work, juce::String& message)
{
    // Set as the job's last step, so it stays false when work doesn't run to its end.
    bool finished = false;
    engine.runJob ([&] { work(); finished = true; });
    // work and finished are captured by reference, so this function has to outlast the job. The
    // wait watches busy rather than finished, so a job that fails ends it too.
    zorbelharness::pumpUntil ([&] { return ! engine.busy; }, 24 * 3600 * 1000);
    message = engine.getStageText();
    return finished;
}

// Loads the file twice over: into song for the caller, and into the engine's own fields, where its
// separation looks for the input. Nothing in the engine changes when the file can't be read.
bool readInto (CaptureEngine& engine, const juce::File& file, zorbel::capture::SongAudio& song, juce::String& message)
{
    if (! file.existsAsFile() || ! zorbel::capture::readSong (file, song))
    {
        message = "Couldn't read " + file.getFullPathName() + " as a song.";
        return false;
    }
    // Held to the end of the function, so that another thread taking the lock sees buffer, rate
    // and stems of the same song.
    const juce::ScopedLock sl (engine.lock);
    engine.songBuffer = song.buffer;
    engine.songRate = song.sampleRate;
    engine.truncated = song.truncated;
    // The full mix is always entry 0 here; separate relies on that when it skips the first stem.
    engine.stems = { { "FULL MIX", song.buffer, song.sampleRate, false } };
    return true;
}

// Loads the song, separates it in a capture job, then measures and optionally writes the stems on
// this thread after the job has ended.
int separate (zorbelharness::Arguments& args)
{
    const auto out = args.file ("--out");
    const auto in = args.positionalFile ("FILE");
    args.finish();

    auto processor = zorbelharness::makeProcessor (48000.0);
    auto& engine = processor->captureEngine;
    zorbel::capture::SongAudio song;
    juce::String message;
    if (! readInto (engine, in, song, message))
        return fail (message);
    auto split = [&engine]
    {
        // The neural split is tried only if the runtime loads. The built-in split steps in when
        // either of the two fails, but not after a cancel, which would otherwise start a second
        // separation instead of stopping.
        if (! (zorbel::capture::ort::ensureLoaded() && engine.separateNeural()) && ! engine.cancel)
            engine.separateHpss();
    };
    if (! runCaptureJob (engine, split, message))
        return fail (message);

    std::vector<zorbel::capture::Stem> stems;
    {
        // Copies the stems out so the slow measuring and file writing below run without the lock.
        // The + 1 leaves out the full mix that readInto put first.
        const juce::ScopedLock sl (engine.lock);
        stems.assign (engine.stems.begin() + 1, engine.stems.end());
    }
    if (stems.empty())
        return fail ("No stems: the song is shorter than 8192 samples.");
    // Made only once there are stems to write, so a failed separation leaves no empty folder
    // behind.
    if (out != juce::File() && ! out.isDirectory() && ! out.createDirectory())
        return fail ("Cannot make the folder " + out.getFullPathName() + ".");

    for (const auto& stem : stems)
    {
        const auto& b = stem.buffer;
        // One level over all channels together: the root of the mean square. A constant 0.5 in
        // both channels gives a mean of 0.25, a root of 0.5 and so about -6.02 dB.
        double squares = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                squares += (double) b.getSample (ch, i) * b.getSample (ch, i);
        // At least 1, so an empty buffer doesn't divide by zero; it comes out at the -200 dB
        // floor, as silence does.
        const double count = std::max (1.0, (double) b.getNumChannels() * b.getNumSamples());
        const auto db = juce::Decibels::gainToDecibels (std::sqrt (squares / count), -200.0);
        print ("stem", stem.name + " rms_db=" + juce::String (db, 2));
        // A failed write stops the command, so ok: 0 can follow stem lines that were already
        // printed.
        if (out != juce::File() && ! quorvi::writeWavFile (out.getChildFile (stem.name + ".wav"), b, stem.sampleRate, message))
            return fail (message);
    }
    print ("ok", "1");
    return 0;
}

// A file transcribed as one stem: the stem, whether it is drums, its notes.
struct Transcription
{
    zorbel::capture::Stem stem;
    bool drums = false;
    std::vector<TranscribedNote> notes;
};

// The notes of FILE as transcribe prints them; false with a message. With
// `then`, runs it in the same capture job after the transcription.
bool transcribeFile (zorbelharness::Arguments& args, bool allowName, Transcription& result, juce::String& message,
                     const std::function<void (CaptureEngine&, Transcription&)>& then = {})
{
    // Options are read before FILE, so that the value after --name is already taken and can't pass
    // for the file. Where allowName is false, --name stays untaken and finish() refuses it.
    const bool drumFlag = args.flag ("--drums");
    const auto name = allowName ? args.text ("--name") : juce::String();
    const auto in = args.positionalFile ("FILE");
    args.finish();

    // The processor, and with it the engine, lives only as long as this call. Work that needs the
    // engine after the transcription must therefore come in through `then`.
    auto processor = zorbelharness::makeProcessor (48000.0);
    auto& engine = processor->captureEngine;
    zorbel::capture::SongAudio song;
    if (! readInto (engine, in, song, message))
        return false;

    result.stem = { name.isNotEmpty() ? name : in.getFileName(), song.buffer, song.sampleRate, false };
    // The test runs on the name chosen above, so --name can make a file count as drums, or stop
    // its own name from doing so.
    result.drums = drumFlag || zorbel::capture::detail::isDrumStemName (result.stem.name);
    const auto mixLevel = (float) zorbel::capture::detail::summedChannelRms (song.buffer);
    return runCaptureJob (
        engine,
        [&]
        {
            // Fills the caller's result from within the job. `then` follows in the same job and
            // can rely on the finished notes.
            result.notes = result.drums ? engine.transcribeDrums (result.stem, mixLevel) : engine.transcribeAuto (result.stem);
            if (then)
                then (engine, result);
        },
        message);
}

int transcribe (zorbelharness::Arguments& args)
{
    Transcription transcription;
    juce::String message;
    if (! transcribeFile (args, true, transcription, message))
        return fail (message);
    const auto& notes = transcription.notes;
    for (const auto& n : notes)
        print ("note", juce::String (n.start, 4) + " " + juce::String (n.length, 4) + " " + juce::String (n.note) + " "
                           + juce::String (n.velocity, 3));
    print ("notes", juce::String ((int) notes.size()));
    print ("ok", "1");
    return 0;
}

int notegrid (zorbelharness::Arguments& args)
{
    const auto out = args.file ("--out");
    const auto in = args.positionalFile ("FILE");
    args.finish();
    // Checked here rather than with requiredFile, so a missing --out is a reported failure with
    // exit status 1, not a usage error with status 2.
    if (out == juce::File())
        return fail ("notegrid needs --out GRID.");

    auto processor = zorbelharness::makeProcessor (48000.0);
    auto& engine = processor->captureEngine;
    zorbel::capture::SongAudio song;
    juce::String message;
    if (! readInto (engine, in, song, message))
        return fail (message);
    zorbel::capture::NoteGrid grid;
    bool made = false;
    // Two things can go wrong: the job may not finish, or it may finish without a grid. Both give
    // this one message in place of the engine's own text.
    if (! runCaptureJob (engine, [&] { made = engine.noteModelGrid (song.buffer, song.sampleRate, grid); }, message) || ! made)
        return fail ("The note model is not installed or failed.");

    constexpr int keys = zorbel::capture::NoteGrid::keys;
    std::vector<float> rows;
    // One row is the time plus two blocks of keys: with 88 keys, 1 + 2 * 88 = 177 floats, or 708
    // bytes per frame.
    rows.reserve ((size_t) grid.frames * (1 + 2 * keys));
    for (int t = 0; t < grid.frames; ++t)
    {
        rows.push_back ((float) grid.time[(size_t) t]);
        // The activations lie frame after frame in one flat array, so frame t starts at t * keys.
        // Frame 2 with 88 keys covers 176 up to, but not including, 264.
        rows.insert (rows.end(), grid.note.begin() + (long) t * keys, grid.note.begin() + (long) (t + 1) * keys);
        rows.insert (rows.end(), grid.onset.begin() + (long) t * keys, grid.onset.begin() + (long) (t + 1) * keys);
    }
    out.deleteFile();
    // Raw floats in the machine's own byte order with no header, so a reader has to know the row
    // length.
    if (! out.replaceWithData (rows.data(), rows.size() * sizeof (float)))
        return fail ("Cannot write " + out.getFullPathName() + ".");
    print ("frames", juce::String (grid.frames));
    print ("ok", "1");
    return 0;
}

int tempo (zorbelharness::Arguments& args)
{
    Transcription transcription;
    juce::String message;
    if (! transcribeFile (args, false, transcription, message))
        return fail (message);
    const double bpm = CaptureEngine::bpmFromNotes (transcription.notes);
    // A whole tempo prints bare and any other with one decimal: 120 gives "120", 119.5 gives
    // "119.5" and 119.96 gives "120.0".
    print ("bpm", std::floor (bpm) == bpm ? juce::String ((int) bpm) : juce::String (bpm, 1));
    print ("ok", "1");
    return 0;
}

int fit (zorbelharness::Arguments& args)
{
    Transcription transcription;
    zorbel::capture::FitResult fitted;
    int fidelity = 0;
    juce::String message;
    // Runs inside the transcription's job, while the engine still exists. It writes to fitted and
    // fidelity by reference, and transcribeFile waits for the job, so both are complete when they
    // are printed.
    const auto fitAndMeasure = [&] (CaptureEngine& engine, Transcription& t)
    {
        fitted = t.drums ? engine.fitDrums (t.stem, t.notes) : engine.fit (t.stem, t.notes);
        // Measures the notes against the audio only; the fitted instrument isn't an input, so a
        // poor fit doesn't lower this number.
        fidelity = zorbel::capture::measureLaneFidelity (t.stem.buffer, t.stem.sampleRate, t.notes, t.drums);
    };
    if (! transcribeFile (args, true, transcription, message, fitAndMeasure))
        return fail (message);

    // A fit may come without samples or without a table; a null pointer counts as 0 instead of
    // being followed.
    const int zones = fitted.samples != nullptr ? (int) fitted.samples->zones.size() : 0;
    const int frames = fitted.table != nullptr ? fitted.table->numFrames : 0;
    print ("fit", "valid=" + juce::String (fitted.valid ? 1 : 0) + " kind=" + juce::String (fitted.kind)
                      + " zones=" + juce::String (zones) + " table_frames=" + juce::String (frames));
    print ("summary", fitted.summary);
    const auto instrument = CaptureEngine::instrumentFromFit (fitted);
    print ("instrument", instrument != nullptr ? "kind=" + juce::String (instrument->kind) : juce::String ("none"));
    print ("fidelity", juce::String (fidelity));
    // A fit that isn't valid still exits with 0, because the command did its work; the verdict is
    // in valid= and instrument:.
    return 0;
}

// Each of these adds its command to the harness's table before main runs.
const zorbelharness::Registration separateCommand { "separate", separateUsage, separate };
const zorbelharness::Registration transcribeCommand { "transcribe", transcribeUsage, transcribe };
const zorbelharness::Registration notegridCommand { "notegrid", notegridUsage, notegrid };
const zorbelharness::Registration tempoCommand { "tempo", tempoUsage, tempo };
const zorbelharness::Registration fitCommand { "fit", fitUsage, fit };
} // namespace
