// Capture results into sound: a stem's fit on the front panel, the song of a
// capture, one stem sent to the song, and the reference note through the patch.
#include "CaptureEditorFixture.h"

#include "Measure.h"

using namespace capturetest;

namespace
{
using ApplyCaptures = CaptureEditorFixture;

// Reads the value in the parameter's own units, not the 0 to 1 range the host sees.
float plain (ZorbelProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Takes a value in the parameter's own units and converts it, because the host-facing setter
// expects 0 to 1.
void setPlain (ZorbelProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// A lane that is not a drum lane and has no measured fidelity, so its note count and fit decide
// whether it is published.
zorbel::capture::LaneCapture lane (const juce::String& name, int stem, zorbel::capture::FitResult fit, int notes = 6)
{
    return { name, stem, false, notesOf (notes), std::move (fit), -1 };
}
} // namespace

TEST_F (ApplyCaptures, ApplyFitLoadsTheSelectedStemsFit)
{
    auto& e = open (false, 4);
    auto invalid = wavetableFit ("broken", 500.0f);
    invalid.valid = false;
    auto emptyPatch = wavetableFit ("bare");
    // Without patch entries there is nothing to set the cutoff from, so it has to stay at the 8000
    // set before each case.
    emptyPatch.patch.clear();

    struct Case
    {
        const char* what;
        int stems, selected;
        zorbel::capture::FitResult current;
        std::vector<zorbel::capture::LaneCapture> lanes;
        const char* table; // the captured table afterwards; nullptr: unchanged
        float cutoff;      // afterwards
    };
    // A stem's own lanes come before the current fit, and an invalid lane is passed over for the
    // next valid one. In the last case the current fit that the first case loads is at hand, but
    // it must not stand in for the stem's invalid one.
    const std::vector<Case> cases {
        { "nothing selected: the current fit", 0, -1, wavetableFit ("current", 1500.0f), {}, "current", 1500.0f },
        { "the first valid lane of the stem", 2, 1, wavetableFit ("current", 1500.0f),
          { lane ("other stem", 0, wavetableFit ("zero", 900.0f)), lane ("first", 1, invalid), lane ("second", 1, wavetableFit ("second", 2500.0f)) },
          "second", 2500.0f },
        { "an empty patch still selects the captured table", 1, 0, emptyPatch, {}, "bare", 8000.0f },
        { "no valid fit for the stem changes nothing", 2, 1, wavetableFit ("current", 1500.0f), { lane ("first", 1, invalid) },
          nullptr, 8000.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts from the same state, so a table or cutoff left by the case before
        // cannot pass for this one's result. `before` is read after the reset for the same reason.
        setPlain (*p, "aTable", 0.0f);
        setPlain (*p, "cutoff", 8000.0f);
        p->setCapturedTable (nullptr);
        const auto before = std::atomic_load (&p->tables[5]);
        setStem (1.0, notesOf (4), c.stems);
        {
            const juce::ScopedLock sl (engine().lock);
            engine().selectedFit = c.current;
            engine().laneCaptures = c.lanes;
            if (c.stems == 0)
                engine().selectedStem = -1;
        }
        // The selector has to list the new stems before one can be chosen by index. The choice
        // sends no notification, so what follows is the work of `applyFit` alone.
        e.getCaptureWorkflow().refreshCaptureUi();
        e.getCaptureTab().getStemSelector()->setSelectedItemIndex (c.selected, juce::dontSendNotification);
        // Created after the resets, so that their parameter changes are not counted as gestures.
        uitest::GestureCounter gestures (*p);

        e.getCaptureTab().applyFit();

        const auto table = std::atomic_load (&p->tables[5]);
        if (c.table == nullptr)
        {
            EXPECT_EQ (table, before);
            EXPECT_EQ (plain (*p, "aTable"), 0.0f);
            EXPECT_EQ (gestures.beginsOf ("aTable"), 0);
        }
        else
        {
            ASSERT_NE (table, nullptr);
            EXPECT_EQ (table->name, c.table);
            // 5 is the choice that plays the captured table, the same index as the slot in
            // `tables` read above.
            EXPECT_EQ (plain (*p, "aTable"), 5.0f);
            EXPECT_EQ (gestures.beginsOf ("aTable"), 1) << "one gesture";
        }
        // The tolerance allows for the trip through the 0 to 1 range, which need not return the
        // exact value.
        EXPECT_NEAR (plain (*p, "cutoff"), c.cutoff, 1.0f);
    }
}

TEST_F (ApplyCaptures, SendToSongPublishesTheStemsLanesOrSaysAlmostReady)
{
    auto& e = open (false, 4);
    setStem (2.0, notesOf (6), 2);
    {
        const juce::ScopedLock sl (engine().lock);
        // Only the stem at index 1 gets a lane. The first attempt, at index 0, must therefore
        // raise the alert and leave the song unset; the second publishes and moves the editor to
        // the song's tab.
        engine().laneCaptures = { lane ("Bass (low)", 1, wavetableFit ("bass"), 8) };
    }
    e.getCaptureWorkflow().refreshCaptureUi();

    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (0, juce::dontSendNotification);
    e.getCaptureTab().sendToSong();
    ASSERT_EQ (alerts.size(), 1u) << "stem 1 has no fit";
    EXPECT_EQ (alerts[0].first, "Almost ready");
    EXPECT_EQ (song(), nullptr);

    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (1, juce::dontSendNotification);
    e.getCaptureTab().sendToSong();
    ASSERT_NE (song(), nullptr);
    ASSERT_EQ (song()->lanes.size(), 1u);
    EXPECT_EQ (song()->lanes[0].name, "BASS");
    EXPECT_EQ (e.getCurrentTab(), 5);
}

TEST_F (ApplyCaptures, RebuildSongOutsideACaptureFallsBackToSendToSong)
{
    auto& e = open (false, 4);
    setStem (2.0, notesOf (6), 2);
    {
        const juce::ScopedLock sl (engine().lock);
        // Two notes are one short of the three a whole-song build asks for, so the rebuild finds
        // nothing to publish and falls back.
        engine().laneCaptures = { lane ("Few", 0, wavetableFit ("few"), 2) }; // below the gate
        engine().selectedStem = 1; // Rebuild selects the engine's stem before it falls back
    }
    e.getCaptureWorkflow().refreshCaptureUi();
    // Set to the other stem on purpose: it has a lane with notes and a valid fit, which is enough
    // for a one-stem build. The alert therefore depends on the selection having moved to stem 1
    // first.
    e.getCaptureTab().getStemSelector()->setSelectedItemIndex (0, juce::dontSendNotification);
    e.getCaptureTab().getCaptureButton ("Rebuild song")->onClick();
    EXPECT_EQ (engine().publishState.load(), 1);
    ASSERT_EQ (alerts.size(), 1u);
    EXPECT_EQ (alerts[0].first, "Almost ready");
    EXPECT_EQ (song(), nullptr);
    EXPECT_EQ (e.getCaptureTab().getStemSelector()->getSelectedItemIndex(), 1);
}

// Lane mutes and solos name lane indices of the song they were set on; kept
// across a new capture, a solo of a lane the new song lacks silenced it all.
TEST_F (ApplyCaptures, ANewCapturedSongPlaysWhateverWasMutedOrSoloedBefore)
{
    auto& e = open (false, 4);
    p->prepareToPlay (fs, 512);
    setStem (2.0, notesOf (6), 1);
    {
        const juce::ScopedLock sl (engine().lock);
        engine().laneCaptures = { lane ("Lead", 0, wavetableFit ("lead"), 6) };
    }
    e.getCaptureWorkflow().refreshCaptureUi();

    // The two ways a captured song reaches the engine, the whole capture and a single stem. Both
    // must clear the masks.
    const std::function<void()> publish[] = { [&e] { e.getCaptureWorkflow().applyEverything(); }, [&e] { e.getCaptureTab().sendToSong(); } };
    for (const auto& publishSong : publish)
    {
        // The new song has only lane 0. Soloing lane 5 would silence it for want of a match, and
        // muting bit 0 would silence it directly. Both are set again on each pass.
        p->engine.soloMask = 1u << 5;
        p->engine.muteMask = 1u;
        publishSong();
        ASSERT_NE (song(), nullptr);
        EXPECT_EQ (p->engine.soloMask.load(), 0u);
        EXPECT_EQ (p->engine.muteMask.load(), 0u);

        p->engine.songPlaying = true;
        juce::AudioBuffer<float> out (2, (int) (2.0 * fs));
        out.clear();
        testsupport::runInHostBlocks (*p, out, 512);
        // Stopped before the next pass publishes its song.
        p->engine.songPlaying = false;
        EXPECT_GT (testsupport::rmsDb (testsupport::channel (out, 0)), -50.0f) << "the song is heard";
    }
}

TEST_F (ApplyCaptures, PlaySynthHoldsTheReferenceNoteForItsLength)
{
    auto& e = open (false, 4);
    struct Case
    {
        double stemSeconds, noteSeconds;
        int releaseMs;
    };
    // The reference clip is the note plus 0.25 s, at most 4 s, cut at the
    // stem's end.
    for (const auto& c : { Case { 0.1, 0.1, 150 }, Case { 2.0, 0.65, 900 }, Case { 7.0, 6.0, 4000 } })
    {
        SCOPED_TRACE (c.releaseMs);
        setStem (c.stemSeconds, { { 0.0, c.noteSeconds, 50, 0.9f } });
        const auto start = juce::Time::getMillisecondCounterHiRes();
        e.getCaptureTab().playSynthNote();
        ASSERT_TRUE (p->keyboardState.isNoteOn (1, 50));
        // The note-off arrives through the message loop, so the test has to pump messages while it
        // waits.
        ASSERT_TRUE (uitest::pumpUntil ([this] { return ! p->keyboardState.isNoteOn (1, 50); }, c.releaseMs + 3000));
        // The framework's timer thread may fire a new timer early by the time
        // since it last woke (the editor's own timer runs every 250 ms).
        const auto held = juce::Time::getMillisecondCounterHiRes() - start;
        // The 300 ms allowed for an early release covers the 250 ms timer interval with a little
        // to spare.
        EXPECT_GE (held, c.releaseMs - 300);
        EXPECT_LT (held, c.releaseMs + 1500);
        // The third case passes 6.25 s in, so the 4 s cap is applied by the function itself.
        EXPECT_EQ (zorbel::CaptureTab::synthNoteReleaseMs (c.stemSeconds < c.noteSeconds + 0.25 ? c.stemSeconds : c.noteSeconds + 0.25),
                   c.releaseMs);
    }
}

// The note-off used to be sent only while the editor existed: closing it
// inside the note left the note sounding.
TEST_F (ApplyCaptures, ClosingTheEditorReleasesAPlaySynthNote)
{
    auto& e = open (false, 4);
    p->prepareToPlay (fs, 512);
    // 1.5 + 0.25 s would hold the note for 1750 ms. The 50 ms pumped after closing are far too
    // short for that, so the release must come from the editor's going away.
    setStem (2.0, { { 0.0, 1.5, 57, 0.9f } });
    e.getCaptureTab().playSynthNote();
    ASSERT_TRUE (p->keyboardState.isNoteOn (1, 57));
    editor.reset();
    uitest::pumpMessages (50);
    EXPECT_FALSE (p->keyboardState.isNoteOn (1, 57));

    // Heard: after the release tail the synth is silent.
    juce::AudioBuffer<float> out (2, (int) (6.0 * fs));
    out.clear();
    testsupport::runInHostBlocks (*p, out, 512);
    const auto left = testsupport::channel (out, 0);
    // Measures only the last of the six seconds, which leaves the release tail five seconds to die
    // away.
    EXPECT_LT (testsupport::rmsDb (left, left.size() - (size_t) fs), -80.0f);
}

TEST_F (ApplyCaptures, TheSimpleResultLineCountsTheInstruments)
{
    for (const int count : { 1, 2 })
    {
        SCOPED_TRACE (count);
        auto& e = open (true);
        e.getCaptureWorkflow().beginSongCapture (textFile ("song.wav"));
        // The job must be over before the results are planted below, or it could overwrite them.
        ASSERT_TRUE (waitForJobQuietly());
        setStem (2.0, notesOf (6), count);
        {
            const juce::ScopedLock sl (engine().lock);
            engine().laneCaptures.clear();
            for (int i = 0; i < count; ++i)
                engine().laneCaptures.push_back (lane ("Lane " + juce::String (i), i, wavetableFit ("lane"), 6));
            // The engine's text has the plural even for one instrument; the status line has to
            // turn "1 instruments" into "1 instrument".
            engine().stageText = juce::String (count) + " instruments ready.";
        }
        // Nothing here publishes the song directly. Pumping lets the editor notice the finished
        // capture, build the song and update its line.
        uitest::pumpMessages (60);
        const auto line = e.getCaptureWorkflow().getHeroStatusLabel().getText();
        EXPECT_TRUE (line.startsWith (juce::String (count) + (count == 1 ? " instrument ready" : " instruments ready")
                                      + zorbel::dotSeparator + "Fit "))
            << line;
        EXPECT_TRUE (line.endsWith ("/100"));
        ASSERT_NE (song(), nullptr);
        EXPECT_EQ ((int) song()->lanes.size(), count);
        // Closed so that the next count starts with a fresh editor.
        editor.reset();
    }
}
