// A whole-song capture from the editor: drops and the chooser's result, the
// Simple and Pro views while it runs and when it ends, and the results that
// must never be published as the new song's.
#include "CaptureEditorFixture.h"

using namespace capturetest;

namespace
{
struct CaptureWorkflow : CaptureEditorFixture
{
    // Lanes of an earlier capture that pass the quality gate.
    void setOldLanes (int count = 2)
    {
        const juce::ScopedLock sl (engine().lock);
        engine().laneCaptures.clear();
        for (int i = 0; i < count; ++i)
            engine().laneCaptures.push_back ({ "Old " + juce::String (i), 0, false, notesOf (6), wavetableFit ("old"), -1 });
    }

    juce::String stage() { return engine().getStageText(); }
};

} // namespace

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
        engine().busy = true; // a Fit instrument job, say
        e.filesDropped ({ songFile ("song.wav", 2.0).getFullPathName() }, 5, 5);

        EXPECT_FALSE (e.isAwaitingSongCapture());
        EXPECT_FALSE (e.isCaptureResultPending());
        EXPECT_FALSE (e.isSimpleCaptureActive());
        EXPECT_EQ (e.getHeroStatusLabel().getText(), refusal);
        EXPECT_EQ (e.getCaptureStatusLabel()->getText(), refusal);
        e.timerCallback();
        EXPECT_EQ (e.getCaptureStatusLabel()->getText(), refusal) << "until the job ends";

        engine().busy = false;
        e.changeListenerCallback (&engine());
        EXPECT_EQ (song(), nullptr) << "the running job's lanes are not the dropped song";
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
        e.refreshSimpleFitUi();
        EXPECT_EQ (e.getFitSummaryText(), c.text);
    }
}

TEST_F (CaptureWorkflow, TheStemSelectorKeepsAHandPickedStemUntilTheEngineMovesOn)
{
    auto& e = open (false, 4);
    const auto refresh = [&] (int stems, int selectedStem)
    {
        setStem (0.5, notesOf (4), stems);
        {
            const juce::ScopedLock sl (engine().lock);
            engine().selectedStem = selectedStem;
        }
        e.refreshCaptureUi();
        return e.getStemSelector()->getSelectedItemIndex();
    };
    EXPECT_EQ (refresh (5, 0), 0);
    e.getStemSelector()->setSelectedItemIndex (3, juce::dontSendNotification);
    EXPECT_EQ (refresh (4, 0), 3) << "rebuilt with at least four stems";
    EXPECT_EQ (refresh (2, 0), 1) << "shrunk: the last stem";
    e.getStemSelector()->setSelectedItemIndex (0, juce::dontSendNotification);
    EXPECT_EQ (refresh (3, 2), 2) << "the engine moved to another stem";
}
