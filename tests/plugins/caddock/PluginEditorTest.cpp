/*
 * Checks the Caddock editor through a fixture that holds the processor and opens the editor on
 * demand. The tests act as a user or host would, with clicks, drags, dropped preset files,
 * automation and restored state, then read back parameters or component state. Some results come
 * at once inside the call, others only through the message loop or the editor's timer, so those
 * tests pump messages before they check. The caption and spectrum tests first play audio through
 * the processor, because the editor takes what it shows from the engine's latest readings and
 * output.
 */
#include "Host.h"

#include "caddock/PluginEditor.h"
#include "caddock/ThrowCaption.h"
#include "ui/PresetFiles.h"

#include "EditorFixture.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

using namespace caddocktest;
using uitest::GestureCounter;
using uitest::pumpMessages;

namespace
{
using CaddockEditorTest = testsupport::EditorFixture<CaddockProcessor, CaddockEditor>;

// The values a target parameter takes at the two ends of the hero dial: `from` at dial 0 and `to`
// at dial 100.
struct Window
{
    const char* id;
    float from, to;
};
} // namespace

TEST_F (CaddockEditorTest, OpensOnTheStartUpPresetWithoutChangingAnyParameter)
{
    auto& e = openUntouched();
    // Opening size, then the smallest, then the largest. The last four numbers are the same limits
    // the constrainer is asked to enforce below.
    expectSize (e, { 1280, 640, 1080, 580, 1700, 940 });
    auto* limits = e.getConstrainer();
    ASSERT_NE (limits, nullptr);
    // The host cannot size the editor outside its limits.
    for (const auto& [wanted, got] : { std::pair { juce::Rectangle<int> (0, 0, 3000, 2000), juce::Rectangle<int> (0, 0, 1700, 940) },
                                       std::pair { juce::Rectangle<int> (0, 0, 200, 100), juce::Rectangle<int> (0, 0, 1080, 580) } })
    {
        auto bounds = wanted;
        // checkBounds rewrites the rectangle it is given, hence the copy. The four flags say that
        // no edge is being dragged, and only the size is compared.
        limits->checkBounds (bounds, e.getBounds(), {}, false, false, false, false);
        EXPECT_EQ (bounds.getWidth(), got.getWidth());
        EXPECT_EQ (bounds.getHeight(), got.getHeight());
    }

    // Each window is centred on the parameter's start-up value: 35 for throw gives 15 to 55, 40
    // for reverse gives 22.5 to 57.5. Reverse spans 35, the other three 40.
    for (const auto& w : { Window { "throw", 15.0f, 55.0f }, Window { "reverse", 22.5f, 57.5f }, Window { "space", 35.0f, 75.0f },
                           Window { "width", 50.0f, 90.0f } })
    {
        EXPECT_FLOAT_EQ (mapping (w.id).from, w.from) << w.id;
        EXPECT_FLOAT_EQ (mapping (w.id).to, w.to) << w.id;
    }
    // All four targets sit in the middle of their windows, for example (35 - 15) / 40 = 0.5, so
    // the dial has to read 50.
    EXPECT_NEAR (e.heroDial().getValue(), 50.0, 0.01);

    EXPECT_EQ (e.syncSelector().box.getText(), "1/8.");
    EXPECT_EQ (e.syncSelector().box.getTooltip(), "Note value for the synced throws.");
    EXPECT_EQ (e.syncSelector().label.getText(), "Sync");
    EXPECT_EQ (e.freeze().getSubText(), "Hold the tail");
    EXPECT_EQ (e.heroDial().getCaption(), "Play a vocal to hear the throws");
    EXPECT_EQ (e.traceView().title, "Throw ducking");
    ASSERT_EQ (e.traceView().lanes.size(), 1u);
    EXPECT_EQ (e.traceView().lanes[0].name, "Throw");
    // The veil has to cover the whole editor even while hidden, as it is laid out before bypass is
    // ever switched on.
    EXPECT_EQ (e.bypassVeil().getBounds(), e.getLocalBounds());
    EXPECT_FALSE (e.bypassVeil().isVisible());
}

TEST_F (CaddockEditorTest, EachViewShowsItsOwnControls)
{
    auto& e = open();
    auto* star = e.presetBrowser().findChildWithID ("star");
    auto* more = e.presetBrowser().findChildWithID ("more");
    ASSERT_NE (star, nullptr);
    ASSERT_NE (more, nullptr);

    struct View
    {
        bool simple;
        int stripWidth;
    };
    // Simple comes round a second time to prove that leaving Pro restores the layout, not merely
    // that the first layout was right.
    for (const auto& v : { View { true, 52 }, View { false, 570 }, View { true, 52 } })
    {
        // Click only when the view has to change; the first pass checks the view the editor opened
        // in.
        if (v.simple != e.isSimpleView())
            (v.simple ? e.modeToggle().simpleButton() : e.modeToggle().proButton()).triggerClick();
        // triggerClick posts its click as a message, so nothing has switched until the message
        // loop has run.
        pumpMessages (50);
        ASSERT_EQ (e.isSimpleView(), v.simple);
        // The view is kept in a parameter, so the button has to write it as well as change the
        // layout.
        EXPECT_EQ (plain ("simple"), v.simple ? 1.0f : 0.0f);

        EXPECT_EQ (e.heroDial().isVisible(), v.simple);
        for (int k = 0; k < CaddockEditor::numKnobs; ++k)
            EXPECT_EQ (e.knob (k).isVisible(), ! v.simple) << k;
        EXPECT_EQ (e.spectrumView().isVisible(), ! v.simple);
        EXPECT_EQ (e.levelsCard().isVisible(), ! v.simple);
        for (juce::Component* c : { (juce::Component*) &e.traceView(), (juce::Component*) &e.freeze(),
                                    (juce::Component*) &e.syncSelector().box, (juce::Component*) &e.syncSelector().label })
            EXPECT_TRUE (c->isVisible());
        EXPECT_EQ (star->isVisible(), ! v.simple);
        EXPECT_EQ (more->isVisible(), ! v.simple);

        auto& strip = e.compareStrip();
        EXPECT_EQ (strip.getWidth(), v.stripWidth);
        EXPECT_TRUE (strip.abButton().isVisible());
        EXPECT_EQ (strip.matchButton().isVisible(), ! v.simple);
        ASSERT_NE (strip.monitorBox(), nullptr);
        EXPECT_EQ (strip.monitorBox()->isVisible(), ! v.simple);
        EXPECT_EQ (strip.readout.isVisible(), ! v.simple);
        // Hidden in both views, unlike its neighbours on the strip, which come back in Pro.
        EXPECT_FALSE (strip.hqButton().isVisible());

        if (v.simple)
        {
            EXPECT_TRUE (e.getSectionAreas().empty());
            // These bounds hold for the opening size of 1280 by 640. The dial is centred: (1280 -
            // 420) / 2 = 430.
            EXPECT_EQ (e.heroDial().getBounds(), juce::Rectangle<int> (430, 72, 420, 327));
            EXPECT_EQ (e.freeze().getBounds(), juce::Rectangle<int> (640, 419, 170, 44));
        }
        else
        {
            ASSERT_EQ (e.getSectionAreas().size(), 4u);
            const char* titles[] = { "Throw", "Character", "Space", "Output" };
            // The counts add up to 11 knobs, so index 10 below is the last one. Moving a knob to
            // another section changes two of these numbers.
            const int counts[] = { 4, 3, 3, 1 };
            for (int s = 0; s < 4; ++s)
            {
                EXPECT_EQ (e.getSections()[(size_t) s].title, titles[s]);
                EXPECT_EQ (e.getSections()[(size_t) s].count, counts[s]);
            }
            EXPECT_EQ (e.knob (10).getBounds(), juce::Rectangle<int> (1162, 174, 92, 124));
            EXPECT_EQ (e.freeze().getBounds(), juce::Rectangle<int> (188, 72, 170, 38));
            EXPECT_EQ (e.spectrumView().getBounds(), juce::Rectangle<int> (16, 340, 660, 240));
        }
    }
}

TEST_F (CaddockEditorTest, PresetsRecentreTheDialAndLeaveTheSyncBoxAlone)
{
    auto& e = open();
    // Box ids start at 1 because JUCE keeps 0 for "nothing selected", while the parameter counts
    // from 0: id 1 gives sync 0.
    e.syncSelector().box.setSelectedId (1, juce::sendNotificationSync);   // "1/4", as a user picks it
    EXPECT_EQ (plain ("sync"), 0.0f);

    nui::Preset loud;
    loud.name = "Far Throw";
    loud.isFactory = false;
    // Throw is set close to its top so that a window centred on it would not fit; the other three
    // keep their start-up values.
    loud.values = { { "throw", 90.0f }, { "reverse", 40.0f }, { "space", 55.0f }, { "width", 70.0f } };
    const auto file = home.root.getChildFile ("Far Throw.qvrpreset");
    ASSERT_TRUE (nui::writePresetFile (file, "Caddock", loud));
    e.presetBrowser().filesDropped ({ file.getFullPathName() }, 10, 10);

    EXPECT_FLOAT_EQ (plain ("throw"), 90.0f);
    // Centred on 90, a window 40 wide would run from 70 to 110. It slides down to end at 100 and
    // keeps its width, so it starts at 60.
    EXPECT_FLOAT_EQ (mapping ("throw").from, 60.0f);
    EXPECT_FLOAT_EQ (mapping ("throw").to, 100.0f);
    // Throw now stands at (90 - 60) / 40 = 75 % of its window and the others at 50 %, which makes
    // 56.25. The tolerance allows the dial to land on 56.2 or 56.3.
    EXPECT_NEAR (e.heroDial().getValue(), (75.0 + 3 * 50.0) / 4.0, 0.051);   // the mean of the four windows, on the dial's 0.1 steps
    for (const auto& [dial, wanted] : { std::pair { 0.0, 60.0f }, std::pair { 100.0, 100.0f } })
    {
        // The synchronous notification runs the dial's listeners inside this call, so the
        // parameter can be read on the next line without pumping messages.
        e.heroDial().slider.setValue (dial, juce::sendNotificationSync);
        EXPECT_NEAR (plain ("throw"), wanted, 0.051f) << dial;
    }

    // Stepping to another preset and back loads presets twice more; the user's note value has to
    // survive that too.
    e.presetBrowser().next();
    e.presetBrowser().previous();
    EXPECT_EQ (e.syncSelector().box.getText(), "1/4");
    EXPECT_EQ (plain ("sync"), 0.0f);
}

TEST_F (CaddockEditorTest, TheDialMovesItsFourTargetsInOneGestureEach)
{
    auto& e = open();
    // The counter has to be listening before the drag starts, or it would miss the opening of the
    // gestures.
    GestureCounter gestures (*p);
    dragHeroDial();

    // The dial starts at 50, so this proves that the drag really moved it before the gestures are
    // counted.
    ASSERT_GT (e.heroDial().getValue(), 55.0);
    expectDialMovedItsTargets (gestures, std::vector<const char*> { "throw", "reverse", "space", "width" });
    for (auto* id : { "duck", "stutter", "demon", "phone", "decay", "size", "mix", "freeze", "sync" })
        EXPECT_EQ (gestures.changesOf (id), 0) << id;

    // Moving a target's knob leaves its window where it is.
    const auto window = mapping ("throw");
    // The window moves when a preset loads, not when a knob does. If it followed the knob, the
    // dial's range would shift under the user's hand.
    setWithGesture ("throw", 10.0f);
    EXPECT_EQ (mapping ("throw").from, window.from);
    EXPECT_EQ (mapping ("throw").to, window.to);
}

TEST_F (CaddockEditorTest, FreezeLineFollowsAutomationClicksAndRestoredState)
{
    auto& e = open();
    // The editor's timer picks automation up (one tick, later on a loaded machine).
    setWithGesture ("freeze", 1.0f);
    // Waits for the text instead of a fixed time, so a slow machine does not fail the test.
    EXPECT_TRUE (uitest::pumpUntil ([&] { return e.freeze().getSubText() == "Tail held"; }));
    setWithGesture ("freeze", 0.0f);
    EXPECT_TRUE (uitest::pumpUntil ([&] { return e.freeze().getSubText() == "Hold the tail"; }));

    // A click flips the parameter in one gesture and the line in the same click.
    {
        GestureCounter gestures (*p);
        click (e.freeze());
        EXPECT_EQ (plain ("freeze"), 1.0f);
        // No messages are pumped between the click and this check, so the click itself has to
        // change the line; waiting for the timer would fail here.
        EXPECT_EQ (e.freeze().getSubText(), "Tail held");
        EXPECT_EQ (gestures.beginsOf ("freeze"), 1);
        EXPECT_EQ (gestures.endsOf ("freeze"), 1);
        click (e.freeze());
        EXPECT_EQ (plain ("freeze"), 0.0f);
        EXPECT_EQ (e.freeze().getSubText(), "Hold the tail");
    }

    // A state saved with the tail held opens with it shown.
    set ("freeze", 1.0f);
    juce::MemoryBlock state;
    p->getStateInformation (state);
    // The editor refers to its processor, so it has to go before the processor is replaced.
    editor.reset();
    // A new processor starts with freeze at 0, so "Tail held" below can come only from the
    // restored state.
    p = std::make_unique<CaddockProcessor>();
    p->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (open().freeze().getSubText(), "Tail held");
}

TEST_F (CaddockEditorTest, BKeyFlipsBypassAndTheVeilShows)
{
    expectBypassKey (open());
}

TEST_F (CaddockEditorTest, MonitorMenuNamesItsChoicesAndClubSetsThree)
{
    // Set before opening so that the editor starts in Pro, the view in which the monitor box is
    // visible.
    set ("simple", 0.0f);
    auto& e = open();
    auto* box = e.compareStrip().monitorBox();
    ASSERT_NE (box, nullptr);
    const juce::StringArray names { "Monitor off", "Phone", "Laptop", "Club" };
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ (box->getItemText (i), names[i]);
    // Ids run from 1 and the parameter from 0, so id 4, the fourth name, has to store 3.
    box->setSelectedId (4, juce::sendNotificationSync);
    EXPECT_EQ (plain ("monitor"), 3.0f);
}

TEST_F (CaddockEditorTest, CaptionReadsTheEngineInTheSimpleViewOnly)
{
    // A steady tone under Throw: the throws duck at least 35 % while it plays;
    // the tempo is the fallback 120 without a play head.
    play (testsupport::sine (300.0, fs, (int) fs, 0.3f));
    auto& e = open();
    const auto& engine = p->getEngine();
    // The same readings the caption was made from. No audio runs between opening the editor and
    // these loads, so the two texts can be compared exactly.
    caddock::caption::Readings r;
    r.inputPeak = engine.inputPeak.load();
    r.duckGain = engine.throwDuckGain.load();
    r.duckDb = engine.throwDuckDb.load();
    r.throwTimeMs = engine.throwTimeMs.load();
    r.bpm = engine.bpm.load();
    const auto playing = e.heroDial().getCaption();
    EXPECT_EQ (playing, caddock::caption::throwLine (r));
    EXPECT_TRUE (playing.startsWith ("Gating 65%")) << playing;
    // The start-up note value is a dotted eighth, 0.75 of a beat. A beat at 120 BPM lasts 500 ms,
    // which gives 375 ms.
    EXPECT_TRUE (playing.endsWith ("375 ms at 120 BPM")) << playing;

    // The Pro view keeps the last text; back in Simple it is rewritten at once.
    e.modeToggle().proButton().triggerClick();
    pumpMessages (50);
    play (testsupport::silence ((int) fs / 2));
    // Longer than one timer tick, so a caption still being rewritten in the Pro view would have
    // changed by now.
    pumpMessages (CaddockEditor::timerMs + 40);
    EXPECT_EQ (e.heroDial().getCaption(), playing);
    e.modeToggle().simpleButton().triggerClick();
    pumpMessages (50);
    // The half second of silence played meanwhile has brought the input peak below the level at
    // which the caption shows readings.
    EXPECT_EQ (e.heroDial().getCaption(), "Play a vocal to hear the throws");
}

// The editor rewrites the caption every tick; the dial repaints only its
// caption strip, and only when the text changes. A cache on the dial records
// every area the dial asks to repaint.
TEST_F (CaddockEditorTest, CaptionRepaintsTheDialOnlyWhenItsTextChanges)
{
    auto& e = open();
    // Stands in for the dial's cached image. Nothing is drawn; each repaint request is only noted,
    // and returning true lets it travel on as usual.
    struct RepaintLog : juce::CachedComponentImage
    {
        std::vector<juce::Rectangle<int>> areas;
        void paint (juce::Graphics&) override {}
        // A request for the whole component is logged as a huge square, which cannot fit inside
        // the dial and so fails the containment check below.
        bool invalidateAll() override { areas.push_back ({ 0, 0, 1 << 20, 1 << 20 }); return true; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.push_back (area); return true; }
        void releaseResources() override {}
    };
    auto* log = new RepaintLog();
    e.heroDial().setCachedComponentImage (log);   // the dial owns it
    log->areas.clear();                            // installing it repaints once

    const auto before = e.heroDial().getCaption();
    for (int i = 0; i < 3; ++i)
        e.refreshHeroCaption();
    pumpMessages (4 * CaddockEditor::timerMs);   // the editor's own ticks too
    EXPECT_EQ (e.heroDial().getCaption(), before);
    EXPECT_TRUE (log->areas.empty()) << log->areas.size() << " repaints";

    play (testsupport::sine (300.0, fs, (int) fs / 2, 0.3f));
    e.refreshHeroCaption();
    EXPECT_NE (e.heroDial().getCaption(), before);
    // No messages are pumped after the tone, so the timer cannot add a repaint: one new text has
    // to cause exactly one.
    ASSERT_EQ (log->areas.size(), 1u);
    const auto dial = e.heroDial().getLocalBounds();
    EXPECT_TRUE (dial.contains (log->areas[0]));
    EXPECT_LE (log->areas[0].getHeight(), 30);
    // Together with the height limit this pins the repaint to a strip along the dial's bottom
    // edge, leaving the rest of the dial undrawn.
    EXPECT_EQ (log->areas[0].getBottom(), dial.getBottom());

    // Removing the cache deletes the log, so `log` must not be used after this.
    e.heroDial().setCachedComponentImage (nullptr);
}

TEST_F (CaddockEditorTest, SpectrumSourceReadsTheNewestOutput)
{
    // 1 kHz, then 300 Hz: the copy must hold the 300 Hz tail, not older audio.
    set ("throw", 0.0f);
    set ("space", 0.0f);
    set ("reverse", 0.0f);
    // Throw, space and reverse are at 0 so that no echoes of the 1 kHz part run into the tail. The
    // 300 Hz part lasts 12000 samples, far more than the 2048 copied.
    play (testsupport::concat (testsupport::sine (1000.0, fs, (int) fs, 0.3f), testsupport::sine (300.0, fs, (int) fs / 4, 0.3f)));
    testsupport::Signal frame (2048, 0.0f);
    CaddockEditor::copyNewest (p->getEngine(), frame.data(), (int) frame.size());
    EXPECT_NEAR (testsupport::dominantFrequency (frame, fs), 300.0, 15.0);
    // A frame of near silence could still have a dominant frequency, so the level is checked as
    // well.
    EXPECT_GT (testsupport::rmsDb (frame), -30.0f);

    // A count of 0 has to leave the destination alone; the sevens would show any write.
    testsupport::Signal untouched (4, 7.0f);
    CaddockEditor::copyNewest (p->getEngine(), untouched.data(), 0);
    EXPECT_EQ (untouched, testsupport::Signal (4, 7.0f));
}

TEST_F (CaddockEditorTest, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    openAndCloseWhileAudioRuns();
}
