/*
 * Shows and edits a song's lanes of notes, with seconds running across and pitches upwards. The
 * lanes held here are a working copy: refreshFromProcessor loads them from the engine's current
 * song, and a finished note edit ends in publish, which hands a new song back. Key and click edits
 * stack the old lanes for undo first, while a drag keeps a snapshot and stacks it on release, so a
 * whole drag is one undo step. Drawing, hit testing and mouse edits share one view: viewStart,
 * secondsPerPixel and centreNote.
 */
#include "PianoRoll.h"

#include "PluginProcessor.h"

#include "ui/Design.h"

#include <algorithm>
#include <cmath>

namespace zorbel
{
namespace
{
// Halves go away from zero.
int nearest (double v) noexcept
{
    return (int) std::round (v);
}

const juce::String defaultTitle ("Song piano roll");

// A key's letter by key code (a control character may stand in the text with Ctrl).
juce::juce_wchar letterOf (const juce::KeyPress& key)
{
    const auto code = (juce::juce_wchar) key.getKeyCode();
    return juce::CharacterFunctions::isLetter (code) ? juce::CharacterFunctions::toLowerCase (code)
                                                      : juce::CharacterFunctions::toLowerCase (key.getTextCharacter());
}
} // namespace

PianoRoll::PianoRoll (ZorbelProcessor& p, juce::Colour accentColour) : processor (p), accent (accentColour)
{
    setWantsKeyboardFocus (true);
    setTitle (defaultTitle);
    setDescription ("Editable MIDI notes. Tab selects notes; arrow keys move them; Shift plus arrows changes length or "
                    "velocity.");
    // There is no width yet, so a fit asked for here waits until resized.
    refreshFromProcessor (false);
    startTimer (41);
}

PianoRoll::~PianoRoll()
{
    stopTimer();
}

std::unique_ptr<juce::AccessibilityHandler> PianoRoll::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

//==============================================================================
float PianoRoll::xOf (double seconds) const noexcept
{
    // At 0.01 seconds per pixel and a viewStart of 2, second 3 lands at x = 100. Times before the
    // view give a negative x.
    return (float) ((seconds - viewStart) / secondsPerPixel);
}

// Centres the row of centreNote at mid-height, higher pitches further up. With 12-pixel rows, a
// height of 300 and centreNote 60, row 60 runs from 144 to 156 and row 61 from 132.
float PianoRoll::rowTop (int pitch) const noexcept
{
    return (float) getHeight() / 2.0f - ((float) pitch + 0.5f - centreNote) * rowHeight;
}

juce::Rectangle<float> PianoRoll::noteBounds (const SongNote& note) const noexcept
{
    // Short notes are widened to 4 pixels so they can still be seen and grabbed. noteAt uses the
    // same rectangle, so the wider shape also takes the clicks.
    const auto width = (float) std::max (note.length / secondsPerPixel, 4.0);
    return { xOf (note.start), rowTop (note.pitch) + 1.0f, width, 10.0f };
}

juce::String PianoRoll::rulerLabel (double seconds)
{
    return juce::String (seconds, 1) + "s";
}

float PianoRoll::widestRulerLabel (const juce::Font& font, double seconds)
{
    // Digits differ in width: the label of the last second in view with
    // every digit made the widest one.
    const auto label = rulerLabel (seconds);
    float widest = 0.0f;
    for (auto digit = '0'; digit <= '9'; ++digit)
    {
        auto same = label;
        // "12.5s" is measured as "00.0s", "11.1s" and so on, so the result depends on how many
        // digits the label has and not on which ones.
        for (auto other = '0'; other <= '9'; ++other)
            same = same.replaceCharacter (other, digit);
        widest = std::max (widest, font.getStringWidthFloat (same));
    }
    return widest;
}

double PianoRoll::rulerLabelStep (double beatSeconds, double perPixel, float labelWidth) noexcept
{
    // Whole bars, doubled until two labels stand a label's width apart.
    double step = 4.0 * beatSeconds;
    // Written as a negation so that NaN is caught too. The fallback of 1 keeps the step positive,
    // which the loop drawing the labels needs in order to end.
    if (! (step > 0.0 && perPixel > 0.0))
        return step > 0.0 ? step : 1.0;
    // At 0.5 seconds a beat a bar is 2 seconds. With 0.05 seconds per pixel that is 40 pixels; a
    // label 34 wide needs 42, so the step becomes 4 seconds. The cap on doublings ends the loop
    // even if the width asked for is never reached.
    for (int doublings = 0; doublings < 40 && step / perPixel < (double) labelWidth + 8.0; ++doublings)
        step *= 2.0;
    return step;
}

// Pitch 60 gives "C4" and pitch 0 gives "C-1". The letter is fixed, so the label fits multiples of
// 12.
juce::String PianoRoll::octaveLabel (int pitch)
{
    return "C" + juce::String (pitch / 12 - 1);
}

juce::Rectangle<float> PianoRoll::octaveLabelArea (int pitch) const
{
    const auto width = nui::ds::font (10.0f, nui::ds::Weight::medium).getStringWidthFloat (octaveLabel (pitch));
    // The 9 extra pixels leave room for the 3-pixel inset paint gives the text, with some space
    // after it.
    return { 5.0f, rowTop (pitch) + 0.5f, std::ceil (width) + 9.0f, rowHeight - 1.0f };
}

// Allows the same zoom range as the mouse wheel, wider than the one fitView chooses from.
void PianoRoll::setView (double start, double perPixel, float centre)
{
    viewStart = std::max (0.0, start);
    secondsPerPixel = juce::jlimit (0.0005, 0.2, perPixel);
    centreNote = centre;
    repaint();
}

bool PianoRoll::validNote() const noexcept
{
    // validLane has to come first, as it guards the index into lanes. A selection of -1 means
    // none, and an index past the end can remain when the lane has lost notes.
    return validLane() && selectedNote >= 0 && selectedNote < (int) lanes[(size_t) activeLane].notes.size();
}

void PianoRoll::updateTitle()
{
    setTitle (validLane() ? lanes[(size_t) activeLane].name + " piano roll" : defaultTitle);
}

// Forgets the drag and its snapshot but leaves the lanes as they are; nothing is rolled back.
void PianoRoll::endDrag()
{
    dragMode = DragMode::none;
    dragSnapshot.reset();
    editPending = false;
}

//==============================================================================
void PianoRoll::refreshFromProcessor (bool keepView)
{
    lanes.clear();
    // Whatever the reload brings, the note a drag holds may be gone.
    endDrag();
    const auto song = processor.engine.songSlot.current();
    if (song != nullptr)
    {
        // Tells a song this roll published from one set elsewhere. Its own keeps the undo history
        // and the view; with another song the stacked lanes would belong to music no longer
        // loaded.
        const bool own = lastPublished.lock() == song;
        if (! own)
        {
            undoStack.clear();
            redoStack.clear();
        }
        lastPublished = song;
        lanes = song->lanes;
        bpm = song->bpm;

        // A reload of the roll's own song skips this, so a fit still waiting for a width is not
        // lost.
        if (! own)
            fitPending = ! keepView && ! lanes.empty() && ! lanes.front().notes.empty();
        if (getWidth() > 0)
            fitView();
    }
    else
    {
        fitPending = false;
        lastPublished.reset();
        undoStack.clear();
        redoStack.clear();
    }
    // Holds the index within the new lanes: index 5 with three lanes becomes 2, and with no lanes
    // it becomes 0.
    activeLane = juce::jlimit (0, std::max ((int) lanes.size() - 1, 0), activeLane);
    updateTitle();
    selectedNote = -1;
    repaint();
}

void PianoRoll::fitView()
{
    if (! fitPending)
        return;
    // One fit for each request: later resizes then leave the user's own scroll and zoom alone.
    fitPending = false;
    // A view of at least 4 seconds keeps a very short song from being blown up.
    double end = 4.0;
    // The bounds start crossed so that the first note sets both. That needs at least one note,
    // which refreshFromProcessor checks before it asks for a fit.
    int hi = 0, lo = 128;
    for (const auto& lane : lanes)
        for (const auto& note : lane.notes)
        {
            end = std::max (end, note.start + note.length);
            hi = std::max (hi, note.pitch);
            lo = std::min (lo, note.pitch);
        }
    // Centred in the rows below the ruler, which would otherwise hide the
    // top notes.
    centreNote = (float) (hi + lo) / 2.0f + rulerHeight / 2.0f / rowHeight;
    viewStart = 0.0;
    // 40 seconds over 800 pixels gives 0.05 seconds per pixel. 120 seconds would give 0.15 and is
    // held at 0.08, so the first 64 seconds show.
    secondsPerPixel = juce::jlimit (0.002, 0.08, end / std::max (getWidth(), 200));
}

void PianoRoll::resized()
{
    // The roll is built before the editor lays it out: a song loaded then is
    // fitted to the width it gets.
    if (getWidth() > 0)
        fitView();
}

void PianoRoll::setActiveLane (int lane)
{
    // A negative lane means the first and one past the end means the last; without lanes the
    // result is 0.
    const int chosen = lane < 0 ? 0 : std::min (lane, std::max ((int) lanes.size(), 1) - 1);
    const bool same = chosen == activeLane;
    activeLane = chosen;
    updateTitle();
    // A note index means nothing in another lane, so the selection survives only when the same
    // lane is chosen again and still has that note.
    if (! (same && validNote()))
        selectedNote = -1;
    repaint();
}

// Builds a new song instead of changing the current one, which is shared and const. Takes no undo
// step itself: callers stack the old lanes beforehand.
void PianoRoll::publish()
{
    const auto current = processor.engine.songSlot.current();
    auto song = std::make_shared<Song>();
    // The roll edits only notes, so the audio and its rate are carried over from the current song.
    if (current != nullptr)
    {
        song->mixAudio = current->mixAudio;
        song->stemAudio = current->stemAudio;
        song->sourceRate = current->sourceRate;
    }
    song->bpm = bpm;
    song->lanes = lanes;
    // Only the published copy is sorted. The lanes here keep their order, so selectedNote still
    // points at the same note after an edit; the stable sort leaves notes with equal starts in
    // their order.
    for (auto& lane : song->lanes)
        std::stable_sort (lane.notes.begin(), lane.notes.end(),
                          [] (const SongNote& a, const SongNote& b) { return a.start < b.start; });

    std::shared_ptr<const Song> published = std::move (song);
    // Remembered before the song is handed over, so a refresh that follows knows it as the roll's
    // own and keeps the undo history.
    lastPublished = published;
    processor.engine.setSong (std::move (published));
    editPending = false;
    if (onEdited)
        onEdited();
}

// Call it before the change, since it copies the lanes as they stand. The oldest step goes once
// there are more than maxUndo, and a new edit ends the line of redo steps.
void PianoRoll::pushUndo()
{
    undoStack.push_back (lanes);
    if (undoStack.size() > (size_t) maxUndo)
        undoStack.erase (undoStack.begin());
    redoStack.clear();
}

void PianoRoll::restore (std::vector<std::vector<SongLane>>& from, std::vector<std::vector<SongLane>>& to)
{
    if (from.empty())
        return;
    // Undo and redo swap whole edits: a drag half-way through is dropped.
    endDrag();
    // The present lanes go onto the other stack, so the step can be reversed. Publishing below
    // touches neither stack.
    to.push_back (lanes);
    lanes = std::move (from.back());
    from.pop_back();
    selectedNote = -1;
    activeLane = juce::jlimit (0, std::max ((int) lanes.size() - 1, 0), activeLane);
    publish();
    repaint();
}

void PianoRoll::undo()
{
    restore (undoStack, redoStack);
}

void PianoRoll::redo()
{
    restore (redoStack, undoStack);
}

bool PianoRoll::quantize()
{
    // Leaves before pushUndo, so a quantize with nothing to move adds no empty undo step.
    if (! validLane() || lanes[(size_t) activeLane].notes.empty())
        return false;
    pushUndo();
    const double step = gridStep();
    // Moves starts and keeps lengths. With a grid of 0.125, a start of 0.30 is 2.4 steps, rounds
    // to 2 and becomes 0.25.
    for (auto& note : lanes[(size_t) activeLane].notes)
        note.start = std::max (0.0, step * nearest (note.start / step));
    publish();
    repaint();
    return true;
}

int PianoRoll::noteAt (juce::Point<float> position, bool& onRightEdge) const
{
    onRightEdge = false;
    if (! validLane())
        return -1;
    const auto& notes = lanes[(size_t) activeLane].notes;
    // Backwards, because later notes are painted over earlier ones: where notes overlap, the one
    // on top is hit.
    for (int i = (int) notes.size() - 1; i >= 0; --i)
    {
        const auto r = noteBounds (notes[(size_t) i]);
        const float x = r.getX(), w = r.getWidth(), top = r.getY() - 1.0f;
        // The target reaches 2 pixels past either end and one pixel above the row, so thin notes
        // are easier to catch.
        if (position.x >= x - 2.0f && position.x < x + w + 2.0f && position.y >= top - 1.0f && position.y < top + 13.0f)
        {
            // The resize zone is the last 30 percent of the note, at most 8 pixels: 6 on a note 20
            // wide, 8 on one 100 wide.
            onRightEdge = position.x > x + w - std::min (0.3f * w, 8.0f);
            return i;
        }
    }
    return -1;
}

// The mouse edits index lanes by activeLane, so an empty roll needs a lane before a note can go
// in. The lane reaches the engine with the next publish, not here.
void PianoRoll::addSketchLaneIfEmpty()
{
    if (! lanes.empty())
        return;
    SongLane sketch;
    sketch.name = "Sketch";
    sketch.colour = (int) accent.getARGB();
    lanes.push_back (std::move (sketch));
    activeLane = 0;
    updateTitle();
}

//==============================================================================
void PianoRoll::mouseDown (const juce::MouseEvent& e)
{
    grabKeyboardFocus();
    dragStart = e.position;
    dragSnapshot.reset();
    editPending = false;
    if (e.position.y < seekStripHeight)
    {
        dragMode = DragMode::seek;
        // The inverse of xOf turns the pixel into seconds. The roll only posts the request; the
        // playhead it draws comes from songPositionOut.
        processor.engine.seekRequest.store (std::max (0.0, e.position.x * secondsPerPixel + viewStart));
        repaint();
        return;
    }

    addSketchLaneIfEmpty();
    bool edge = false;
    selectedNote = noteAt (e.position, edge);
    if (selectedNote < 0)
    {
        // A press on empty space moves the view. The starting values are kept so that the drag can
        // work from the press instead of adding up small steps.
        dragMode = DragMode::pan;
        panStartViewStart = viewStart;
        panStartCentreNote = centreNote;
    }
    else if (e.mods.isAltDown())
    {
        // An Alt-click deletes on the press, without a drag, so it stacks its own undo step.
        pushUndo();
        auto& notes = lanes[(size_t) activeLane].notes;
        notes.erase (notes.begin() + selectedNote);
        selectedNote = -1;
        dragMode = DragMode::none;
        publish();
    }
    else
    {
        // The drag computes each position from this untouched note, so grid rounding does not
        // build up between events. The lanes go into a snapshot rather than onto the undo stack,
        // since a click without movement must not become an undo step.
        grabbedNote = lanes[(size_t) activeLane].notes[(size_t) selectedNote];
        dragSnapshot = lanes;
        // Shift wins over the edge: a Shift-press on a note's right end changes velocity, not
        // length.
        dragMode = e.mods.isShiftDown() ? DragMode::velocity : edge ? DragMode::resize : DragMode::move;
    }
    repaint();
}

void PianoRoll::mouseDrag (const juce::MouseEvent& e)
{
    const auto dx = e.position.x - dragStart.x;
    const auto dy = e.position.y - dragStart.y;
    const bool editsNote = dragMode == DragMode::move || dragMode == DragMode::resize || dragMode == DragMode::velocity;
    // A reload (a capture, Save to lane, a restored state) can take the note
    // away mid-drag: the drag ends rather than write into nothing.
    if (editsNote && ! (validNote() && dragSnapshot.has_value()))
        endDrag();

    // If the drag has just been ended above, the mode is now none and no case touches a note.
    switch (dragMode)
    {
        case DragMode::pan:
            viewStart = std::max (0.0, panStartViewStart - dx * secondsPerPixel);
            // Dragging down brings higher pitches into view: 24 pixels with 12-pixel rows raise
            // the centre by 2.
            centreNote = juce::jlimit (24.0f, 108.0f, panStartCentreNote + dy / rowHeight);
            break;
        case DragMode::move:
        {
            auto& note = lanes[(size_t) activeLane].notes[(size_t) selectedNote];
            double start = grabbedNote.start + dx * secondsPerPixel;
            // The start snaps to the grid unless the command modifier is held.
            if (! e.mods.isCommandDown())
                start = gridStep() * nearest (start / gridStep());
            note.start = std::max (0.0, start);
            // Screen y grows downwards, hence the negative row height. With 12-pixel rows, 30
            // pixels up is 2.5 rows and rounds to 3 semitones.
            note.pitch = juce::jlimit (0, 127, grabbedNote.pitch + nearest (dy / -rowHeight));
            editPending = true;
            break;
        }
        case DragMode::resize:
        {
            auto& note = lanes[(size_t) activeLane].notes[(size_t) selectedNote];
            double length = grabbedNote.length + dx * secondsPerPixel;
            // Snaps the note's end, not its length, so a note starting off the grid still ends on
            // it. With a grid of 0.125, a start of 0.30 and a length of 0.42, the end 0.72 goes to
            // 0.75 and the length becomes 0.45.
            if (! e.mods.isCommandDown())
                length = gridStep() * nearest ((note.start + length) / gridStep()) - note.start;
            // Pulling the end past the start leaves a note of 0.03 seconds, not an empty or
            // negative one.
            note.length = std::max (0.03, length);
            editPending = true;
            break;
        }
        case DragMode::velocity:
        {
            auto& note = lanes[(size_t) activeLane].notes[(size_t) selectedNote];
            // 50 pixels up add 0.4. The floor of 0.05 keeps the note from falling to zero
            // velocity.
            note.velocity = juce::jlimit (0.05f, 1.0f, grabbedNote.velocity - 0.008f * dy);
            editPending = true;
            break;
        }
        case DragMode::seek:
            processor.engine.seekRequest.store (std::max (0.0, e.position.x * secondsPerPixel + viewStart));
            break;
        case DragMode::none:
            break;
    }
    repaint();
}

void PianoRoll::mouseUp (const juce::MouseEvent&)
{
    const bool editsNote = dragMode == DragMode::move || dragMode == DragMode::resize || dragMode == DragMode::velocity;
    // Only the snapshot this drag took goes on the stack: never an empty one.
    if (editPending && editsNote && dragSnapshot.has_value())
    {
        // The lanes already hold the moved note, so the snapshot from before the drag is stacked
        // where pushUndo would copy the changed state.
        undoStack.push_back (std::move (*dragSnapshot));
        if (undoStack.size() > (size_t) maxUndo)
            undoStack.erase (undoStack.begin());
        redoStack.clear();
        // The engine gets the edit once, on release; during the drag only the working copy
        // changes.
        publish();
    }
    dragSnapshot.reset();
    dragMode = DragMode::none;
}

void PianoRoll::mouseDoubleClick (const juce::MouseEvent& e)
{
    bool edge = false;
    // With no lanes this gives -1, so the double-click goes on to add a note to the new sketch
    // lane.
    const int hit = noteAt (e.position, edge);
    addSketchLaneIfEmpty();
    // The presses of a double-click may have started a drag: it ends here.
    endDrag();
    pushUndo();
    auto& notes = lanes[(size_t) activeLane].notes;
    if (hit < 0)
    {
        const double t = e.position.x * secondsPerPixel + viewStart;
        SongNote note;
        note.start = std::max (0.0, gridStep() * nearest (t / gridStep()));
        note.length = beat() / 2.0;
        // The inverse of rowTop. With 12-pixel rows, a height of 300 and centreNote 60, y = 130
        // gives 61.67 and so pitch 62, whose row runs from 120 to 132.
        note.pitch = juce::jlimit (0, 127, nearest (((float) getHeight() / 2.0f - e.position.y) / rowHeight + centreNote));
        note.velocity = 0.8f;
        notes.push_back (note);
        // Selects the new note so that the arrow keys can adjust it straight away.
        selectedNote = (int) notes.size() - 1;
    }
    else
    {
        notes.erase (notes.begin() + hit);
        selectedNote = -1;
    }
    publish();
    repaint();
}

void PianoRoll::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A positive deltaY zooms in: 0.1 multiplies the scale by about 0.96. The power makes equal
    // turns up and down cancel out within the limits.
    const double f = std::pow (1.15, -3.0 * wheel.deltaY);
    const double old = secondsPerPixel;
    secondsPerPixel = juce::jlimit (0.0005, 0.2, old * f);
    // Keeps the time under the pointer in place. At x = 100 with viewStart 2, going from 0.01 to
    // 0.005 seconds per pixel moves viewStart to 2.5, and second 3 stays at x = 100. Near the
    // song's start the limit at 0 takes precedence.
    viewStart = std::max (0.0, e.position.x * old + viewStart - e.position.x * secondsPerPixel);
    repaint();
}

bool PianoRoll::undoRedoKey (const juce::KeyPress& key)
{
    const auto letter = letterOf (key);
    if (! key.getModifiers().isCommandDown() || (letter != 'z' && letter != 'y'))
        return false;
    if (letter == 'y' || key.getModifiers().isShiftDown())
        redo();
    else
        undo();
    // The key counts as used even when the stack was empty, so it is not passed on.
    return true;
}

bool PianoRoll::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const auto mods = key.getModifiers();
    const int n = validLane() ? (int) lanes[(size_t) activeLane].notes.size() : 0;

    if (code == juce::KeyPress::tabKey && n > 0)
    {
        const int s = mods.isShiftDown() ? -1 : 1;
        // Adding n keeps the sum from going negative and the remainder wraps it. With 5 notes,
        // Shift+Tab on note 0 goes to 4; Tab with nothing selected (-1) goes to 0.
        selectedNote = (s + n + selectedNote) % n;
        repaint();
        return true;
    }
    if (code == juce::KeyPress::spaceKey)
    {
        auto& playing = processor.engine.songPlaying;
        playing.store (! playing.load());
        return true;
    }
    if (code == juce::KeyPress::escapeKey)
    {
        selectedNote = -1;
        repaint();
        return true;
    }
    const bool horizontal = code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    const bool vertical = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey;
    if ((horizontal || vertical) && n > 0)
    {
        // With nothing selected, the first arrow press only picks note 0; it neither edits nor
        // adds an undo step.
        if (! validNote())
        {
            selectedNote = 0;
            repaint();
            return true;
        }
        pushUndo();
        auto& note = lanes[(size_t) activeLane].notes[(size_t) selectedNote];
        // A quarter of a beat: 0.125 seconds at 120 bpm. Tempos under 40 count as 40, so the step
        // is at most 0.375 and a tempo of 0 does not divide by zero.
        const double step = 60.0 / std::max (bpm, 40.0) / 4.0;
        const int sign = code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey ? 1 : -1;
        if (horizontal && mods.isShiftDown())
            note.length = std::max (0.03, note.length + sign * step);
        else if (horizontal)
            note.start = std::max (0.0, note.start + sign * step);
        else if (mods.isShiftDown())
            note.velocity = juce::jlimit (0.05f, 1.0f, note.velocity + (float) sign * 0.05f);
        else
            note.pitch = juce::jlimit (0, 127, note.pitch + sign);
        publish();
        repaint();
        return true;
    }
    // With a modifier held, Backspace and Delete are not taken here and are left for others to
    // handle.
    const bool bareModifiers = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    if ((code == juce::KeyPress::backspaceKey || code == juce::KeyPress::deleteKey) && bareModifiers && validNote())
    {
        pushUndo();
        auto& notes = lanes[(size_t) activeLane].notes;
        notes.erase (notes.begin() + selectedNote);
        selectedNote = -1;
        publish();
        repaint();
        return true;
    }
    if (undoRedoKey (key))
        return true;
    const auto letter = letterOf (key);
    // Ctrl+Q and Alt+Q belong to the host (quit in most Linux hosts).
    if (letter == 'q' && ! mods.isCtrlDown() && ! mods.isAltDown() && ! mods.isCommandDown())
    {
        quantize();
        return true;
    }
    return false;
}

void PianoRoll::timerCallback()
{
    const auto& engine = processor.engine;
    // Repaints only while the playhead may be moving or a drag has unpublished changes, so an idle
    // roll costs no drawing.
    if (engine.songPlaying.load() || (engine.followHost.load() && engine.hostPlaying.load()) || editPending)
        repaint();
}

//==============================================================================
void PianoRoll::paint (juce::Graphics& g)
{
    using nui::ds::Weight;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bounds = getLocalBounds().toFloat();

    g.setColour (nui::ds::well);
    g.fillRoundedRectangle (bounds, 14.0f);
    g.setColour (nui::ds::line);
    g.drawRoundedRectangle (bounds.reduced (0.5f), 14.0f, 1.0f);
    juce::Path clip;
    clip.addRoundedRectangle (bounds, 14.0f);
    // Rows, lines and notes run to the full width, so the clip is what keeps them inside the
    // rounded corners.
    g.reduceClipRegion (clip);

    // Piano-key rows; the octave labels come after the notes.
    const int bottom = juce::jlimit (0, 127, nearest (centreNote - h / 24.0f));
    // h / 24 is half the height counted in 12-pixel rows: 300 pixels show 12.5 rows either side of
    // the centre. The limits keep to pitches that exist.
    const int top = juce::jlimit (0, 127, nearest (centreNote + h / 24.0f));
    const auto labelFont = nui::ds::font (10.0f, Weight::medium);
    g.setFont (labelFont);
    for (int p = bottom; p <= top; ++p)
    {
        const int pc = p % 12;
        const auto y = rowTop (p);
        // The pitch classes of the black keys, counted from C.
        if (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 7));
            g.fillRect (0.0f, y, w, rowHeight);
        }
        else if (pc == 0)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 26));
            // The line lies along the bottom of the C row, where one octave ends and the next
            // begins.
            g.drawLine (0.0f, y + rowHeight, w, y + rowHeight, 0.8f);
        }
    }

    // Beat and bar lines.
    const double b = beat();
    // Starts on the beat at or before the left edge, so the lines stay tied to the song's beats
    // while the view scrolls.
    const double first = std::floor (viewStart / b) * b;
    for (double t = first; xOf (t) < w; t += b)
    {
        const auto x = xOf (t);
        if (x < 0.0f)
            continue;
        // The beat's place within its bar of four: beat 6 gives 2, beat 8 gives 0 and is drawn as
        // a bar line.
        const double k = t / b - 4.0 * std::trunc (t / (4.0 * b));
        const bool bar = std::abs (k) < 0.01;
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (bar ? 36 : 13)));
        g.drawLine (x, rulerHeight, x, h, bar ? 1.0f : 0.6f);
    }

    // Ruler and its time labels on bar lines, as many bars apart as the
    // widest label in view needs.
    g.setColour (nui::ds::bg1);
    g.fillRect (0.0f, 0.0f, w, rulerHeight);
    g.setColour (nui::ds::line);
    g.fillRect (0.0f, rulerHeight, w, 1.0f);
    g.setColour (nui::ds::text2);
    const double viewEnd = viewStart + (double) w * secondsPerPixel;
    const auto labelWidth = widestRulerLabel (labelFont, viewEnd) + 4.0f;
    const double labelStep = rulerLabelStep (b, secondsPerPixel, labelWidth);
    // Starting from a multiple of the step keeps labels on the same bars while the view scrolls.
    for (double t = std::floor (viewStart / labelStep) * labelStep; xOf (t) < w; t += labelStep)
    {
        const auto x = xOf (t);
        if (x < 20.0f)
            continue;
        g.drawText (rulerLabel (t), juce::Rectangle<float> (x + 4.0f, 0.0f, labelWidth, rulerHeight),
                    juce::Justification::centredLeft, false);
    }

    // Notes: other lanes dimmed, the active lane in the accent and outlined;
    // rows under the ruler stay hidden rather than cover its labels.
    {
        juce::Graphics::ScopedSaveState belowRuler (g);
        g.reduceClipRegion (juce::Rectangle<float> (0.0f, rulerHeight + 1.0f, w, h).toNearestInt());
        for (int l = 0; l < (int) lanes.size(); ++l)
        {
            const bool active = l == activeLane;
            const auto laneColour = active ? accent : nui::ds::text2.withAlpha ((juce::uint8) 0x59);
            const auto& notes = lanes[(size_t) l].notes;
            for (int i = 0; i < (int) notes.size(); ++i)
            {
                const auto r = noteBounds (notes[(size_t) i]);
                // Notes here need not be in time order, so one outside the view is skipped and the
                // loop goes on.
                if (r.getX() > w || r.getRight() < 0.0f)
                    continue;
                if (active)
                {
                    // Velocity sets the opacity but never hides a note: 1.0 gives about 0.81 and
                    // 0.05 about 0.32.
                    const float alpha = juce::jlimit (0.0f, 1.0f, (notes[(size_t) i].velocity * 0.6f + 0.35f) * 0.85f);
                    g.setColour (accent.withAlpha ((juce::uint8) juce::roundToInt (alpha * 255.0f)));
                }
                else
                {
                    g.setColour (laneColour);
                }
                g.fillRoundedRectangle (r, 2.5f);
                if (! active)
                    continue;
                if (i == selectedNote)
                {
                    g.setColour (juce::Colours::white);
                    g.drawRoundedRectangle (r, 2.5f, 1.4f);
                }
                else
                {
                    g.setColour (accent.interpolatedWith (nui::ds::text0, 0.18f).withAlpha ((juce::uint8) 0xcc));
                    g.drawRoundedRectangle (r, 2.5f, 0.8f);
                }
            }
        }
    }

    // Octave labels over the notes, each on a chip of the well so a note
    // passing under it never hides it.
    {
        // The clip ends with this block, so the playhead drawn afterwards can cross the ruler.
        juce::Graphics::ScopedSaveState belowRuler (g);
        g.reduceClipRegion (juce::Rectangle<float> (0.0f, rulerHeight + 1.0f, w, h).toNearestInt());
        g.setFont (labelFont);
        for (int p = bottom; p <= top; ++p)
        {
            if (p % 12 != 0)
                continue;
            const auto chip = octaveLabelArea (p);
            g.setColour (nui::ds::well);
            g.fillRoundedRectangle (chip, 3.0f);
            g.setColour (nui::ds::text2);
            g.drawText (octaveLabel (p), chip.withTrimmedLeft (3.0f), juce::Justification::centredLeft, false);
        }
    }

    const auto playhead = xOf (processor.engine.songPositionOut.load());
    if (playhead >= 0.0f && playhead <= w)
    {
        g.setColour (nui::ds::text0);
        g.drawLine (playhead, 0.0f, playhead, h, 1.2f);
    }

    // A sketch lane without notes counts as empty too, so a single click on the bare roll does not
    // remove the hint.
    if (lanes.empty() || (lanes.size() == 1 && lanes.front().notes.empty()))
    {
        g.setColour (nui::ds::text2);
        g.setFont (nui::ds::font (13.0f, Weight::regular));
        g.drawText ("No song yet. Drop a track on Zorbel, or double-click to sketch notes.", getLocalBounds(),
                    juce::Justification::centred);
    }
}
} // namespace zorbel
