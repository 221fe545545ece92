// The whole-song capture pipeline on generated song files.
#include "Measure.h"
#include "Signals.h"

#include "tools/common/Speech.h"
#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"
#include "zorbel/capture/SongReader.h"

#include <gtest/gtest.h>

#include <array>

#include <sys/stat.h>

using zorbel::capture::CaptureEngine;
using zorbel::capture::Stem;
using testsupport::Signal;

namespace
{
constexpr double rate = 44100.0;

// Equal temperament around A4: MIDI 69 gives 440 Hz, and an octave lower, 57, gives 220 Hz.
double hz (int midi)
{
    return 440.0 * std::pow (2.0, (midi - 69) / 12.0);
}

// Notes one after another, each `seconds` long: a sawtooth with a short
// attack and release, at `rateHz`.
Signal sawLine (const std::vector<int>& pitches, double seconds, double rateHz, float level = 0.3f)
{
    Signal s;
    // The note length is cut to whole samples: 0.125 s at 44100 Hz is 5512 samples, not 5512.5, so
    // a long line ends slightly before its nominal time.
    const int n = (int) (seconds * rateHz);
    for (int pitch : pitches)
    {
        // The phase starts again with each pitch. The ramp below is zero at a note's first sample
        // and close to zero at its last, so the restart does not click.
        double phase = 0.0;
        for (int i = 0; i < n; ++i)
        {
            phase = std::fmod (phase + hz (pitch) / rateHz, 1.0);
            // The gain is the smallest of full level, a 5 ms rise and a 5 ms fall. At 44100 Hz
            // each ramp takes about 220 samples, at 4000 Hz 20. It shapes a phase in 0 to 1 that
            // the next line stretches to -1 to 1.
            const double edge = std::min ({ 1.0, i / (0.005 * rateHz), (n - i) / (0.005 * rateHz) });
            s.push_back (level * (float) (edge * (2.0 * phase - 1.0)));
        }
    }
    return s;
}

// A temporary directory that lives as long as the test's fixture. The write methods put song files
// in it and return their paths, which are good only until the destructor deletes the whole tree,
// named pipes and subfolders included.
struct Folder
{
    Folder()
    {
        // The random name keeps test processes that run at the same time out of each other's
        // files.
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-pipeline-" + juce::Uuid().toString());
        root.createDirectory();
    }
    ~Folder() { root.deleteRecursively(); }

    juce::File write (const juce::String& name, const juce::AudioBuffer<float>& audio, double fileRate, int bits = 16)
    {
        const auto file = root.getChildFile (name);
        juce::WavAudioFormat wav;
        // The writer takes over the raw stream and completes the WAV header when it is destroyed,
        // here on return, so the caller gets the path of a finished file.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), fileRate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        // ASSERT_NE cannot be used in a function that returns a value, so a missing writer is
        // recorded as a failure and the write is skipped by hand.
        EXPECT_NE (writer, nullptr);
        if (writer != nullptr)
            writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }
    // Most tests build a single Signal. This overload spreads it over the wanted number of
    // channels and writes it as 16-bit through the method above.
    juce::File write (const juce::String& name, const Signal& mono, double fileRate = rate, int channels = 2)
    {
        return write (name, testsupport::toBuffer (mono, channels), fileRate);
    }

    // A WAV whose header claims `dataBytes` of 16-bit stereo data at
    // `claimedRate`, padded to `fileBytes` in all.
    juce::File forgedWav (const juce::String& name, juce::uint32 dataBytes, juce::uint32 claimedRate, int fileBytes)
    {
        juce::MemoryOutputStream out;
        out.write ("RIFF", 4);
        // The RIFF size counts what follows it besides the samples: 4 bytes of "WAVE", 24 of the
        // fmt chunk and 8 of the data chunk's header make 36. With the 8 bytes before that, the
        // header is 44 bytes long. The claimed 2000000000 still fits a signed int after the
        // addition.
        out.writeInt ((int) (dataBytes + 36));
        out.write ("WAVEfmt ", 8);
        out.writeInt (16);
        // Format 1 is plain PCM. With two channels of 16 bits a frame takes 4 bytes, which is
        // where the byte rate and the block size below come from.
        out.writeShort (1);
        out.writeShort (2);
        out.writeInt ((int) claimedRate);
        out.writeInt ((int) (claimedRate * 4));
        out.writeShort (4);
        out.writeShort (16);
        out.write ("data", 4);
        out.writeInt ((int) dataBytes);
        // Padding starts after the 44 header bytes, so a fileBytes of 44 or less adds nothing and
        // cuts nothing. With 100 bytes in all, 56 are sample data, or 14 frames.
        while ((int) out.getDataSize() < fileBytes)
            out.writeByte (1);
        const auto file = root.getChildFile (name);
        file.replaceWithData (out.getData(), out.getDataSize());
        return file;
    }

    juce::File root;
};

// Member order matters. The JUCE initialiser comes first and so is destroyed last, and the
// registry is built before the engine that is given its address and goes after it.
struct PipelineFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
    Folder folder;

    // Runs the whole-song capture of file; the stage texts seen, in order.
    // onStage may set the engine's cancel flag as a stage shows.
    juce::StringArray capture (const juce::File& file, const std::function<void (const juce::String&)>& onStage = {})
    {
        juce::StringArray seen;
        // The previous capture's last text shows until the new one's first.
        const auto stale = engine.getStageText();
        engine.autoCapture (file);
        // Five minutes is the limit for one capture. A job that hangs then fails the check on busy
        // below instead of stopping the whole test run.
        const auto end = juce::Time::getMillisecondCounter() + 300000;
        while (engine.busy && juce::Time::getMillisecondCounter() < end)
        {
            const auto stage = engine.getStageText();
            const bool staleText = seen.isEmpty() && stage == stale;
            // A text is added only when it differs from the last one added, so a stage that shows
            // for many polls calls onStage once. The callback runs on the test's own thread
            // between polls, while the job goes on.
            if (! staleText && (seen.isEmpty() || seen[seen.size() - 1] != stage))
            {
                seen.add (stage);
                if (onStage)
                    onStage (stage);
            }
            juce::Thread::sleep (1);
        }
        EXPECT_FALSE (engine.busy) << "the capture ended";
        // The final text comes last even when an earlier stage showed it.
        const auto last = engine.getStageText();
        // Keeps each text's first place, then moves the final one to the end: A, B, A with A final
        // becomes B, A. Because the final text is added here even if the job ended between two
        // polls, the list has at least one entry and callers may index its last.
        seen.removeDuplicates (false);
        seen.removeString (last);
        seen.add (last);
        return seen;
    }

    juce::StringArray laneNames()
    {
        juce::StringArray names;
        for (const auto& lane : engine.getLaneCaptures())
            names.add (lane.name);
        return names;
    }
};
} // namespace

TEST_F (PipelineFixture, FilesThatCannotBeReadEndTheCaptureAtOnce)
{
    folder.root.getChildFile ("text.wav").replaceWithText ("not audio at all, just text");
    folder.root.getChildFile ("folder.wav").createDirectory();
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // here does. A reader that simply opened the path would hang until the limit in capture().
    const auto fifo = folder.root.getChildFile ("pipe.wav");
    // Without the pipe this case would only repeat the missing file and pass for the wrong reason,
    // so a failed mkfifo ends the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    struct Case
    {
        const char* what;
        juce::File file;
    };
    // The slow file has 4000 samples, more than the short one, so its rate is what gets tried. The
    // forged headers claim 500 million frames, which is 10417 s at 48 kHz and 500 s at 1 MHz,
    // while the files hold 14 frames, or 245 for the 1 KB one.
    const Case cases[] = {
        { "missing", folder.root.getChildFile ("missing.wav") },
        { "text renamed .wav", folder.root.getChildFile ("text.wav") },
        { "a folder", folder.root.getChildFile ("folder.wav") },
        { "a FIFO", fifo },
        { "1000 samples", folder.write ("short.wav", testsupport::sine (440.0, rate, 1000, 0.3f)) },
        { "999 Hz", folder.write ("slow.wav", testsupport::sine (100.0, 999.0, 4000, 0.3f), 999.0) },
        // The header's claims alone would have asked for gigabytes.
        { "100 bytes claiming 2 GB at 48 kHz", folder.forgedWav ("claims48k.wav", 2000000000u, 48000, 100) },
        { "100 bytes claiming 2 GB at 1 MHz", folder.forgedWav ("claims1M.wav", 2000000000u, 1000000, 100) },
        { "1 KB claiming 2 GB at 48 kHz", folder.forgedWav ("claims1k.wav", 2000000000u, 48000, 1024) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            // Each case starts with leftovers of an earlier song, so the empty checks below show
            // that a failed read clears them. The inner scope lets go of the lock before capture()
            // starts a job that may need it.
            const juce::ScopedLock sl (engine.lock);
            engine.stems = { { "Old", juce::AudioBuffer<float> (2, 10), rate, false } };
            engine.laneCaptures = { { "Old", 0, false, { { 0.0, 0.5, 60, 0.8f } }, {}, 50 } };
        }
        const auto stages = capture (c.file);
        EXPECT_EQ (stages[stages.size() - 1], "Couldn't read that file.");
        EXPECT_FALSE (stages.contains ("Finding instruments...")) << stages.joinIntoString (" | ");
        EXPECT_EQ (engine.progress.load(), 0.0f);
        // The job has ended by now, but the shared results are still read under the engine's lock,
        // as in the other tests.
        const juce::ScopedLock sl (engine.lock);
        EXPECT_EQ (engine.songBuffer.getNumSamples(), 0);
        EXPECT_TRUE (engine.stems.empty());
        EXPECT_TRUE (engine.laneCaptures.empty()) << "the previous capture is gone";
    }
}

TEST_F (PipelineFixture, ASongIsReadUpToWhatItsBytesHold)
{
    // A header claiming a second of 16-bit stereo that the file holds only
    // 2000 frames of: 2000 frames are read, not 44100.
    const auto file = folder.forgedWav ("long.wav", 44100u * 4u, 44100, 44 + 2000 * 4);
    zorbel::capture::SongAudio song;
    ASSERT_TRUE (zorbel::capture::readSong (file, song));
    EXPECT_EQ (song.buffer.getNumSamples(), 2000);
    // The flag stands for the cut at six minutes, not for a file that is shorter than its header
    // says.
    EXPECT_FALSE (song.truncated);
}

TEST_F (PipelineFixture, ATenMinuteFileIsCutToItsFirstSixMinutes)
{
    // 8-bit mono keeps the file small.
    const int n = 10 * 60 * (int) rate;
    juce::AudioBuffer<float> audio (1, n);
    audio.clear();
    // One raised sample in every 1000 marks the positions. Frame 15875000 is such a mark inside
    // the last 1000 frames kept, so finding it shows that audio was read right up to the cut.
    for (int i = 0; i < n; i += 1000)
        audio.setSample (0, i, 0.5f);
    const auto file = folder.write ("ten.wav", audio, rate, 8);
    zorbel::capture::SongAudio song;
    ASSERT_TRUE (zorbel::capture::readSong (file, song));
    EXPECT_EQ (song.buffer.getNumChannels(), 2);
    EXPECT_EQ (song.buffer.getNumSamples(), 15876000);
    EXPECT_TRUE (song.truncated);
    // An 8-bit sample has steps of 1/128, about 0.008, so the value can only be expected to within
    // 0.01.
    EXPECT_NEAR (song.buffer.getSample (1, 15875000), 0.5f, 0.01f) << "the mono channel in both";
}

TEST_F (PipelineFixture, ACutSongSaysSoInItsResult)
{
    // Ten minutes at 4 kHz of a bass line of 4-second notes.
    const double low = 4000.0;
    // Fifteen pitches of 40 s each make 600 s, or 2400000 samples. The first 360 s at 4000 Hz are
    // the 1440000 expected below. The low rate keeps the file and the capture small.
    const auto line = sawLine ({ 40, 43, 45, 47, 40, 43, 45, 47, 40, 43, 45, 47, 40, 43, 45 }, 40.0, low);
    const auto stages = capture (folder.write ("ten-minutes.wav", line, low));
    const auto result = stages[stages.size() - 1];
    // The text before " ready" holds the lane count. Matching from there on still requires the
    // bass register to be the only lane named.
    EXPECT_TRUE (result.endsWith (" ready: Bass register. Used the first 6 minutes.")) << stages.joinIntoString (" | ");
    const juce::ScopedLock sl (engine.lock);
    EXPECT_EQ (engine.songBuffer.getNumSamples(), 1440000);
    EXPECT_TRUE (engine.truncated);
}

TEST_F (PipelineFixture, ACutMp3IsCapturedFromWhatDecodes)
{
    // Four seconds of a melody as an MP3, then the file's first half alone,
    // as a download that stopped leaves it.
    const auto line = sawLine ({ 60, 62, 64, 65, 67, 69, 71, 72 }, 0.5, rate);
    const auto wav = folder.write ("line.wav", line, rate);
    const auto mp3 = wav.getSiblingFile ("line.mp3");
    juce::ChildProcess lame;
    // The encoder runs as a separate program. Its start, its end within a minute and its exit code
    // are each checked, so that a broken encoder is not mistaken for a fault in reading.
    ASSERT_TRUE (lame.start (juce::StringArray { "lame", "--silent", "-b", "128", wav.getFullPathName(), mp3.getFullPathName() }))
        << "lame comes with scripts/setup.sh";
    ASSERT_TRUE (lame.waitForProcessToFinish (60000));
    ASSERT_EQ (lame.getExitCode(), 0u);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (mp3.loadFileAsData (bytes));
    const auto cut = wav.getSiblingFile ("cut.mp3");
    // At a constant bit rate half of the bytes hold about half of the time, here 2 of the 4
    // seconds. The cut may fall inside an MP3 frame, which is why the length below gets half a
    // second of leeway.
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));

    zorbel::capture::SongAudio whole, part;
    ASSERT_TRUE (zorbel::capture::readSong (mp3, whole));
    EXPECT_FALSE (whole.damaged);
    // MP3 works in whole frames of 1152 samples and the encoder adds padding, so the decoded
    // length is near 4 s but not exact.
    EXPECT_NEAR (whole.buffer.getNumSamples() / rate, 4.0, 0.1);
    ASSERT_TRUE (zorbel::capture::readSong (cut, part)) << "what decodes is a song";
    EXPECT_TRUE (part.damaged);
    EXPECT_NEAR (part.buffer.getNumSamples() / rate, 2.0, 0.5);
    // The part is the whole's beginning, sample for sample.
    const auto a = testsupport::channel (part.buffer, 0), b = testsupport::channel (whole.buffer, 0);
    // The comparison reads the first 44100 samples through iterators, so the part must be longer
    // than that before it starts.
    ASSERT_GT (a.size(), (size_t) rate);
    EXPECT_TRUE (std::equal (a.begin(), a.begin() + (long) rate, b.begin()));
    EXPECT_GT (testsupport::rmsDb (Signal (a.begin(), a.begin() + (long) rate)), -30.0f) << "and not silence";

    const auto stages = capture (cut);
    // The number of seconds depends on where decoding stops, so only the fixed end of the sentence
    // is matched.
    EXPECT_TRUE (stages[stages.size() - 1].endsWith (" s: used what decodes.")) << stages.joinIntoString (" | ");
}

TEST_F (PipelineFixture, AMonoFileIsReadIntoTwoEqualChannels)
{
    const auto tone = testsupport::sine (330.0, rate, 2 * (int) rate, 0.3f);
    // The returned stages are not used: this test is about the buffers the capture leaves behind,
    // whatever lanes a plain tone gives.
    capture (folder.write ("mono.wav", tone, rate, 1));
    const juce::ScopedLock sl (engine.lock);
    ASSERT_EQ (engine.songBuffer.getNumChannels(), 2);
    ASSERT_EQ (engine.songBuffer.getNumSamples(), 2 * (int) rate);
    // Stepping by 97 samples checks about 900 places over the two seconds. The assertion stops at
    // the first difference, where an expectation would report each one.
    for (int i = 0; i < engine.songBuffer.getNumSamples(); i += 97)
        ASSERT_EQ (engine.songBuffer.getSample (0, i), engine.songBuffer.getSample (1, i)) << i;
    ASSERT_FALSE (engine.stems.empty());
    EXPECT_EQ (engine.stems[0].name, "FULL MIX");
    EXPECT_EQ (engine.stems.size(), 5u) << "the full mix and the four stems of the built-in split";
}

TEST (ZorbelCapturePlan, StemsArePlannedByTheirShareAndLevel)
{
    const int n = 44100;
    // Without a shape the stem is a constant value, whose RMS is that value, so shares can be
    // worked out by hand. When a shape is given, the amplitude is ignored, which is why the drum
    // cases pass 0.
    const auto level = [n] (const juce::String& name, float amplitude, const Signal& shape = {})
    {
        // Each channel's RMS is `amplitude`: the stem level is twice that.
        Stem stem;
        stem.name = name;
        stem.sampleRate = rate;
        stem.buffer = testsupport::toBuffer (shape.empty() ? Signal ((size_t) n, amplitude) : shape, 2);
        return stem;
    };
    // Drum stems need real hits, because a constant signal cannot stand in for a kit once the plan
    // also applies the drum check.
    const auto beat = testsupport::drumPattern ({ { 0.1, testsupport::Drum::kick }, { 0.35, testsupport::Drum::snare },
                                                  { 0.6, testsupport::Drum::kick }, { 0.85, testsupport::Drum::hat } },
                                                rate, n);
    // The beat scaled to a stem level (the sum of its two channels' RMS).
    const auto beatAt = [&beat] (float stemLevel)
    {
        // The wanted level over the present one is a gain, turned to decibels for scaled(). A beat
        // whose summed RMS was 0.2 would need a gain of 0.1, or -20 dB, to reach 0.02.
        const auto b = testsupport::toBuffer (beat, 2);
        return testsupport::scaled (beat, juce::Decibels::gainToDecibels (stemLevel / (float) zorbel::capture::detail::summedChannelRms (b)));
    };
    const auto bassTone = testsupport::sine (60.0, rate, n, 0.3f);
    // The song's constant gives a summed RMS of twice its amplitude, the same measure as the
    // stems. A stem of 0.05 against a song of 1.0 is therefore 5 %.
    const auto song = [n] (float amplitude) { return testsupport::toBuffer (Signal ((size_t) n, amplitude), 2); };
    struct Case
    {
        const char* what;
        std::vector<Stem> stems;
        juce::AudioBuffer<float> song;
        juce::String plan;
    };
    // Each case moves one share across one limit. In the first, vocals are 0.2 of 1.2, or 17 % of
    // the stems. Counting the full mix would make that 0.2 of 3.2, or 6 %, and drop them. Drums at
    // 0.0218 are 8.02 % of 0.2718 and 3.6 % of the song's 0.6, just over both limits. The held
    // bass is about two thirds of its stems, so its level cannot be what rules it out.
    const Case cases[] = {
        { "the full mix does not share", { level ("FULL MIX", 1.0f), level ("Vocals", 0.1f), level ("Bass", 0.5f) }, song (1.0f),
          "1 Vocals, 2 Bass" },
        { "a vocal under 12 % of the stems", { level ("Vocals", 0.1f), level ("Bass", 0.8f) }, song (1.0f), "1 Bass" },
        { "a vocal under 5.5 % of the song", { level ("Vocals", 0.05f), level ("Bass", 0.05f) }, song (1.0f), "1 Bass" },
        // Drums at 0.02: 3.8 % of the stems but 10 % of the song; then 17 % of the stems but 2 % of the song.
        { "drums under 8 % of the stems", { level ("Drums", 0, beatAt (0.02f)), level ("Other", 0.25f) }, song (0.1f), "1 Other" },
        { "drums under 3.5 % of the song", { level ("Drums", 0, beatAt (0.02f)), level ("Other", 0.05f) }, song (0.5f), "1 Other" },
        { "drums at 8 % and 3.5 %", { level ("Drums", 0, beatAt (0.0218f)), level ("Other", 0.125f) }, song (0.3f),
          "1 Other, 0 Drums (drum)" },
        { "a quiet stem", { level ("Bass", 0.00004f), level ("Other", 0.2f) }, song (0.3f), "1 Other" },
        // Bass at 0.01 is 3.3 % of the song, at 0.011 3.7 %.
        { "a register under 3.5 % of the song", { level ("Bass register", 0.01f), level ("Mid register", 0.2f) }, song (0.3f),
          "1 Mid register" },
        { "a register at 3.5 %", { level ("Bass register", 0.011f), level ("Mid register", 0.2f) }, song (0.3f),
          "0 Bass register, 1 Mid register" },
        { "drums, bass, other: pitched first", { level ("Drums", 0, beat), level ("Bass", 0.2f), level ("Other", 0.2f) }, song (0.3f),
          "1 Bass, 2 Other, 0 Drums (drum)" },
        { "percussion is drums", { level ("Percussion", 0, beat), level ("Keys", 0.2f) }, song (0.3f), "1 Keys, 0 Percussion (drum)" },
        { "a held bass named drums fails the drum check", { level ("Drums", 0, bassTone), level ("Keys", 0.1f) }, song (0.3f),
          "1 Keys" },
        { "the full mix alone is captured", { level ("FULL MIX", 0.3f) }, song (0.3f), "0 FULL MIX" },
    };
    for (const auto& c : cases)
    {
        // The plan becomes one string, so order counts as well as content. The number is the index
        // in the case's own stem list with the full mix included: Vocals is 1 in the first case.
        juce::StringArray plan;
        for (const auto& item : zorbel::capture::detail::planCapture (c.stems, c.song))
            plan.add (juce::String (item.stemIndex) + " " + item.name + (item.drum ? " (drum)" : ""));
        EXPECT_EQ (plan.joinIntoString (", "), c.plan) << c.what;
    }
}

TEST (ZorbelCapturePlan, TheDrumCheckHearsHitsNotHeldTones)
{
    const int n = 2 * (int) rate;
    const auto beat = testsupport::drumPattern ({ { 0.1, testsupport::Drum::kick }, { 0.5, testsupport::Drum::snare },
                                                  { 0.9, testsupport::Drum::kick }, { 1.3, testsupport::Drum::hat } },
                                                rate, n);
    // A 60 Hz tone: low band ratio near 1, crest about 1.6.
    const auto held = testsupport::sine (60.0, rate, n, 0.5f);
    // Kicks alone: mostly low, but with a crest far above 8.
    const auto kicks = testsupport::drumPattern ({ { 0.1, testsupport::Drum::kick }, { 1.1, testsupport::Drum::kick } }, rate, n);
    struct Case
    {
        const char* what;
        Signal signal;
        double rate;
        bool passes;
    };
    // Plucked notes start as sharply as hits, but as a comb of partials.
    const auto plucks = sawLine ({ 57, 60, 64, 62, 59, 57, 64, 69 }, 0.25, rate);
    // What a split leaves of a bass line among the hits: its notes' first
    // 40 ms, low (41 to 62 Hz and two more partials), an eighth apart.
    Signal bassAttacks ((size_t) n, 0.0f);
    // The last note starts at 0.1 + 0.125 * 14 = 1.85 s and lasts 40 ms, which stays inside the
    // two seconds. Notes 125 ms apart do not overlap, so plain assignment is enough below.
    for (int k = 0; k < 15; ++k)
    {
        const double f = hz (28 + 2 * (k % 5));
        const int from = (int) ((0.1 + 0.125 * k) * rate);
        for (int i = 0; i < (int) (0.04 * rate); ++i)
        {
            const double t = i / rate, w = 2.0 * juce::MathConstants<double>::pi * f * t;
            const double rise = std::min (1.0, t / 0.005); // a string's attack, not a click
            bassAttacks[(size_t) (from + i)] =
                (float) (0.5 * rise * std::exp (-t / 0.02) * (std::sin (w) + 0.4 * std::sin (2.0 * w) + 0.2 * std::sin (3.0 * w)));
        }
    }
    // What a split leaves of strummed chords: each chord's first 60 ms,
    // three notes whose partials fall with frequency (as a string's do) and
    // die away, a quarter second apart.
    Signal strums ((size_t) n, 0.0f);
    // The chord shifts up two semitones on every other stroke. The last one starts at 1.85 s and
    // ends at 1.91 s, inside the buffer.
    for (int k = 0; k < 8; ++k)
    {
        const int from = (int) ((0.1 + 0.25 * k) * rate);
        for (const int pitch : { 57 + 2 * (k % 2), 60 + 2 * (k % 2), 64 + 2 * (k % 2) })
            for (int h = 1; h * hz (pitch) < rate / 2; ++h)
            {
                // Partials stop below half the sample rate, since higher ones would fold back as
                // false tones: a 220 Hz note gets 100. Each is weakened both by its number and by
                // its frequency, and all are summed into the same samples.
                const double f = h * hz (pitch), level = 0.3 * std::exp (-f / 4000.0) / h;
                for (int i = 0; i < (int) (0.06 * rate); ++i)
                {
                    const double t = i / rate;
                    strums[(size_t) (from + i)] += (float) (level * std::min (1.0, t / 0.002) * std::exp (-t / 0.02)
                                                            * std::sin (juce::MathConstants<double>::twoPi * f * t));
                }
            }
    }
    // A tight snare's roll (30 ms strokes from samples that stop near
    // 5 kHz, less flat): a stroke every 80 ms, before the last has fallen
    // 9 dB 100 ms on, though it has between strokes.
    Signal roll ((size_t) n, 0.0f);
    const auto wires = testsupport::softNoise (n, rate);
    // The largest noise sample scales the noise to a peak near 1, so that 0.7 and 0.4 set the
    // balance of wires and body.
    const float wiresPeak = *std::max_element (wires.begin(), wires.end());
    for (int k = 0; k < 24; ++k)
    {
        const int from = (int) ((0.05 + 0.08 * k) * rate);
        // A stroke is drawn for 0.3 s, ten times its decay, so strokes 80 ms apart overlap and are
        // added up. The last one starts at 1.89 s and would run past the two seconds without the
        // bound on n.
        for (int i = 0; from + i < n && i < (int) (0.3 * rate); ++i)
        {
            const double t = i / rate;
            roll[(size_t) (from + i)] += (float) (std::exp (-t / 0.03)
                                                  * (0.7 * wires[(size_t) (from + i)] / wiresPeak
                                                     + 0.4 * std::sin (juce::MathConstants<double>::twoPi * 160.0 * t)));
        }
    }
    // The factor of a one-pole low-pass at 5 kHz, about 0.49 at this rate. Two passes give a
    // steeper fall above it, and each starts from a cleared state.
    const auto pole = (float) std::exp (-juce::MathConstants<double>::twoPi * 5000.0 / rate);
    for (int pass = 0; pass < 2; ++pass)
    {
        float y = 0.0f;
        for (auto& x : roll)
            x = y = x * (1.0f - pole) + y * pole;
    }
    // A kit under a busier plucked part: the plucks own most of the attacks.
    Signal busyPlucks;
    // Two rounds of eight notes make 16 plucks in about two seconds against the beat's four hits.
    for (int k = 0; k < 2; ++k)
        busyPlucks = testsupport::concat (busyPlucks, sawLine ({ 57, 60, 64, 62, 59, 57, 64, 69 }, 0.125, rate, 0.5f));
    // The beat at 999 Hz is the same signal as the first case with only the stated rate changed,
    // so the rate alone turns the answer.
    const Case cases[] = {
        { "a beat", beat, rate, true },
        { "plucked notes", plucks, rate, false },
        { "a bass line's attacks", bassAttacks, rate, false },
        { "a beat under busier plucked notes", testsupport::mix (busyPlucks, beat), rate, true },
        { "strummed chords' attacks", strums, rate, false },
        { "a tight snare's roll", roll, rate, true },
        { "kicks far apart", kicks, rate, true },
        { "a held bass", held, rate, false },
        { "4095 samples of a beat", Signal (beat.begin(), beat.begin() + 4095), rate, false },
        { "a beat below 1 kHz", beat, 999.0, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::detail::passesDrumCheck (testsupport::toBuffer (c.signal, 2), c.rate), c.passes) << c.what;
}

TEST (ZorbelCapturePlan, TheResultNamesTheLanes)
{
    struct Case
    {
        juce::StringArray names;
        bool truncated;
        const char* text;
    };
    // One lane takes the singular and several the plural. With no lanes the note about the six
    // minutes is left out even though the song was cut.
    const Case cases[] = {
        { { "Bass register" }, false, "1 instrument ready: Bass register." },
        { { "Bass register", "Drums" }, false, "2 instruments ready: Bass register, Drums." },
        { { "Other / Low", "Other / High", "Drums" }, true, "3 instruments ready: Other / Low, Other / High, Drums. Used the first 6 minutes." },
        { {}, true, "Couldn't find playable notes. Try another song or a clearer mix." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (zorbel::capture::detail::captureResultText (c.names, c.truncated), c.text);
    // The third argument is the time where decoding stopped, written with one decimal. Unlike the
    // six-minute note, this sentence also follows a result with no lanes.
    EXPECT_EQ (zorbel::capture::detail::captureResultText ({ "Melody" }, false, 61.3),
               "1 instrument ready: Melody. The file stops decoding after 61.3 s: used what decodes.");
    EXPECT_EQ (zorbel::capture::detail::captureResultText ({}, false, 2.0),
               "Couldn't find playable notes. Try another song or a clearer mix. The file stops decoding after 2.0 s: used what decodes.");
}

TEST_F (PipelineFixture, ABassLineAndADrumBeatBecomeTwoLanes)
{
    const auto bass = sawLine ({ 40, 43, 45, 47, 40, 43, 45, 47 }, 0.5, rate);
    std::vector<testsupport::DrumHit> hits;
    // Kick and snare alternate on the half-second grid of the bass notes, 10 ms late, so each hit
    // falls just after a note's attack.
    for (int b = 0; b < 8; ++b)
        hits.push_back ({ 0.5 * b + 0.01, b % 2 == 0 ? testsupport::Drum::kick : testsupport::Drum::snare });
    const auto song = testsupport::mix (bass, testsupport::drumPattern (hits, rate, (int) bass.size()));
    const auto stages = capture (folder.write ("band.wav", song));
    EXPECT_EQ (stages[stages.size() - 1], "2 instruments ready: Bass register, Drums.") << stages.joinIntoString (" | ");
    // What was seen (a poll misses short stages) comes in this order: pitched
    // stems before the drums, each listened to, then built.
    const juce::StringArray order { "Reading your song...", "Finding instruments...", "Instruments ready.",
                                    "Listening for notes in Bass register...", "Building a playable Bass register...",
                                    "Listening for notes in Mid register...", "Building a playable Mid register...",
                                    "Listening for notes in High register...", "Building a playable High register...",
                                    "Listening for notes in Drums...", "Building a playable Drums...",
                                    "Checking the capture against the song...", "2 instruments ready: Bass register, Drums." };
    // Looks each seen stage up from the last place found, so stages may be missing but not step
    // back. An unknown or earlier text gives -1 and fails, and the maximum keeps the next search
    // starting from a valid index.
    int at = 0;
    for (const auto& stage : stages)
    {
        if (stage.isEmpty())
            continue;
        const int found = order.indexOf (stage, false, at);
        EXPECT_GE (found, at) << stage << " out of order in " << stages.joinIntoString (" | ");
        at = std::max (at, found);
    }
    EXPECT_EQ (engine.progress.load(), 1.0f);
    EXPECT_GE (engine.fitScore.load(), 50);
    const juce::ScopedLock sl (engine.lock);
    // Stem 0 is the full mix, so the bass register is stem 1, although its lane is number 0.
    EXPECT_EQ (engine.selectedStem, 1) << "the first pitched lane is selected";
    EXPECT_EQ (engine.notes.size(), engine.laneCaptures.at (0).notes.size());
}

TEST_F (PipelineFixture, SpokenWordsGetNoDrumsLane)
{
    // A voice's consonants rise mostly above 5 kHz and fall away quickly, as
    // a hi-hat does; the split hands them to the drum stem. They are no kit.
    const auto words = testsupport::speech (rate);
    // The speech comes from an outside program. Without it there is nothing to test, and the test
    // counts as skipped, not passed.
    if (words.empty())
        GTEST_SKIP() << "espeak-ng is not installed";
    const auto stages = capture (folder.write ("words.wav", words));
    EXPECT_FALSE (stages[stages.size() - 1].contains ("Drums")) << stages.joinIntoString (" | ");
    // The message for a song without notes does not mention drums either, so the words must also
    // have given some lane.
    EXPECT_TRUE (stages[stages.size() - 1].contains ("ready")) << stages.joinIntoString (" | ");
}

TEST_F (PipelineFixture, ADrumOnlySongSelectsItsDrumLane)
{
    // Clicks: nothing pitched for the register stems to hold.
    Signal clicks ((size_t) (3 * rate), 0.0f);
    for (int b = 0; b < 12; ++b)
        clicks[(size_t) ((0.25 * b + 0.1) * rate)] = 0.9f;
    const auto stages = capture (folder.write ("clicks.wav", clicks));
    EXPECT_EQ (stages[stages.size() - 1], "1 instrument ready: Drums.") << stages.joinIntoString (" | ");
    const juce::ScopedLock sl (engine.lock);
    ASSERT_EQ (engine.laneCaptures.size(), 1u);
    EXPECT_TRUE (engine.laneCaptures[0].drum);
    // With no pitched lane to prefer, the selection falls to the drum lane, and the engine's
    // current notes and fit must be that lane's.
    EXPECT_EQ (engine.selectedStem, engine.laneCaptures[0].stemIndex);
    EXPECT_EQ (engine.notes.size(), engine.laneCaptures[0].notes.size());
    EXPECT_TRUE (engine.selectedFit.valid);
}

TEST_F (PipelineFixture, CancellingDuringTheSecondStemKeepsTheFirstLane)
{
    // Twenty seconds of a bass line under a melody: the mid register takes a
    // while to transcribe, long enough to cancel in.
    std::vector<int> bassNotes, leadNotes;
    for (int i = 0; i < 20; ++i)
    {
        // Both lines change note together each second. The bass notes lie near 100 Hz and the
        // lead's between 520 and 790 Hz, so the split puts them in different registers.
        bassNotes.push_back (std::array { 40, 43, 45, 47 }[(size_t) i % 4]);
        leadNotes.push_back (std::array { 72, 74, 76, 79 }[(size_t) i % 4]);
    }
    const auto song = testsupport::mix (sawLine (bassNotes, 1.0, rate), sawLine (leadNotes, 1.0, rate, 0.2f));
    const auto stages = capture (folder.write ("cancel.wav", song),
                                 [this] (const juce::String& stage)
                                 {
                                     // The flag is set from the polling loop once the second stem
                                     // is being listened to. By then the first stem's lane is
                                     // complete, and it must outlive the cancel.
                                     if (stage == "Listening for notes in Mid register...")
                                         engine.cancel = true;
                                 });
    EXPECT_EQ (stages[stages.size() - 1], "Capture cancelled.") << stages.joinIntoString (" | ");
    EXPECT_FALSE (stages.contains ("Checking the capture against the song..."));
    EXPECT_EQ (engine.progress.load(), 0.0f);
    EXPECT_EQ (laneNames().joinIntoString (", "), "Bass register");
    EXPECT_GE (engine.getLaneCaptures()[0].fidelity, 0) << "measured when it was captured";
    // The caller sets the flag and the job clears it, so a caller does not have to reset it before
    // the next capture.
    EXPECT_FALSE (engine.cancel) << "cleared when the job ended";
}

TEST (ZorbelCapturePlan, SongFilesOfTheBasicFormatsAndMp3AreKnown)
{
    // JUCE registers its own MP3 reader only when the build turns it on, so this also guards a
    // build setting: without a reader the lookup returns null.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const char* extension : { ".wav", ".aiff", ".flac", ".ogg", ".mp3" })
        EXPECT_NE (formats.findFormatForFileExtension (extension), nullptr) << extension;
}
