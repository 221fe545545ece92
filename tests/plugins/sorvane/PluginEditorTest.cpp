/*
 * Opens the Sorvane editor on its processor and checks both what it shows and what it writes to
 * the parameters. A test sets parameters, opens the editor, acts through its buttons, preset
 * browser or menu callback, and pumps the message loop where the result arrives by timer or posted
 * message. Settings made before the editor opens are what it starts from, so that order matters.
 * Engine readings are sometimes stored directly, which gives the display a known level without
 * audio. Hit packs run through the callback a menu would call, so a pack can be chosen with no
 * menu on screen.
 */
#include "HitPacks.h"
#include "PluginEditor.h"
#include "Presets.h"

#include "EditorFixture.h"

#include "ui/Captions.h"
#include "ui/PresetFiles.h"

#include <gtest/gtest.h>

using uitest::GestureCounter;
using uitest::pumpMessages;

namespace
{
using effecthost::fs;
// The parameters a hit pack has to write, "sync" among them. Gesture counts are checked against
// this list, so a parameter added to the packs needs an entry here to be covered.
const char* const packIds[] = { "knock", "bounce", "dirt", "space", "weight", "width", "clip",
                                "hit", "satchar", "sdrive", "e808tune", "sync", "feel" };

class SorvaneEditorTest : public testsupport::EditorFixture<SorvaneProcessor, SorvaneEditor>
{
protected:
    // Finds a factory preset by its exact name, upper and lower case included. A missing name
    // throws, which fails the test at once instead of comparing against an empty preset.
    static const nui::Preset& factory (const char* name)
    {
        for (const auto& preset : snv::packs::factoryCache())
            if (preset.name == name)
                return preset;
        throw std::runtime_error ("no preset");
    }

    // Runs the pack of menu id `id` as the menu would on closing.
    void choosePack (int id)
    {
        // The callback is built anew for each choice and called straight away, so the editor must
        // be open.
        editor->hitPackCallback (snv::packs::list (snv::packs::factoryCache(), snv::packs::featured())) (id);
    }
};
} // namespace

TEST_F (SorvaneEditorTest, OpensWithoutChangingAnyParameter)
{
    auto& e = openUntouched (100);
    expectSize (e, { 1320, 720, 1080, 640, 1800, 1040 });

    EXPECT_TRUE (e.isSimpleView());
    EXPECT_EQ (e.heroDial().getCaption(), "Play a beat to see the kick and snare");
    EXPECT_EQ (e.getSubSoloButton().getSubText(), "Below 120 Hz");
    EXPECT_EQ (e.getHitPacksButton().getSubText(), "Choose a pack");
    EXPECT_EQ (e.bypassVeil().getBounds(), e.getLocalBounds());
    EXPECT_EQ (e.traceView().title, "Hit shape");
    ASSERT_EQ (e.traceView().lanes.size(), 2u);
    EXPECT_EQ (e.traceView().lanes[0].name, "Punch");
    EXPECT_TRUE (e.traceView().lanes[0].upward);
    EXPECT_EQ (e.traceView().lanes[1].name, "Limit");
    EXPECT_FALSE (e.traceView().lanes[1].upward);
    // The strip is the bottom quarter of the 588-px content: 588 - 147 = 441 below its top at 72,
    // the same figures as in the layout test.
    EXPECT_EQ (e.traceView().getBounds(), juce::Rectangle<int> (24, 72 + 441, 1272, 147));
}

TEST_F (SorvaneEditorTest, TheSimpleParameterChoosesTheViewItOpensIn)
{
    for (const bool simpleView : { true, false })
    {
        auto& e = openInView (simpleView);
        EXPECT_EQ (e.isSimpleView(), simpleView);
        EXPECT_EQ (e.heroDial().isVisible(), simpleView);
        for (int k = 0; k < SorvaneEditor::numKnobs; ++k)
            EXPECT_EQ (e.knob (k).isVisible(), ! simpleView) << k;
        // The casts give the list one element type; members of different component classes would
        // not deduce to a common pointer.
        for (juce::Component* pro : { (juce::Component*) &e.getHitPacksButton(), (juce::Component*) &e.levelsCard(),
                                      (juce::Component*) &e.saturationSelector().box, (juce::Component*) &e.syncSelector().box,
                                      (juce::Component*) &e.saturationSelector().label, (juce::Component*) &e.syncSelector().label })
            EXPECT_EQ (pro->isVisible(), ! simpleView);
        for (juce::Component* both : { (juce::Component*) &e.getHitButton(), (juce::Component*) &e.getSubSoloButton(),
                                       (juce::Component*) &e.traceView() })
            EXPECT_TRUE (both->isVisible());
        EXPECT_EQ (e.getSectionAreas().size(), simpleView ? 0u : 4u);
        EXPECT_EQ (e.compareStrip().matchButton().isVisible(), ! simpleView);
        // Called by hand so that the second view opens on a fresh start. gtest calls it once more
        // after the test, so TearDown must cope with running when everything is already closed.
        TearDown();
    }
}

TEST_F (SorvaneEditorTest, ProViewAtDesignSizeAndTheModeSwitch)
{
    auto& e = open();
    // triggerClick posts a message instead of clicking at once, so the view changes only after the
    // loop has been pumped.
    e.modeToggle().proButton().triggerClick();
    pumpMessages (100);
    ASSERT_FALSE (e.isSimpleView());
    EXPECT_EQ (plain ("simple"), 0.0f);
    // The top edge is 72 + 38 + 12 + 215 + 12 = 349, and the levels card starts at 16 + 1288 - 116
    // = 1188.
    EXPECT_EQ (e.traceView().getBounds(), juce::Rectangle<int> (16, 349, 1160, 311));
    EXPECT_EQ (e.levelsCard().getBounds(), juce::Rectangle<int> (1188, 349, 116, 311));
    EXPECT_EQ (e.knob (0).getWidth(), 97);
    EXPECT_EQ (e.knob (0).getHeight(), 124);
    ASSERT_EQ (e.getSections().size(), 4u);
    const char* titles[] = { "Drums", "808", "Colour", "Output" };
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_EQ (e.getSections()[j].title, titles[j]);
        // A section owns a run of consecutive knobs: those from first up to, but not including,
        // first + count.
        for (int k = e.getSections()[j].first; k < e.getSections()[j].first + e.getSections()[j].count; ++k)
            EXPECT_TRUE (e.getSectionAreas()[j].contains (e.knob (k).getBounds())) << k;
    }
    // Painted: each section card carries its title.
    const auto image = uitest::render (e);
    // withHeight keeps the top edge, so just the upper 34 px of a card, where its title is drawn,
    // are counted.
    for (const auto& area : e.getSectionAreas())
        EXPECT_GT (uitest::brightPixels (image, area.withHeight (34)), 20);

    // Automation of "simple" switches back; the Pro hero caption was left alone.
    auto* simple = p->getParameterTree().getParameter ("simple");
    // The value is normalised, and 1.0 is the top of the range, here Simple on. No click is
    // involved, so the editor has to follow the parameter itself.
    simple->setValueNotifyingHost (1.0f);
    pumpMessages (100);
    EXPECT_TRUE (e.isSimpleView());
    EXPECT_TRUE (e.getSectionAreas().empty());
}

TEST_F (SorvaneEditorTest, BKeyTogglesBypassAndTheWeightKnobGlowsWithThe808)
{
    auto& e = open();
    expectBypassKey (e);

    // The level is stored in place of playing an 808. The glow follows while messages are pumped:
    // 400 ms must carry it past 0.5, and 1500 ms must let it fade below 0.05. Knob 0 shows that
    // the glow does not spread.
    p->getEngine().subLevel.store (0.9f);
    pumpMessages (400);
    EXPECT_GT (e.knob (3).getGlow(), 0.5f);
    EXPECT_EQ (e.knob (0).getGlow(), 0.0f);
    p->getEngine().subLevel.store (0.0f);
    pumpMessages (1500);
    EXPECT_LT (e.knob (3).getGlow(), 0.05f);
}

TEST_F (SorvaneEditorTest, SauceWindowsCentreOnTheSettings)
{
    // Opening: knock at 10 slides its window to 0-55, width at 100 to 65-100.
    set ("knock", 10.0f);
    set ("width", 100.0f);
    open();
    // A window keeps its width when it meets an end. Knock's is 55 wide, so centred on 10 it would
    // run from -17.5 to 37.5 and is moved up to 0-55; width's is 35 wide and would reach 117.5, so
    // it is moved down to 65-100.
    EXPECT_FLOAT_EQ (mapping ("knock").from, 0.0f);
    EXPECT_FLOAT_EQ (mapping ("knock").to, 55.0f);
    EXPECT_FLOAT_EQ (mapping ("width").from, 65.0f);
    EXPECT_FLOAT_EQ (mapping ("width").to, 100.0f);

    // A preset with every target in the middle of its range leaves the dial at 50.
    auto& browser = editor->presetBrowser();
    const auto& list = browser.getFilteredPresets();
    int index = -1;
    // Takes the first preset whose mapped values all lie at least half a window from 0 and 100.
    // Near an end the window would shift, its centre would leave the value, and the dial would not
    // come to rest at 50. A target the preset does not store is not tested here.
    for (size_t i = 0; i < list.size() && index < 0; ++i)
    {
        bool inMiddle = true;
        for (const auto& m : SorvaneEditor::heroMappings())
            for (const auto& v : list[i].values)
                if (v.id == m.id)
                {
                    const auto half = std::abs (m.to - m.from) / 2.0f;
                    inMiddle = inMiddle && v.value - half >= 0.0f && v.value + half <= 100.0f;
                }
        if (inMiddle)
            index = (int) i;
    }
    ASSERT_GE (index, 0);
    browser.applyFiltered (index);
    EXPECT_NEAR (editor->heroDial().getValue(), 50.0, 0.5) << list[(size_t) index].name;
    EXPECT_FLOAT_EQ (mapping ("knock").from, plain ("knock") - 27.5f);
}

TEST_F (SorvaneEditorTest, CaptionsFollowTheBeatWhilePlaying)
{
    auto& e = open();
    p->setRateAndBufferSizeDetails (fs, 512);
    p->prepareToPlay (fs, 512);
    // The detector follows each hit closely: end on a block that holds a kick
    // (the demo's clock starts at 0.02 s; 46 blocks end 10.7 ms into the second beat).
    p->renderSnapshotDemo (46);
    // The editor's timer refreshes both texts; under load its ticks come late.
    const auto start = juce::Time::getMillisecondCounter();
    // Waits for both texts, since either may change first, and gives up after 5 s so that a
    // failure cannot hang the run. The unsigned difference stays right even if the millisecond
    // counter wraps.
    while ((e.heroDial().getCaption().startsWith ("Play") || e.getSubSoloButton().getSubText().startsWith ("Below"))
           && juce::Time::getMillisecondCounter() - start < 5000)
        pumpMessages (50);
    const auto caption = e.heroDial().getCaption();
    // Either drum is accepted, because the caption depends on which reading the timer finds.
    EXPECT_TRUE (caption.startsWith ("Kick") || caption.startsWith ("Snare")) << caption;
    EXPECT_TRUE (caption.contains (nui::caption::dot())) << caption;
    const auto sub = e.getSubSoloButton().getSubText();
    EXPECT_TRUE (sub.contains (" Hz" + nui::caption::dot())) << sub;

    // Silence again: the caption returns to its prompt.
    auto& engine = p->getEngine();
    // Clearing the readings stands in for silence, with no more audio rendered.
    engine.kickLevel.store (0.0f);
    engine.snareLevel.store (0.0f);
    engine.subHz.store (0.0f);
    const auto again = juce::Time::getMillisecondCounter();
    while (! e.heroDial().getCaption().startsWith ("Play") && juce::Time::getMillisecondCounter() - again < 5000)
        pumpMessages (50);
    // The loop above waits for the hero caption alone; this gives the button's text time to follow
    // before it is checked.
    pumpMessages (300);
    EXPECT_EQ (e.heroDial().getCaption(), "Play a beat to see the kick and snare");
    EXPECT_EQ (e.getSubSoloButton().getSubText(), "Below 120 Hz");
}

TEST_F (SorvaneEditorTest, AHitPackWritesEveryStoredValueSyncIncluded)
{
    // Utility settings a pack must leave alone.
    struct Utility { const char* id; float value; };
    const Utility utilities[] = { { "inGain", 3.0f }, { "outGain", -2.0f }, { "match", 1.0f }, { "monitor", 2.0f },
                                  { "hq", 0.0f },     { "subsolo", 1.0f },  { "bypass", 0.0f } };
    for (const auto& u : utilities)
        set (u.id, u.value);
    set ("simple", 0.0f);
    auto& e = open();

    // Dismissing changes nothing and shows nothing.
    const auto before = allValues();
    // 0 is what a JUCE menu returns when it is dismissed. 12 is the id after the highest one
    // chosen in these tests, and it must do nothing either.
    choosePack (0);
    choosePack (12);
    EXPECT_EQ (allValues(), before);
    EXPECT_EQ (e.getHitPacksButton().getSubText(), "Choose a pack");

    const auto& pack = factory ("Trap Hats Snap");
    // Counting starts here and is never reset, so the first choice must bring each id to at least
    // 1 and the second to at least 2.
    GestureCounter gestures (*p);
    choosePack (11);
    for (const auto& v : pack.values)
        EXPECT_EQ (plain (v.id.toRawUTF8()), v.value) << v.id;
    EXPECT_EQ (plain ("sync"), 8.0f) << "a pack writes the note value";
    for (const auto& u : utilities)
        EXPECT_EQ (plain (u.id), u.value) << u.id;
    EXPECT_EQ (plain ("simple"), 0.0f);
    for (const char* id : packIds)
        EXPECT_GE (gestures.beginsOf (id), 1) << id;
    EXPECT_EQ (presetName(), "Trap Hats Snap");
    const auto index = e.presetBrowser().getCurrentIndex();
    // A negative index would turn into a huge one in the size_t cast below.
    ASSERT_GE (index, 0);
    EXPECT_EQ (e.presetBrowser().getFilteredPresets()[(size_t) index].name, "Trap Hats Snap");
    EXPECT_EQ (e.getHitPacksButton().getSubText(), "Loaded");

    // The same pack again: every value is written again, unchanged or not.
    choosePack (11);
    // The values are the same as before, so comparing them would prove nothing; the extra gesture
    // is the sign of a second write.
    for (const char* id : packIds)
        EXPECT_GE (gestures.beginsOf (id), 2) << id;

    // From the browser the same preset leaves "sync" alone.
    set ("sync", 2.0f);
    // The index found above still points at the pack, so both routes load the same preset and
    // differ just in what they do with "sync".
    e.presetBrowser().applyFiltered (index);
    EXPECT_EQ (plain ("sync"), 2.0f);
}

TEST_F (SorvaneEditorTest, ASecondPackRestartsTheLoadedMessage)
{
    auto& e = open();
    choosePack (1);
    // Uses up 1000 of the first message's 1800 ms, so a timer that was not restarted would end the
    // second message early.
    pumpMessages (1000);
    ASSERT_EQ (e.getHitPacksButton().getSubText(), "Loaded");
    choosePack (2);
    // The message ends 1800 ms after the second pack (the first would have
    // ended 800 ms after it); the button's ticks may come late, never early.
    const auto start = juce::Time::getMillisecondCounter();
    while (e.getHitPacksButton().getSubText() == "Loaded" && juce::Time::getMillisecondCounter() - start < 8000)
        pumpMessages (20);
    // The clock starts after the pack was chosen, so the limit leaves 100 ms of slack below 1800.
    // An end near 800 ms would fail here, and a message that never ends fails on the next line.
    EXPECT_GE (juce::Time::getMillisecondCounter() - start, 1700u);
    EXPECT_EQ (e.getHitPacksButton().getSubText(), "808 Pocket");
    // Re-centred on the pack: the knock window sits around the new value.
    const auto knock = plain ("knock");
    // A 55-wide window inside 0-100 can have its centre only between 27.5 and 72.5. A knock of 80,
    // for example, would give 45-100, centred on 72.5.
    EXPECT_NEAR ((mapping ("knock").from + mapping ("knock").to) / 2.0f, juce::jlimit (27.5f, 72.5f, knock), 1e-3f);
}

TEST_F (SorvaneEditorTest, APackNeverLoadsAUserPresetOfTheSameName)
{
    // A user preset "hit pocket" in a group ("Drums") listed before "Hit".
    const auto userDir = nui::presetFolder ("Sorvane").getChildFile ("User");
    // The file is written before the editor opens, so that its browser can list it. Knock 1 and
    // clip 2 mark the user preset if it is loaded by mistake.
    ASSERT_TRUE (userDir.createDirectory());
    ASSERT_TRUE (nui::writePresetFile (userDir.getChildFile ("hit pocket.qvrpreset"), "Sorvane",
                                       { "hit pocket", "Drums", false, { { "knock", 1.0f }, { "clip", 2.0f } } }));
    auto& e = open();
    const auto& list = e.presetBrowser().getFilteredPresets();
    int user = -1, fac = -1;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].name.equalsIgnoreCase ("Hit Pocket"))
        {
            // Picks the index to fill by the preset's origin and keeps the first match of each
            // kind.
            auto& first = list[i].isFactory ? fac : user;
            if (first < 0)
                first = (int) i;
        }
    ASSERT_GE (user, 0) << "the user preset is listed";
    // Without this order the test would prove nothing: a search by name that ignores case would
    // reach the factory preset first anyway.
    ASSERT_LT (user, fac) << "and comes first";

    choosePack (1);
    const auto& pack = factory ("Hit Pocket");
    for (const auto& v : pack.values)
        EXPECT_EQ (plain (v.id.toRawUTF8()), v.value) << v.id;
    EXPECT_EQ (presetName(), "Hit Pocket");
    // The two names differ only in case, so the origin settles which one is selected.
    EXPECT_TRUE (list[(size_t) e.presetBrowser().getCurrentIndex()].isFactory);
}

TEST_F (SorvaneEditorTest, ClosingTheEditorWithTheMenuOpenAppliesNothing)
{
    auto& e = open();
    // Taken while the editor exists and called after it is gone. choosePack would not do here, as
    // it goes through the editor pointer.
    auto callback = e.hitPackCallback (snv::packs::list (snv::packs::factoryCache(), snv::packs::featured()));
    e.showHitPacks();   // the real menu, open on the button
    pumpMessages (100);
    const auto before = allValues();
    editor.reset();
    pumpMessages (100);
    // 11 is a real pack, so unchanged values mean that the callback noticed the closed editor, not
    // that the id was empty. The pumping afterwards lets any posted work run before the
    // comparison.
    callback (11);
    pumpMessages (100);
    EXPECT_EQ (allValues(), before);
}
