/*
 * Opens a ZorbelEditor on a processor and checks its size settings, tabs, shortcuts, Simple and
 * Pro views, status line and output readout. The fixture owns both; a test changes parameters, the
 * engine or the song, lets the editor react by pumping messages or calling its timer directly, and
 * then reads the widgets or the stored state. The settings file is shared by the suite's editors
 * in a home folder of its own, so a size saved by one test is what the next one opens with. The
 * editor must be closed before its processor is replaced or destroyed. Two tests go further: one
 * saves the state from a second thread during tab switches, and one compares the readout with
 * measurements of the processed audio.
 */
#include "zorbel/editor/EditorText.h"
#include "zorbel/editor/PluginEditor.h"

#include "../../../ui/TempHome.h"
#include "../../../ui/UiTestSupport.h"
#include "Measure.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using juce::KeyPress;
using juce::ModifierKeys;

namespace
{
// A home of the suite's own for the settings file every editor reads at
// opening and writes at closing.
presettest::TempHome& suiteHome()
{
    static auto* home = new presettest::TempHome();
    return *home;
}

// The lanes have no notes or instruments. That is enough for tests that depend only on how many
// lanes there are.
std::shared_ptr<const zorbel::Song> songWithLanes (int lanes)
{
    auto song = std::make_shared<zorbel::Song>();
    for (int i = 0; i < lanes; ++i)
        song->lanes.emplace_back();
    return song;
}

class ZorbelEditorTest : public ::testing::Test
{
protected:
    ZorbelEditorTest()
    {
        uitest::ensureGui();
        // Called before a test can open an editor, so that the home folder is in place when the
        // first settings file is looked up.
        suiteHome();
    }

    void TearDown() override
    {
        // The editor goes first, because it was built on the processor and still saves its size
        // while closing.
        editor.reset();
        p.reset();
    }

    ZorbelEditor& open()
    {
        editor = std::make_unique<ZorbelEditor> (*p);
        return *editor;
    }

    void setSimple (bool simple)
    {
        // Goes through the parameter as a host would, not through the editor. An open editor needs
        // messages pumped before its view has followed.
        auto* param = p->apvts.getParameter ("simple");
        param->setValueNotifyingHost (simple ? 1.0f : 0.0f);
    }

    // -1 stands for a state that has no tab stored, and cannot be mistaken for a real tab, which
    // is 0 to 5.
    int storedTab() const { return (int) p->apvts.copyState().getProperty ("uiTab", -1); }

    // Declared first, so it is constructed before the processor and destroyed after it. The
    // constructor's body would be too late for anything the processor needs at its own
    // construction.
    uitest::GuiFirst gui;
    std::unique_ptr<ZorbelProcessor> p = std::make_unique<ZorbelProcessor>();
    std::unique_ptr<ZorbelEditor> editor;
};
} // namespace

TEST_F (ZorbelEditorTest, FirstRunOpensAtTheDefaultSizeAndKeepsTheSizeAtClose)
{
    // A first run: no settings file exists yet, whatever ran before.
    const auto file = ZorbelEditor::settingsFile();
    // JUCE reports success for a file that was not there either, so this holds in any order of
    // tests.
    ASSERT_TRUE (file.deleteFile());
    EXPECT_EQ (file, suiteHome().root.getChildFile (".config/Quorvi/Quorvi Zorbel.settings"));
    auto& e = open();
    EXPECT_EQ (e.getWidth(), 1360);
    EXPECT_EQ (e.getHeight(), 800);
    e.setSize (1500, 900);
    // Closing is what writes the file. The settings object below is made only afterwards, so it
    // reads from disk what the next editor would read.
    editor.reset();
    ASSERT_TRUE (file.existsAsFile());
    juce::PropertiesFile settings (file, ZorbelEditor::settingsOptions());
    EXPECT_EQ (settings.getIntValue ("editorWidth"), 1500);
    EXPECT_EQ (settings.getIntValue ("editorHeight"), 900);

    // The next editor opens at that size, and a host cannot leave the limits.
    auto& again = open();
    EXPECT_EQ (again.getWidth(), 1500);
    EXPECT_EQ (again.getHeight(), 900);
    auto* limits = again.getConstrainer();
    ASSERT_NE (limits, nullptr);
    EXPECT_EQ (limits->getMaximumWidth(), 1900);
    EXPECT_EQ (limits->getMinimumHeight(), 700);
    // A host that sizes the view directly still meets the limits.
    again.setSize (1000, 600);
    EXPECT_EQ (again.getWidth(), 1200);
    EXPECT_EQ (again.getHeight(), 700);
    again.setSize (2500, 1500);
    EXPECT_EQ (again.getWidth(), 1900);
    EXPECT_EQ (again.getHeight(), 1100);
    // This size is saved when the editor closes in TearDown, so later tests open at the default
    // size again.
    again.setSize (1360, 800);
}

TEST (ZorbelEditorSettings, SizesReadFromTheFileAreClampedAndBrokenFilesGiveDefaults)
{
    presettest::TempHome home;
    const auto file = home.root.getChildFile ("editor.settings");
    const struct
    {
        juce::String content;
        juce::Point<int> expected;
    } cases[] = {
        { "", { 1360, 800 } },
        { "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorWidth\" val=\"5000\"/>"
          "<VALUE name=\"editorHeight\" val=\"100\"/></PROPERTIES>",
          { 1900, 700 } },
        { "<?xml version=\"1.0\"?><PROPERTIES><VALUE name=\"editorWidth\" val=\"1250\"/></PROPERTIES>", { 1250, 800 } },
        { "<PROPERTIES><VALUE name=\"editorWidth\" val=\"abc\"", { 1360, 800 } },
        { "\x01\x02 not a settings file", { 1360, 800 } },
    };
    for (const auto& c : cases)
    {
        // Removed in every pass, so that no case can read what the case before it wrote.
        file.deleteFile();
        if (c.content.isNotEmpty())
            ASSERT_TRUE (file.replaceWithText (c.content));
        juce::PropertiesFile settings (file, ZorbelEditor::settingsOptions());
        EXPECT_EQ (ZorbelEditor::readEditorSize (settings), c.expected) << c.content;
    }
}

TEST_F (ZorbelEditorTest, SetTabClampsAndStoresTheTab)
{
    auto& e = open();
    setSimple (false);
    uitest::pumpMessages (50);
    const struct
    {
        int asked, expected;
    } cases[] = { { -3, 0 }, { 9, 5 }, { 3, 3 }, { 0, 0 } };
    // Each request has to end in the same tab in three places: the editor, the stored state and
    // the buttons, of which exactly one is lit. -3 goes to 0 and 9 goes to 5.
    for (const auto& c : cases)
    {
        e.setTab (c.asked);
        EXPECT_EQ (e.getCurrentTab(), c.expected);
        EXPECT_EQ (storedTab(), c.expected);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (e.tabButton (i).getToggleState(), i == c.expected);
    }

    // A new editor opens on the stored tab; a stored 9 opens the Song tab.
    editor.reset();
    auto state = p->apvts.copyState();
    state.setProperty ("uiTab", 9, nullptr);
    p->apvts.replaceState (state);
    EXPECT_EQ (open().getCurrentTab(), 5);
    // The clamped tab is written back, so the bad value does not stay in the state.
    EXPECT_EQ (storedTab(), 5);
}

TEST_F (ZorbelEditorTest, Shortcuts)
{
    auto& e = open();
    const auto cmd = ModifierKeys::commandModifier, ctrl = ModifierKeys::ctrlModifier,
               shift = ModifierKeys::shiftModifier;

    // The number keys count from 1 and the tabs from 0, so 4 opens tab 3.
    EXPECT_TRUE (e.keyPressed (KeyPress ('4', cmd, 0)));
    EXPECT_EQ (e.getCurrentTab(), 3);
    e.setTab (5);
    // From the last tab, 5, the walk wraps round to 0, and with Shift back again to 5. Tab without
    // Ctrl is refused in the check after that.
    EXPECT_TRUE (e.keyPressed (KeyPress (KeyPress::tabKey, ctrl, 0)));
    EXPECT_EQ (e.getCurrentTab(), 0);
    EXPECT_TRUE (e.keyPressed (KeyPress (KeyPress::tabKey, ModifierKeys (ctrl | shift), 0)));
    EXPECT_EQ (e.getCurrentTab(), 5);
    EXPECT_FALSE (e.keyPressed (KeyPress (KeyPress::tabKey)));

    // Space plays only on the Song tab, without modifiers.
    auto& playing = p->engine.songPlaying;
    EXPECT_TRUE (e.keyPressed (KeyPress (KeyPress::spaceKey)));
    EXPECT_TRUE (playing.load());
    // A refused Space must leave playback as it was: it is still running, so the plain Space after
    // it stops it.
    EXPECT_FALSE (e.keyPressed (KeyPress (KeyPress::spaceKey, shift, 0)));
    EXPECT_TRUE (e.keyPressed (KeyPress (KeyPress::spaceKey)));
    EXPECT_FALSE (playing.load());
    e.setTab (2);
    EXPECT_FALSE (e.keyPressed (KeyPress (KeyPress::spaceKey)));
    EXPECT_FALSE (playing.load());

    // B in any case and with any modifier flips bypass; two presses restore it.
    auto* bypass = p->apvts.getRawParameterValue ("bypass");
    for (const auto& key : { KeyPress ('b'), KeyPress ('B', shift, 'B'), KeyPress ('b', cmd, 'b') })
    {
        // The starting value is read and not assumed, so each key is tested as a pair of flips
        // that ends where it began.
        const auto before = bypass->load();
        EXPECT_TRUE (e.keyPressed (key));
        EXPECT_NE (bypass->load(), before);
        EXPECT_TRUE (e.keyPressed (key));
        EXPECT_EQ (bypass->load(), before);
    }
    EXPECT_FALSE (e.keyPressed (KeyPress ('q')));
}

TEST_F (ZorbelEditorTest, InstrumentKeysFollowTheSongsLanes)
{
    auto& e = open();
    const KeyPress right (KeyPress::rightKey), left (KeyPress::leftKey), period ('.', {}, '.'), comma (',', {}, ',');

    // No song: nothing handled, the host gets the keys.
    EXPECT_FALSE (e.keyPressed (right));
    EXPECT_FALSE (e.keyPressed (left));

    p->engine.setSong (songWithLanes (3));
    // No lane is chosen yet, so there is nothing to the left; the first step to the right chooses
    // lane 0.
    EXPECT_FALSE (e.keyPressed (left));
    EXPECT_TRUE (e.keyPressed (right));
    EXPECT_EQ (e.getPlayLane(), 0);
    // Comma and full stop act as left and right, as do their shifted forms. From lane 0 the comma
    // is refused, the next two keys lead to lane 2, and a step beyond it is refused as well.
    EXPECT_FALSE (e.keyPressed (comma));
    EXPECT_TRUE (e.keyPressed (period));
    EXPECT_TRUE (e.keyPressed (KeyPress ('>', {}, '>')));
    EXPECT_EQ (e.getPlayLane(), 2);
    EXPECT_FALSE (e.keyPressed (right));
    EXPECT_TRUE (e.keyPressed (KeyPress ('<', {}, '<')));
    EXPECT_EQ (e.getPlayLane(), 1);

    // The buttons' actions do the same and stop at the ends.
    e.nextInstrument();
    // From lane 1 the first call reaches lane 2 and the second one stays there. Likewise the third
    // step back below stays at 0 and does not fall to -1, which would mean no lane.
    e.nextInstrument();
    EXPECT_EQ (e.getPlayLane(), 2);
    e.previousInstrument();
    e.previousInstrument();
    e.previousInstrument();
    EXPECT_EQ (e.getPlayLane(), 0);

    // A song without lanes shows the idle drop card.
    p->engine.setSong (songWithLanes (0));
    e.setPlayLane (-1);
    EXPECT_FALSE (e.keyPressed (right));
}

TEST_F (ZorbelEditorTest, ApplyModeShowsEachViewsWidgets)
{
    auto& e = open();
    setSimple (true);
    uitest::pumpMessages (50);
    ASSERT_TRUE (e.isSimpleMode());
    EXPECT_FALSE (e.tabButton (0).isVisible());
    EXPECT_FALSE (e.getInMeter().isVisible());
    EXPECT_FALSE (e.getVoiceStatusLabel().isVisible());
    EXPECT_FALSE (e.getKeyboard().isVisible());
    EXPECT_FALSE (e.getKeysButton().isVisible());
    EXPECT_TRUE (e.getCaptureWorkflow().getLoadSongButton().isVisible());
    EXPECT_EQ (e.getCaptureWorkflow().getLoadSongButton().getButtonText(), "Load song");
    EXPECT_FALSE (e.getAbControls().matchButton().isVisible());
    EXPECT_TRUE (e.getAbControls().abButton().isVisible());
    EXPECT_FALSE (e.getCaptureWorkflow().getForcePublishButton().isVisible());

    // A song with lanes but no lane chosen: the keyboard stays hidden, and Keys
    // keeps its state for the Pro view.
    p->engine.setSong (songWithLanes (3));
    // Called directly, so the check does not have to wait until the editor notices the new song.
    e.applyMode();
    EXPECT_EQ (e.getCaptureWorkflow().getLoadSongButton().getButtonText(), "Load another song");
    EXPECT_FALSE (e.getKeyboard().isVisible());
    EXPECT_FALSE (e.getKeysButton().isVisible());
    EXPECT_TRUE (e.getKeysButton().getToggleState());
    e.setPlayLane (0);
    // Set without a notification, so that only the call below acts on the button's state and the
    // action runs once.
    e.getKeysButton().setToggleState (true, juce::dontSendNotification);
    e.toggleKeyboard();
    e.applyMode();
    EXPECT_TRUE (e.getKeyboard().isVisible());
    EXPECT_TRUE (e.getKeysButton().isVisible());

    // Pro: tab row, meters and status; Force publish only on the Capture tab.
    setSimple (false);
    uitest::pumpMessages (50);
    ASSERT_FALSE (e.isSimpleMode());
    for (int tab = 0; tab < 6; ++tab)
    {
        e.setTab (tab);
        EXPECT_TRUE (e.tabButton (tab).isVisible());
        EXPECT_TRUE (e.getInMeter().isVisible());
        EXPECT_TRUE (e.getVoiceStatusLabel().isVisible());
        EXPECT_FALSE (e.getCaptureWorkflow().getLoadSongButton().isVisible());
        EXPECT_TRUE (e.getAbControls().matchButton().isVisible());
        // Force publish belongs to tab 4 alone, so walking through the tabs in order checks that
        // it appears there and goes away again.
        EXPECT_EQ (e.getCaptureWorkflow().getForcePublishButton().isVisible(), tab == 4) << tab;
        // Ties the buttons on screen to the computed layout. A button that kept its old place
        // after a switch from Simple would fail here.
        EXPECT_EQ (e.getFrame().tabButtons[(size_t) tab], e.tabButton (tab).getBounds());
    }
}

TEST_F (ZorbelEditorTest, ANewInstancesProViewShowsTheKeyboardStrip)
{
    struct Case
    {
        const char* what;
        bool openSimple;
    };
    for (const auto& c : { Case { "opened in Simple, then Pro", true }, Case { "opened in Pro", false } })
    {
        SCOPED_TRACE (c.what);
        // A new processor for each pass, so that a Keys state from the pass before cannot carry
        // over. No editor is open here: the last line of the loop closed it.
        p = std::make_unique<ZorbelProcessor>();
        setSimple (c.openSimple);
        auto& e = open();
        e.setSize (1360, 800);
        e.setTab (5);
        uitest::pumpMessages (30);
        if (c.openSimple)
        {
            ASSERT_TRUE (e.isSimpleMode());
            EXPECT_FALSE (e.getKeyboard().isVisible()) << "no instruments to play yet";
            setSimple (false);
            uitest::pumpMessages (50);
        }
        ASSERT_FALSE (e.isSimpleMode());
        EXPECT_TRUE (e.getKeyboard().isVisible());
        EXPECT_TRUE (e.getKeysButton().getToggleState());
        EXPECT_FALSE (e.getFrame().keyboard.isEmpty());
        EXPECT_EQ (e.getKeyboard().getBounds(), e.getFrame().keyboard);

        // Keys off and on again gives the roll back the size it opened with.
        const auto roll = e.getSongTab().pianoRoll->getBounds();
        for (bool shown : { false, true })
        {
            // triggerClick only posts a message, so the keyboard changes while the messages are
            // pumped and not at the call. The first click hides it and the second shows it.
            e.getKeysButton().triggerClick();
            uitest::pumpMessages (30);
            EXPECT_EQ (e.getKeyboard().isVisible(), shown);
        }
        // Hiding the keyboard may give the roll more room, but showing it again must take back
        // exactly that much, or the roll would drift with each toggle.
        EXPECT_EQ (e.getSongTab().pianoRoll->getBounds(), roll);
        editor.reset();
    }
}

TEST_F (ZorbelEditorTest, ButtonActions)
{
    auto& e = open();
    setSimple (true);
    uitest::pumpMessages (50);

    // Two clicks on Force publish leave it off, after "Override on" and "Override off".
    auto& button = e.getCaptureWorkflow().getForcePublishButton();
    e.getCaptureWorkflow().toggleForcePublish();
    EXPECT_TRUE (e.isForcePublishOn());
    EXPECT_TRUE (button.isOn());
    EXPECT_EQ (button.getSubText(), "Override on");
    e.getCaptureWorkflow().toggleForcePublish();
    EXPECT_FALSE (e.isForcePublishOn());
    EXPECT_FALSE (button.isOn());
    EXPECT_EQ (button.getSubText(), "Override off");

    // Show controls: one gesture on "simple", then the Song tab of the Pro view.
    uitest::GestureCounter gestures (*p);
    e.getCaptureWorkflow().showControls();
    EXPECT_EQ (gestures.beginsOf ("simple"), 1);
    EXPECT_EQ (gestures.endsOf ("simple"), 1);
    EXPECT_FALSE (e.isSimpleMode());
    EXPECT_EQ (e.getCurrentTab(), 5);
    EXPECT_EQ (storedTab(), 5);
    EXPECT_TRUE (e.tabButton (5).getToggleState());
}

TEST_F (ZorbelEditorTest, TimerWritesTheVoiceLineAndFollowsTheEngine)
{
    auto& e = open();
    setSimple (false);
    uitest::pumpMessages (50);
    e.setTab (0);
    p->engine.activeVoices = 5;
    // Called directly instead of waiting for the timer, so the label is up to date at once.
    e.timerCallback();
    EXPECT_EQ (e.getVoiceStatusLabel().getText(), zorbel::voiceStatusText (5, 0));
    EXPECT_TRUE (e.getVoiceStatusLabel().getText().startsWith ("5 of 32 voices"));

    {
        auto* engine = p->apvts.getParameter ("engine");
        // The host's side of a parameter runs from 0 to 1, so the engine's index 2 has to be
        // converted first.
        engine->setValueNotifyingHost (engine->convertTo0to1 (2.0f));
    }
    e.timerCallback();
    EXPECT_TRUE (e.getVoiceStatusLabel().getText().endsWith ("Hammer engine"));
}

TEST_F (ZorbelEditorTest, EveryPaintedTextHasItsGlyphs)
{
    using nui::ds::Weight;
    const juce::String dot = juce::String::charToString ((juce::juce_wchar) 0x00b7);
    // Each text is paired with the font it is checked in, because whether a character has a glyph
    // depends on the typeface and weight.
    const struct
    {
        juce::Font font;
        juce::String text;
    } cases[] = {
        { nui::ds::display (40.0f, false), "Drop a song Copying the instruments" },
        { nui::ds::font (14.0f, Weight::regular),
          "Zorbel separates it, copies every playable instrument and writes editable MIDI." },
        { nui::ds::font (12.0f, Weight::medium), zorbel::voiceStatusText (12, 1) },
        { nui::ds::font (14.0f, Weight::medium), zorbel::heroProgressText ({}, 0.5f, 70) },
        { nui::ds::font (12.5f, Weight::regular), "Last capture  " + dot + "  Fit 71/100" },
        { nui::ds::display (30.0f, true), "1234" },
        { nui::ds::display (19.0f, false), "Separate Transcribe Shape each sound Edit in Song" },
        { nui::ds::font (20.0f, Weight::semiBold), "Pluck Hammer Sample engine is playing" },
        { nui::ds::font (12.0f, Weight::regular), zorbel::subReadoutText (1.0f, 0.0f, 440.0f) },
    };
    for (const auto& c : cases)
        EXPECT_EQ (uitest::missingGlyphs (c.font, c.text), "") << c.text;
}

// The editor writes "uiTab" on the message thread while a host saves the
// state on another: every saved state must parse and hold a tab of 0..5.
TEST_F (ZorbelEditorTest, TabSwitchesNeverCorruptAStateBeingSaved)
{
    auto& e = open();
    setSimple (false);
    uitest::pumpMessages (50);
    std::atomic<bool> done { false };
    // Failures are only counted on the host thread and checked after the join, which keeps the
    // test's assertions on one thread.
    std::atomic<int> saves { 0 }, bad { 0 };
    std::thread host ([&]
    {
        while (! done.load())
        {
            juce::MemoryBlock block;
            p->getStateInformation (block);
            const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
            // A state that cannot be parsed counts the same as one without a tab: both give -1 and
            // so are bad.
            const auto tab = xml != nullptr ? xml->getIntAttribute ("uiTab", -1) : -1;
            if (tab < 0 || tab > 5)
                ++bad;
            ++saves;
        }
    });
    // No ASSERT may stand between the thread's start and its join. It would leave the function
    // early, and destroying a thread that was not joined ends the whole process.
    for (int i = 0; i < 3000; ++i)
    {
        // i % 7 also asks for tab 6, which does not exist, so the clamping runs against the saves
        // as well.
        e.setTab (i % 7);
        if (i % 500 == 0)
        {
            // A restore meets the switches too.
            juce::MemoryBlock block;
            p->getStateInformation (block);
            p->setStateInformation (block.getData(), (int) block.getSize());
        }
    }
    done = true;
    host.join();
    // Shows that the host thread really saved while the tabs changed. Otherwise no bad state would
    // prove nothing.
    EXPECT_GT (saves.load(), 10);
    EXPECT_EQ (bad.load(), 0);
    // 2999 % 7 is 3, so the last switch leaves tab 3. The other branch holds the clamped value,
    // should the number of passes change.
    EXPECT_EQ (storedTab(), 2999 % 7 == 6 ? 5 : 2999 % 7);
}

TEST_F (ZorbelEditorTest, TheFooterReadoutFollowsTheOutput)
{
    constexpr double rate = 48000.0;
    constexpr int block = 480;
    setSimple (false);
    p->prepareToPlay (rate, block);
    auto& e = open();
    auto& readout = e.getAbControls().readout;
    // The readout is read before any block is processed, so it must show its silent state and not
    // a value left from elsewhere.
    readout.timerCallback();
    EXPECT_LE (readout.getLoudness(), -99.0f) << "silence reads --";
    EXPECT_LE (readout.getTruePeak(), -99.0f);

    // A held note, long enough for the 400 ms loudness window to fill.
    testsupport::Signal left, right;
    juce::AudioBuffer<float> buffer (2, block);
    // 150 blocks of 480 samples are 1.5 s at 48 kHz. The note starts at the first sample and is
    // not released, so it fills the last 400 ms, 19200 samples, of the recording.
    for (int b = 0; b < 150; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100), 0);
        buffer.clear();
        p->processBlock (buffer, midi);
        left.insert (left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        right.insert (right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + block);
    }
    // Read right after the last block, so the meter's windows end at the same sample as those cut
    // from the recording.
    readout.timerCallback();

    // Measured on the last 400 ms of what the processor put out.
    const auto window = (size_t) (0.4 * rate);
    const testsupport::Signal lastLeft (left.end() - (long) window, left.end()), lastRight (right.end() - (long) window, right.end());
    const auto lufs = testsupport::loudnessLufs ({ lastLeft, lastRight }, rate);
    const auto truePeak = std::max (testsupport::truePeakDb (lastLeft), testsupport::truePeakDb (lastRight));
    // The meter holds a peak and lets it fall, at least the newest 50 ms's (its
    // 4x interpolation reads a little under the reference's 32x).
    const auto recent = (size_t) (0.05 * rate);
    const testsupport::Signal recentLeft (left.end() - (long) recent, left.end()), recentRight (right.end() - (long) recent, right.end());
    const auto recentPeak = std::max (testsupport::truePeakDb (recentLeft), testsupport::truePeakDb (recentRight));
    ASSERT_GT (lufs, -60.0f) << "the note plays";
    EXPECT_NEAR (readout.getLoudness(), lufs, 1.0f);
    // The held peak lies between two references: not far under the peak of the last 2400 samples,
    // and not far over that of the last 19200.
    EXPECT_GE (readout.getTruePeak(), recentPeak - 1.5f);
    EXPECT_LE (readout.getTruePeak(), truePeak + 0.5f);

    // Correlation over the meter's 150 ms exponential window.
    const double keep = std::exp (-1.0 / (0.15 * rate));
    double lr = 0.0, ll = 0.0, rr = 0.0;
    for (size_t i = 0; i < left.size(); ++i)
    {
        lr = keep * lr + (double) left[i] * right[i];
        ll = keep * ll + (double) left[i] * left[i];
        rr = keep * rr + (double) right[i] * right[i];
    }
    // The products of the channels divided by the root of their energies: 1 for equal channels, -1
    // for opposite ones. The note keeps both energies above zero, so the division holds.
    EXPECT_NEAR (readout.getCorrelation(), lr / std::sqrt (ll * rr), 0.05);
}
