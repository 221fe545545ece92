/*
 * Drives the Song tab of a real editor over a real processor, then checks the widgets, the
 * engine's atomics and the published song. The fixture's `open` sets the song first, builds the
 * editor on it, and swaps the tab's message and question dialogs for recorders, so nothing modal
 * blocks a test. Tests act through buttons, the lane selector or key presses and read the result
 * back as a fresh snapshot from `current()`. A song set directly on the engine after `open` needs
 * an explicit refresh or sync call before the widgets are checked. The home directory is shared by
 * the whole suite, while processor and editor are new for each test.
 */
#include "zorbel/editor/PluginEditor.h"

#include "../../../ui/TempHome.h"
#include "../../../ui/UiTestSupport.h"

#include "SongFixtures.h"

#include <gtest/gtest.h>

using juce::KeyPress;
using zorbel::Song;
using zorbeltest::laneOf;
using zorbeltest::songOf;
using zorbel::SongLane;
using zorbel::SongNote;

namespace
{
// Created on the first call and never deleted, so each test here sees the same folder. Files a
// test leaves in it are visible to the tests that run later.
presettest::TempHome& suiteHome()
{
    static auto* home = new presettest::TempHome();
    return *home;
}

// The arguments of one `showMessage` call, kept in order so a test can check the icon and the
// wording.
struct Message
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

class SongTab : public ::testing::Test
{
protected:
    SongTab()
    {
        uitest::ensureGui();
        suiteHome();
    }

    ~SongTab() override
    {
        // The editor was built on `*p`, so it has to go first. Resetting it here also ends it
        // while `messages` and `questions` still exist: its callbacks write to them through
        // `this`, and implicit destruction would remove those two members before the editor.
        editor.reset();
        p.reset();
    }

    // The Pro view on the Song tab, with the widgets given bounds (the tab
    // layout places them in the editor).
    ZorbelEditor& open (std::shared_ptr<const Song> song = {})
    {
        // A null song leaves the engine without one, which is the empty state. The song is set
        // before the editor exists, so the constructor already finds its lanes.
        if (song != nullptr)
            p->engine.setSong (song);
        // Zero selects the Pro view, one the Simple view.
        p->apvts.getParameter ("simple")->setValueNotifyingHost (0.0f);
        editor = std::make_unique<ZorbelEditor> (*p);
        editor->getSongTab().showMessage = [this] (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
        { messages.push_back ({ icon, title, text }); };
        // Answers at once, on the caller's stack, with whatever `replaceAnswer` holds then. A test
        // must therefore set it before the action that asks.
        editor->getSongTab().askToReplace = [this] (const juce::String& question, std::function<void (bool)> answer)
        {
            questions.add (question);
            answer (replaceAnswer);
        };
        editor->setTab (5);
        editor->getSongTab().pianoRoll->setBounds (0, 0, 800, 400);
        return *editor;
    }

    // The synchronous notification runs the tab's change handler before this returns, so callers
    // can check the result without pumping messages.
    void choose (int lane) { editor->getSongTab().laneSelector->setSelectedItemIndex (lane, juce::sendNotificationSync); }
    void click (juce::Button* b)
    {
        // `triggerClick` only posts a message, and a disabled button ignores it. Without the pump
        // below, the handler would not have run when the caller checks.
        b->triggerClick();
        uitest::pumpMessages (20);
    }
    // Returns the song published at this moment. A kept pointer does not follow later edits, which
    // is what lets a test compare before and after.
    std::shared_ptr<const Song> current() const { return p->engine.songSlot.current(); }

    std::unique_ptr<ZorbelProcessor> p = std::make_unique<ZorbelProcessor>();
    std::unique_ptr<ZorbelEditor> editor;
    std::vector<Message> messages;
    juce::StringArray questions;
    // Declines by default, so a test that forgets to set it cannot overwrite a file.
    bool replaceAnswer = false;
};
} // namespace

TEST_F (SongTab, AnEmptySongOffersNothingToChange)
{
    auto& e = open();
    EXPECT_EQ (e.getSongTab().laneSelector->getSelectedItemIndex(), -1);
    EXPECT_EQ (e.getSongTab().laneSelector->getTextWhenNothingSelected(), "No lanes");
    EXPECT_EQ (e.getSongTab().laneSelector->getNumItems(), 0);
    // The handlers are called directly because a click would never get past a disabled button.
    // This shows they cope with having no lane themselves, rather than relying on the disabled
    // state.
    for (auto* b : { e.getSongTab().muteButton, e.getSongTab().soloButton, e.getSongTab().editPatchButton, e.getSongTab().saveToLaneButton })
        b->onClick();
    EXPECT_EQ (p->engine.muteMask.load(), 0u);
    EXPECT_EQ (p->engine.soloMask.load(), 0u);
    EXPECT_FALSE (e.getSongTab().editPatchButton->isEnabled());
    EXPECT_FALSE (e.getSongTab().saveToLaneButton->isEnabled());
    EXPECT_EQ (current(), nullptr);
    EXPECT_TRUE (messages.empty());

    // False asks for the chosen lane and true for the whole song. Each refuses with its own text,
    // and both must do so before a file chooser is created.
    e.getSongTab().renderSong (false);
    e.getSongTab().renderSong (true);
    ASSERT_EQ (messages.size(), 2u);
    EXPECT_EQ (messages[0].title, "Nothing to render");
    EXPECT_EQ (messages[0].text, "No active song lane to render.");
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::WarningIcon);
    EXPECT_EQ (messages[1].text, "No song to render.");
    EXPECT_EQ (e.getSongTab().renderChooser, nullptr) << "no dialog opens";
}

TEST_F (SongTab, RenderProposesANameFromTheLaneOnTheDesktopOrInTheHome)
{
    auto& e = open (songOf ({ laneOf ("Lead Synth"), laneOf ("!! ?. "), laneOf ("bass_2-b") }));
    const auto home = suiteHome().root;
    const auto desktop = home.getChildFile ("Desktop");
    struct Case
    {
        bool wholeSong;
        int lane;
        const char* title;
        const char* file;
    };
    // Letters, digits, underscore and hyphen survive in the file name; spaces and the other
    // punctuation are dropped. "Lead Synth" becomes "LeadSynth", and "!! ?. " loses everything,
    // leaving just the prefix and extension. A whole-song render ignores the lane.
    const Case cases[] = {
        { true, 0, "Render full song as WAV", "zorbel-song.wav" },
        { false, 0, "Render lane as WAV", "zorbel-LeadSynth.wav" },
        { false, 1, "Render lane as WAV", "zorbel-.wav" },
        { false, 2, "Render lane as WAV", "zorbel-bass_2-b.wav" },
    };
    // The order matters: the folder must be absent in the first pass, where the home itself is
    // proposed, and it stays once created.
    for (bool withDesktop : { false, true })
    {
        if (withDesktop)
            desktop.createDirectory();
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.file);
            const auto [title, file] = e.getSongTab().renderProposal (c.wholeSong, c.lane);
            EXPECT_EQ (title, c.title);
            EXPECT_EQ (file.getFileName(), c.file);
            EXPECT_EQ (file.getParentDirectory(), withDesktop ? desktop : home);
        }
    }
    // The home outlives this test, so the folder is removed to keep later tests from finding it.
    desktop.deleteRecursively();
    // Three lanes have indices 0 to 2, so 3 is past the end and gives an empty title and a
    // message. The count of one also proves that the eight valid proposals before it raised none.
    EXPECT_EQ (e.getSongTab().renderProposal (false, 3).first, "");
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].text, "No active song lane to render.");
}

TEST_F (SongTab, RenderAsksBeforeReplacingAFileTheDialogDidNotAskAbout)
{
    auto& e = open (songOf ({ laneOf ("Lead", { { 0.0, 0.2, 60, 0.8f } }) }));
    const auto folder = suiteHome().root.getChildFile ("renders");
    folder.createDirectory();
    const auto existing = folder.getChildFile ("take.wav");
    existing.replaceWithText ("mine");

    replaceAnswer = false;
    // The name given has no extension, so a dialog would have looked for "take" and found nothing.
    // The extension is added afterwards and leads to the existing "take.wav", which is why the tab
    // has to ask again.
    e.getSongTab().renderTo (0, folder.getChildFile ("take"));
    ASSERT_EQ (questions.size(), 1);
    EXPECT_TRUE (questions[0].contains ("take.wav"));
    // Gives a render that was wrongly started time to write its file or report, so the two checks
    // below mean something.
    uitest::pumpMessages (300);
    EXPECT_EQ (existing.loadFileAsString(), "mine") << "declined: the file stays";
    EXPECT_TRUE (messages.empty());

    // A new name gets the extension and renders without a question.
    e.getSongTab().renderTo (0, folder.getChildFile ("fresh"));
    EXPECT_EQ (questions.size(), 1);
    // Rendering finishes later and reports through `showMessage`, so the test pumps until a
    // message arrives, for at most a minute. A failure would arrive the same way, which is why the
    // icon is checked and the text printed.
    ASSERT_TRUE (uitest::pumpUntil ([&] { return ! messages.empty(); }, 60000));
    EXPECT_EQ (messages[0].title, "Quorvi Zorbel");
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::InfoIcon) << messages[0].text;
    EXPECT_TRUE (folder.getChildFile ("fresh.wav").existsAsFile());
}

TEST_F (SongTab, MuteAndSoloBitsBelongToLaneIndices)
{
    auto& e = open (songOf ({ laneOf ("A"), laneOf ("B"), laneOf ("C") }));
    ASSERT_EQ (e.getSongTab().laneSelector->getNumItems(), 3);
    // Bit n of a mask stands for lane n: muting lane 2 gives 1 << 2 = 4, and soloing lane 0 gives
    // 1. The two buttons show the bits of the chosen lane, so their state changes with each
    // `choose`.
    choose (2);
    click (e.getSongTab().muteButton);
    EXPECT_EQ (p->engine.muteMask.load(), 4u);
    EXPECT_TRUE (e.getSongTab().muteButton->getToggleState());
    choose (0);
    EXPECT_FALSE (e.getSongTab().muteButton->getToggleState());
    click (e.getSongTab().soloButton);
    EXPECT_EQ (p->engine.soloMask.load(), 1u);
    choose (2);
    EXPECT_TRUE (e.getSongTab().muteButton->getToggleState());
    EXPECT_FALSE (e.getSongTab().soloButton->getToggleState());

    // A new song: lane 2 is still muted until Mute is clicked again.
    p->engine.setSong (songOf ({ laneOf ("X"), laneOf ("Y"), laneOf ("Z") }));
    // The song went straight to the engine, so the tab must be told to list the new lanes. The
    // selection is kept by index, and the mute bit with it.
    e.getSongTab().refreshLaneControls();
    EXPECT_EQ (e.getSongTab().laneSelector->getSelectedItemIndex(), 2);
    EXPECT_TRUE (e.getSongTab().muteButton->getToggleState());
    click (e.getSongTab().muteButton);
    EXPECT_EQ (p->engine.muteMask.load(), 0u);
}

TEST_F (SongTab, TheGridLabelAndQuantizeFollowTheSongsTempo)
{
    auto& e = open (songOf ({ laneOf ("Keys", { { 0.1, 0.3, 60, 0.8f }, { 0.5, 0.3, 62, 0.8f } }) }, 97.5));
    EXPECT_EQ (e.getSongTab().bpmGridLabel->getText(), "97.5 BPM grid");
    click (e.getSongTab().quantizeButton);
    // One sixteenth in seconds: 60 / 97.5 is about 0.615 per beat, and a quarter of that about
    // 0.154. The note at 0.1 lies 0.65 steps in and rounds up to step 1; the one at 0.5 lies 3.25
    // steps in and rounds down to step 3.
    const double step = 60.0 / 97.5 / 4.0;
    const auto& notes = current()->lanes[0].notes;
    EXPECT_DOUBLE_EQ (notes[0].start, step);
    EXPECT_DOUBLE_EQ (notes[1].start, 3.0 * step);
    // The enabled states of Undo and Redo are brought up to date by this call, so it comes before
    // each check of them.
    e.getSongTab().refreshSongButtons();
    EXPECT_TRUE (e.getSongTab().undoButton->isEnabled());
    EXPECT_FALSE (e.getSongTab().redoButton->isEnabled());
    click (e.getSongTab().undoButton);
    EXPECT_DOUBLE_EQ (current()->lanes[0].notes[0].start, 0.1);
    e.getSongTab().refreshSongButtons();
    EXPECT_TRUE (e.getSongTab().redoButton->isEnabled());

    // No tempo is given here, and the label must drop the old song's 97.5 for the default.
    p->engine.setSong (songOf ({ laneOf ("Keys") }));
    e.getSongTab().refreshLaneControls();
    EXPECT_EQ (e.getSongTab().bpmGridLabel->getText(), "120.0 BPM grid");
}

TEST_F (SongTab, LanesAreListedWithTheirPatchAndTheArrowsKeepTheirNote)
{
    auto withPatch = laneOf ("Bass", { { 1.0, 0.5, 40, 0.8f }, { 3.0, 0.5, 43, 0.8f } });
    // A default patch is enough to mark the lane: having an instrument at all adds the suffix to
    // its entry and enables Edit patch.
    withPatch.instrument = std::make_shared<zorbel::LaneInstrument>();
    auto& e = open (songOf ({ laneOf ("Lead"), withPatch }));
    EXPECT_EQ (e.getSongTab().laneSelector->getItemText (0), "Lead");
    EXPECT_EQ (e.getSongTab().laneSelector->getItemText (1), juce::String::fromUTF8 ("Bass  \xc2\xb7  Edited patch"));
    // One choice in the selector has to reach the roll, the MIDI drag button and the lane the
    // keyboard plays.
    choose (1);
    EXPECT_EQ (e.getSongTab().pianoRoll->getActiveLane(), 1);
    EXPECT_EQ (e.getSongTab().midiDragButton->laneIndex, 1);
    EXPECT_EQ (p->engine.keyboardLane.load(), 1);
    EXPECT_TRUE (e.getSongTab().editPatchButton->isEnabled());

    // Each nudge publishes and refreshes the tab; the note stays selected.
    auto& roll = *e.getSongTab().pianoRoll;
    // The three presses together move the note from 1.0 to 1.25 seconds, two sixteenths at 120
    // BPM. A selection lost in a refresh between them would break that sum.
    roll.keyPressed (KeyPress (KeyPress::rightKey));
    roll.keyPressed (KeyPress (KeyPress::rightKey));
    roll.keyPressed (KeyPress (KeyPress::rightKey));
    EXPECT_EQ (roll.getSelectedNote(), 0);
    EXPECT_DOUBLE_EQ (current()->lanes[1].notes[0].start, 1.25);
}

TEST_F (SongTab, TheKeyboardPlaysTheChosenInstrument)
{
    auto& e = open (songOf ({ laneOf ("Lead"), laneOf ("Bass"), laneOf (""), laneOf ("Keys"), laneOf ("Pad") }));
    struct Case
    {
        bool simple;
        int playLane;    // Simple view
        int chosenLane;  // Pro view
        const char* name;
        bool prevEnabled, nextEnabled;
    };
    // In the Simple view the play lane counts and is clamped to the song: 9 becomes index 4, shown
    // as "5 of 5", and -3 becomes index 0. A lane without a name is shown by its number, counted
    // from one. In the last case the Pro view ignores play lane 4 and follows the selector to 3.
    // The previous and next buttons are disabled at the respective end.
    const Case cases[] = {
        { true, 1, 0, "Bass  \xc2\xb7  2 of 5", true, true },
        { true, 9, 0, "Pad  \xc2\xb7  5 of 5", true, false },
        { true, -3, 0, "Lead  \xc2\xb7  1 of 5", false, true },
        { true, 2, 0, "Lane 3  \xc2\xb7  3 of 5", true, true },
        { false, 4, 3, "Keys  \xc2\xb7  4 of 5", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        p->apvts.getParameter ("simple")->setValueNotifyingHost (c.simple ? 1.0f : 0.0f);
        e.setPlayLane (c.playLane);
        // No notification is sent, so the selector's handler stays out of it and
        // `syncKeyboardPlayLane` alone has to bring everything into line.
        e.getSongTab().laneSelector->setSelectedItemIndex (c.chosenLane, juce::dontSendNotification);
        e.syncKeyboardPlayLane();
        EXPECT_EQ (e.getInstrumentNameLabel().getText(), juce::String::fromUTF8 (c.name));
        EXPECT_EQ (p->engine.keyboardLane.load(), e.getPlayLane());
        EXPECT_EQ (e.getSimpleDragButton().laneIndex, e.getPlayLane());
        EXPECT_EQ (e.getInstrumentNameLabel().isVisible(), c.simple);
        EXPECT_EQ (e.getSimpleDragButton().isVisible(), c.simple);
        EXPECT_EQ (e.getPrevInstrumentButton().isEnabled(), c.prevEnabled);
        EXPECT_EQ (e.getNextInstrumentButton().isEnabled(), c.nextEnabled);
    }

    p->engine.setSong (nullptr);
    e.syncKeyboardPlayLane();
    // -1 means that the keyboard plays no lane.
    EXPECT_EQ (p->engine.keyboardLane.load(), -1);
    EXPECT_FALSE (e.getInstrumentNameLabel().isVisible());
}

TEST_F (SongTab, EditPatchLoadsTheLanesPatchAndSaveToLaneWritesItBack)
{
    auto patch = std::make_shared<zorbel::LaneInstrument>();
    patch->kind = 1;
    patch->cutoff = 1234.0f;
    patch->env1A = 42.0f;
    patch->hmUna = true;
    // This field has no control on the front panel, so it can only survive a save if the lane's
    // existing patch is the starting point.
    patch->posScan = 7.5f;
    auto lane = laneOf ("Pluck", { { 0.0, 0.5, 60, 0.8f } });
    lane.instrument = patch;
    auto& e = open (songOf ({ laneOf ("Lead"), lane }));
    auto& roll = *e.getSongTab().pianoRoll;

    choose (0);
    EXPECT_FALSE (e.getSongTab().editPatchButton->isEnabled()) << "lane 0 has no patch";
    // Called directly because the button is disabled. Lane 0 was never loaded for editing, so the
    // call must explain itself instead of writing the panel into it.
    e.getSongTab().saveToLane();
    ASSERT_EQ (messages.size(), 1u);
    EXPECT_EQ (messages[0].title, "Pick this lane first");
    EXPECT_EQ (messages[0].icon, juce::MessageBoxIconType::InfoIcon);

    choose (1);
    // Choosing a lane is not enough: saving is enabled once Edit patch has loaded this lane's
    // patch and `patchLane` matches the choice.
    EXPECT_FALSE (e.getSongTab().saveToLaneButton->isEnabled());
    click (e.getSongTab().editPatchButton);
    EXPECT_EQ (e.getSongTab().patchLane, 1);
    EXPECT_TRUE (e.getSongTab().saveToLaneButton->isEnabled());
    EXPECT_EQ ((int) p->apvts.getRawParameterValue ("engine")->load(), 1);
    // The tolerances allow for the trip through the normalised parameter range.
    EXPECT_NEAR (p->apvts.getRawParameterValue ("cutoff")->load(), 1234.0f, 1.0f);
    EXPECT_NEAR (p->apvts.getRawParameterValue ("env1A")->load(), 42.0f, 0.5f);
    EXPECT_EQ (p->apvts.getRawParameterValue ("hmUna")->load(), 1.0f);

    // An edit on the roll, then the front panel back into the lane.
    roll.keyPressed (KeyPress (KeyPress::tabKey));
    roll.keyPressed (KeyPress (KeyPress::upKey));
    ASSERT_TRUE (roll.canUndo());
    auto* cutoff = p->apvts.getParameter ("cutoff");
    cutoff->setValueNotifyingHost (cutoff->convertTo0to1 (800.0f));
    // Taken after the roll edit, so a different pointer afterwards can only come from the save.
    const auto before = current();
    click (e.getSongTab().saveToLaneButton);
    const auto after = current();
    ASSERT_NE (after, before);
    const auto& saved = after->lanes[1].instrument;
    ASSERT_NE (saved, nullptr);
    EXPECT_NEAR (saved->cutoff, 800.0f, 1.0f);
    EXPECT_EQ (saved->kind, 1);
    EXPECT_FLOAT_EQ (saved->posScan, 7.5f) << "the setting without a control is kept";
    EXPECT_EQ (after->lanes[0].instrument, nullptr) << "only this lane changes";
    EXPECT_EQ (after->lanes[1].notes[0].pitch, 61);
    EXPECT_FALSE (roll.canUndo()) << "after Save to lane there is nothing to undo";

    choose (0);
    EXPECT_FALSE (e.getSongTab().saveToLaneButton->isEnabled());
}

TEST_F (SongTab, TransportAndLevelsDriveTheEngine)
{
    auto& e = open (songOf ({ laneOf ("Lead") }));
    EXPECT_EQ (e.getSongTab().songPlayButton->getButtonText(), "Play");
    click (e.getSongTab().songPlayButton);
    EXPECT_TRUE (p->engine.songPlaying.load());
    EXPECT_EQ (e.getSongTab().songPlayButton->getButtonText(), "Stop");
    click (e.getSongTab().songPlayButton);
    EXPECT_FALSE (p->engine.songPlaying.load());
    EXPECT_EQ (e.getSongTab().songPlayButton->getButtonText(), "Play");

    click (e.getSongTab().followHostButton);
    EXPECT_TRUE (p->engine.followHost.load());
    // Set directly on the engine in place of a host. While following, the button shows the host's
    // state, so it reads "Stop" though the song's own transport was stopped above.
    p->engine.hostPlaying = true;
    e.getSongTab().refreshSongButtons();
    EXPECT_EQ (e.getSongTab().songPlayButton->getButtonText(), "Stop") << "following a playing host";
    p->engine.hostPlaying = false;

    e.getSongTab().songLevelSlider->setValue (0.25, juce::sendNotificationSync);
    e.getSongTab().stemLevelSlider->setValue (0.6, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p->engine.mixAudioLevel.load(), 0.25f);
    EXPECT_FLOAT_EQ (p->engine.stemAudioLevel.load(), 0.6f);
    EXPECT_TRUE (e.getSongTab().pianoRoll->isVisible());
    // The roll and the buttons sit in the editor itself, so changing tabs has to hide them one by
    // one.
    e.setTab (0);
    EXPECT_FALSE (e.getSongTab().pianoRoll->isVisible());
    EXPECT_FALSE (e.getSongTab().songPlayButton->isVisible());
}

// After a click on any button, undo and redo keys given to that button (as
// the window passes a key to the focused component and then its parents)
// still reach the roll. The focus itself is not asked of the display: other
// tests' windows on the same display may hold it.
TEST_F (SongTab, UndoAndRedoKeysFollowTheEditorAfterAButtonClick)
{
    auto& e = open (songOf ({ laneOf ("Lead", { { 1.0, 0.5, 60, 0.8f } }) }));
    e.setSize (1360, 800);
    e.setTopLeftPosition (20, 20);
    // Puts the editor in a window of its own, which gives it the peer that the mouse events below
    // are sent through.
    e.addToDesktop (0);
    e.setVisible (true);
    uitest::pumpMessages (200);
    auto& roll = *e.getSongTab().pianoRoll;
    auto& tab = e.getSongTab();

    const auto send = [&e] (juce::Point<float> at, juce::ModifierKeys mods)
    {
        e.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                       juce::MouseInputSource::defaultPressure,
                                       juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    // Hides the fixture's `click` on purpose of going through the window: move, press and release
    // at the button's centre, in the editor's coordinates. `triggerClick` would skip the mouse
    // handling a real click goes through.
    const auto click = [&] (juce::Component& c)
    {
        const auto at = e.getLocalPoint (&c, c.getLocalBounds().getCentre()).toFloat();
        send (at, {});
        send (at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        send (at, {});
        uitest::pumpMessages (30);
    };
    juce::Component* focused = nullptr;
    const auto press = [&focused] (int mods, int key)
    {
        const KeyPress k (key, juce::ModifierKeys (mods), 0);
        // Offers the key to the button first, then to each parent until one takes it. The editor
        // is on that path, so it can pass undo and redo on to the roll.
        for (auto* c = focused; c != nullptr; c = c->getParentComponent())
            if (c->keyPressed (k))
                break;
        uitest::pumpMessages (20);
    };
    const auto pitch = [this] { return current()->lanes[0].notes[0].pitch; };
    // JUCE maps this to Ctrl on Windows and Linux and to Command on macOS.
    const auto ctrl = juce::ModifierKeys::commandModifier;
    const auto ctrlShift = juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier;

    struct Case
    {
        const char* what;
        juce::Component* button;
    };
    const std::vector<Case> cases { { "Mute", tab.muteButton },
                                    { "Follow host", tab.followHostButton },
                                    { "the Song tab's own tab button", &e.tabButton (5) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One edit in the roll: the note a semitone up.
        roll.keyPressed (KeyPress (KeyPress::upKey));
        roll.keyPressed (KeyPress (KeyPress::upKey));
        // Read after both presses, so the checks are relative. The pitch carries over from one
        // case to the next and has no fixed value here.
        const int edited = pitch();
        click (*c.button);
        focused = c.button;

        press (ctrl, 'Z');
        EXPECT_EQ (pitch(), edited - 1) << "Ctrl+Z undoes";
        press (ctrlShift, 'Z');
        EXPECT_EQ (pitch(), edited) << "Ctrl+Shift+Z redoes";
        // A second undo gives Ctrl+Y something to redo. The case then ends with its edit in place.
        press (ctrl, 'Z');
        press (ctrl, 'Y');
        EXPECT_EQ (pitch(), edited) << "Ctrl+Y redoes";
    }
    e.removeFromDesktop();
}

TEST_F (SongTab, CaptionsAreDrawnAtTwelvePixelsAndFitTheirPlaceAtEverySize)
{
    auto& e = open (songOf ({ laneOf ("Keys", { { 0.1, 0.3, 60, 0.8f } }) }, 127.5));
    auto& tab = e.getSongTab();
    struct Size { int width, height; };
    // The smallest size leaves the least room for the text; the default and largest show that the
    // font does not grow with the window.
    for (const auto& size : { Size { ZorbelEditor::minWidth, ZorbelEditor::minHeight },
                              Size { ZorbelEditor::defaultWidth, ZorbelEditor::defaultHeight },
                              Size { ZorbelEditor::maxWidth, ZorbelEditor::maxHeight } })
    {
        e.setSize (size.width, size.height);
        for (auto* caption : { tab.originalCaption, tab.stemCaption, tab.bpmGridLabel })
        {
            SCOPED_TRACE (caption->getText() + " at " + juce::String (size.width) + "x" + juce::String (size.height));
            ASSERT_TRUE (caption->isVisible());
            // Asked of the look and feel, which decides the font a label is drawn with and may
            // differ from the one set on the label.
            const auto font = caption->getLookAndFeel().getLabelFont (*caption);
            EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
            // The label's border is taken off first, since only the area inside it is left for
            // text.
            const auto room = caption->getBorderSize().subtractedFrom (caption->getLocalBounds());
            EXPECT_LE (font.getStringWidthFloat (caption->getText()), (float) room.getWidth());
            EXPECT_GE ((float) room.getHeight(), font.getHeight());
        }
    }
}
