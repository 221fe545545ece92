/*
 * Drives the editor together with its processor and checks both directions: widget actions must
 * reach the parameters, and parameter, preset or engine changes must show in the widgets. The hero
 * dial is central to this: it moves five parameters at once, each inside its own from..to window,
 * and a preset re-centres those windows. Flash times are counted by calling timer callbacks
 * directly, while changes that travel through JUCE's message queue need pumping before they are
 * checked. The fixture supplies the processor, the editor and the shared helpers.
 */
#include "Host.h"

#include "tollen/EditorCaption.h"
#include "tollen/PluginEditor.h"

#include "EditorFixture.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

using namespace tollentest;
using uitest::GestureCounter;
using uitest::pumpMessages;
using juce::Rectangle;

namespace
{
// The parameters the hero dial writes. Together with notDriven they cover the whole parameter
// table except "simple", so a new parameter belongs in one of the two lists.
const char* const heroTargets[] = { "tollen", "gas", "air", "smooth", "bus" };
const char* const notDriven[] = { "harsh", "sprotect", "ceiling", "mix", "satchar", "bypass", "match", "monitor", "hq" };

class TollenEditorTest : public testsupport::EditorFixture<QuorviTollenProcessor, QuorviTollenEditor>
{
protected:
    int visibleKnobs()
    {
        int n = 0;
        for (int k = 0; k < QuorviTollenEditor::numKnobs; ++k)
            n += editor->knob (k).isVisible() ? 1 : 0;
        return n;
    }

    // Runs the air-pack button's flash timer for n ticks of 66 ms.
    void tick (int n)
    {
        // Called directly instead of waiting, so the elapsed time is an exact number of ticks.
        for (int i = 0; i < n; ++i)
            editor->airPackButtonView().timerCallback();
    }
};
} // namespace

TEST_F (TollenEditorTest, OpensAtItsDesignSizeWithoutChangingAnyParameter)
{
    auto& e = openUntouched();
    auto* created = p->createEditor();
    EXPECT_NE (dynamic_cast<QuorviTollenEditor*> (created), nullptr);
    // createEditor() hands ownership to its caller, so this second editor is deleted here; the one
    // in e is separate and stays open.
    delete created;

    // Width and height pairs for the opening, smallest and largest size. The two constrained
    // resizes below must stop at the last two.
    expectSize (e, { 1140, 660, 1000, 580, 1600, 980 });
    // The host cannot size it outside them.
    e.setBoundsConstrained ({ 0, 0, 800, 400 });
    EXPECT_EQ (e.getWidth(), 1000);
    EXPECT_EQ (e.getHeight(), 580);
    e.setBoundsConstrained ({ 0, 0, 2000, 1200 });
    EXPECT_EQ (e.getWidth(), 1600);
    EXPECT_EQ (e.getHeight(), 980);
    e.setSize (1140, 660);

    // "Zaza Air" sits inside every window: each is centred on its target and the dial reads 50.
    for (auto* id : heroTargets)
        EXPECT_NEAR ((mapping (id).from + mapping (id).to) / 2.0f, plain (id), 1.0e-4f) << id;
    // For example, gas at 28 lies midway in its window 8..48, and air at 75 midway in 50..100, so
    // both stand for a dial value of 50.
    EXPECT_NEAR (e.heroDial().getValue(), 50.0, 0.5);
    EXPECT_EQ (e.heroDial().getCaption(), "Play a vocal to see the air open up");
    EXPECT_EQ (e.airPackButtonView().getSubText(), "Choose a pack");
    EXPECT_EQ (e.bypassVeil().getBounds(), e.getLocalBounds());
    EXPECT_FALSE (e.bypassVeil().isVisible());
    EXPECT_EQ (e.traceView().title, "Gain reduction");
    ASSERT_EQ (e.traceView().lanes.size(), 3u);
    EXPECT_EQ (e.traceView().lanes[0].name, "Bus");
    EXPECT_EQ (e.traceView().lanes[1].name, "Ess");
    EXPECT_EQ (e.traceView().lanes[2].name, "Harsh");
}

TEST_F (TollenEditorTest, EachViewShowsItsOwnWidgets)
{
    struct View
    {
        bool simple;
        int knobs, sections, stripWidth;
        Rectangle<int> airPack, trace;
    };
    for (const auto& v : { View { true, 0, 0, 52, { 470, 432, 200, 44 }, { 24, 495, 1092, 105 } },
                           View { false, 9, 3, 622, { 236, 72, 180, 30 }, { 604, 320, 392, 280 } } })
    {
        auto& e = openInView (v.simple);
        SCOPED_TRACE (v.simple ? "simple" : "pro");
        EXPECT_EQ (e.isSimpleView(), v.simple);
        EXPECT_EQ (e.heroDial().isVisible(), v.simple);
        EXPECT_EQ (visibleKnobs(), v.knobs);
        // The casts give the list a single element type; from pointers to different widget classes
        // it could not be deduced.
        for (auto* c : { (juce::Component*) &e.voicingSelector().label, (juce::Component*) &e.voicingSelector().box,
                         (juce::Component*) &e.spectrumView(), (juce::Component*) &e.levelsCard() })
            EXPECT_EQ (c->isVisible(), ! v.simple);
        for (auto* c : { (juce::Component*) &e.traceView(), (juce::Component*) &e.airPackButtonView(),
                         (juce::Component*) &e.presetBrowser(), (juce::Component*) &e.modeToggle() })
            EXPECT_TRUE (c->isVisible());

        // The browser's star and more-actions buttons only in Pro.
        for (auto* id : { "star", "more" })
        {
            auto* button = e.presetBrowser().findChildWithID (id);
            ASSERT_NE (button, nullptr) << id;
            EXPECT_EQ (button->isVisible(), ! v.simple) << id;
        }
        // The strip: A/B always, the rest only in Pro.
        auto& strip = e.compareStrip();
        EXPECT_TRUE (strip.abButton().isVisible());
        EXPECT_EQ (strip.matchButton().isVisible(), ! v.simple);
        EXPECT_EQ (strip.hqButton().isVisible(), ! v.simple);
        ASSERT_NE (strip.monitorBox(), nullptr);
        EXPECT_EQ (strip.monitorBox()->isVisible(), ! v.simple);
        EXPECT_EQ (strip.readout.isVisible(), ! v.simple);
        EXPECT_EQ (strip.getBounds(), Rectangle<int> (16, 616, v.stripWidth, 44));
        EXPECT_EQ (strip.hqButton().getTooltip(), "HQ = oversampled (cleaner, more CPU). Off = Eco (lighter CPU).");

        EXPECT_EQ (e.airPackButtonView().getBounds(), v.airPack);
        EXPECT_EQ (e.traceView().getBounds(), v.trace);
        EXPECT_EQ (e.presetBrowser().getBounds(), Rectangle<int> (304, 11, 640, 34));
        EXPECT_EQ (e.modeToggle().getBounds(), Rectangle<int> (996, 13, 128, 30));
        // Fatal on a mismatch, because the Pro branch below indexes areas 0 to 2.
        ASSERT_EQ (e.getSectionAreas().size(), (size_t) v.sections);
        if (v.simple)
            EXPECT_EQ (e.heroDial().getBounds(), Rectangle<int> (360, 74, 420, 338));
        else
        {
            const char* titles[] = { "Tone", "Control", "Output" };
            for (size_t s = 0; s < 3; ++s)
            {
                EXPECT_EQ (e.getSections()[s].title, titles[s]);
                EXPECT_EQ (e.getSectionAreas()[s].getY(), 114);
                // A section owns a run of consecutive knob indices, from first up to but not
                // including first + count.
                for (int k = e.getSections()[s].first; k < e.getSections()[s].first + e.getSections()[s].count; ++k)
                    EXPECT_TRUE (e.getSectionAreas()[s].contains (e.knob (k).getBounds())) << k;
            }
            // The lower row of the Pro view tiles with gaps of 12: the spectrum ends at 16 + 576 =
            // 592, the trace runs from 604 to 996, and the levels card from 1008 to 1124.
            EXPECT_EQ (e.spectrumView().getBounds(), Rectangle<int> (16, 320, 576, 280));
            EXPECT_EQ (e.levelsCard().getBounds(), Rectangle<int> (1008, 320, 116, 280));
            EXPECT_EQ (e.knob (0).getBounds().getWidth(), 113);
            EXPECT_EQ (e.knob (8).getBounds().getWidth(), 114);
        }
        // Runs the fixture's clean-up between the two views. GoogleTest calls it once more after
        // the body, so TearDown() must stand being run twice in a row.
        TearDown();
    }
}

TEST_F (TollenEditorTest, SwitchingViewsCallsBackOnceAndRefreshesTheCaptionAtOnce)
{
    auto& e = open();
    int calls = 0;
    // Keeps the handler that is already installed and forwards to it, so counting the calls does
    // not cut off the work it does.
    auto original = e.modeToggle().onModeChange;
    e.modeToggle().onModeChange = [&] (bool simple) {
        ++calls;
        original (simple);
    };

    e.modeToggle().proButton().triggerClick();
    // triggerClick() only posts a message; the click happens while the queue is pumped.
    pumpMessages (100);
    EXPECT_EQ (calls, 1);
    ASSERT_FALSE (e.isSimpleView());
    EXPECT_EQ (plain ("simple"), 0.0f);
    EXPECT_EQ (visibleKnobs(), 9);
    EXPECT_EQ (e.compareStrip().getWidth(), 622);

    // The Pro view leaves the caption as it was.
    auto& engine = p->getEngine();
    // The readings are written straight into the engine, with no audio played. The 0.42 must stay
    // unseen in Pro and turn into "Air 42%" once the view is Simple again.
    engine.inputPeak.store (0.5f);
    engine.phraseAir.store (0.42f);
    e.refreshHeroCaption();
    EXPECT_EQ (e.heroDial().getCaption(), "Play a vocal to see the air open up");

    // Automation back to Simple: one callback, the caption refreshed without waiting for the timer.
    setWithGesture ("simple", 1.0f);
    pumpMessages (30);
    EXPECT_EQ (calls, 2);
    EXPECT_TRUE (e.isSimpleView());
    EXPECT_EQ (e.heroDial().getCaption(), "Air 42%");
    EXPECT_EQ (visibleKnobs(), 0);
    EXPECT_TRUE (e.getSectionAreas().empty());
    EXPECT_EQ (e.compareStrip().getWidth(), 52);
}

TEST_F (TollenEditorTest, PresetsRecentreTheDialWindows)
{
    auto& e = open();
    ASSERT_EQ (presetName(), "Zaza Air");

    // The browser's next preset has "tollen" at 50: its window keeps the width 45.
    e.presetBrowser().next();
    ASSERT_EQ (presetName(), "Vantrel Shine");
    // Half the width on either side of the new value: 50 - 22.5 = 27.5 and 50 + 22.5 = 72.5.
    EXPECT_FLOAT_EQ (mapping ("tollen").from, 27.5f);
    EXPECT_FLOAT_EQ (mapping ("tollen").to, 72.5f);

    // A preset with "air" at 90: 65..115 slides down into the range.
    nui::Preset airy;
    airy.name = "Airy";
    airy.values = { { "air", 90.0f } };
    nui::applyFactoryPreset (p->getParameterTree(), { airy }, "Airy");
    // The preset was applied to the tree behind the browser's back, so the callback that
    // re-centres the windows is fired by hand.
    e.presetBrowser().onPresetApplied();
    // The window overshoots 100 by 15, so both ends move down by 15 and the width stays 50.
    EXPECT_FLOAT_EQ (mapping ("air").from, 50.0f);
    EXPECT_FLOAT_EQ (mapping ("air").to, 100.0f);

    // Dial 0 means the lower end of each window, not the parameter's own minimum, so air lands on
    // 50. The synchronous notification has the value written before the next line reads it.
    e.heroDial().slider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("air"), 50.0f);

    // Every re-centring starts from the built width, not from a clamped window.
    nui::applyFactoryPreset (p->getParameterTree(), tollen::presets::all(), "Zaza Air");
    e.presetBrowser().onPresetApplied();
    // Had the earlier window been clipped to 65..100, its width would have shrunk to 35, and
    // re-centring it on 75 would give 57.5..92.5 here.
    EXPECT_FLOAT_EQ (mapping ("air").from, 50.0f);
    EXPECT_FLOAT_EQ (mapping ("air").to, 100.0f);
    EXPECT_FLOAT_EQ (mapping ("gas").from, 8.0f);
    EXPECT_FLOAT_EQ (mapping ("gas").to, 48.0f);
}

TEST_F (TollenEditorTest, OneDragWritesTheFiveTargetsInOneGestureEach)
{
    auto& e = open();
    GestureCounter gestures (*p);
    dragHeroDial();

    // Proves that the drag moved the dial up from its opening 50; without that, the checks on
    // targets and untouched parameters would mean little.
    ASSERT_GT (e.heroDial().getValue(), 55.0);
    expectDialMovedItsTargets (gestures, heroTargets);
    for (auto* id : notDriven)
        EXPECT_EQ (gestures.changesOf (id), 0) << id;
}

TEST_F (TollenEditorTest, CaptionFollowsTheEngineOnlyInTheSimpleView)
{
    // A loud vocal-like tone: the caption reports the air and the loudness.
    play (testsupport::sine (700.0, fs, 4 * (int) fs, 0.5f));
    auto& e = open();
    auto& engine = p->getEngine();
    // Collects the engine values that the caption is made from. No audio runs between this and the
    // comparison, so the line built from them must match the dial's text exactly.
    tollen::caption::Readings r { engine.inputPeak.load(), engine.phraseAir.load(), engine.lufsMeter.getShortTerm(),
                                  engine.truePeakMeter.getPeakDb(), engine.ceilingDb.load() };
    ASSERT_GT (r.lufs, -70.0f);
    EXPECT_EQ (e.heroDial().getCaption(), tollen::caption::phraseAirLine (r));
    EXPECT_TRUE (e.heroDial().getCaption().contains (" LUFS")) << e.heroDial().getCaption();

    // Silence: the next tick of the editor's timer says so.
    play (testsupport::silence ((int) fs));
    // The editor's timer fires from the message loop, so this pumps until the text appears instead
    // of relying on a fixed delay.
    EXPECT_TRUE (uitest::pumpUntil ([&] { return e.heroDial().getCaption() == "Play a vocal to see the air open up"; }))
        << e.heroDial().getCaption();
}

TEST_F (TollenEditorTest, AirPackMenuListsTheFourteenPacks)
{
    const auto packs = tollen::presets::airPacks();
    ASSERT_EQ (packs.size(), 14u);
    const auto menu = QuorviTollenEditor::buildAirPackMenu (packs);
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_TRUE (it.getItem().isSectionHeader);
    EXPECT_EQ (it.getItem().text, "Air packs");
    // The plain char constructor of juce::String expects ASCII, so the separator goes through
    // fromUTF8().
    const auto dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
    int n = 0;
    while (it.next())
    {
        const auto& item = it.getItem();
        // Stops before packs is indexed past its end if the menu holds too many items.
        ASSERT_LT (n, 14);
        // Ids start at 1 because a JUCE menu reports 0 when it is dismissed. applyAirPack() takes
        // the same ids, so id 1 means packs[0].
        EXPECT_EQ (item.itemID, n + 1);
        EXPECT_EQ (item.text, packs[(size_t) n]->name + dot + packs[(size_t) n]->tag);
        EXPECT_TRUE (item.isEnabled);
        EXPECT_FALSE (item.isTicked);
        ++n;
    }
    EXPECT_EQ (n, 14);
    EXPECT_EQ (packs[0]->name, "PRINT Pack");
    EXPECT_EQ (packs[6]->name + dot + packs[6]->tag, "Zaza Air" + dot + "Air");
}

TEST_F (TollenEditorTest, ChoosingAPackAppliesItSelectsItAndFlashesLoaded)
{
    auto& e = open();
    // Moves away from "Zaza Air", which a new instance already holds; otherwise applying it below
    // could pass without doing anything.
    e.presetBrowser().next();
    e.presetBrowser().next();
    ASSERT_NE (presetName(), "Zaza Air");
    // Utility parameters stay as they are.
    set ("monitor", 2.0f);
    set ("match", 1.0f);

    const auto packs = tollen::presets::airPacks();
    int zaza = 0;
    // Finds the pack by name, so the test does not depend on its place in the list. The assertion
    // afterwards covers a missing name, where the index would equal the size.
    while (zaza < (int) packs.size() && packs[(size_t) zaza]->name != "Zaza Air")
        ++zaza;
    ASSERT_LT (zaza, (int) packs.size());

    e.applyAirPack (packs, zaza + 1);
    EXPECT_EQ (presetName(), "Zaza Air");
    for (const auto& v : packs[(size_t) zaza]->values)
        EXPECT_FLOAT_EQ (plain (v.id.toRawUTF8()), v.value) << v.id;
    EXPECT_FLOAT_EQ (plain ("ceiling"), -1.0f);   // not listed: back to its default
    EXPECT_FLOAT_EQ (plain ("monitor"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("match"), 1.0f);
    const auto& browser = e.presetBrowser();
    // The index refers to the browser's filtered list, so the name is looked up there. A negative
    // index must stop the test first, as the cast would turn it into a huge one.
    ASSERT_GE (browser.getCurrentIndex(), 0);
    EXPECT_EQ (browser.getFilteredPresets()[(size_t) browser.getCurrentIndex()].name, "Zaza Air");
    EXPECT_NEAR (e.heroDial().getValue(), 50.0, 0.5);

    // "Loaded" for 1800 ms (27 ticks of 66 ms still show it), then the pack's name.
    EXPECT_EQ (e.airPackButtonView().getSubText(), "Loaded");
    // 27 ticks make 1782 ms, still under 1800; the next one reaches 1848 and ends the flash.
    tick (27);
    EXPECT_EQ (e.airPackButtonView().getSubText(), "Loaded");
    tick (1);
    EXPECT_EQ (e.airPackButtonView().getSubText(), "Zaza Air");
}

TEST_F (TollenEditorTest, ADismissedMenuOrAnUnknownIdChangesNothing)
{
    auto& e = open();
    e.presetBrowser().next();
    const auto before = allValues();
    const auto name = presetName();
    const auto index = e.presetBrowser().getCurrentIndex();
    GestureCounter gestures (*p);
    const auto packs = tollen::presets::airPacks();
    // 0 is what a dismissed menu returns, and size + 1 is the first id past the last pack: 15 for
    // fourteen packs.
    for (const int id : { 0, -1, (int) packs.size() + 1, 1000 })
    {
        e.applyAirPack (packs, id);
        EXPECT_EQ (allValues(), before) << id;
        EXPECT_EQ (presetName(), name) << id;
        EXPECT_EQ (e.presetBrowser().getCurrentIndex(), index) << id;
        EXPECT_EQ (e.airPackButtonView().getSubText(), "Choose a pack") << id;
    }
    // Writing the same values again would pass the comparisons above, but would show up here if it
    // began a gesture.
    EXPECT_TRUE (gestures.begins.empty());

    // A click on the button opens the menu at it; closing it without a choice changes nothing either.
    e.setBounds (0, 0, 1140, 660);
    // A popup menu opens relative to its target's place on screen, so the editor has to be a real,
    // visible window for this part.
    e.addToDesktop (0);
    e.setVisible (true);
    auto& button = e.airPackButtonView();
    const auto centre = button.getLocalBounds().getCentre().toFloat();
    button.mouseDown (uitest::mouseAt (button, centre, juce::ModifierKeys::leftButtonModifier));
    button.mouseUp (uitest::mouseAt (button, centre));
    // The menu window exists as soon as the click returns (checked before
    // any message runs: on a shared display another client's window may
    // take the focus, and a menu closes when its process loses it).
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    // The menu's result arrives through the message queue, so it is delivered before the checks
    // that nothing was applied.
    pumpMessages (100);
    EXPECT_EQ (allValues(), before);
    EXPECT_TRUE (gestures.begins.empty());
    e.removeFromDesktop();
}

TEST_F (TollenEditorTest, AnEmptyPackListFlashesNoPacksInstalled)
{
    auto& e = open();
    e.showAirPacks ({});
    // dismissAllActiveMenus() returns false when no menu was open, so an empty list must not bring
    // up a popup at all.
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    EXPECT_EQ (e.airPackButtonView().getSubText(), "No packs installed");
    tick (33);   // 2178 ms
    EXPECT_EQ (e.airPackButtonView().getSubText(), "No packs installed");
    // The 34th tick reaches 2244 ms, so this message stays longer than "Loaded" does. The prompt
    // then returns, because no pack has been chosen.
    tick (1);
    EXPECT_EQ (e.airPackButtonView().getSubText(), "Choose a pack");
}

TEST_F (TollenEditorTest, BKeyFlipsBypassAndTheVeilShows)
{
    expectBypassKey (open());
}

TEST_F (TollenEditorTest, MonitorMenuAndVoicingBoxFollowTheirParameters)
{
    // Set before opening, so that the editor starts in the Pro view, where both boxes are shown.
    set ("simple", 0.0f);
    auto& e = open();
    auto* monitor = e.compareStrip().monitorBox();
    ASSERT_NE (monitor, nullptr);
    juce::StringArray items;
    for (int i = 0; i < monitor->getNumItems(); ++i)
        items.add (monitor->getItemText (i));
    EXPECT_EQ (items, juce::StringArray ({ "Monitor off", "Phone", "Laptop", "Club" }));
    monitor->setSelectedItemIndex (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("monitor"), 2.0f);

    auto& voicing = e.voicingSelector().box;
    items.clear();
    for (int i = 0; i < voicing.getNumItems(); ++i)
        items.add (voicing.getItemText (i));
    EXPECT_EQ (items, juce::StringArray ({ "Tube", "Tape", "Transformer" }));
    EXPECT_EQ (e.voicingSelector().label.getText(), "Voicing");
    EXPECT_EQ (voicing.getSelectedId(), 1);   // "Zaza Air" voices with Tube

    // Host automation of "satchar" moves the box; the box writes it back.
    setWithGesture ("satchar", 2.0f);
    pumpMessages (50);
    EXPECT_EQ (voicing.getText(), "Transformer");
    // Combo box ids start at 1 while "satchar" starts at 0: id 2 is "Tape" and is stored as 1.
    voicing.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (plain ("satchar"), 1.0f);
}

TEST_F (TollenEditorTest, SpectrumShowsTheEngineNewestOutput)
{
    set ("simple", 0.0f);
    auto& e = open();
    // 1 kHz, then 300 Hz: the view must see the 300 Hz tail, not older audio.
    play (testsupport::concat (testsupport::sine (1000.0, fs, (int) fs, 0.3f), testsupport::sine (300.0, fs, (int) fs / 4, 0.3f)));
    // Running the view's timer by hand makes the amount of processing independent of real time.
    for (int i = 0; i < 30; ++i)
        e.spectrumView().timerCallback();
    // Both tones have the same amplitude, but the 1 kHz one lasts four times as long. A view that
    // averaged everything or lagged behind would not give the tail a lead of 20.
    EXPECT_GT (e.spectrumView().bandLevel (300.0f, fs), e.spectrumView().bandLevel (1000.0f, fs) + 20.0f);
}

TEST_F (TollenEditorTest, OpensAndClosesRepeatedlyWhileAudioRuns)
{
    openAndCloseWhileAudioRuns();
}
