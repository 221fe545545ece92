/*
 * Opens the plug-in's editor on a real processor and checks its two views, its captions and what
 * its buttons write to the parameters. Most tests set parameters first, open the editor, click,
 * and then read back parameter values, component bounds and button texts. Clicks act at once,
 * while changes made from outside reach the layout and captions at the next timer tick, so those
 * tests call timerCallback themselves. Key detection reads the engine's histogram, which is either
 * filled by hand or by processing sung audio. The last test runs a separate tool on the built
 * bundle and finds the level meters in its pictures.
 */
#include "ombrel/AutoKey.h"
#include "ombrel/EditorLayout.h"
#include "ombrel/PluginEditor.h"

#include "EditorFixture.h"
#include "ProcessorDrive.h"
#include "RunTool.h"
#include "Signals.h"

#include "ui/Captions.h"

#include <gtest/gtest.h>

#include <thread>

using uitest::GestureCounter;
using uitest::pumpMessages;
using juce::Rectangle;

namespace
{
using effecthost::fs;
// Paired by index with the values below, so both lists must keep the same order and length.
const char* const hardTuneIds[] = { "correct", "rspeed", "humanize", "flavor", "robot", "double", "width", "smooth", "mix" };
const float hardTuneValues[] = { 90, 100, 0, 70, 20, 40, 45, 25, 100 };

class OmbrelEditorTest : public testsupport::EditorFixture<OmbrelLiteProcessor, OmbrelLiteEditor>
{
protected:
    // Fills the engine's twelve pitch-class bins directly, so a test can choose what Auto Key
    // hears without processing audio.
    void setHistogram (const std::array<float, 12>& h)
    {
        for (size_t i = 0; i < 12; ++i)
            p->getEngine().keyHistogram[i].store (h[i]);
    }
};
} // namespace

TEST_F (OmbrelEditorTest, OpensWithoutChangingAnyParameter)
{
    // Opens with the parameters as the processor starts up with them, so the captions below are
    // those of the start-up preset.
    auto& e = openUntouched (200);
    expectSize (e, { 1300, 680, 1120, 600, 1800, 960 });

    // Simple view: the dial, three buttons, the two spectra, tuner and graph.
    EXPECT_TRUE (e.isSimpleView());
    for (juce::Component* shown : { (juce::Component*) &e.heroDial(), (juce::Component*) &e.getAutoKeyButton(),
                                    (juce::Component*) &e.getHardTuneButton(), (juce::Component*) &e.getLiveButton(),
                                    (juce::Component*) &e.getTuner(), (juce::Component*) &e.getPitchGraph(),
                                    (juce::Component*) &e.getDrySpectrum(), (juce::Component*) &e.getTuneSpectrum() })
        EXPECT_TRUE (shown->isVisible());
    for (juce::Component* hidden : { (juce::Component*) &e.getSnapButton(), (juce::Component*) &e.getMidiButton(),
                                     (juce::Component*) &e.getGraphButton(), (juce::Component*) &e.levelsCard(),
                                     (juce::Component*) &e.keySelector().box, (juce::Component*) &e.scaleSelector().box,
                                     (juce::Component*) &e.getNotesLabel(), (juce::Component*) &e.noteButton (0) })
        EXPECT_FALSE (hidden->isVisible());
    // The header takes 72 px, and the tuner starts 411 px below it.
    EXPECT_EQ (e.getTuner().getBounds(), Rectangle<int> (24, 72 + 411, 300, 137));
    EXPECT_EQ (e.bypassVeil().getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.getDrySpectrum().getName(), "Dry");
    EXPECT_EQ (e.getTuneSpectrum().getName(), "Tuned");

    // First captions, from the start-up preset's values.
    EXPECT_EQ (e.getHardTuneButton().getSubText(), "The classic sound");
    EXPECT_EQ (e.getMidiButton().getSubText(), "Notes from MIDI");
    EXPECT_EQ (e.getGraphButton().getSubText(), "Note editor");
    EXPECT_EQ (e.getLiveButton().getSubText(), "For recording");
    EXPECT_EQ (e.getSnapButton().getSubText(), "0 ms");
    // The key parameter's plain value is an index into the twelve note names.
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), omb::noteNames()[(int) plain ("key")] + " minor");
    EXPECT_TRUE (e.heroDial().getCaption().startsWith ("Hard" + nui::caption::dot() + "Retune 100%"));

    // The selectors: key index i shows the i-th name, scale item ids 1 to 4.
    EXPECT_EQ (e.keySelector().box.getNumItems(), 12);
    // Item ids are the index plus one, because a JUCE ComboBox uses id 0 for "nothing selected".
    EXPECT_EQ (e.keySelector().box.getItemId (0), 1);
    EXPECT_EQ (e.keySelector().box.getItemText (11), "B");
    EXPECT_EQ (e.scaleSelector().box.getItemText (3), "Custom");
    EXPECT_EQ (e.scaleSelector().box.getItemId (3), 4);
    EXPECT_EQ (e.scaleSelector().box.getSelectedItemIndex(), (int) plain ("scale"));
    // Note buttons count semitones from the root, so button 3 is the minor third.
    EXPECT_EQ (e.noteButton (3).getButtonText(), "b3");
}

TEST_F (OmbrelEditorTest, TheSimpleParameterChoosesTheViewItOpensIn)
{
    for (const bool simpleView : { true, false })
    {
        // Each round opens a new editor, so this tests the view chosen on opening and not a switch
        // between views.
        auto& e = openInView (simpleView);
        EXPECT_EQ (e.isSimpleView(), simpleView);
        EXPECT_EQ (e.heroDial().isVisible(), simpleView);
        EXPECT_EQ (e.getDrySpectrum().isVisible(), simpleView);
        for (int k = 0; k < OmbrelLiteEditor::numKnobs; ++k)
            EXPECT_EQ (e.knob (k).isVisible(), ! simpleView) << k;
        for (juce::Component* pro : { (juce::Component*) &e.levelsCard(), (juce::Component*) &e.keySelector().box,
                                      (juce::Component*) &e.scaleSelector().box, (juce::Component*) &e.keySelector().label,
                                      (juce::Component*) &e.scaleSelector().label, (juce::Component*) &e.getMidiButton(),
                                      (juce::Component*) &e.getGraphButton() })
            EXPECT_EQ (pro->isVisible(), ! simpleView);
        // The graph belongs to the Simple view. In Pro it stays hidden until the Graph button is
        // on, which it isn't here.
        EXPECT_EQ (e.getPitchGraph().isVisible(), simpleView);
        EXPECT_EQ (e.getSectionAreas().size(), simpleView ? 0u : 4u);
        EXPECT_EQ (e.compareStrip().matchButton().isVisible(), ! simpleView);
        // Closes this round's editor before the next is opened. GoogleTest calls TearDown once
        // more after the test, so it has to work when there is nothing left to close.
        TearDown();
    }
}

TEST_F (OmbrelEditorTest, ProViewGraphAndNoteRowRelayOut)
{
    // Set before opening, since the editor picks its view from this parameter. Scale 1 is not
    // Custom, so the note row is hidden at first.
    set ("simple", 0.0f);
    set ("scale", 1.0f);
    auto& e = open();
    ASSERT_FALSE (e.isSimpleView());
    // Knobs in their sections, the bottom row 230 high.
    const char* titles[] = { "Correction", "Character", "Stack", "Output" };
    ASSERT_EQ (e.getSections().size(), 4u);
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_EQ (e.getSections()[j].title, titles[j]);
        // A section names its first knob and a count. The knobs in that range must lie inside the
        // section's own card.
        for (int k = e.getSections()[j].first; k < e.getSections()[j].first + e.getSections()[j].count; ++k)
            EXPECT_TRUE (e.getSectionAreas()[j].contains (e.knob (k).getBounds())) << k;
    }
    EXPECT_EQ (e.getSectionAreas()[3].getWidth(), 112);
    // The content ends 16 px from the right edge of the 1300 px editor, at 1284.
    EXPECT_EQ (e.getAutoKeyButton().getBounds(), Rectangle<int> (1284 - 132, 72, 132, 44));
    EXPECT_EQ (e.getTuner().getBounds(), Rectangle<int> (16, 390, 300, 230));
    EXPECT_EQ (e.levelsCard().getBounds(), Rectangle<int> (1168, 390, 116, 230));
    const auto image = uitest::render (e);
    // The title stands in the card's top 34 px, so bright pixels are counted there alone.
    for (const auto& area : e.getSectionAreas())
        EXPECT_GT (uitest::brightPixels (image, area.withHeight (34)), 20) << "each card carries its title";

    // Custom in the selector adds the note row at once.
    const auto sectionTop = e.getSectionAreas()[0].getY();
    // The synchronous notification runs the selector's handler before the call returns. The layout
    // is then checked without a tick or a message loop.
    e.scaleSelector().box.setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (plain ("scale"), 3.0f);
    EXPECT_TRUE (e.getNotesLabel().isVisible());
    EXPECT_TRUE (e.noteButton (11).isVisible());
    // The note row takes the place where the cards began, at 128, and moves them down by 42 to
    // 170.
    EXPECT_EQ (e.getSectionAreas()[0].getY(), sectionTop + 42);
    EXPECT_EQ (e.noteButton (0).getBounds(), Rectangle<int> (62, 128, 40, 30));

    // A note button flips its degree.
    e.noteButton (6).triggerClick();
    // triggerClick only posts the click, so messages have to run before the parameter can change.
    pumpMessages (50);
    EXPECT_EQ (plain ("note6"), e.noteButton (6).getToggleState() ? 1.0f : 0.0f);

    // Graph: Snap joins the row leftmost, the graph takes the knobs' place.
    GestureCounter gestures (*p);
    click (e.getGraphButton());
    EXPECT_EQ (plain ("graph"), 1.0f);
    // One gesture for one click, so a host that records automation sees a single edit.
    EXPECT_EQ (gestures.beginsOf ("graph"), 1);
    EXPECT_TRUE (e.getSnapButton().isVisible());
    EXPECT_TRUE (e.getPitchGraph().isVisible());
    EXPECT_FALSE (e.knob (0).isVisible());
    EXPECT_TRUE (e.getSectionAreas().empty());
    EXPECT_EQ (e.getSnapButton().getRight() + 8, e.getGraphButton().getX());
    // The graph starts at 170, below the note row, and ends at 389, just above the bottom row at
    // 390. Its width is 1300 less 16 px at each side.
    EXPECT_EQ (e.getPitchGraph().getBounds(), Rectangle<int> (16, 170, 1268, 219));

    // MIDI flips only its switch.
    const auto midiBefore = plain ("midi");
    const auto bounds = e.getPitchGraph().getBounds();
    click (e.getMidiButton());
    // Compared with the value before the click, so the check holds whatever the preset has chosen.
    EXPECT_NE (plain ("midi"), midiBefore);
    EXPECT_EQ (e.getPitchGraph().getBounds(), bounds);
}

TEST_F (OmbrelEditorTest, ChangesFromOutsideRelayOutAtTheNextTick)
{
    set ("simple", 0.0f);
    set ("scale", 1.0f);
    auto& e = open();
    ASSERT_FALSE (e.isGraphView());

    // A restored state or automation turns the graph on: no click runs.
    p->getParameterTree().getParameter ("graph")->setValueNotifyingHost (1.0f);
    // The parameter has changed, but the layout follows only at the tick. The editor must not
    // depend on a click handler to notice it.
    EXPECT_FALSE (e.getPitchGraph().isVisible());
    e.timerCallback();
    EXPECT_TRUE (e.isGraphView());
    EXPECT_TRUE (e.getPitchGraph().isVisible());
    EXPECT_TRUE (e.getSnapButton().isVisible());
    EXPECT_EQ (e.getPitchGraph().getWidth(), 1268);

    // Automation of "scale" from the audio thread reaches the selector later;
    // the layout follows at the first tick after.
    std::thread ([this] { p->getParameterTree().getParameter ("scale")->setValueNotifyingHost (1.0f); }).join();
    // A change made on another thread reaches the selector through the message loop, so this waits
    // for it. Normalised 1.0 is the last of the four choices, index 3, Custom.
    ASSERT_TRUE (uitest::pumpUntil ([&] { return e.scaleSelector().box.getSelectedItemIndex() == 3; }));
    e.timerCallback();
    EXPECT_TRUE (e.isCustomScale());
    EXPECT_TRUE (e.getNotesLabel().isVisible());
    // 170 again, the place below the note row, so both outside changes are in the layout.
    EXPECT_EQ (e.getPitchGraph().getY(), 170);
}

TEST_F (OmbrelEditorTest, BKeyTogglesBypass)
{
    auto& e = open();
    expectBypassKey (e);
    // Without keyboard focus the editor wouldn't be given the key press.
    EXPECT_TRUE (e.getWantsKeyboardFocus());
}

TEST_F (OmbrelEditorTest, CaptionsFollowTheSettingsAndTheReportedLatency)
{
    auto& e = open();
    const auto& dot = nui::caption::dot();
    // Not prepared: the rate reads 0 and the latency counts at 48 kHz.
    ASSERT_EQ (p->getSampleRate(), 0.0);
    // 960 samples at 48 kHz are 20 ms, the figure in the captions below.
    p->setLatencySamples (960);
    set ("correct", 75.0f);
    // The percentage is cut off and not rounded, so 99.9 reads 99 % and doesn't claim the full
    // 100.
    set ("rspeed", 99.9f);
    set ("humanize", 21.0f);
    e.timerCallback();
    EXPECT_EQ (e.heroDial().getCaption(), "Melodic" + dot + "Retune 99%" + dot + "20 ms latency");

    // Live: the click flips the switch and rebuilds the line at once.
    click (e.getLiveButton());
    // No timerCallback is called after this click, so the new text comes from the click itself.
    EXPECT_EQ (plain ("live"), 1.0f);
    EXPECT_EQ (e.getLiveButton().getSubText(), "20 ms latency");

    // Key 2 is the third name counted from C, which is D, and scale 2 is minor.
    set ("key", 2.0f);
    set ("scale", 2.0f);
    e.timerCallback();
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "D minor");
    // Scale 0 has no key to name, so the button offers to detect one.
    set ("scale", 0.0f);
    e.timerCallback();
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "Detect the key");

    // In the Pro view the dial's line stays as it was.
    e.modeToggle().proButton().triggerClick();
    // The view changes when the posted click is handled, so messages run before it is checked.
    pumpMessages (100);
    ASSERT_FALSE (e.isSimpleView());
    set ("humanize", 0.0f);
    set ("rspeed", 90.0f);
    e.timerCallback();
    // The retune value is 90 by now. The old 99 % shows that the tick leaves the dial's line alone
    // while the dial is hidden.
    EXPECT_EQ (e.heroDial().getCaption(), "Melodic" + dot + "Retune 99%" + dot + "20 ms latency");
}

TEST_F (OmbrelEditorTest, AutoKeyNeedsSingingThenWritesKeyScaleAndCorrection)
{
    auto& e = open();
    set ("key", 5.0f);
    set ("scale", 0.0f);
    set ("correct", 10.0f);
    set ("rspeed", 10.0f);
    // A full copy of the values, to show that a refused click writes nothing at all.
    const auto before = uitest::parameterValues (*p);
    GestureCounter gestures (*p);

    std::array<float, 12> thin {};
    // A histogram that holds 7.99 altogether is too little singing, so the click ends in a message
    // and no gesture.
    thin[0] = 7.99f;
    setHistogram (thin);
    click (e.getAutoKeyButton());
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "Play the vocal first");
    EXPECT_EQ (uitest::parameterValues (*p), before);
    EXPECT_TRUE (gestures.begins.empty());

    // A histogram shaped like D major: bins follow the profile rotated to D.
    std::array<float, 12> h {};
    // Bin i takes the major profile's value i - 2 semitones above the root: bin 2, D, gets entry
    // 0, and bin 0, C, gets entry 10. Adding 12 keeps the index from going negative. The 3 added
    // to each bin puts 36 more into the total without changing which key fits best.
    for (int i = 0; i < 12; ++i)
        h[(size_t) i] = (float) omb::autokey::profile (false)[(size_t) ((i - 2 + 12) % 12)] + 3.0f;
    setHistogram (h);
    click (e.getAutoKeyButton());
    EXPECT_EQ (plain ("key"), 2.0f);
    EXPECT_EQ (plain ("scale"), 1.0f);
    // Correction and retune speed started at 10, well below the expected 70 and 80, so both have
    // to be written.
    EXPECT_FLOAT_EQ (plain ("correct"), 70.0f);
    EXPECT_FLOAT_EQ (plain ("rspeed"), 80.0f);
    expectOneGestureEach (gestures, std::vector<const char*> { "key", "scale", "correct", "rspeed" });
    EXPECT_EQ (gestures.begins.size(), 4u) << "nothing else is written";
    // The selectors must show the result as soon as the click is done.
    EXPECT_EQ (e.keySelector().box.getSelectedItemIndex(), 2);
    EXPECT_EQ (e.scaleSelector().box.getSelectedItemIndex(), 1);
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "Found D major");
    // When the message ends the resting line names the key.
    ASSERT_TRUE (uitest::pumpUntil ([&] { return e.getAutoKeyButton().getSubText() == "D major"; }, 6000))
        << e.getAutoKeyButton().getSubText();

    // A second click without new singing finds the same key.
    click (e.getAutoKeyButton());
    // The first click didn't use up the histogram, so the same bins lead to the same answer.
    EXPECT_EQ (plain ("key"), 2.0f);
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "Found D major");
}

TEST_F (OmbrelEditorTest, AutoKeyFindsTheKeyOfASungMelody)
{
    // A melody that dwells on C, E and G with a slight vibrato, sung while
    // the host plays.
    p->setRateAndBufferSizeDetails (fs, 512);
    p->prepareToPlay (fs, 512);
    // Sixteen of the twenty notes are C, E or G, and the other four are D, F, A and B once each. A
    // minor has the same seven notes, so it is this weight that makes the answer C major.
    const std::vector<double> line { 60, 64, 67, 64, 60, 62, 64, 65, 67, 69, 67, 64, 72, 71, 72, 67, 64, 60, 67, 60 };
    auto audio = testsupport::toBuffer (testsupport::sungNotes (line, 0.3, fs, 15.0), 2);
    testsupport::HostPlayHead head;
    head.playing = true;
    head.bpm = 120.0;
    p->setPlayHead (&head);
    juce::MidiBuffer midi;
    testsupport::forEachBlock (audio, 512, [&] (auto& block) {
        p->processBlock (block, midi);
        // A block lasts 512 / fs seconds, at two quarter notes a second. The head moves on after
        // the block is processed, so a block is given the position of its own start.
        head.ppq += 512.0 / fs * 2.0;
    });
    // The head is a local object and the processor outlives it, so the pointer is cleared before
    // the test ends.
    p->setPlayHead (nullptr);

    // Opened after the singing: the histogram is collected in the engine, whether or not an editor
    // is there.
    auto& e = open();
    click (e.getAutoKeyButton());
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "Found C major");
    EXPECT_EQ (plain ("key"), 0.0f);
    EXPECT_EQ (plain ("scale"), 1.0f);
}

TEST_F (OmbrelEditorTest, HardTuneWritesItsNineValuesAndRecentresTheDial)
{
    // These four aren't part of the setting. They get values of their own so that a change to one
    // of them would show.
    set ("key", 7.0f);
    set ("scale", 2.0f);
    set ("formant", 61.0f);
    set ("feel", 33.0f);
    auto& e = open();
    GestureCounter gestures (*p);
    click (e.getHardTuneButton());

    for (size_t i = 0; i < std::size (hardTuneIds); ++i)
    {
        EXPECT_FLOAT_EQ (plain (hardTuneIds[i]), hardTuneValues[i]) << hardTuneIds[i];
        // At most one gesture, because a parameter that already has its value may need no write.
        // The next test asks for exactly one each.
        EXPECT_LE (gestures.beginsOf (hardTuneIds[i]), 1) << hardTuneIds[i];
    }
    EXPECT_EQ (plain ("key"), 7.0f);
    EXPECT_EQ (plain ("scale"), 2.0f);
    EXPECT_FLOAT_EQ (plain ("formant"), 61.0f);
    EXPECT_FLOAT_EQ (plain ("feel"), 33.0f);
    for (auto* untouched : { "key", "scale", "formant", "feel", "live", "midi", "graph", "snapOff" })
        EXPECT_EQ (gestures.beginsOf (untouched), 0) << untouched;

    struct Window { const char* id; float from, to; };
    // A window is centred on the new value and pushed back if it passes the end of the range.
    // Flavor at 70 with a width of 45 gives 47.5 to 92.5. Correct at 90 would give 67.5 to 112.5,
    // so it becomes 55 to 100. Double at 40 is 35 wide and smooth at 25 is 25 wide.
    for (const auto& w : { Window { "correct", 55.0f, 100.0f }, Window { "flavor", 47.5f, 92.5f },
                           Window { "double", 22.5f, 57.5f }, Window { "smooth", 12.5f, 37.5f } })
    {
        EXPECT_FLOAT_EQ (mapping (w.id).from, w.from) << w.id;
        EXPECT_FLOAT_EQ (mapping (w.id).to, w.to) << w.id;
    }
    // A passing message, which gives way to the resting caption within the wait below.
    EXPECT_EQ (e.getHardTuneButton().getSubText(), "Hard tune on");
    ASSERT_TRUE (uitest::pumpUntil ([&] { return e.getHardTuneButton().getSubText() == "The classic sound"; }, 6000))
        << e.getHardTuneButton().getSubText();
}

TEST_F (OmbrelEditorTest, AWrittenGestureEachForHardTuneFromOtherValues)
{
    // From values that all differ from the setting, every one of the nine
    // is written in a gesture of its own.
    for (auto* id : hardTuneIds)
        set (id, 50.0f);
    // None of the nine target values is 50, so not one of the writes can be left out as already
    // done.
    auto& e = open();
    GestureCounter gestures (*p);
    e.applyHardTune();
    expectOneGestureEach (gestures, hardTuneIds);
}

TEST_F (OmbrelEditorTest, SnapCyclesThroughTheOffsets)
{
    set ("simple", 0.0f);
    set ("graph", 1.0f);
    set ("snapOff", 0.0f);
    auto& e = open();
    ASSERT_TRUE (e.getSnapButton().isVisible());
    struct Step { float value; const char* caption; };
    // The cycle is 0, 10, 20, -20, -10 and back to 0. The sixth click shows that it starts over.
    for (const auto& s : { Step { 10, "+10 ms" }, Step { 20, "+20 ms" }, Step { -20, "-20 ms" }, Step { -10, "-10 ms" },
                           Step { 0, "0 ms" }, Step { 10, "+10 ms" } })
    {
        click (e.getSnapButton());
        EXPECT_EQ (plain ("snapOff"), s.value);
        EXPECT_EQ (e.getSnapButton().getSubText(), s.caption);
    }
    // A value set by automation is continued from.
    set ("snapOff", -20.0f);
    // The last click left the offset at +10. A button that counted its own clicks would now go to
    // +20, whereas going on from the parameter's -20 gives -10.
    click (e.getSnapButton());
    EXPECT_EQ (plain ("snapOff"), -10.0f);
}

TEST_F (OmbrelEditorTest, SnapShowsItsOffsetOnASecondLine)
{
    set ("simple", 0.0f);
    set ("graph", 1.0f);
    set ("snapOff", 10.0f);
    auto& e = open();
    auto& snap = e.getSnapButton();
    ASSERT_TRUE (snap.isVisible());
    EXPECT_EQ (snap.getSubText(), "+10 ms");
    // Measured in the font that the button's second line is expected to use, so the drawn text can
    // be judged by its width.
    const auto offsetWidth = nui::ds::font (10.5f, nui::ds::Weight::medium).getStringWidthFloat ("+10 ms");
    struct Size { int width, height; };
    for (const auto& size : { Size { 1120, 600 }, Size { 1300, 680 }, Size { 1800, 960 } })
    {
        SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height));
        e.setSize (size.width, size.height);
        const auto image = uitest::render (e);
        // The bottom third of the button: only a second line reaches there
        // with more than a descender.
        const auto b = snap.getBounds();
        // For a button 44 px high this leaves out the top 29 and the lowest 2, so the band is 13
        // px high.
        const auto band = b.withTrimmedTop (2 * b.getHeight() / 3).withTrimmedBottom (2);
        // Both limits start outside the button on the wrong side, so the first bright pixel sets
        // them both. With no ink the width comes out negative and the check below fails.
        int left = b.getRight(), right = b.getX() - 1, ink = 0;
        for (int y = band.getY(); y < band.getBottom(); ++y)
            for (int x = band.getX() + 4; x < band.getRight() - 4; ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.25f)
                {
                    ++ink;
                    left = std::min (left, x);
                    right = std::max (right, x);
                }
        EXPECT_GT (ink, 20) << "the offset is drawn";
        // The lower limit of 0.8 catches a text that is cut short, and the upper one, 3 px over
        // the measured width, catches other drawing in the band.
        EXPECT_GE ((float) (right - left + 1), 0.8f * offsetWidth) << "as wide as \"+10 ms\"";
        EXPECT_LE ((float) (right - left + 1), offsetWidth + 3.0f);
        uitest::writeTestPng (image, "ombrel-snap-" + juce::String (size.width) + "x" + juce::String (size.height) + ".png");
    }
}

TEST_F (OmbrelEditorTest, PresetsRecentreTheTuneWindows)
{
    set ("correct", 80.0f);
    auto& e = open();
    // Opening centres the 45-wide window on 80, pushed back inside 0..100.
    EXPECT_FLOAT_EQ (mapping ("correct").from, 55.0f);
    // 80 in the middle of 45 would reach 102.5, so the window is moved down to end at 100.
    EXPECT_FLOAT_EQ (mapping ("correct").to, 100.0f);

    set ("correct", 40.0f);
    // Calls the browser's callback directly, as applying a preset would. With 40 in the middle the
    // window fits as it is, from 17.5 to 62.5.
    e.presetBrowser().onPresetApplied();
    EXPECT_FLOAT_EQ (mapping ("correct").from, 17.5f);
    EXPECT_FLOAT_EQ (mapping ("correct").to, 62.5f);
}

TEST_F (OmbrelEditorTest, EveryCaptionDrawsWithTheKitsFaces)
{
    // The separator's middle dot, sharps, flats and signs must all be in the
    // embedded faces, or a caption shows boxes.
    auto& e = open();
    // Key 6 with scale 3 gives "F# custom", which puts a sharp into the checked captions, and the
    // negative offset brings in the minus sign.
    set ("key", 6.0f);
    set ("scale", 3.0f);
    set ("snapOff", -20.0f);
    e.timerCallback();
    e.refreshSnapButton();
    const auto captionFont = nui::ds::font (12.0f, nui::ds::Weight::medium);
    const auto buttonFont = nui::ds::font (10.5f, nui::ds::Weight::medium);
    // missingGlyphs returns the characters that the font lacks, so an empty string means that all
    // can be drawn.
    EXPECT_EQ (uitest::missingGlyphs (captionFont, e.heroDial().getCaption()), "");
    for (auto* b : { &e.getAutoKeyButton(), &e.getSnapButton(), &e.getLiveButton(), &e.getHardTuneButton() })
        EXPECT_EQ (uitest::missingGlyphs (buttonFont, b->getSubText()), "") << b->getSubText();
    // These messages show only for a while after a click, so their texts are checked here without
    // clicking.
    EXPECT_EQ (uitest::missingGlyphs (buttonFont, "Found F# major Play the vocal first Hard tune on +10 ms"), "");
    EXPECT_EQ (uitest::missingGlyphs (nui::ds::font (12.0f, nui::ds::Weight::medium),
                                      OmbrelLiteEditor::degreeNames().joinIntoString ("")), "");
    EXPECT_EQ (e.getAutoKeyButton().getSubText(), "F# custom");
    EXPECT_EQ (e.getSnapButton().getSubText(), "-20 ms");
}

TEST (OmbrelHostedEditor, TheInMeterShowsTheDemoVocalWhileItPlays)
{
#if defined(QUORVI_EDITOR_PNG) && defined(QUORVI_OMBREL_VST3)
    // The picture tool plays its demo vocal through the built bundle while
    // each view shows: both level meters read it.
    const auto folder = juce::File::createTempFile ("ombrel-meters");
    // The temporary name is used as a folder, which collects the pictures for all the sizes.
    ASSERT_TRUE (folder.createDirectory());
    // The smallest, the default and the largest size.
    const juce::StringArray sizes { "1120x600", "1300x680", "1800x960" };
    juce::StringArray args { QUORVI_OMBREL_VST3, folder.getFullPathName() };
    // One --size option for each size, so a single run of the tool makes all the pictures.
    for (const auto& size : sizes)
        args.addArray ({ "--size", size });
    const auto run = testsupport::runTool (QUORVI_EDITOR_PNG, args, folder, false, 240000);
    ASSERT_EQ (run.exitCode, 0) << run.output;
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size);
        const auto image = juce::ImageFileFormat::loadFrom (folder.getChildFile ("pro-" + size + ".png"));
        ASSERT_TRUE (image.isValid()) << run.output;

        // The pictures come from another process, so there is no editor to ask for bounds. The
        // same layout code is given the picture's size and computes where the level card must be.
        omb::layout::Input in;
        // "1300x680" is split at the x into 1300 and 680.
        in.width = size.upToFirstOccurrenceOf ("x", false, false).getIntValue();
        in.height = size.fromFirstOccurrenceOf ("x", false, false).getIntValue();
        in.simple = false;
        // The knob counts of the four Pro sections, in order: Correction, Character, Stack and
        // Output.
        in.sectionKnobCounts = { 4, 4, 2, 1 };
        const auto levels = omb::layout::compute (in).levels;
        ASSERT_FALSE (levels.isEmpty());
        // The In meter stands in the card's left half, the Out meter in its right.
        const auto accent = nui::ds::accent::ombrel;
        auto bar = [&] (juce::Rectangle<int> half)
        { return uitest::countPixels (image, half, [&] (juce::Colour c) { return uitest::near (c, accent, 40); }); };
        // Leaves out the card's title strip, so its text can't count towards the meters.
        const auto body = levels.withTrimmedTop (34);
        EXPECT_GT (bar (body.withWidth (body.getWidth() / 2)), 40) << "the In meter";
        EXPECT_GT (bar (body.withTrimmedLeft (body.getWidth() / 2)), 40) << "the Out meter";
    }
    // Reached only if no assertion above has ended the test, so after such a failure the pictures
    // are still there to look at.
    folder.deleteRecursively();
#else
    GTEST_SKIP() << "built without the picture tool";
#endif
}
