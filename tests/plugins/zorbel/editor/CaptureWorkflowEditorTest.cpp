// A whole-song capture from the editor: drops and the chooser's result, the
// Simple and Pro views while it runs and when it ends, and the results that
// must never be published as the new song's.
#include "CaptureEditorFixture.h"

using namespace capturetest;

namespace
{
// Adds a planted result to the fixture: lanes good enough to be published, so a test can show that
// the editor left them alone for another reason than their quality.
struct CaptureWorkflow : CaptureEditorFixture
{
    // Lanes of an earlier capture that pass the quality gate.
    void setOldLanes (int count = 2)
    {
        // The job thread shares the lanes, hence the lock. Six notes and a valid fit per lane
        // clear the gate, while the gate's own test below uses a lane of two notes as too few.
        const juce::ScopedLock sl (engine().lock);
        engine().laneCaptures.clear();
        for (int i = 0; i < count; ++i)
            engine().laneCaptures.push_back ({ "Old " + juce::String (i), 0, false, notesOf (6), wavetableFit ("old"), -1 });
    }

    juce::String stage() { return engine().getStageText(); }
};

juce::Image shot (ZorbelEditor& e)
{
    return uitest::render (e);
}
} // namespace

TEST_F (CaptureWorkflow, TheDropCapturesTheFirstAudioPathOnly)
{
    auto& e = open (true);
    struct Case
    {
        const char* what;
        // Built inside the loop rather than in the table, so each case's files are written just
        // before its drop, in the fixture's folder.
        std::function<juce::StringArray (CaptureWorkflow&)> paths;
        bool interested, starts;
    };
    // The drag is judged by name alone, so "gone.wav" is of interest although it does not exist;
    // the drop then finds no file and starts nothing. That is why the two expectations are kept
    // apart.
    const std::vector<Case> cases {
        { "only text files",
          [] (auto& f) { return juce::StringArray { f.textFile ("a.txt").getFullPathName(), f.textFile ("b.mid").getFullPathName() }; },
          false, false },
        { "an audio name that does not exist", [] (auto& f) { return juce::StringArray { f.folder.getChildFile ("gone.wav").getFullPathName() }; },
          true, false },
        { "a text file before a song",
          [] (auto& f) { return juce::StringArray { f.textFile ("notes.txt").getFullPathName(), f.songFile ("song.wav", 3.0).getFullPathName() }; },
          true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto paths = c.paths (*this);
        EXPECT_EQ (e.isInterestedInFileDrag (paths), c.interested);
        e.filesDropped (paths, 10, 10);
        // Read before any message runs, so the drop itself must have set the flag.
        EXPECT_EQ (e.getCaptureWorkflow().isAwaitingSongCapture(), c.starts);
        if (! c.starts)
            continue;
        // The song is read, not the text file before it.
        EXPECT_TRUE (uitest::pumpUntil ([this] { return stage().isNotEmpty(); }, 10000));
        // Once a stage text is there the job is under way, and the rest of the capture is not
        // needed. Had notes.txt been taken, its plain text would have ended the job with a read
        // error, which the last check looks for.
        e.getCaptureWorkflow().cancelCapture();
        ASSERT_TRUE (finishJob());
        EXPECT_FALSE (stage().containsIgnoreCase ("couldn't read")) << stage();
    }
}

TEST_F (CaptureWorkflow, ASimpleCaptureShowsItsProgressAndCancelEndsIt)
{
    auto& e = open (true);
    const auto file = songFile ("song.wav", 6.0);
    e.filesDropped ({ file.getFullPathName() }, 5, 5);

    // Nothing has been pumped since the drop, so these four checks see what the drop did on its
    // own, before the engine's first progress reaches the label.
    EXPECT_TRUE (e.getCaptureWorkflow().isSimpleCaptureActive());
    EXPECT_EQ (e.getCaptureWorkflow().getHeroStatusLabel().getText(), "Finding instruments...");
    EXPECT_TRUE (e.getCaptureWorkflow().getCancelButton().isVisible());
    EXPECT_FALSE (e.getCaptureWorkflow().getLoadSongButton().isVisible());

    EXPECT_TRUE (uitest::pumpUntil ([&e] { return e.getCaptureWorkflow().getHeroStatusLabel().getText().contains ("%"); }, 10000))
        << "the progress line: stage, percentage";
    EXPECT_TRUE (e.getCaptureWorkflow().getHeroStatusLabel().getText().contains (zorbel::dotSeparator));

    // Cancelling is a request: the label says "Stopping..." at once while the job may still be
    // running. The idle view comes back when finishJob lets the job's last broadcast through.
    e.getCaptureWorkflow().cancelCapture();
    EXPECT_EQ (e.getCaptureWorkflow().getHeroStatusLabel().getText(), "Stopping...");
    ASSERT_TRUE (finishJob());
    EXPECT_EQ (stage(), "Capture cancelled.");
    EXPECT_FALSE (e.getCaptureWorkflow().isSimpleCaptureActive());
    EXPECT_TRUE (e.getCaptureWorkflow().getHeroStatusLabel().getText().isEmpty());
    EXPECT_TRUE (e.getCaptureWorkflow().getLoadSongButton().isVisible());
    EXPECT_EQ (song(), nullptr);
}

TEST_F (CaptureWorkflow, ASimpleCapturePublishesTheSongAndPlaysItsFirstInstrument)
{
    auto& e = open (true);
    e.setSize (1360, 800);
    uitest::writeTestPng (shot (e), "simple-idle.png");

    e.filesDropped ({ songFile ("song.wav", 6.0).getFullPathName() }, 5, 5);
    // The result is not checked here; the wait is there so that the picture shows the progress
    // line.
    uitest::pumpUntil ([&e] { return e.getCaptureWorkflow().getHeroStatusLabel().getText().contains ("%"); }, 10000);
    uitest::writeTestPng (shot (e), "simple-busy.png");

    ASSERT_TRUE (finishJob());
    ASSERT_NE (song(), nullptr) << stage();
    const int lanes = (int) song()->lanes.size();
    ASSERT_GT (lanes, 0);
    int captures = 0;
    {
        // The hero line counts the engine's captured lanes, so the expected number is read from
        // there and not from the song. The prefix stops at " instrument" and so fits one as well
        // as several.
        const juce::ScopedLock sl (engine().lock);
        captures = (int) engine().laneCaptures.size();
    }

    EXPECT_TRUE (e.isSimpleMode());
    EXPECT_TRUE (e.getCaptureWorkflow().isResultNoticeShown());
    EXPECT_TRUE (e.getCaptureWorkflow().getHeroStatusLabel().getText().startsWith (juce::String (captures) + " instrument"))
        << e.getCaptureWorkflow().getHeroStatusLabel().getText();
    EXPECT_TRUE (e.getCaptureWorkflow().getHeroStatusLabel().getText().contains (" ready" + zorbel::dotSeparator + "Fit "));
    EXPECT_TRUE (e.getCaptureWorkflow().getFitSummaryText().contains ("Accepted")) << e.getCaptureWorkflow().getFitSummaryText();
    EXPECT_EQ (e.getPlayLane(), 0);
    EXPECT_TRUE (e.getKeyboard().isVisible());

    // The reference note 180 ms on, through the keyboard.
    int note = -1;
    // Scans the 128 notes on channel 1 at each poll and keeps the first one held. `note` is
    // captured by reference because the last wait needs the same note: nobody releases a key here,
    // so it must end by itself.
    EXPECT_TRUE (uitest::pumpUntil ([&]
                                    {
                                        for (int n = 0; n < 128 && note < 0; ++n)
                                            if (p->keyboardState.isNoteOn (1, n))
                                                note = n;
                                        return note >= 0;
                                    },
                                    3000));
    uitest::writeTestPng (shot (e), "simple-instruments.png");
    EXPECT_TRUE (uitest::pumpUntil ([&] { return ! p->keyboardState.isNoteOn (1, note); }, 6000));
}

TEST_F (CaptureWorkflow, AProCaptureOpensTheCaptureTabThenTheSongTab)
{
    auto& e = open (false, 0);
    // Enters where the chooser's result does, from tab 0, so the move to the Capture tab (4) is
    // the capture's doing. The move to the Song tab (5) follows when it ends.
    e.getCaptureWorkflow().beginSongCapture (songFile ("song.wav", 6.0));
    EXPECT_EQ (e.getCurrentTab(), 4);
    EXPECT_FALSE (e.getCaptureWorkflow().isSimpleCaptureActive());
    ASSERT_TRUE (finishJob());
    ASSERT_NE (song(), nullptr) << stage();
    EXPECT_EQ (e.getCurrentTab(), 5);
    // The tab is held by the processor as well as by the editor, and the two must agree.
    EXPECT_EQ (p->getUiTab(), 5);
    EXPECT_FALSE (e.isSimpleMode());
    EXPECT_FALSE (e.getCaptureWorkflow().isCaptureResultPending());
}

TEST_F (CaptureWorkflow, LanesBelowTheGateLeaveTheSongAndSayNotPublished)
{
    // An empty song is put in place first, so comparing pointers shows whether it was replaced.
    const auto before = std::make_shared<const zorbel::Song>();
    p->engine.setSong (before);
    auto& e = open (true);
    // The name says WAV but the content is plain text, so the job ends early without lanes of its
    // own. It serves to put the editor in the state of awaiting a capture.
    e.getCaptureWorkflow().beginSongCapture (textFile ("song.wav"));
    // This wait runs no messages, so the job's final broadcast stays queued while the result is
    // swapped below. With finishJob the editor would already have dealt with the read error.
    ASSERT_TRUE (waitForJobQuietly());
    {
        const juce::ScopedLock sl (engine().lock);
        engine().stageText = "2 instruments ready: A, B.";
        // Each lane fails on one ground: A has two notes, B has eight but a measured 20. The stage
        // text is replaced as well, since a failure text would end the capture before its lanes
        // were judged.
        engine().laneCaptures = { { "A", 0, false, notesOf (2), wavetableFit ("a"), -1 },    // too few notes
                                  { "B", 0, false, notesOf (8), wavetableFit ("b"), 20 } }; // measured too low
    }
    uitest::pumpMessages (60);

    EXPECT_EQ (song(), before);
    EXPECT_EQ (engine().publishState.load(), 1);
    EXPECT_TRUE (e.getCaptureWorkflow().getHeroStatusLabel().getText().startsWith ("Not published: ")) << e.getCaptureWorkflow().getHeroStatusLabel().getText();
    EXPECT_TRUE (e.getCaptureWorkflow().getFitSummaryText().contains ("Below the quality bar"));
    EXPECT_TRUE (e.getCaptureWorkflow().getForcePublishButton().isVisible()) << "the override is offered";
    EXPECT_FALSE (e.getCaptureWorkflow().isSimpleCaptureActive());
}

// A song dropped while a job runs used to reset the editor's flags while the
// engine dropped the job: the running job's lanes became "the new song".
TEST_F (CaptureWorkflow, ASongDroppedWhileAJobRunsIsRefused)
{
    const juce::String refusal = "A capture is running. Cancel it first, then load the song again.";
    for (const bool simple : { true, false })
    {
        SCOPED_TRACE (simple ? "Simple" : "Pro");
        auto& e = open (simple, 4);
        setOldLanes();
        // Raised by hand, so the drop meets a busy engine for as long as the test needs. The
        // dropped song is a valid one: the refusal can come from the busy flag, not from the file.
        engine().busy = true; // a Fit instrument job, say
        e.filesDropped ({ songFile ("song.wav", 2.0).getFullPathName() }, 5, 5);

        EXPECT_FALSE (e.getCaptureWorkflow().isAwaitingSongCapture());
        EXPECT_FALSE (e.getCaptureWorkflow().isCaptureResultPending());
        EXPECT_FALSE (e.getCaptureWorkflow().isSimpleCaptureActive());
        EXPECT_EQ (e.getCaptureWorkflow().getHeroStatusLabel().getText(), refusal);
        EXPECT_EQ (e.getCaptureTab().getCaptureStatusLabel()->getText(), refusal);
        e.timerCallback();
        EXPECT_EQ (e.getCaptureTab().getCaptureStatusLabel()->getText(), refusal) << "until the job ends";

        engine().busy = false;
        // Stands in for the broadcast at the end of the running job, delivered at once. The old
        // lanes pass the gate, so a published song here would mean the refused drop had left the
        // editor awaiting a result.
        e.getCaptureWorkflow().changeListenerCallback (&engine());
        EXPECT_EQ (song(), nullptr) << "the running job's lanes are not the dropped song";
        editor.reset();
    }
}

// A cancel or a failure early in a capture used to leave the previous lanes in
// place and have them applied as this capture's result.
TEST_F (CaptureWorkflow, ACancelledOrFailedCaptureNeverPublishesTheOldLanes)
{
    struct Case
    {
        const char* stage;
        const char* hero;
    };
    // A cancel leaves the hero line empty, while a failure has to stay readable there.
    for (const auto& c : { Case { "Capture cancelled.", "" }, Case { "Couldn't read that file.", "Couldn't read that file." } })
    {
        SCOPED_TRACE (c.stage);
        auto& e = open (true);
        e.getCaptureWorkflow().beginSongCapture (songFile ("song.wav", 2.0));
        ASSERT_TRUE (waitForJobQuietly());
        // The order matters: after the job has ended, so it cannot write over these lanes, and
        // before messages run, so the editor meets them together with the stage text when the
        // queued broadcast arrives.
        setOldLanes();
        {
            const juce::ScopedLock sl (engine().lock);
            engine().stageText = c.stage;
        }
        uitest::pumpMessages (60);

        EXPECT_EQ (song(), nullptr);
        EXPECT_FALSE (e.getCaptureWorkflow().isSimpleCaptureActive());
        EXPECT_EQ (e.getCaptureWorkflow().getHeroStatusLabel().getText(), c.hero);

        // Nor does a later job's broadcast pick the old lanes up.
        {
            const juce::ScopedLock sl (engine().lock);
            engine().stageText = "12 notes transcribed. FIT INSTRUMENT or edit in SONG.";
        }
        // The stage now reads like a success and the lanes would pass, so what holds them back is
        // that the first broadcast already ended the wait for a result.
        e.getCaptureWorkflow().changeListenerCallback (&engine());
        EXPECT_EQ (song(), nullptr);
        editor.reset();
    }
}

TEST_F (CaptureWorkflow, TheFitLineReadsScoreVerdictAndOverride)
{
    auto& e = open (true);
    struct Case
    {
        int score, verdict;
        bool override;
        juce::String text;
    };
    const auto dot = zorbel::dotSeparator;
    // A score of -1 prints as "--", but with verdict 0 as well the line stays empty, even with the
    // override on. Verdict 0 beside a real score adds no words, 1 reads "Below the quality bar"
    // and 2 "Accepted".
    const std::vector<Case> cases {
        { -1, 2, false, "Fit --/100" + dot + "Accepted" },
        { -1, 0, true, "" },
        { 64, 0, false, "Fit 64/100" },
        { 30, 1, true, "Fit 30/100" + dot + "Below the quality bar" + dot + "Low-fit override on" },
        { 72, 2, false, "Fit 72/100" + dot + "Accepted" },
    };
    for (const auto& c : cases)
    {
        engine().fitScore = c.score;
        engine().publishState = c.verdict;
        engine().forcePublish = c.override;
        e.getCaptureWorkflow().refreshSimpleFitUi();
        EXPECT_EQ (e.getCaptureWorkflow().getFitSummaryText(), c.text);
    }
}

TEST_F (CaptureWorkflow, TheStemSelectorKeepsAHandPickedStemUntilTheEngineMovesOn)
{
    auto& e = open (false, 4);
    const auto refresh = [&] (int stems, int selectedStem)
    {
        // setStem puts the engine back on stem 0, so the wanted stem has to be set after it.
        setStem (0.5, notesOf (4), stems);
        {
            const juce::ScopedLock sl (engine().lock);
            engine().selectedStem = selectedStem;
        }
        e.getCaptureWorkflow().refreshCaptureUi();
        return e.getCaptureTab().getStemSelector()->getSelectedItemIndex();
    };
    EXPECT_EQ (refresh (5, 0), 0);
    // Index 3 survives the rebuild with four stems, the last valid place, and drops to 1 when two
    // are left. The engine stays on 0 throughout, so it gives no reason to move the selector.
    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (3, juce::dontSendNotification);
    EXPECT_EQ (refresh (4, 0), 3) << "rebuilt with at least four stems";
    EXPECT_EQ (refresh (2, 0), 1) << "shrunk: the last stem";
    // Puts the selector on the engine's own stem, 0, so the jump to 2 can come from nothing but
    // the engine's change of stem.
    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (0, juce::dontSendNotification);
    EXPECT_EQ (refresh (3, 2), 2) << "the engine moved to another stem";
}
