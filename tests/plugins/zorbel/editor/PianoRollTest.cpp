/*
 * Drives a zorbel::PianoRoll through its mouse and key handlers and checks the song it publishes,
 * its undo history and its painted pixels. The fixture owns a processor and the roll built on it;
 * open() puts a song into the engine, builds and sizes a roll and loads the song, so it comes
 * before any input helper. An input helper hands a synthetic event to the roll, an edit comes out
 * as a new Song in the engine's slot, and current() reads that song back for the checks. The
 * painting tests at the end render the roll to an image and count or compare pixels, with the view
 * and the playhead set so that nothing else falls into the measured area.
 */
#include "zorbel/editor/PianoRoll.h"
#include "zorbel/PluginProcessor.h"

#include "TestOutput.h"
#include "../../../ui/UiTestSupport.h"

#include <gtest/gtest.h>

using juce::KeyPress;
using juce::ModifierKeys;
using Roll = zorbel::PianoRoll;
using zorbel::Song;
using zorbel::SongLane;
using zorbel::SongNote;

namespace
{
SongLane laneOf (const juce::String& name, std::vector<SongNote> notes)
{
    SongLane lane;
    lane.name = name;
    lane.notes = std::move (notes);
    return lane;
}

// The fixture takes the name PianoRoll for the test suite, which is why the class under test goes
// by the alias Roll here. Members are destroyed in reverse order, so the roll goes before the
// processor it was built on.
class PianoRoll : public ::testing::Test
{
protected:
    PianoRoll() { uitest::ensureGui(); }

    // A roll on the processor's current song, sized, with the Song tab's
    // refresh standing in as its owner (which sets the active lane again
    // after every publish).
    Roll& open (std::shared_ptr<const Song> song, int width = 800, int height = 400)
    {
        // A null song leaves the engine's slot as it is, which in a fresh fixture means no song at
        // all. Tests of the empty roll rely on this and check that current() is still null.
        if (song != nullptr)
            p->engine.setSong (song);
        // A second call replaces the roll, so a test that loops over cases starts each pass with
        // an empty history and no selection. References to the previous roll are dead from here
        // on.
        roll = std::make_unique<Roll> (*p, accent);
        // The size comes before the refresh, because fitting a song to the view needs a width to
        // fit it to.
        roll->setBounds (0, 0, width, height);
        roll->refreshFromProcessor (false);
        roll->onEdited = [this] { roll->setActiveLane (roll->getActiveLane()); };
        return *roll;
    }

    // Shared pointers compare by address, so two equal results mean that nothing was published in
    // between, and two different ones mean that a new Song object took the slot, even if its notes
    // are the same.
    std::shared_ptr<const Song> current() const { return p->engine.songSlot.current(); }

    // The handlers are called directly, without a window or the message loop, so an edit is
    // finished when the helper returns. Positions are in the roll's own pixels.
    void press (juce::Point<float> at, ModifierKeys mods = {}) { roll->mouseDown (uitest::mouseAt (*roll, at, mods)); }
    void drag (juce::Point<float> to, ModifierKeys mods = {}) { roll->mouseDrag (uitest::mouseAt (*roll, to, mods)); }
    void release (juce::Point<float> at, ModifierKeys mods = {}) { roll->mouseUp (uitest::mouseAt (*roll, at, mods)); }
    // JUCE sends a double-click as two full press and release pairs followed by mouseDoubleClick.
    // The pairs are kept, because the roll must not turn the presses into edits of their own.
    void doubleClick (juce::Point<float> at, ModifierKeys mods = {})
    {
        press (at, mods);
        release (at, mods);
        press (at, mods);
        release (at, mods);
        roll->mouseDoubleClick (uitest::mouseAt (*roll, at, mods));
    }
    void dragFromTo (juce::Point<float> from, juce::Point<float> to, ModifierKeys mods = {})
    {
        press (from, mods);
        drag (to, mods);
        release (to, mods);
    }
    bool key (int code, ModifierKeys mods = {}, juce::juce_wchar text = 0)
    {
        return roll->keyPressed (KeyPress (code, mods, text));
    }

    // Reads the roll's own lanes, not the published song. An edit can replace those lanes, so
    // callers take what they need, such as a centre point, before they send the next event.
    const SongNote& note (int i, int lane = 0) const { return roll->getLanes()[(size_t) lane].notes[(size_t) i]; }
    juce::Point<float> centreOf (int i) const { return roll->noteBounds (note (i)).getCentre(); }
    // One pixel inside the right end, so that the press still lands on the note but close enough
    // to its end to start a resize instead of a move.
    juce::Point<float> rightEdgeOf (int i) const
    {
        const auto r = roll->noteBounds (note (i));
        return { r.getRight() - 1.0f, r.getCentreY() };
    }

    juce::Colour accent { nui::ds::accent::zorbel };
    std::unique_ptr<ZorbelProcessor> p = std::make_unique<ZorbelProcessor>();
    std::unique_ptr<Roll> roll;
};

// Returns a song that is still mutable, so a test can add audio or a rate before open() hands it
// on as const. After that it must be treated as published and left alone.
std::shared_ptr<Song> songOf (std::vector<SongLane> lanes, double bpm = 120.0)
{
    auto song = std::make_shared<Song>();
    song->lanes = std::move (lanes);
    song->bpm = bpm;
    return song;
}

const ModifierKeys shift (ModifierKeys::shiftModifier);
const ModifierKeys ctrl (ModifierKeys::ctrlModifier);
const ModifierKeys alt (ModifierKeys::altModifier);
} // namespace

TEST_F (PianoRoll, DoubleClickOnAnEmptyRollSketchesALaneAndPublishesIt)
{
    auto& r = open (nullptr);
    ASSERT_EQ (current(), nullptr);
    // The roll is 400 px high, so y = 200 is its vertical centre, and x = 0 is the start of the
    // view at 0 s.
    doubleClick ({ 0.0f, 200.0f });

    const auto song = current();
    ASSERT_NE (song, nullptr);
    EXPECT_EQ (song->bpm, 120.0);
    ASSERT_EQ (song->lanes.size(), 1u);
    const auto& lane = song->lanes[0];
    EXPECT_EQ (lane.name, "Sketch");
    EXPECT_EQ ((juce::uint32) lane.colour, accent.getARGB());
    EXPECT_EQ (lane.instrument, nullptr);
    ASSERT_EQ (lane.notes.size(), 1u);
    EXPECT_EQ (lane.notes[0].start, 0.0);
    // At 120 BPM a beat lasts 0.5 s, so half a beat is 0.25 s.
    EXPECT_DOUBLE_EQ (lane.notes[0].length, 0.25) << "an eighth note at 120 BPM";
    EXPECT_EQ (lane.notes[0].pitch, 60) << "the vertical centre is the centre note";
    EXPECT_FLOAT_EQ (lane.notes[0].velocity, 0.8f);
    EXPECT_EQ (r.getSelectedNote(), 0);
}

TEST_F (PianoRoll, DoubleClickDeletesANoteAndUndoRedoWalkTheHistory)
{
    auto& r = open (songOf ({ laneOf ("LEAD", { { 1.0, 0.5, 64, 0.8f }, { 2.0, 0.5, 67, 0.8f } }) }));
    // Taken by value before the delete. Afterwards index 0 is the other note, pitch 67, and
    // centreOf (0) would give a different place.
    const auto at = centreOf (0);
    doubleClick (at);
    ASSERT_EQ (r.getLanes()[0].notes.size(), 1u);
    EXPECT_EQ (current()->lanes[0].notes.size(), 1u) << "the delete is published";
    EXPECT_EQ (current()->lanes[0].notes[0].pitch, 67);

    r.undo();
    ASSERT_EQ (current()->lanes[0].notes.size(), 2u);
    EXPECT_EQ (current()->lanes[0].notes[0].pitch, 64);
    EXPECT_TRUE (r.canRedo());
    r.redo();
    ASSERT_EQ (current()->lanes[0].notes.size(), 1u);
    EXPECT_EQ (current()->lanes[0].notes[0].pitch, 67);

    // Alt-click deletes too (many window managers take it, double-click stays).
    press (centreOf (0), alt);
    release (centreOf (0), alt);
    EXPECT_TRUE (current()->lanes[0].notes.empty());
}

TEST_F (PianoRoll, UndoGoesBackSixtyFourEditsOfSeventy)
{
    auto& r = open (songOf ({ laneOf ("LEAD", { { 0.0, 0.5, 60, 0.8f } }) }));
    // An arrow key with nothing selected only selects. Tab does that first, so that all 70 presses
    // below are edits.
    key (KeyPress::tabKey);
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE (key (KeyPress::rightKey));
    // The published start has all 70 steps, 70 * 0.125 = 8.75 s, although the history keeps only
    // 64 of them. The limit drops old snapshots, not edits.
    EXPECT_DOUBLE_EQ (current()->lanes[0].notes[0].start, 70 * 0.125);
    EXPECT_EQ (r.undoDepth(), 64u);

    int undone = 0;
    while (r.canUndo())
    {
        r.undo();
        ++undone;
    }
    EXPECT_EQ (undone, 64);
    // 70 edits less 64 undone leaves 6 * 0.125 = 0.75 s, the oldest state that can still be
    // reached, not the start of 0 s the song was opened with.
    EXPECT_DOUBLE_EQ (current()->lanes[0].notes[0].start, 6 * 0.125) << "the six oldest edits are beyond the history";
    const auto before = current();
    r.undo();
    EXPECT_EQ (current(), before) << "undo with an empty history publishes nothing";
}

TEST_F (PianoRoll, NoteDragsSnapToTheGridUnlessCtrlIsHeldAndKeepTheirLimits)
{
    // A drag starts on the note's centre or its right edge and moves by dx, dy pixels. The other
    // fields are what the published note must hold afterwards, with 1.0 s, 0.5 s, pitch 64 and
    // velocity 0.8 before the drag.
    struct Case
    {
        const char* what;
        bool rightEdge;
        ModifierKeys mods;
        float dx, dy;
        double start, length;
        int pitch;
        float velocity;
    };
    // At 120 BPM and 0.02 s per pixel the 16th grid is 0.125 s, 6.25 px.
    const Case cases[] = {
        { "move on the grid", false, {}, 13.0f, 0.0f, 1.25, 0.5, 64, 0.8f },
        { "move off the grid with Ctrl", false, ctrl, 13.0f, 0.0f, 1.26, 0.5, 64, 0.8f },
        { "move up two rows", false, {}, 0.0f, -24.0f, 1.0, 0.5, 66, 0.8f },
        { "move never before 0", false, {}, -200.0f, 0.0f, 0.0, 0.5, 64, 0.8f },
        { "pitch stays in 0..127", false, {}, 0.0f, -2000.0f, 1.0, 0.5, 127, 0.8f },
        { "resize snaps the end", true, {}, 10.0f, 0.0f, 1.0, 0.75, 64, 0.8f },
        { "resize never below 0.03 s", true, ctrl, -400.0f, 0.0f, 1.0, 0.03, 64, 0.8f },
        { "velocity rises upwards", false, shift, 0.0f, -10.0f, 1.0, 0.5, 64, 0.88f },
        { "velocity at most 1", false, shift, 0.0f, -200.0f, 1.0, 0.5, 64, 1.0f },
        { "velocity at least 0.05", false, shift, 0.0f, 300.0f, 1.0, 0.5, 64, 0.05f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& r = open (songOf ({ laneOf ("LEAD", { { 1.0, 0.5, 64, 0.8f } }) }));
        // A fixed view of 0.02 s per pixel in place of the one fitted to the song, since the pixel
        // distances in the table depend on it. It must be set before the note's place is asked
        // for.
        r.setView (0.0, 0.02, 64.0f);
        const auto from = c.rightEdge ? rightEdgeOf (0) : centreOf (0);
        dragFromTo (from, from.translated (c.dx, c.dy), c.mods);
        // Read from the published song, so the case also proves that the release published the
        // drag's result.
        const auto& n = current()->lanes[0].notes[0];
        EXPECT_NEAR (n.start, c.start, 1e-9);
        EXPECT_NEAR (n.length, c.length, 1e-9);
        EXPECT_EQ (n.pitch, c.pitch);
        EXPECT_NEAR (n.velocity, c.velocity, 1e-6);
        EXPECT_TRUE (r.canUndo()) << "a finished drag is one undo step";
        EXPECT_FALSE (r.hasPendingEdit());
    }
}

TEST_F (PianoRoll, TheSeekStripSeeksAndOnlyADoubleClickThereEdits)
{
    auto& r = open (nullptr);
    // The view starts at 2 s with 0.01 s per pixel, so x = 300 is 2 + 3 = 5 s and x = 100 is 2 + 1
    // = 3 s.
    r.setView (2.0, 0.01, 60.0f);
    press ({ 300.0f, 5.0f });
    EXPECT_DOUBLE_EQ (p->engine.seekRequest.load(), 5.0);
    drag ({ 100.0f, 30.0f });
    EXPECT_DOUBLE_EQ (p->engine.seekRequest.load(), 3.0) << "a seek drag follows the pointer";
    release ({ 100.0f, 30.0f });
    EXPECT_TRUE (r.getLanes().empty()) << "a press in the strip creates nothing, even on an empty roll";
    EXPECT_EQ (current(), nullptr);

    doubleClick ({ 300.0f, 5.0f });
    ASSERT_NE (current(), nullptr);
    ASSERT_EQ (current()->lanes.size(), 1u);
    EXPECT_EQ (current()->lanes[0].notes.size(), 1u);
    // The new note starts where the strip was clicked. 5 s is also a multiple of the 0.125 s grid
    // at 120 BPM, so snapping does not move it.
    EXPECT_DOUBLE_EQ (current()->lanes[0].notes[0].start, 5.0);
}

TEST_F (PianoRoll, TabWalksTheNotesAndEscapeClears)
{
    struct Case
    {
        const char* what;
        int notes;
        int selectedBefore; // -1: none
        ModifierKeys mods;
        int selectedAfter;
    };
    // The results fit (selected - 1 + count) % count for Shift+Tab, with -1 for no selection. None
    // of three notes gives (-1 - 1 + 3) % 3 = 1, so the walk does not begin at the last note; one
    // note gives -1 % 1 = 0, and the first of three gives 2.
    const Case cases[] = {
        { "Tab from none", 3, -1, {}, 0 },
        { "Shift+Tab from none", 3, -1, shift, 1 },
        { "Shift+Tab from none, one note", 1, -1, shift, 0 },
        { "Tab wraps", 3, 2, {}, 0 },
        { "Shift+Tab wraps", 3, 0, shift, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<SongNote> notes;
        for (int i = 0; i < c.notes; ++i)
            notes.push_back ({ i * 1.0, 0.5, 60 + i, 0.8f });
        auto& r = open (songOf ({ laneOf ("LEAD", notes) }));
        // The selection is reached by Tab alone: selectedBefore = 2 takes three presses, through 0
        // and 1, and -1 takes none.
        for (int i = 0; i <= c.selectedBefore; ++i)
            key (KeyPress::tabKey);
        ASSERT_EQ (r.getSelectedNote(), c.selectedBefore);
        EXPECT_TRUE (key (KeyPress::tabKey, c.mods));
        EXPECT_EQ (r.getSelectedNote(), c.selectedAfter);
        EXPECT_TRUE (key (KeyPress::escapeKey));
        EXPECT_EQ (r.getSelectedNote(), -1);
    }
}

TEST_F (PianoRoll, ArrowKeysKeepTheirNoteAcrossPublishes)
{
    // At 30 BPM the arrows step a 16th at 40 BPM (0.375 s), the grid a 16th at 30 (0.5 s).
    auto& r = open (songOf ({ laneOf ("LEAD", { { 1.0, 0.5, 60, 0.5f }, { 4.0, 0.5, 72, 0.5f } }) }, 30.0));
    // 60 / 30 / 4 = 0.5 s. The arrow step differs from it on purpose of this case: 60 / 40 / 4 =
    // 0.375 s, so 1.375 s below is off the grid and shows that arrows move by their step and do
    // not snap.
    EXPECT_DOUBLE_EQ (r.gridStep(), 0.5);
    EXPECT_TRUE (key (KeyPress::rightKey)) << "the first arrow only selects";
    EXPECT_EQ (r.getSelectedNote(), 0);
    EXPECT_EQ (current()->lanes[0].notes[0].start, 1.0);

    // What the first note must hold after a press. The steps build on each other in order, so a
    // changed or inserted row shifts the expected values of the rows after it.
    struct Step
    {
        int code;
        ModifierKeys mods;
        double start, length;
        int pitch;
        float velocity;
    };
    // Each press publishes and the owner sets the lane again: the note stays selected.
    const Step steps[] = {
        { KeyPress::rightKey, {}, 1.375, 0.5, 60, 0.5f },
        { KeyPress::rightKey, {}, 1.75, 0.5, 60, 0.5f },
        { KeyPress::leftKey, {}, 1.375, 0.5, 60, 0.5f },
        { KeyPress::rightKey, shift, 1.375, 0.875, 60, 0.5f },
        { KeyPress::upKey, {}, 1.375, 0.875, 61, 0.5f },
        { KeyPress::upKey, shift, 1.375, 0.875, 61, 0.55f },
        { KeyPress::downKey, shift, 1.375, 0.875, 61, 0.5f },
        { KeyPress::leftKey, shift, 1.375, 0.5, 61, 0.5f },
        { KeyPress::leftKey, shift, 1.375, 0.125, 61, 0.5f },
        { KeyPress::leftKey, shift, 1.375, 0.03, 61, 0.5f },
    };
    for (const auto& s : steps)
    {
        EXPECT_TRUE (key (s.code, s.mods));
        EXPECT_EQ (r.getSelectedNote(), 0);
        const auto& n = current()->lanes[0].notes[0];
        EXPECT_NEAR (n.start, s.start, 1e-9);
        EXPECT_NEAR (n.length, s.length, 1e-9);
        EXPECT_EQ (n.pitch, s.pitch);
        EXPECT_NEAR (n.velocity, s.velocity, 1e-6);
    }
    EXPECT_EQ (current()->lanes[0].notes[1].start, 4.0) << "the other note never moved";

    // Backspace deletes the selection; with a modifier it is not the roll's.
    EXPECT_FALSE (key (KeyPress::backspaceKey, ctrl));
    EXPECT_TRUE (key (KeyPress::backspaceKey));
    EXPECT_EQ (current()->lanes[0].notes.size(), 1u);
    EXPECT_EQ (r.getSelectedNote(), -1);
}

TEST_F (PianoRoll, QuantizeSnapsStartsAndLeavesCtrlQToTheHost)
{
    // At 97.5 BPM a 16th is about 0.1538 s, which no rounded step would hit. The starts lie at
    // 0.39, 1.3 and 4.55 steps and so go to 0, 1 and 5. The start in BASS lies at 0.46 steps and
    // would go to 0 if the lane were quantized too.
    auto song = songOf ({ laneOf ("LEAD", { { 0.06, 0.3, 60, 0.8f }, { 0.2, 0.3, 62, 0.8f }, { 0.7, 0.3, 64, 0.8f } }),
                          laneOf ("BASS", { { 0.07, 0.3, 40, 0.8f } }) },
                        97.5);
    auto& r = open (song);
    const auto published = current();
    EXPECT_FALSE (key ('Q', ctrl, 'q')) << "Ctrl+Q is the host's quit";
    EXPECT_FALSE (key ('Q', alt, 'q'));
    EXPECT_EQ (current(), published);

    EXPECT_TRUE (key ('Q', {}, 'q'));
    const double step = 60.0 / 97.5 / 4.0;
    // This refers into the song just published. The undo below publishes another one, so all reads
    // through it come first.
    const auto& notes = current()->lanes[0].notes;
    ASSERT_EQ (notes.size(), 3u);
    EXPECT_DOUBLE_EQ (notes[0].start, 0.0);
    EXPECT_DOUBLE_EQ (notes[1].start, step);
    EXPECT_DOUBLE_EQ (notes[2].start, 5.0 * step);
    EXPECT_DOUBLE_EQ (notes[2].length, 0.3);
    EXPECT_DOUBLE_EQ (current()->lanes[1].notes[0].start, 0.07) << "other lanes keep their starts";
    r.undo();
    EXPECT_DOUBLE_EQ (current()->lanes[0].notes[0].start, 0.06);
}

TEST_F (PianoRoll, KeysOnAnEmptyRollChangeNothing)
{
    auto& r = open (nullptr);
    EXPECT_TRUE (key ('Q', {}, 'q')) << "Q is used even with nothing to quantize";
    // Unlike Q, these keys need a note to act on. Without one they are refused, which leaves them
    // to the host.
    EXPECT_FALSE (key (KeyPress::rightKey));
    EXPECT_FALSE (key (KeyPress::tabKey));
    EXPECT_FALSE (key (KeyPress::backspaceKey));
    EXPECT_EQ (current(), nullptr);
    EXPECT_TRUE (r.getLanes().empty());
    EXPECT_FALSE (r.canUndo());
}

TEST_F (PianoRoll, AForeignSongClearsTheHistoryTheRollsOwnDoesNot)
{
    auto& r = open (songOf ({ laneOf ("LEAD", { { 0.0, 0.5, 60, 0.8f } }) }));
    key (KeyPress::tabKey);
    key (KeyPress::upKey);
    // The roll must know its own song in the slot again. If it took it for a foreign one, each
    // refresh after an edit would throw the history away.
    r.refreshFromProcessor (false);
    EXPECT_TRUE (r.canUndo()) << "the roll's own publication keeps its history";

    // Snapshots of the former song would bring its lanes back over this one, so a song from
    // elsewhere makes them useless.
    p->engine.setSong (songOf ({ laneOf ("OTHER", { { 0.0, 0.5, 50, 0.8f } }) }));
    r.refreshFromProcessor (true);
    EXPECT_FALSE (r.canUndo());
    EXPECT_EQ (r.getLanes()[0].name, "OTHER");

    p->engine.setSong (nullptr);
    r.refreshFromProcessor (false);
    EXPECT_TRUE (r.getLanes().empty());
}

TEST_F (PianoRoll, AReloadDuringADragEndsTheDragAndLeavesNothingToUndo)
{
    // A capture or Save to lane reloads the roll while the mouse is down.
    for (auto mode : { Roll::DragMode::resize, Roll::DragMode::velocity, Roll::DragMode::move })
    {
        SCOPED_TRACE ((int) mode);
        auto& r = open (songOf ({ laneOf ("LEAD", { { 1.0, 0.5, 64, 0.8f } }) }));
        r.setView (0.0, 0.02, 64.0f);
        const auto from = mode == Roll::DragMode::resize ? rightEdgeOf (0) : centreOf (0);
        const auto mods = mode == Roll::DragMode::velocity ? shift : ModifierKeys();
        press (from, mods);
        // Checks that the press really began the wanted kind of drag, without which the rest of
        // the pass would prove nothing about that mode.
        ASSERT_EQ (r.getDragMode(), mode);

        // The new song has one note as well, so index 0 stays valid. A drag that only checked its
        // index would go on and change this note.
        const auto reloaded = songOf ({ laneOf ("NEW", { { 3.0, 1.0, 50, 0.5f } }) });
        p->engine.setSong (reloaded);
        r.refreshFromProcessor (false);
        drag (from.translated (40.0f, -20.0f), mods);
        EXPECT_FALSE (r.hasPendingEdit()) << "the drag has no note left to change";
        EXPECT_EQ (r.getDragMode(), Roll::DragMode::none);
        release (from.translated (40.0f, -20.0f), mods);

        EXPECT_EQ (current(), reloaded) << "nothing was published over the new song";
        EXPECT_EQ (r.getLanes()[0].notes[0].start, 3.0);
        EXPECT_EQ (r.getLanes()[0].notes[0].length, 1.0);
        EXPECT_FALSE (r.canUndo()) << "no snapshot of this drag, and never an empty one";
        // With an empty history this must do nothing. Had the broken drag left an empty snapshot
        // behind, the undo would publish a song without lanes.
        r.undo();
        ASSERT_NE (current(), nullptr);
        EXPECT_EQ (current()->lanes.size(), 1u) << "Undo never empties the song";
    }
}

TEST_F (PianoRoll, ShortNotesAreHitFourPixelsWide)
{
    auto& r = open (songOf ({ laneOf ("HATS", { { 1.0, 0.01, 60, 0.8f } }) }));
    r.setView (0.0, 0.02, 60.0f); // 0.01 s is half a pixel
    const auto b = r.noteBounds (note (0));
    // The drawn width is held at 4 px, since half a pixel could neither be seen nor clicked.
    EXPECT_FLOAT_EQ (b.getWidth(), 4.0f);
    bool edge = false;
    // The point lies 3.5 px from the left, inside the widened bounds but well past the note's true
    // end. At 6.5 px, 2.5 px beyond the bounds, nothing is hit.
    EXPECT_EQ (r.noteAt ({ b.getX() + 3.5f, b.getCentreY() }, edge), 0);
    EXPECT_EQ (r.noteAt ({ b.getX() + 6.5f, b.getCentreY() }, edge), -1);
    EXPECT_EQ (r.noteAt ({ b.getX() + 1.0f, b.getY() - 30.0f }, edge), -1);
}

TEST_F (PianoRoll, PublishingSharesTheSourceAudio)
{
    // Six minutes of stereo at 48 kHz: an edit must not copy it.
    auto song = songOf ({ laneOf ("LEAD", { { 0.0, 0.5, 60, 0.8f } }) });
    // Each buffer takes 2 * 17,280,000 floats, about 138 MB. Five edits with their snapshots would
    // need far more if they copied the samples; equal pointers below prove that they share them.
    auto mix = std::make_shared<juce::AudioBuffer<float>> (2, 48000 * 360);
    auto stem = std::make_shared<juce::AudioBuffer<float>> (2, 48000 * 360);
    song->mixAudio = mix;
    song->stemAudio = stem;
    song->sourceRate = 44100.0;
    open (song);
    key (KeyPress::tabKey);
    for (int i = 0; i < 5; ++i)
        key (KeyPress::rightKey);
    const auto edited = current();
    // An edit publishes a new Song and leaves the old one unchanged, so a reader that still holds
    // the old song is not disturbed. Only the audio pointers are carried over.
    ASSERT_NE (edited, song);
    EXPECT_EQ (edited->mixAudio, song->mixAudio);
    EXPECT_EQ (edited->stemAudio, song->stemAudio);
    EXPECT_EQ (edited->sourceRate, 44100.0);
}

TEST_F (PianoRoll, PaintsLanesRowsRulerAndPlayhead)
{
    auto& r = open (songOf ({ laneOf ("LEAD", { { 0.5, 0.5, 72, 1.0f }, { 1.5, 1.0, 76, 0.6f }, { 3.0, 0.5, 79, 0.9f } }),
                              laneOf ("BASS", { { 0.0, 1.0, 48, 0.8f }, { 2.0, 1.0, 43, 0.8f } }),
                              laneOf ("KEYS", { { 1.0, 2.0, 60, 0.7f }, { 1.0, 2.0, 64, 0.7f } }) }),
                     900, 420);
    // Built before it had a width, the roll fits the song to the first one it gets.
    EXPECT_NEAR (r.getSecondsPerPixel(), 4.0 / 900.0, 1e-12);
    EXPECT_EQ (r.getViewStart(), 0.0);
    key (KeyPress::tabKey);
    // 2.5 s is at about x = 562, clear of the two notes whose colours are counted, which end at 1
    // s.
    p->engine.songPositionOut = 2.5;
    const auto image = uitest::render (r);

    // Two pixels are taken off every side, so that smoothed or outlined edges do not count.
    const auto activeNote = r.noteBounds (note (0)).toNearestInt().reduced (2);
    EXPECT_GT (uitest::countPixels (image, activeNote, [&] (juce::Colour c) { return uitest::near (c, accent, 60); }),
               activeNote.getWidth() * activeNote.getHeight() / 2)
        << "the active lane is drawn in the accent";
    const auto otherNote = r.noteBounds (note (0, 1)).toNearestInt().reduced (2);
    EXPECT_EQ (uitest::countPixels (image, otherNote, [&] (juce::Colour c) { return uitest::near (c, accent, 60); }), 0)
        << "other lanes are dimmed";
    // The measured strip is 3 px wide around the line, so a rounding of the position by one pixel
    // does not matter.
    const int playheadX = juce::roundToInt (r.xOf (2.5));
    EXPECT_GT (uitest::brightPixels (image, { playheadX - 1, 200, 3, 100 }, 0.5f), 50) << "the playhead";
    EXPECT_GT (uitest::brightPixels (image, { 0, 0, 900, 18 }, 0.3f), 0) << "time labels in the ruler";
    EXPECT_FALSE (uitest::paintsOutsideBounds (r));

    if (const auto folder = testsupport::testOutputFolder(); folder != juce::File())
    {
        juce::FileOutputStream out (folder.getChildFile ("song-roll.png"));
        // A JUCE file stream opens an existing file at its end. Without going back and truncating,
        // a new picture would be appended to the one from the last run.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}

TEST_F (PianoRoll, AnEmptyRollInvitesASketch)
{
    auto& r = open (nullptr);
    const auto image = uitest::render (r);
    const auto centre = r.getLocalBounds().withSizeKeepingCentre (500, 20);
    EXPECT_GT (uitest::countPixels (image, centre, [] (juce::Colour c) { return uitest::near (c, nui::ds::text2, 30); }), 20);
}

namespace
{
// Tells text from the dark ground by brightness alone. Lines and tints darker than 0.2 do not
// count as ink.
bool inked (juce::Colour c)
{
    return c.getBrightness() > 0.2f;
}
} // namespace

TEST_F (PianoRoll, RulerLabelsNeverRunTogether)
{
    // A ten-minute song; the roll as wide as the Song tab at the smallest,
    // the default and the largest editor, from the closest zoom to the widest.
    const auto song = songOf ({ laneOf ("LEAD", { { 0.5, 0.5, 60, 0.8f }, { 599.0, 1.0, 64, 0.8f } }) }, 97.0);
    const auto font = nui::ds::font (10.0f, nui::ds::Weight::medium);
    int labelled = 0;
    for (const int width : { 1168, 1328, 1868 })
        for (const double perPixel : { 0.0005, 0.01, 0.04, 0.08, 0.2 })
            for (const double start : { 0.0, 98.0, 560.0 })
            {
                SCOPED_TRACE (juce::String (width) + " px, " + juce::String (perPixel) + " s/px from " + juce::String (start) + " s");
                auto& r = open (song, width, 300);
                p->engine.songPositionOut = -100.0; // no playhead in the ruler
                r.setView (start, perPixel, 62.0f);
                const auto image = uitest::render (r);
                if (width == 1328 && start == 98.0)
                    uitest::writeTestPng (image, "song-roll-ruler-" + juce::String (perPixel) + ".png");
                const auto end = start + width * perPixel;
                // Any label in view is at most as wide as the last second's
                // digits all written as the widest digit.
                const auto endLabel = juce::String (end, 1) + "s";
                float widest = 0.0f;
                for (auto digit = '0'; digit <= '9'; ++digit)
                {
                    auto same = endLabel;
                    for (auto other = '0'; other <= '9'; ++other)
                        same = same.replaceCharacter (other, digit);
                    widest = std::max (widest, font.getStringWidthFloat (same));
                }

                // Runs of inked columns in the ruler; glyphs of one label
                // stand at most two columns apart.
                std::vector<int> runs;
                int runStart = -1, lastInk = -100;
                for (int x = 0; x < width; ++x)
                {
                    // Only rows 2 to 15 are searched, which leaves out what is drawn along the
                    // ruler's edges.
                    bool ink = false;
                    for (int y = 2; y < 16 && ! ink; ++y)
                        ink = inked (image.getPixelAt (x, y));
                    if (! ink)
                        continue;
                    // A gap of three blank columns or more starts a new run. Labels that touch or
                    // nearly touch therefore merge into one run that is too wide. lastInk starts
                    // at -100 so that the first ink always opens a run.
                    if (x - lastInk > 3)
                    {
                        if (runStart >= 0)
                            runs.push_back (lastInk - runStart + 1);
                        runStart = x;
                    }
                    lastInk = x;
                }
                // The last run has no ink after it to close it, so it is added here.
                if (runStart >= 0)
                    runs.push_back (lastInk - runStart + 1);
                labelled += runs.empty() ? 0 : 1;
                for (const auto run : runs)
                    EXPECT_LE ((float) run, widest + 2.0f) << "two labels ran together";
            }
    // Only the closest zoom shows less than a bar after the first label.
    EXPECT_GE (labelled, 3 * 4 * 3 - 3);
}

TEST_F (PianoRoll, NotesNeverHideTheOctaveLabels)
{
    struct Case { int width, height; };
    // The roll at the smallest, the default and the largest editor.
    for (const auto& c : { Case { 1168, 440 }, Case { 1328, 520 }, Case { 1868, 800 } })
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        // Both pictures share the size, the view and the playhead's place, so they can differ only
        // through their notes.
        auto paint = [&] (std::vector<SongNote> notes)
        {
            auto& r = open (songOf ({ laneOf ("KEYS", std::move (notes)) }), c.width, c.height);
            p->engine.songPositionOut = -100.0;
            r.setView (0.0, 0.02, 66.0f);
            return uitest::render (r);
        };
        // Long notes on the C4 and C5 rows from the song's start, under the
        // labels; the other picture has the notes out of view.
        const auto covered = paint ({ { 0.0, 30.0, 60, 1.0f }, { 0.0, 30.0, 72, 0.5f } });
        const auto bare = paint ({ { 0.0, 30.0, 20, 1.0f } });
        uitest::writeTestPng (covered, "song-roll-octaves-" + juce::String (c.width) + ".png");
        for (const int pitch : { 60, 72 })
        {
            // Where the label's text stands, 8 px from the left.
            const auto textWidth = nui::ds::font (10.0f, nui::ds::Weight::medium).getStringWidthFloat ("C" + juce::String (pitch / 12 - 1));
            // The roll is now the one from the second picture, but rowTop holds for both because
            // their view is the same.
            const auto area = juce::Rectangle<float> (8.0f, roll->rowTop (pitch) + 1.0f, std::ceil (textWidth), 10.0f).toNearestInt();
            // Without this, two pictures with no label at all would also be equal and pass.
            EXPECT_GT (uitest::countPixels (bare, area, inked), 5) << "C" << pitch / 12 - 1 << " is labelled";
            int differing = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                    differing += covered.getPixelAt (x, y) != bare.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (differing, 0) << "the note shows through C" << pitch / 12 - 1;
        }
    }
}
