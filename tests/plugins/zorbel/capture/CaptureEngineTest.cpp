/*
 * Drives a CaptureEngine in-process through its own calls: running jobs, transcribing, fitting,
 * cutting a reference note and closing while work runs. A typical test fills stems, notes or lanes
 * under engine.lock, starts a job, pumps the message loop through waitIdle until busy falls, then
 * reads the results and the stage text. The lock is let go before the wait, because jobs run on
 * another thread and share that state. The two teardown tests instead own a whole ZorbelProcessor,
 * destroy it in the middle of a job and time the destructor.
 */
#include "Fixture.h"

#include "Signals.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>

using zorbel::capture::CaptureEngine;
using zorbel::capture::Stem;
using zorbel::capture::TranscribedNote;

namespace
{
// Runs the JUCE dispatch loop on the calling thread, which has to be the message thread. Change
// messages sent from a job reach their listeners through this loop, so a test that merely slept
// would not see them.
void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

// Pumps the message loop until the engine is idle (or 20 s pass).
bool waitIdle (CaptureEngine& engine)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000;
    while (engine.busy && juce::Time::getMillisecondCounter() < end)
        pump (5);
    // busy can fall before the job's last change message is delivered, so the loop runs 20 ms
    // more. Without this a ChangeCounter could still read 0 when the wait returns.
    pump (20);
    // False after a timeout. Callers put the result in ASSERT_TRUE, so a stuck job ends the test
    // before it reads results that are still being written.
    return ! engine.busy;
}

// Counts change callbacks. A plain int is enough, since JUCE delivers them on the message thread,
// the same one that pumps and reads the count. Several sends may merge into one callback, so tests
// should ask for at least one and not for an exact number.
struct ChangeCounter final : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Builds a stereo stem by copying both signals. The buffer is sized from left alone, so right must
// have the same length: a longer one would be copied past the end, and a shorter one would leave
// the tail of channel 1 unset.
Stem stemOf (const juce::String& name, const testsupport::Signal& left, const testsupport::Signal& right, double rate)
{
    Stem stem;
    stem.name = name;
    stem.sampleRate = rate;
    stem.buffer.setSize (2, (int) left.size());
    stem.buffer.copyFrom (0, 0, left.data(), (int) left.size());
    stem.buffer.copyFrom (1, 0, right.data(), (int) right.size());
    return stem;
}

// Counts the threads of this process, one directory entry each under /proc/self/task. This works
// on Linux; elsewhere the iterator throws because the path does not exist.
int threadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/task"))
        ++n;
    return n;
}

// Member order matters. JUCE's message manager must exist before the engine and outlive it, and
// the engine holds a pointer to registry, so registry is declared first and destroyed after the
// engine.
struct CaptureEngineFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    zorbel::capture::ModelManager registry;
    CaptureEngine engine { &registry };
};
} // namespace

// The increments 1, 10 and 100 make the sum tell which jobs ran. The first job is held on the
// event while the second is asked for, so a queued second job would give 11 and a dropped one
// gives 1. The third, asked for when idle, brings it to 101.
TEST_F (CaptureEngineFixture, AJobAskedForWhileOneRunsIsDropped)
{
    juce::WaitableEvent release;
    std::atomic<int> runs { 0 };
    // The wait is bounded at 10 s, below the 20 s of waitIdle, so the job ends by itself even if
    // the signal never comes.
    engine.runJob ([&] { ++runs; release.wait (10000); });
    EXPECT_TRUE (engine.busy);
    engine.runJob ([&] { runs += 10; });
    release.signal();
    ASSERT_TRUE (waitIdle (engine));
    EXPECT_EQ (runs, 1);

    engine.runJob ([&] { runs += 100; });
    ASSERT_TRUE (waitIdle (engine));
    EXPECT_EQ (runs, 101) << "an idle engine takes the next job";
}

// Both stems hold the same 220 Hz tone, an octave below A 440 and so MIDI note 57. The notes alone
// could not show which call won; selectedStem staying 0 does, because a second job would have
// moved it to 1.
TEST_F (CaptureEngineFixture, TwoQuickTranscribeCallsRunOneJob)
{
    const double rate = 44100.0;
    const auto tone = testsupport::sine (220.0, rate, 3 * (int) rate, 0.5f);
    {
        const juce::ScopedLock sl (engine.lock);
        engine.stems.push_back (stemOf ("Lead", tone, tone, rate));
        engine.stems.push_back (stemOf ("Bass", tone, tone, rate));
    }
    engine.transcribeStem (0);
    engine.transcribeStem (1);
    ASSERT_TRUE (waitIdle (engine));

    const juce::ScopedLock sl (engine.lock);
    EXPECT_EQ (engine.selectedStem, 0);
    ASSERT_EQ (engine.notes.size(), 1u);
    EXPECT_EQ (engine.notes[0].note, 57);
    EXPECT_EQ (engine.stageText, "1 notes transcribed. FIT INSTRUMENT or edit in SONG.");
    EXPECT_FLOAT_EQ (engine.progress, 1.0f);
}

TEST_F (CaptureEngineFixture, AFailedJobReportsItsReasonAndLeavesTheEngineIdle)
{
    struct Case
    {
        const char* what;
        std::function<void()> job;
        juce::String text;
    };
    const Case cases[] = {
        { "std::exception", [] { throw std::runtime_error ("boom"); }, "Couldn't finish capture (boom). Try another file." },
        { "anything else", [] { throw 42; }, "Couldn't finish capture. Try another file." },
    };
    ChangeCounter changes;
    engine.addChangeListener (&changes);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Starts from a progress other than 0, so that the 0 checked after the failure must come
        // from the failure handling.
        engine.setStage ("Working", 0.6f);
        // Delivers change messages still pending from setStage before the count is cleared.
        // Otherwise one of them could pass for the notice that the job has ended.
        pump (20);
        changes.count = 0;
        engine.runJob (c.job);
        ASSERT_TRUE (waitIdle (engine));
        EXPECT_EQ (engine.getStageText(), c.text);
        EXPECT_EQ (engine.progress, 0.0f);
        EXPECT_FALSE (engine.busy);
        EXPECT_FALSE (engine.cancel);
        EXPECT_GE (changes.count, 1) << "listeners hear of the end on the message thread";
    }
    engine.removeChangeListener (&changes);
}

TEST_F (CaptureEngineFixture, TranscribingANonStemChangesNothing)
{
    {
        const juce::ScopedLock sl (engine.lock);
        engine.notes = { { 0.5, 0.25, 60, 0.8f } };
        engine.selectedStem = -1;
    }
    // There are no stems here, so index 0 is as invalid as -1 and 3. The pipeline step is called
    // directly on the test thread, without runJob, so there is nothing to wait for.
    for (int index : { -1, 0, 3 })
        engine.pipelineTranscribe (index);
    const juce::ScopedLock sl (engine.lock);
    EXPECT_EQ (engine.notes.size(), 1u);
    EXPECT_EQ (engine.selectedStem, -1);
}

TEST_F (CaptureEngineFixture, FittingWithoutNotesSaysSo)
{
    {
        const juce::ScopedLock sl (engine.lock);
        engine.stems.push_back (stemOf ("Lead", testsupport::silence (44100), testsupport::silence (44100), 44100.0));
    }
    engine.fitInstrument (0);
    ASSERT_TRUE (waitIdle (engine));
    EXPECT_EQ (engine.getStageText(), "No notes found in the selected stem.");
    EXPECT_TRUE (engine.getLaneCaptures().empty());
}

TEST_F (CaptureEngineFixture, FittingAStemCapturesItAsALaneAndScoresIt)
{
    const double rate = 44100.0;
    const auto tone = testsupport::sungNotes ({ 57, 60, 64, 57 }, 0.5, rate, 0.0);
    const auto loop = testsupport::drumPattern ({ { 0.2, testsupport::Drum::kick }, { 0.7, testsupport::Drum::snare },
                                                  { 1.2, testsupport::Drum::kick }, { 1.7, testsupport::Drum::snare } },
                                                rate, 2 * (int) rate);
    {
        const juce::ScopedLock sl (engine.lock);
        engine.stems = { stemOf ("FULL MIX", tone, tone, rate), stemOf ("Lead", tone, tone, rate),
                         stemOf ("Percussion Loop", loop, loop, rate) };
        engine.selectedStem = 1;
        // A leftover note that belongs to stem 1. If fitting stem 2 reused it instead of
        // transcribing, the lane would hold one note and not the four drum hits.
        engine.notes = { { 0.0, 1.0, 40, 0.5f } };
    }

    // Stem 2 is not the selected one: it is transcribed first, as drums.
    engine.fitInstrument (2);
    ASSERT_TRUE (waitIdle (engine));
    {
        const juce::ScopedLock sl (engine.lock);
        EXPECT_EQ (engine.selectedStem, 2);
        ASSERT_EQ (engine.laneCaptures.size(), 1u);
        const auto& lane = engine.laneCaptures[0];
        EXPECT_EQ (lane.name, "Percussion Loop");
        EXPECT_TRUE (lane.drum);
        EXPECT_EQ (lane.stemIndex, 2);
        EXPECT_EQ (lane.notes.size(), 4u);
        EXPECT_EQ (lane.fit.kind, 3);
        EXPECT_GE (lane.fidelity, 80) << "measured after the fit";
        EXPECT_EQ (engine.stageText, "4 drum hits -> 2-zone kit.");
    }
    EXPECT_GE (engine.fitScore.load(), 80);

    // The drum fit left stem 2 selected, so stem 1 has to be transcribed afresh. Its lane is added
    // behind the drum lane, at index 1.
    engine.fitInstrument (1);
    ASSERT_TRUE (waitIdle (engine));
    const auto lanes = engine.getLaneCaptures();
    ASSERT_EQ (lanes.size(), 2u);
    EXPECT_EQ (lanes[1].name, "Lead");
    EXPECT_FALSE (lanes[1].drum);
    std::vector<int> pitches;
    for (const auto& note : lanes[1].notes)
        pitches.push_back (note.note);
    EXPECT_EQ (pitches, (std::vector<int> { 57, 60, 64, 57 }));
    EXPECT_TRUE (lanes[1].fit.valid);
    EXPECT_EQ (engine.getFit().summary, lanes[1].fit.summary) << "the pitched lane becomes the selection";
    EXPECT_EQ (engine.getStageText(), lanes[1].fit.summary);
}

// Stem 1 starts with two lanes, placed at indices 1 and 3. Refitting must remove both, keep Bass
// and Vocals in their order and put the single new lane last, which the joined string checks in
// one go.
TEST_F (CaptureEngineFixture, RefittingAStemReplacesAllItsLanesAndKeepsTheOthers)
{
    const double rate = 44100.0;
    const auto tone = testsupport::sungNotes ({ 57, 60, 64, 57 }, 0.5, rate, 0.0);
    zorbel::capture::FitResult kept;
    kept.valid = true;
    kept.kind = 1;
    {
        const juce::ScopedLock sl (engine.lock);
        engine.stems = { stemOf ("Bass", tone, tone, rate), stemOf ("Other", tone, tone, rate),
                         stemOf ("Vocals", tone, tone, rate) };
        engine.laneCaptures = { { "Bass", 0, false, { { 0.0, 0.5, 45, 0.8f } }, kept, 50 },
                                { "Other / Low", 1, false, { { 0.0, 0.5, 50, 0.8f } }, kept, 60 },
                                { "Vocals", 2, false, { { 0.0, 0.5, 57, 0.8f } }, kept, 70 },
                                { "Other / High", 1, false, { { 0.0, 0.5, 80, 0.8f } }, kept, 80 } };
    }
    engine.fitInstrument (1);
    ASSERT_TRUE (waitIdle (engine));
    const auto lanes = engine.getLaneCaptures();
    juce::StringArray names;
    for (const auto& lane : lanes)
        names.add (lane.name + " " + juce::String (lane.stemIndex));
    EXPECT_EQ (names.joinIntoString (", "), "Bass 0, Vocals 2, Other 1");
    EXPECT_EQ (lanes[0].fidelity, 50) << "other stems' lanes keep their measures";
    EXPECT_GE (lanes[2].fidelity, 0) << "the new lane is measured";

    // A stem whose fit fails leaves no lane for it.
    {
        const juce::ScopedLock sl (engine.lock);
        engine.stems[1].buffer.clear();
        engine.selectedStem = 1;
        // Stem 1 is already selected and has a note, so the fit goes ahead with that note over
        // silent audio. That gives "No usable notes to fit.", not the "No notes found" message of
        // a stem without notes. Stem 1's earlier lane goes too, which leaves two.
        engine.notes = { { 0.0, 0.5, 50, 0.8f } };
    }
    engine.fitInstrument (1);
    ASSERT_TRUE (waitIdle (engine));
    EXPECT_EQ (engine.getLaneCaptures().size(), 2u);
    EXPECT_EQ (engine.getStageText(), "No usable notes to fit.");
}

TEST_F (CaptureEngineFixture, ReferenceNoteCutsTheMostProminentNoteWithFades)
{
    const double rate = 44100.0;
    const int n = 5 * (int) rate;
    // Constant channels, so what comes out is the fade shape itself.
    const testsupport::Signal left ((size_t) n, 0.5f), right ((size_t) n, 0.25f);

    struct Case
    {
        const char* what;
        std::vector<TranscribedNote> notes;
        int note, samples, fadeIn, fadeOut;
    };
    // Lengths are the note plus 0.25 s, cut to whole samples: 0.25 s gives 0.5 * 44100 = 22050,
    // and 0.1 s gives 15434 because the product lands just under 15435. Prominence is velocity
    // times length: 0.5 * 0.3 = 0.15 beats 1.0 * 0.1, while 0.5 * 0.2 ties with 1.0 * 0.1. Near
    // the end 0.01 s is left, 441 samples, and the fades of 55 and 110 are an eighth and a quarter
    // of that, rounded down.
    const Case cases[] = {
        { "0.25 s note", { { 1.0, 0.25, 64, 0.9f } }, 64, 22050, 128, 1764 },
        { "0.1 s note", { { 1.0, 0.1, 64, 0.9f } }, 64, 15434, 128, 1764 },
        { "velocity x length wins", { { 1.0, 0.1, 60, 1.0f }, { 2.0, 0.3, 62, 0.5f } }, 62, 24255, 128, 1764 },
        { "the earlier of equals", { { 1.0, 0.2, 60, 0.5f }, { 2.0, 0.1, 62, 1.0f } }, 60, 19845, 128, 1764 },
        { "near the end", { { 4.99, 1.0, 67, 0.5f } }, 67, 441, 55, 110 },
        { "past the end", { { 9.0, 1.0, 67, 0.5f } }, 67, 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        {
            const juce::ScopedLock sl (engine.lock);
            engine.stems = { stemOf ("Lead", left, right, rate) };
            engine.selectedStem = 0;
            engine.notes = c.notes;
        }
        juce::AudioBuffer<float> out (1, 10);
        double outRate = 0.0, seconds = 0.0;
        int note = 0;
        ASSERT_TRUE (engine.getReferenceNote (out, outRate, note, seconds));
        EXPECT_EQ (outRate, rate);
        EXPECT_EQ (note, c.note);
        ASSERT_EQ (out.getNumChannels(), 2);
        ASSERT_EQ (out.getNumSamples(), c.samples);
        EXPECT_DOUBLE_EQ (seconds, c.samples / rate);

        const int mid = c.samples / 2;
        // The one-sample result has no fades, and the checks below would divide by zero or read
        // before its start.
        if (c.fadeIn > 0)
        {
            EXPECT_FLOAT_EQ (out.getSample (0, 0), 0.0f);
            EXPECT_FLOAT_EQ (out.getSample (0, c.fadeIn / 2), 0.5f * (float) (c.fadeIn / 2) / (float) c.fadeIn);
            EXPECT_FLOAT_EQ (out.getSample (0, c.fadeIn), 0.5f) << "the fade-in has ended";
            EXPECT_FLOAT_EQ (out.getSample (1, mid), 0.25f) << "channel 1 from stem channel 1";
            EXPECT_FLOAT_EQ (out.getSample (0, c.samples - c.fadeOut - 1), 0.5f) << "before the fade-out";
            EXPECT_FLOAT_EQ (out.getSample (0, c.samples - c.fadeOut), 0.5f) << "fade-out starts at gain 1";
            // The fade-out stops one step short of zero: its last gain is 1 / fadeOut, so 0.5 /
            // 1764 or about 0.00028 for the longer notes.
            EXPECT_NEAR (out.getSample (0, c.samples - 1), 0.5f / (float) c.fadeOut, 1.0e-6f);
        }
    }
}

TEST_F (CaptureEngineFixture, ReferenceNoteWithoutNotesLeavesItsOutputsAlone)
{
    juce::AudioBuffer<float> out (1, 10);
    out.clear();
    out.setSample (0, 3, 0.7f);
    double outRate = 123.0, seconds = 4.5;
    int note = 99;

    // Runs twice, first with no notes at all and then with a note whose selected stem does not
    // exist. The odd starting values would show a write made before the call gave up.
    const auto expectUntouched = [&]
    {
        EXPECT_FALSE (engine.getReferenceNote (out, outRate, note, seconds));
        EXPECT_EQ (out.getNumChannels(), 1);
        EXPECT_EQ (out.getNumSamples(), 10);
        EXPECT_EQ (out.getSample (0, 3), 0.7f);
        EXPECT_EQ (outRate, 123.0);
        EXPECT_EQ (note, 99);
        EXPECT_EQ (seconds, 4.5);
    };
    expectUntouched();
    {
        const juce::ScopedLock sl (engine.lock);
        engine.notes = { { 0.0, 0.5, 60, 1.0f } };
        engine.selectedStem = 2; // no such stem
    }
    expectUntouched();
}

TEST (ZorbelCaptureTeardown, ClosingDuringTheSplitOfASixMinuteSongIsQuick)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = 44100.0;
    const int n = 6 * 60 * (int) rate;
    // Threads the first instance leaves behind for good (the shared timer).
    std::make_unique<ZorbelProcessor>().reset();
    const int before = threadCount();

    auto processor = std::make_unique<ZorbelProcessor>();
    auto& engine = processor->captureEngine;
    {
        // Ten seconds of noise over and over: the split's cost, not the test's.
        const auto noise = testsupport::noise (10 * (int) rate, 0.3f);
        const juce::ScopedLock sl (engine.lock);
        engine.songBuffer.setSize (2, n);
        for (int ch = 0; ch < 2; ++ch)
            for (int start = 0; start < n; start += (int) noise.size())
                engine.songBuffer.copyFrom (ch, start, noise.data(), std::min ((int) noise.size(), n - start));
        engine.songRate = rate;
    }
    engine.runJob ([&engine] { engine.separateHpss(); });
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Closing must hit the split itself, so the test waits for its stage text. It sleeps instead
    // of pumping, because getStageText needs no message delivery.
    while (engine.getStageText() != "Finding instruments..." && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
    ASSERT_TRUE (engine.busy) << "the split is running";

    const auto start = std::chrono::steady_clock::now();
    // Destroys the engine that the job holds by reference, so the destructor has to see the job
    // end first. From here on engine dangles and must not be used.
    processor.reset();
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    EXPECT_LT (seconds, 2.0);
    // Equal counts show that the worker thread was joined, not left running. The throwaway
    // processor above keeps lasting shared threads out of the difference.
    EXPECT_EQ (threadCount(), before);
}

TEST (ZorbelCaptureTeardown, ClosingDuringFittingAndScoringIsQuick)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const double rate = 44100.0;
    const int n = 6 * 60 * (int) rate;
    // Six minutes of a held tone with a note every half second.
    Stem stem;
    stem.name = "Lead";
    stem.sampleRate = rate;
    stem.buffer.setSize (2, n);
    // At 441 Hz one period is exactly 100 samples, so copies laid end to end join without a step.
    // The song length is a multiple of 100 too, so the last copy ends exactly at the buffer's end.
    const auto cycle = testsupport::sine (441.0, rate, 100, 0.3f);
    for (int ch = 0; ch < 2; ++ch)
        for (int start = 0; start < n; start += 100)
            stem.buffer.copyFrom (ch, start, cycle.data(), 100);
    std::vector<TranscribedNote> notes, denseNotes;
    for (double t = 0.0; t + 0.5 < n / rate; t += 0.5)
        notes.push_back ({ t, 0.45, 69, 0.8f });
    // A note every 8 ms, each 0.45 s long, makes about 44,900 overlapping notes against 719 in the
    // list above. This is what keeps the fitting case busy.
    for (double t = 0.0; t + 0.5 < n / rate; t += 0.008)
        denseNotes.push_back ({ t, 0.45, 69, 0.8f });

    struct Case
    {
        const char* what;
        std::function<void (CaptureEngine&)> work;
    };
    const Case cases[] = {
        // Each of these runs for many seconds when nothing stops it.
        { "fitting", [&] (CaptureEngine& engine) { engine.fit (stem, denseNotes); } },
        { "scoring", [&] (CaptureEngine& engine) { engine.measureLaneFidelities(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = std::make_unique<ZorbelProcessor>();
        auto& engine = processor->captureEngine;
        {
            const juce::ScopedLock sl (engine.lock);
            engine.stems = { stem };
            engine.laneCaptures.assign (40, { "Lead", 0, false, notes, {}, -1 });
        }
        std::atomic<bool> started { false };
        // The job borrows started, c and the locals above. That holds because processor.reset()
        // ends the job before this iteration is over.
        engine.runJob ([&] { started = true; c.work (engine); });
        while (! started)
            juce::Thread::sleep (1);
        // started is set before the work begins, so half a second more puts the close in the
        // middle of it. The busy check then rules out work that had already finished.
        juce::Thread::sleep (500);
        ASSERT_TRUE (engine.busy);

        const auto start = std::chrono::steady_clock::now();
        processor.reset();
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 2.0);
    }
}
