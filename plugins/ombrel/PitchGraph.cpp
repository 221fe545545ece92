/*
 * Shows the traced pitch over time and lets the mouse turn parts of it into drawn notes. A timer
 * drains the engine's queue into the trace, recuts the segments, reloads the notes and moves the
 * view along. A press records what was grabbed, dragging changes just an offset or the view, and
 * the release hands a changed note list to the processor. Painting and hit tests share one
 * mapping, set by viewStart, ppqPerPixel and centreNote, so what is drawn is also what can be
 * grabbed.
 */
#include "PitchGraph.h"

#include "ui/Design.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace omb
{
namespace
{
// The plot's corner inside the component: the pitch labels sit to its left and the header above
// it.
constexpr float left = 44.0f, top = 38.0f;
// The line asks for more confidence than the segments do: a point at 0.27 still counts towards a
// segment but breaks the line.
constexpr float voicedConfidence = 0.25f, lineConfidence = 0.3f;
// No voice moves a fifth between two analysis hops: a point that far from
// the one before is the tracker guessing where voicing starts or ends, and
// the line breaks there instead of drawing the jump.
constexpr float maxTraceStep = 7.0f;

const std::array<const char*, 12> pitchNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

juce::Colour withAlpha (juce::Colour c, juce::uint8 alpha) { return c.withAlpha (alpha); }
} // namespace

juce::String midiName (int n)
{
    // C++ remainders take the sign of n, so the second % keeps the index in 0..11: -1 gives 11.
    // For 61 the index is 1 and the octave 61 / 12 - 1 = 4, hence "C#4".
    return juce::String (pitchNames[(size_t) (((n % 12) + 12) % 12)]) + juce::String (n / 12 - 1);
}

PitchGraph::PitchGraph (OmbrelLiteProcessor& p, juce::Colour accentColour)
    : processor (p), accent (accentColour)
{
    clearButton.setButtonText ("Clear");
    clearButton.getProperties().set ("ds.variant", "ghost");
    clearButton.setColour (juce::TextButton::textColourOffId, nui::ds::text1);
    clearButton.setTooltip ("Remove every graph override.");
    clearButton.onClick = [this] { clearNotes(); };
    addAndMakeVisible (clearButton);
    setWantsKeyboardFocus (false);

    // The trace can exceed maxTrace by one drain before the tick trims it, so room for both avoids
    // reallocating.
    trace.reserve ((size_t) (maxTrace + maxDrainPerTick));
    // Loaded here because a tick without new trace points does not fetch the notes.
    copyNotes();
    startTimer (33);
}

PitchGraph::~PitchGraph()
{
    // The Timer base outlives the members, so the ticks must end before those members go.
    stopTimer();
}

void PitchGraph::resized()
{
    // At a width of 600 the button spans x 532 to 592. The clamps keep its size from going
    // negative in a tiny component.
    const int bw = std::min (getWidth(), 76), bh = std::min (getHeight(), 34);
    clearButton.setBounds (getWidth() - bw + 8, 6, std::max (bw - 16, 0), std::max (bh - 8, 0));
}

// Sizes clamp at zero, while a row is at least 11 pixels high, so dividing by rowH is valid even
// in an empty component. A height of 500 leaves 450 for the plot and rows of 15; a height of 350
// leaves 300, where the rows stay at 11 and fewer than 30 fit.
PitchGraph::Plot PitchGraph::plot() const noexcept
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const float width = std::max (std::max (w - left, 0.0f) - 10.0f, 0.0f);
    const float height = std::max (std::max (std::max (h - 34.0f, 0.0f) - 8.0f, 0.0f) - 8.0f, 0.0f);
    return { w, h, width, height, height / 30.0f > 11.0f ? height / 30.0f : 11.0f };
}

float PitchGraph::getRowHeight() const noexcept { return plot().rowH; }

float PitchGraph::xOf (double ppq) const noexcept
{
    // viewStart lies on the plot's left edge: with a view from 8 at 0.02 per pixel, 9 lands 50
    // pixels further right, at x 94.
    return (float) ((ppq - viewStart) / ppqPerPixel) + left;
}

float PitchGraph::yOf (float pitch) const noexcept
{
    const auto p = plot();
    // centreNote sits at mid-height. Pitch rises upwards while y grows downwards, hence the minus.
    return top + p.height / 2.0f - (pitch - centreNote) * p.rowH;
}

juce::Rectangle<float> PitchGraph::barOf (double start, double end, float note) const noexcept
{
    const float rowH = plot().rowH;
    const float x0 = xOf (start);
    // The minimum width of 6 pixels keeps very short notes visible and possible to grab when
    // zoomed out.
    return { x0, yOf (note) - 0.42f * rowH, std::max (xOf (end) - x0, 6.0f), 0.84f * rowH };
}

bool PitchGraph::hits (double start, double end, int note, juce::Point<float> p) const noexcept
{
    const auto bar = barOf (start, end, (float) note);
    // Two pixels of slack above and below make thin bars easier to hit. The right edge is
    // exclusive.
    return bar.getX() <= p.x && p.x < bar.getRight() && bar.getY() - 2.0f <= p.y && p.y < bar.getBottom() + 2.0f;
}

void PitchGraph::copyNotes()
{
    notes = processor.getGraphNotes();
}

//==============================================================================
void PitchGraph::timerCallback()
{
    auto& fifo = processor.getEngine().traceFifo;
    const auto& buffer = processor.getEngine().traceBuffer;
    std::array<Engine::TracePoint, maxDrainPerTick> drained;
    // Points beyond this limit wait in the queue for the next tick.
    const int n = std::min (fifo.getNumReady(), maxDrainPerTick);
    {
        // The ready points may wrap around the end of the ring, hence two blocks. The scope gives
        // their room back to the writer when it closes, so they are copied out inside it.
        const auto scope = fifo.read (n);
        int k = 0;
        for (int i = 0; i < scope.blockSize1; ++i)
            drained[(size_t) k++] = buffer[(size_t) (scope.startIndex1 + i)];
        for (int i = 0; i < scope.blockSize2; ++i)
            drained[(size_t) k++] = buffer[(size_t) (scope.startIndex2 + i)];
    }

    for (int i = 0; i < n; ++i)
    {
        // Steps back of up to 0.05 are tolerated. With the trace at 12, a point at 4 drops what
        // lies from 4 on, while one at 11.97 is simply appended.
        const auto& point = drained[(size_t) i];
        // The host jumped back: what was traced from there on is stale.
        if (! trace.empty() && point.ppq < trace.back().ppq - 0.05f)
            trace.erase (std::remove_if (trace.begin(), trace.end(), [&] (const auto& t) { return ! (t.ppq < point.ppq); }),
                         trace.end());
        trace.push_back (point);
    }
    if (trace.size() > (size_t) maxTrace)
        trace.erase (trace.begin(), trace.end() - maxTrace);

    // Nothing new arrived, so the repaint is saved. The notes are not reloaded either, which is
    // why mouseDown and mouseDoubleClick fetch them on their own.
    if (n == 0)
        return;

    hasTrace = true;
    rebuildSegments();
    copyNotes();

    // Moving the centre or the view during a drag would shift the plot under the pointer.
    if (dragMode == 0)
    {
        int taken = 0;
        double sum = 0.0;
        // Averages up to 200 of the latest voiced points, newest first, so the centre follows the
        // current phrase and not the whole trace.
        for (auto it = trace.rbegin(); it != trace.rend() && taken < 200; ++it)
            if (it->confidence > voicedConfidence)
            {
                sum += it->detectedNote;
                ++taken;
            }
        if (taken >= 1)
        {
            const auto mean = (float) (sum / taken);
            // The first mean, or one more than 1.5 semitones away, is taken at once; a nearer one
            // is approached by 35 percent a tick. From centre 60, a mean of 62 jumps to 62 and a
            // mean of 61 moves to 60.35.
            if (! centred || std::abs (mean - centreNote) > 1.5f)
            {
                centreNote = mean;
                centred = true;
            }
            else if (taken >= 5)
            {
                centreNote += (mean - centreNote) * 0.35f;
            }
        }

        if (! isMouseButtonDown())
        {
            const double span = std::max (std::max ((double) getWidth() - left, 0.0) - 10.0, 0.0) * ppqPerPixel;
            const double last = trace.back().ppq;
            // The view moves on in steps instead of on every tick: 500 pixels at 0.02 span 10
            // quarter notes, so once the newest point passes 9.2 it is put back at 8.5. A point
            // before the view's start, as after a jump back, moves the view as well.
            if (last > viewStart + 0.92 * span || viewStart > last)
                viewStart = last - 0.85 * span;
        }
    }
    repaint();
}

// Joins neighbouring voiced points whose targets round to the same semitone. Everything is recut
// from the trace each time, so indices into segments do not survive a call.
void PitchGraph::rebuildSegments()
{
    segments.clear();
    bool open = false;
    Segment current;
    // Gaps are measured in the points' own float precision, so points 0.3
    // apart on the host's grid count as 0.3.
    float previous = 0.0f;
    auto close = [&] {
        // Runs shorter than 0.015 quarter notes are dropped, a lone point with its zero length
        // among them.
        if (open && current.end - current.start >= 0.015)
            segments.push_back (current);
        open = false;
    };
    for (const auto& p : trace)
    {
        const float t = p.ppq;
        const int r = (int) std::nearbyint (p.targetNote);
        if (p.confidence > voicedConfidence)
        {
            // previous advances over unvoiced points too, so 0.3 limits the distance between
            // neighbouring points and not the length of a silence. Note 60 voiced at 1.0 and 1.1,
            // unvoiced at 1.2 and voiced again at 1.3 stays one segment from 1.0 to 1.3.
            if (open && r == current.note && t - previous <= 0.3f)
                current.end = t;
            else
            {
                close();
                current = { t, t, r };
                open = true;
            }
        }
        else if (open && t - previous > 0.3f)
        {
            close();
        }
        previous = t;
    }
    // The run still open at the trace's end counts too, so the note being sung shows up before it
    // is over.
    close();
}

//==============================================================================
void PitchGraph::mouseDown (const juce::MouseEvent& e)
{
    copyNotes();
    dragSemitones = 0;
    dragStartY = e.position.y;
    dragIndex = -1;
    // The first stored note is the one that plays where notes overlap, and
    // is drawn on top: it is the one grabbed.
    for (int i = 0; i < (int) notes.size(); ++i)
        if (hits (notes[(size_t) i].start, notes[(size_t) i].end, notes[(size_t) i].note, e.position))
        {
            dragMode = 3;
            dragIndex = i;
            grabbedNote = notes[(size_t) i];
            return;
        }
    // Segments are tried after the notes, which are painted over them, and from the last, since
    // later segments are painted over earlier ones.
    for (int j = (int) segments.size(); --j >= 0;)
        if (hits (segments[(size_t) j].start, segments[(size_t) j].end, segments[(size_t) j].note, e.position))
        {
            dragMode = 2;
            dragIndex = j;
            grabbedSegment = segments[(size_t) j];
            return;
        }
    // Empty space was pressed. dragIndex stays -1, so the release changes no note.
    dragMode = 1;
    dragStartView = viewStart;
    dragStartX = e.position.x;
}

void PitchGraph::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode == 2 || dragMode == 3)
    {
        // Measured from the press and not from the last event, so rounding errors do not add up.
        // With rows of 15, moving 40 pixels up gives 2.67 and so 3 semitones; the limit is two
        // octaves either way.
        dragSemitones = std::clamp ((int) std::nearbyint ((dragStartY - e.position.y) / plot().rowH), -24, 24);
        repaint();
    }
    else if (dragMode == 1)
    {
        // The content follows the pointer: 50 pixels to the right at 0.02 show the plot one
        // quarter note earlier.
        viewStart = dragStartView - (double) (e.position.x - dragStartX) * ppqPerPixel;
        repaint();
    }
}

void PitchGraph::mouseUp (const juce::MouseEvent&)
{
    if (dragIndex >= 0)
    {
        // A press released on its own row has an offset of 0 and leaves the notes as they are.
        if (dragMode == 2 && dragSemitones != 0)
        {
            const auto g = grabbedSegment;
            // The new note replaces those that overlap its span; a shared edge is no overlap. A
            // segment from 4 to 5 removes a note from 4.5 to 6 but keeps one from 5 to 6. With the
            // overlaps gone, its place at the end of the stored order costs it no precedence.
            notes.erase (std::remove_if (notes.begin(), notes.end(),
                                         [&] (const auto& n) { return g.end > n.start && n.end > g.start; }),
                         notes.end());
            notes.push_back ({ g.start, g.end, g.note + dragSemitones });
            processor.setGraphNotes (notes);
        }
        else if (dragMode == 3 && dragSemitones != 0)
        {
            // The grabbed note itself; gone (a restore, Clear) means nothing to move.
            const auto it = std::find_if (notes.begin(), notes.end(), [this] (const auto& n) {
                return n.start == grabbedNote.start && n.end == grabbedNote.end && n.note == grabbedNote.note;
            });
            if (it != notes.end())
            {
                // Changed in place, so the note keeps its rank in the stored order among those it
                // overlaps.
                it->note += dragSemitones;
                processor.setGraphNotes (notes);
            }
        }
        copyNotes();
    }
    dragMode = 0;
    dragIndex = -1;
    dragSemitones = 0;
    repaint();
}

void PitchGraph::mouseDoubleClick (const juce::MouseEvent& e)
{
    // The inverse of xOf. Just the time counts, not the height of the click, and notes within 0.1
    // quarter notes of it go too: one from 4 to 5 is removed by a click at 3.95.
    const double t = viewStart + (double) (e.position.x - left) * ppqPerPixel;
    copyNotes();
    const auto before = notes.size();
    notes.erase (std::remove_if (notes.begin(), notes.end(),
                                 [t] (const auto& n) { return n.start - 0.1 <= t && t <= n.end + 0.1; }),
                 notes.end());
    if (notes.size() == before)
        return;
    processor.setGraphNotes (notes);
    repaint();
}

void PitchGraph::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const double a = (double) (e.position.x - left);
    const double t = viewStart + a * ppqPerPixel;
    // A deltaY of 0.5 scales by 1.25 to the power -1, or 0.8, so 0.02 becomes 0.016 and the view
    // zooms in.
    ppqPerPixel = std::clamp (ppqPerPixel * std::pow (1.25, -2.0 * (double) wheel.deltaY), 0.002, 0.25);
    // Keeps the time under the pointer in place. It uses the clamped scale, so the view does not
    // drift once a zoom limit is reached.
    viewStart = t - ppqPerPixel * a;
    repaint();
}

void PitchGraph::clearNotes()
{
    processor.setGraphNotes ({});
    // Emptied here as well, so the repaint shows the change without waiting for a tick.
    notes.clear();
    repaint();
}

//==============================================================================
juce::Path PitchGraph::traceLine (bool target) const
{
    const auto p = plot();
    juce::Path path;
    bool penDown = false;
    float lastX = -1.0e9f;
    float previousPitch = 0.0f;
    bool previousVoiced = false;
    for (const auto& point : trace)
    {
        const float x = xOf (point.ppq);
        const float pitch = target ? point.targetNote : point.detectedNote;
        const bool voiced = point.confidence > lineConfidence;
        // Compares neighbouring trace points, including those not drawn, because both previous
        // values are updated before a point can be skipped.
        const bool jump = previousVoiced && std::abs (pitch - previousPitch) > maxTraceStep;
        previousPitch = pitch;
        previousVoiced = voiced;
        // Weak points and those more than 4 pixels outside the plot lift the pen, so no stroke
        // bridges the gap they leave.
        if (! voiced || x < 40.0f || x > left + p.width + 4.0f)
        {
            penDown = false;
            continue;
        }
        // After a jump the line starts again at this point.
        if (jump)
            penDown = false;
        // A point less than a pixel past the last vertex adds nothing visible. After a jump the
        // pen is up, so even a point in the same column starts a new stroke.
        if (penDown && x - lastX < 1.0f)
            continue;
        const float y = yOf (pitch);
        if (penDown)
            path.lineTo (x, y);
        else
            path.startNewSubPath (x, y);
        penDown = true;
        lastX = x;
    }
    return path;
}

void PitchGraph::paint (juce::Graphics& g)
{
    using namespace nui::ds;
    const auto p = plot();
    const float header = std::min (p.h, 34.0f);

    paintCard (g, { 0.0f, 0.0f, p.w, p.h });
    paintTitle (g, { 12.0f, header / 2.0f - 11.0f, std::max (p.w - 24.0f, 0.0f), 26.0f }, "Pitch graph", text0);
    g.setColour (text2);
    g.setFont (font (11.5f, Weight::regular));
    g.drawFittedText ("Drag a note to move it, double-click to reset, scroll to zoom",
                      juce::Rectangle<float> (12.0f, 2.0f, std::max (std::max (p.w - 24.0f, 0.0f) - 80.0f, 0.0f), header).toNearestInt(),
                      juce::Justification::centredRight, 1, 1.0f);

    g.setColour (well);
    g.fillRoundedRectangle ({ 6.0f, 36.0f, p.width + 42.0f, p.height + 4.0f }, 6.0f);
    g.setColour (line);
    g.drawRoundedRectangle ({ 6.5f, 36.5f, std::max (p.width + 41.0f, 0.0f), std::max (p.height + 3.0f, 0.0f) }, 6.0f, 1.0f);

    // Keeps the grid and bars from painting over the header; the old clip returns when saved goes
    // out of scope.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (juce::Rectangle<float> (0.0f, 34.0f, p.w, std::max (p.h - 34.0f, 0.0f)).toNearestInt());

    const float half = p.height / (2.0f * p.rowH);
    // The rows in view: a plot height of 450 with rows of 15 shows 15 on each side, so centre 60
    // gives 45 to 75. The loop adds one at either end for rows cut by the edge.
    const int lo = (int) std::floor (centreNote - half), hi = (int) std::ceil (centreNote + half);
    // Picks the smallest step that leaves 14 pixels between labels: rows of 15 take 1, rows of 11
    // take 2. The steps divide 12, so the Cs stay among the labelled notes.
    int labelStep = 12;
    for (int a : { 1, 2, 3, 4, 6 })
        if ((float) a * p.rowH >= 14.0f)
        {
            labelStep = a;
            break;
        }
    for (int n = lo - 1; n <= hi + 1; ++n)
    {
        const float rowY = yOf ((float) n);
        const int pc = ((n % 12) + 12) % 12;
        if (pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10)
        {
            g.setColour (withAlpha (juce::Colours::white, 0x07));
            g.fillRect (left, rowY - p.rowH / 2.0f, p.width, p.rowH);
        }
        if (p.width > 0.0f)
        {
            // The line runs along the row's lower edge, and the brighter one under C marks where
            // an octave begins.
            g.setColour (withAlpha (juce::Colours::white, pc == 0 ? 0x1f : 0x0d));
            g.drawHorizontalLine ((int) (rowY + p.rowH / 2.0f), left, left + p.width);
        }
        if (((n % labelStep) + labelStep) % labelStep == 0 && rowY - 6.0f >= top && rowY + 6.0f <= top + p.height)
        {
            g.setColour (pc == 0 ? text1 : text2);
            g.setFont (font (9.5f, Weight::medium));
            g.drawFittedText (midiName (n), juce::Rectangle<float> (12.0f, rowY - 6.0f, 30.0f, 12.0f).toNearestInt(),
                              juce::Justification::centredLeft, 1, 1.0f);
        }
    }

    const double end = viewStart + (double) p.width * ppqPerPixel;
    if (p.height > 0.0f)
        for (double t = std::floor (viewStart); t <= end; t += 1.0)
        {
            // Every fourth quarter note from 0 gets a brighter line. The tolerance absorbs
            // rounding in the remainder.
            const bool bar = std::abs (t - 4.0 * std::trunc (t / 4.0)) < 1e-6;
            g.setColour (withAlpha (juce::Colours::white, bar ? 0x24 : 0x0d));
            g.drawVerticalLine ((int) xOf (t), top, top + p.height);
        }

    if (! hasTrace && trace.empty())
    {
        g.setColour (text2);
        g.setFont (font (13.0f, Weight::regular));
        g.drawFittedText ("Press play. Ombrel traces the vocal as it passes.",
                          juce::Rectangle<float> (left, top, p.width, p.height).toNearestInt(), juce::Justification::centred, 1, 1.0f);
        return;
    }

    auto visible = [&] (const juce::Rectangle<float>& bar) { return ! (bar.getRight() < left || bar.getX() > left + p.width); };
    for (const auto& s : segments)
    {
        // Recognised by value, since the timer may have recut the segments since the press. Just
        // the drawing shifts; the segment itself keeps its note.
        const bool dragged = dragMode == 2 && s.start == grabbedSegment.start && s.end == grabbedSegment.end
                          && s.note == grabbedSegment.note;
        const auto bar = barOf (s.start, s.end, (float) (s.note + (dragged ? dragSemitones : 0)));
        if (! visible (bar))
            continue;
        g.setColour (withAlpha (accent, dragged ? 0x66 : 0x29));
        g.fillRoundedRectangle (bar, 4.0f);
        g.setColour (withAlpha (accent, dragged ? 0xf2 : 0x73));
        g.drawRoundedRectangle (bar, 4.0f, dragged ? 1.6f : 1.0f);
    }
    // Painted from last to first, so the first stored note ends up on top.
    for (auto it = notes.rbegin(); it != notes.rend(); ++it)
    {
        const auto& n = *it;
        const bool dragged = dragMode == 3 && n.start == grabbedNote.start && n.end == grabbedNote.end && n.note == grabbedNote.note;
        const int value = n.note + (dragged ? dragSemitones : 0);
        const auto bar = barOf (n.start, n.end, (float) value);
        if (! visible (bar))
            continue;
        g.setColour (withAlpha (accent, 0x80));
        g.fillRoundedRectangle (bar, 4.0f);
        g.setColour (accent);
        g.drawRoundedRectangle (bar, 4.0f, 1.2f);
        // The name is drawn only where the bar has room for it, and it follows the dragged pitch.
        if (bar.getWidth() > 44.0f && bar.getHeight() >= 14.0f)
        {
            g.setColour (text0);
            g.setFont (font (10.0f, Weight::semiBold));
            g.drawFittedText (midiName (value), bar.toNearestInt(), juce::Justification::centred, 1, 1.0f);
        }
    }

    const juce::PathStrokeType detectedStroke (1.1f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    const juce::PathStrokeType targetStroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::butt);
    if (const auto detected = traceLine (false); ! detected.isEmpty())
    {
        g.setColour (withAlpha (text1, 0x80));
        g.strokePath (detected, detectedStroke);
    }
    // Stroked after the detected line, so the target stays readable where the two coincide.
    if (const auto targetLine = traceLine (true); ! targetLine.isEmpty())
    {
        g.setColour (accent);
        g.strokePath (targetLine, targetStroke);
    }
}
} // namespace omb
