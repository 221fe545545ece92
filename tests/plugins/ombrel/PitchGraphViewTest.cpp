// The pitch graph and the tuner against a real processor: the trace queue
// filled as the engine fills it, the mouse driven with hand-built events.
#include "ombrel/PitchGraph.h"
#include "ombrel/TunerReadout.h"

#include "Measure.h"
#include "ProcessorDrive.h"
#include "ui/Design.h"

#include <gtest/gtest.h>


using namespace testsupport;
using Note = OmbrelLiteProcessor::GraphNote;
using Point = omb::Engine::TracePoint;

namespace
{
// Gives the tests their time scale: 24000 samples are half a second, and at 120 bpm also one
// quarter note.
constexpr double fs = 48000.0;

void ensureGui()
{
    // Made on the first call and never deleted, so JUCE's message manager stays up for later tests
    // and isn't torn down among the static objects at exit.
    static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (gui);
}

// Writes points into the engine's queue as its audio thread does.
void push (OmbrelLiteProcessor& p, const std::vector<Point>& points)
{
    auto& fifo = p.getEngine().traceFifo;
    for (const auto& point : points)
    {
        // The returned scope commits its slot to the queue when it is destroyed at the end of the
        // loop body. The point is stored before that, so the reader isn't told of a slot that is
        // still unwritten.
        const auto scope = fifo.write (1);
        // Both block sizes are 0 when the queue is full. The assertion then leaves push but not
        // the calling test, which carries on with a recorded failure and without the remaining
        // points.
        ASSERT_EQ (scope.blockSize1 + scope.blockSize2, 1) << "queue full";
        p.getEngine().traceBuffer[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = point;
    }
}

// Points every `step` quarter notes over [from, to), all of one note.
std::vector<Point> run (double from, double to, double step, float note, float confidence = 0.9f)
{
    std::vector<Point> points;
    // The 1e-9 keeps `to` itself out when the steps add up slightly short: ten additions of 0.1
    // give 0.9999999999999999, which would otherwise add an eleventh point to run (0, 1, 0.1, 60).
    // The second value sits 0.1 above the target note, so a test can tell the two apart.
    for (double t = from; t < to - 1e-9; t += step)
        points.push_back ({ (float) t, note + 0.1f, note, confidence });
    return points;
}

// Pushes and drains every point (512 a tick).
void feed (OmbrelLiteProcessor& p, omb::PitchGraph& graph, const std::vector<Point>& points)
{
    // The points go in by chunks, and a chunk is drained before the next is pushed, so the queue
    // has to hold no more than 4000 at once.
    for (size_t i = 0; i < points.size(); i += 4000)
    {
        push (p, { points.begin() + (long) i, points.begin() + (long) std::min (points.size(), i + 4000) });
        // One chunk takes several ticks: 4000 points at 512 a tick need eight. The loop ends
        // because the ticks empty the queue.
        while (p.getEngine().traceFifo.getNumReady() > 0)
            graph.timerCallback();
    }
}

juce::MouseEvent mouse (juce::Component& c, juce::Point<float> at, juce::Point<float> down, int clicks = 1)
{
    // `at` is where the mouse is now and `down` is where the button was pressed, which JUCE uses
    // for the drag distance. Both are relative to the component, which is passed as event
    // component and originator alike.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys::leftButtonModifier,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                             down, juce::Time::getCurrentTime(), clicks, false);
}

// A press at `from`, a drag to `to` and a release there.
void drag (omb::PitchGraph& graph, juce::Point<float> from, juce::Point<float> to)
{
    // The press position stays the same through all three events, so the graph can measure the
    // whole movement from it and not just the last step.
    graph.mouseDown (mouse (graph, from, from));
    graph.mouseDrag (mouse (graph, to, from));
    graph.mouseUp (mouse (graph, to, from));
}

struct Fixture
{
    Fixture()
    {
        ensureGui();
        // At 800 px wide the plot is 746 px, after 44 px for the note names on the left and 10 px
        // on the right. Several expectations below rest on this size.
        graph.setSize (800, 400);
    }

    // Converts with the view as it is at the call. Feeding points scrolls the graph, so a position
    // taken before a feed may show another time afterwards.
    juce::Point<float> at (double ppq, float note) const { return { graph.xOf (ppq), graph.yOf (note) }; }

    // Declared before the graph because the graph is built on it. Members are destroyed in reverse
    // order, so the processor also outlives the graph.
    OmbrelLiteProcessor processor;
    omb::PitchGraph graph { processor, nui::ds::accent::ombrel };
};
} // namespace

TEST (OmbrelGraphNotes, TheWriterKeepsOneGraphInTheGivenOrderAndSavesEveryNote)
{
    OmbrelLiteProcessor p;
    // The starts 8, 0, 4 and then 6, 1 are out of order on purpose of the check: a writer that
    // sorted them would fail. The second call has to replace the first list, not add a second
    // GRAPH child.
    p.setGraphNotes ({ { 8, 9, 64 }, { 0, 2, 60 }, { 4, 6, 62 } });
    p.setGraphNotes ({ { 6, 7, 65 }, { 1, 2, 61 } });
    const auto& state = p.getParameterTree().state;
    int graphs = 0;
    for (const auto& child : state)
        graphs += child.hasType ("GRAPH") ? 1 : 0;
    EXPECT_EQ (graphs, 1);
    const auto graph = state.getChildWithName ("GRAPH");
    ASSERT_EQ (graph.getNumChildren(), 2);
    EXPECT_EQ ((double) graph.getChild (0).getProperty ("s"), 6.0);
    EXPECT_EQ ((int) graph.getChild (1).getProperty ("n"), 61);
    EXPECT_EQ (p.getGraphNotes()[0].note, 65);

    // An empty list empties the GRAPH child but leaves it in the state.
    p.setGraphNotes ({});
    EXPECT_TRUE (state.getChildWithName ("GRAPH").isValid());
    EXPECT_EQ (state.getChildWithName ("GRAPH").getNumChildren(), 0);
    EXPECT_TRUE (p.getGraphNotes().empty());

    std::vector<Note> many;
    // Counts down from 129 to 0, so the notes are stored with falling start times. The first saved
    // child must then read 129 and the last 0, which shows that saving neither sorts nor shortens
    // the list.
    for (int i = 130; --i >= 0;)
        many.push_back ({ (double) i, i + 0.5, 60 });
    p.setGraphNotes (many);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByName ("GRAPH"), nullptr);
    EXPECT_EQ (xml->getChildByName ("GRAPH")->getNumChildElements(), 130);
    EXPECT_EQ (xml->getChildByName ("GRAPH")->getChildElement (0)->getDoubleAttribute ("s"), 129.0);
    EXPECT_EQ (xml->getChildByName ("GRAPH")->getChildElement (129)->getDoubleAttribute ("s"), 0.0);
}

TEST (OmbrelPitchGraph, TheHistoryFollowsTheHostAndKeepsTheNewest)
{
    Fixture f;
    // A host jump back from 16 to 8 erases what was traced from 8 on; 0.04
    // back is jitter and erases nothing.
    feed (f.processor, f.graph, run (0.0, 16.01, 0.5, 60));
    // run gives 33 points, from 0 to 16 in steps of 0.5, and the jittered one makes 34. The jump
    // to 8 then keeps the 16 points from 0 to 7.5 and adds its own, which makes 17.
    feed (f.processor, f.graph, { { 15.96f, 60, 60, 0.9f } });
    EXPECT_EQ (f.graph.getTrace().size(), 34u);
    feed (f.processor, f.graph, { { 8.0f, 62, 62, 0.9f } });
    ASSERT_EQ (f.graph.getTrace().size(), 17u);
    EXPECT_EQ (f.graph.getTrace()[15].ppq, 7.5f);
    EXPECT_EQ (f.graph.getTrace()[16].ppq, 8.0f);

    // 31000 points become the newest 30000.
    Fixture g;
    const auto points = run (0.0, 31000 * 0.01, 0.01, 60);
    ASSERT_EQ (points.size(), 31000u);
    feed (g.processor, g.graph, points);
    ASSERT_EQ (g.graph.getTrace().size(), 30000u);
    // The times are copied, not recomputed, so they can be compared exactly. With 31000 points fed
    // and 30000 kept, the oldest one left is number 1000.
    EXPECT_EQ (g.graph.getTrace().front().ppq, points[1000].ppq);
    EXPECT_EQ (g.graph.getTrace().back().ppq, points.back().ppq);
}

TEST (OmbrelPitchGraph, SegmentsFollowTheTargetNoteAndItsGaps)
{
    struct Case
    {
        const char* name;
        std::vector<Point> points;
        size_t segments;
    };
    // Takes the first list by value and extends that copy, so calls can be nested.
    auto join = [] (std::vector<Point> a, const std::vector<Point>& b) {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };
    // A gap of 0.3 quarter notes still joins and 0.31 splits. The second case has two points on
    // either side of its gap, because a run that is too short makes no segment, as the 0.01 case
    // shows. Unvoiced points have confidence 0.1: they hold a segment open while they come
    // closely, but one at 1.25 is 0.35 after the last voiced point at 0.9 and closes it, although
    // singing resumes at 1.3. A new target note splits without a gap.
    const Case cases[] = {
        { "0.3 apart: one segment", { { 0, 60, 60, 0.9f }, { 0.3f, 60, 60, 0.9f }, { 0.6f, 60, 60, 0.9f } }, 1 },
        { "0.31 apart: one per gap", { { 0, 60, 60, 0.9f }, { 0.1f, 60, 60, 0.9f }, { 0.41f, 60, 60, 0.9f }, { 0.5f, 60, 60, 0.9f } }, 2 },
        { "unvoiced every 0.1 keeps it open", join (join (run (0, 1, 0.1, 60), run (1, 1.5, 0.1, 60, 0.1f)), run (1.5, 2, 0.1, 60)), 1 },
        { "unvoiced 0.35 later closes it", join (join (run (0, 1, 0.1, 60), { { 1.25f, 60, 60, 0.1f } }), run (1.3f, 2, 0.1, 60)), 2 },
        { "a 0.01 run is none", { { 0, 60, 60, 0.9f }, { 0.01f, 60, 60, 0.9f } }, 0 },
        { "another target note", join (run (0, 1, 0.1, 60), run (1, 2, 0.1, 62)), 2 },
    };
    for (const auto& c : cases)
    {
        // A new processor and graph for each case, so no trace is left over from the case before.
        Fixture f;
        feed (f.processor, f.graph, c.points);
        EXPECT_EQ (f.graph.getSegments().size(), c.segments) << c.name;
    }
}

TEST (OmbrelPitchGraph, DraggingASegmentOrANoteMakesDrawnNotes)
{
    Fixture f;
    f.processor.setGraphNotes ({ { 0.0, 1.0, 55 }, { 1.5, 2.5, 57 } });
    feed (f.processor, f.graph, run (1.0, 3.0, 0.05, 60));
    ASSERT_EQ (f.graph.getSegments().size(), 1u);
    // A copy, since the drags below are checked against the segment as it was when grabbed.
    const auto seg = f.graph.getSegments()[0];
    const float row = f.graph.getRowHeight();

    // Two rows up over the segment (above the drawn note at 57): one note over
    // exactly its span, the overlapping note gone, the touching one kept.
    const auto grab = f.at (2.7, 60);
    // Screen y grows downwards, so a negative offset raises the note: 60 plus two rows is 62.
    drag (f.graph, grab, grab.translated (0, -2 * row));
    auto notes = f.processor.getGraphNotes();
    // Notes may not overlap in time, whatever their pitch. The one from 1.5 to 2.5 goes although
    // it lies at 57, while the one ending at 1.0, where the segment starts, stays.
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[0].note, 55);
    EXPECT_EQ (notes[1].start, seg.start);
    EXPECT_EQ (notes[1].end, seg.end);
    EXPECT_EQ (notes[1].note, 62);

    // 40 rows up a drawn note (found before the segment under it) gives +24.
    const auto onNote = f.at (2.5, 62);
    // The shift is limited to 24 semitones, so 62 becomes 86 and not 102. A result of 84 would
    // mean that the segment at 60 had been moved instead.
    drag (f.graph, onNote, onNote.translated (0, -40 * row));
    notes = f.processor.getGraphNotes();
    ASSERT_EQ (notes.size(), 2u);
    EXPECT_EQ (notes[1].note, 86);
    EXPECT_EQ (notes[1].start, seg.start);

    // A drag back to where it started and a pan change nothing.
    drag (f.graph, onNote, onNote);
    // Row 70 is empty at this time, with the segment at 60 and the drawn note now at 86, so the
    // drag pans the view.
    drag (f.graph, f.at (2.0, 70), f.at (1.0, 70));
    EXPECT_EQ (f.processor.getGraphNotes().size(), 2u);
}

TEST (OmbrelPitchGraph, ADragHeldWhileTheTraceMovesCommitsWhatWasGrabbed)
{
    Fixture f;
    feed (f.processor, f.graph, run (4.0, 6.0, 0.05, 60));
    // Copied with at(), which throws on an empty list and so fails the test cleanly. The copy is
    // needed because the feeds below erase this segment from the graph.
    const auto grabbed = f.graph.getSegments().at (0);
    const auto from = f.at (5.0, 60);
    f.graph.mouseDown (mouse (f.graph, from, from));
    // The drag is left open at two rows up, with no release until the trace has changed.
    f.graph.mouseDrag (mouse (f.graph, from.translated (0, -2 * f.graph.getRowHeight()), from));

    // 2000 new points arrive, then the host jumps back before the segment.
    feed (f.processor, f.graph, run (6.0, 26.0, 0.01, 64));
    // Starting again at 1.0 erases the trace from there on, the grabbed segment included. The
    // first segment is then the one at 67, so a drag that kept just an index would commit the
    // wrong span and pitch.
    feed (f.processor, f.graph, run (1.0, 2.0, 0.05, 67));
    ASSERT_NE (f.graph.getSegments().at (0).note, grabbed.note);
    // Released at the press position, yet 62 is expected: the shift comes from the last mouseDrag
    // and not from where the button goes up.
    f.graph.mouseUp (mouse (f.graph, from, from));

    const auto notes = f.processor.getGraphNotes();
    ASSERT_EQ (notes.size(), 1u);
    EXPECT_EQ (notes[0].start, grabbed.start);
    EXPECT_EQ (notes[0].end, grabbed.end);
    EXPECT_EQ (notes[0].note, 62);

    // A grabbed drawn note that a restore removed meanwhile commits nothing.
    f.graph.mouseDown (mouse (f.graph, f.at (5.0, 62), f.at (5.0, 62)));
    // Replaces the whole list while the button is down, which takes the grabbed note away.
    f.processor.setGraphNotes ({ { 10.0, 11.0, 50 } });
    feed (f.processor, f.graph, run (2.0, 2.5, 0.05, 67));
    // Three rows up would make a note at 65 if the grab were still honoured.
    f.graph.mouseDrag (mouse (f.graph, f.at (5.0, 65), f.at (5.0, 62)));
    f.graph.mouseUp (mouse (f.graph, f.at (5.0, 65), f.at (5.0, 62)));
    ASSERT_EQ (f.processor.getGraphNotes().size(), 1u);
    EXPECT_EQ (f.processor.getGraphNotes()[0].note, 50);
}

TEST (OmbrelPitchGraph, DoubleClickWheelAndClear)
{
    Fixture f;
    f.processor.setGraphNotes ({ { 1.0, 2.0, 60 }, { 500.0, 501.0, 60 } });
    // The clicks land past the note's end at 2.0. At the default 0.02 quarter notes a pixel, 0.15
    // is 7.5 px away and misses, while 0.05 is 2.5 px away and still hits. The miss comes first
    // because the hit deletes the note.
    struct Case { double after; size_t left; };
    for (const auto& c : { Case { 0.15, 2 }, Case { 0.05, 1 } })
    {
        const auto at = f.at (2.0 + c.after, 60);
        f.graph.mouseDoubleClick (mouse (f.graph, at, at, 2));
        EXPECT_EQ (f.processor.getGraphNotes().size(), c.left) << c.after;
    }

    // Zoom about the mouse, stopping at 0.002 and 0.25 quarter notes a pixel.
    const juce::Point<float> under { 300.0f, 200.0f };
    // The time under the mouse, taken before zooming. The plot starts at x = 44, so pixel 300 is
    // 256 px into it.
    const double time = f.graph.getViewStart() + (300.0 - 44.0) * f.graph.getPpqPerPixel();
    juce::MouseWheelDetails wheel {};
    // Thirty turns in each direction are more than the zoom range needs, so both ends are reached
    // and held. The second round starts from the closest zoom, and the time under the mouse must
    // survive both.
    for (const auto& [dy, limit] : { std::pair { 1.0f, 0.002 }, std::pair { -1.0f, 0.25 } })
    {
        wheel.deltaY = dy;
        for (int i = 0; i < 30; ++i)
            f.graph.mouseWheelMove (mouse (f.graph, under, under), wheel);
        EXPECT_NEAR (f.graph.getPpqPerPixel(), limit, 1e-12);
        EXPECT_NEAR (f.graph.getViewStart() + (300.0 - 44.0) * f.graph.getPpqPerPixel(), time, 1e-9);
    }

    f.graph.getClearButton().triggerClick();
    // triggerClick posts its click as a message, so nothing is cleared until the message loop has
    // run.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
    EXPECT_TRUE (f.processor.getGraphNotes().empty()) << "the note far outside the view goes too";
    EXPECT_TRUE (f.graph.getNotes().empty());
}

TEST (OmbrelPitchGraph, TheViewFollowsOnlyWhilePointsArrive)
{
    Fixture f;
    feed (f.processor, f.graph, run (0.0, 40.0, 0.05, 64));
    // The width of the plot in quarter notes, 746 px times 0.02 = 14.92 at the default zoom. The
    // newest point is held at 85 % of it: 39.95 - 12.68 puts the left edge near 27.27. The
    // tolerance of 0.06 leaves room for about one point's spacing.
    const double span = (800.0 - 44.0 - 10.0) * f.graph.getPpqPerPixel();
    EXPECT_NEAR (f.graph.getViewStart(), 39.95 - 0.85 * span, 0.06);
    // The view centres on the sung pitch, 0.1 above the target note of 64.
    EXPECT_NEAR (f.graph.getCentreNote(), 64.1f, 0.01f);

    // Panned while stopped: ticks without points leave the view where it is.
    drag (f.graph, { 400.0f, 60.0f }, { 600.0f, 60.0f });
    const double panned = f.graph.getViewStart();
    // The queue is empty here, so a tick that scrolled regardless would undo the pan.
    for (int i = 0; i < 3; ++i)
        f.graph.timerCallback();
    EXPECT_EQ (f.graph.getViewStart(), panned);
    // New points take the view back to the newest one, at 40.45. The zoom hasn't changed, so
    // `span` still holds.
    feed (f.processor, f.graph, run (40.0, 40.5, 0.05, 64));
    EXPECT_NEAR (f.graph.getViewStart(), 40.45 - 0.85 * span, 0.06);
}

TEST (OmbrelPitchGraph, TraceLinesKeepOneVertexPerPixelColumn)
{
    Fixture f;
    std::vector<Point> points;
    for (int i = 0; i < 30000; ++i)
        points.push_back ({ 0.0005f * (float) i, 60.0f + std::sin (0.01f * (float) i), 60.0f, i % 500 < 450 ? 0.9f : 0.3f });
    // The points are 0.0005 quarter notes apart, so at the default zoom about 40 fall in one pixel
    // column. Of each 500 points the last 50 have confidence 0.3, which makes 60 gaps in the whole
    // trace.
    feed (f.processor, f.graph, points);
    for (const bool target : { false, true })
    {
        const auto path = f.graph.traceLine (target);
        juce::Path::Iterator it (path);
        int vertices = 0, breaks = 0;
        while (it.next())
        {
            ++vertices;
            // A line without gaps has one sub-path start, so more than one proves a break. The
            // starts count as vertices too, and the limit below is the 746 plot columns plus 8.
            breaks += it.elementType == juce::Path::Iterator::startNewSubPath ? 1 : 0;
        }
        EXPECT_GT (vertices, 200);
        EXPECT_LE (vertices, 800 - 44 - 10 + 8);
        EXPECT_GT (breaks, 1) << "confidence 0.3 breaks the line";
    }
}

TEST (OmbrelPitchGraph, NoteNames)
{
    struct Case { int note; const char* name; };
    for (const auto& c : { Case { 60, "C4" }, Case { 61, "C#4" }, Case { 11, "B-1" }, Case { 0, "C-1" }, Case { 127, "G9" },
                           Case { 69, "A4" } })
    {
        // The octave is the note divided by 12, rounded down, minus one: 60 gives 4, and 11 gives
        // -1. The graph and the tuner have separate functions for this, which must agree.
        EXPECT_EQ (omb::midiName (c.note), c.name);
        EXPECT_EQ (TunerReadout::noteName (c.note), c.name);
    }
}

//==============================================================================
namespace
{
juce::Image render (juce::Component& c)
{
    // The image starts out transparent and paintEntireComponent draws child components as well, so
    // buttons appear in it.
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Pixels in the area that differ from the well's colour by more than a shade.
int inkIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt (x, y).getBrightness() > 0.25f ? 1 : 0;
    return n;
}

juce::File pictureFolder()
{
    auto dir = juce::File::getCurrentWorkingDirectory().getChildFile ("ombrel-pictures");
    dir.createDirectory();
    return dir;
}

void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = pictureFolder().getChildFile (name);
    // FileOutputStream appends to an existing file, so a picture from an earlier run has to go
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace

TEST (OmbrelPitchGraphPaint, InstructionUntilTheFirstPointThenBarsAndNames)
{
    Fixture f;
    f.processor.setGraphNotes ({ { 0.0, 4.0, 60 } });
    // Drawn while the trace is still empty, although a note is already set.
    const auto before = render (f.graph);
    // The instruction sits in the middle of the plot; no bar at C4's row.
    const auto plotMiddle = juce::Rectangle<int> (200, 200, 400, 20);
    EXPECT_GT (inkIn (before, plotMiddle), 50);

    // A prepared processor plays the demo phrase with the host playing.
    f.processor.setRateAndBufferSizeDetails (fs, 512);
    f.processor.prepareToPlay (fs, 512);
    f.processor.renderSnapshotDemo (200);
    // Drains the demo's points so that the graph has the whole phrase before it is drawn.
    while (f.processor.getEngine().traceFifo.getNumReady() > 0)
        f.graph.timerCallback();
    ASSERT_FALSE (f.graph.getTrace().empty());
    ASSERT_FALSE (f.graph.getSegments().empty());
    writePng (render (f.graph), "graph-demo.png");

    // Labels: every second row at 11 px rows, every row from 14 px.
    struct Case { int height; float rowH; };
    // The graph shows 30 rows in its height less 50 px, but no row is under 11 px. At 300 that
    // would be 8.33, so 11 is used, and at 600 it is 18.33.
    for (const auto& c : { Case { 300, 11.0f }, Case { 600, (600.0f - 50.0f) / 30.0f } })
    {
        f.graph.setSize (800, c.height);
        EXPECT_FLOAT_EQ (f.graph.getRowHeight(), c.rowH);
        const auto image = render (f.graph);
        int labelled = 0, rows = 0;
        for (int n = 50; n < 80; ++n)
        {
            // Rows whose label could be cut off by the plot's top or bottom edge are left out of
            // both counts.
            const int y = (int) f.graph.yOf ((float) n);
            if (y - 6 < 38 || y + 6 > c.height - 16)
                continue;
            ++rows;
            // Looks at a strip 8 px high in the margin left of the plot, where the names stand.
            // More than 3 bright pixels count as a name.
            labelled += inkIn (image, { 12, y - 4, 28, 8 }) > 3 ? 1 : 0;
        }
        // With every second row labelled, the count may be one off half, depending on which row is
        // the first in view.
        if (c.rowH < 14.0f)
            EXPECT_NEAR (labelled, rows / 2, 1) << c.height;
        else
            EXPECT_EQ (labelled, rows) << c.height;
    }
}

TEST (OmbrelPitchGraphPaint, ANoteNameShowsOnlyInABarWideAndTallEnough)
{
    Fixture f;
    // Voiced points take the graph past its instruction, so that the bars are drawn.
    feed (f.processor, f.graph, run (0.0, 0.5, 0.05, 60));
    struct Case { int height; double length; bool named; };
    // rowH 17 gives bars over 14 px high, 16.33 under; 0.9 quarter notes are
    // 45 px at the default zoom.
    const Case cases[] = { { 560, 0.9, true }, { 560, 0.88, false }, { 540, 2.0, false } };
    // A name needs a bar at least 45 px wide and 14 px high. At 0.02 quarter notes a pixel, 0.9
    // gives 45 px and 0.88 gives 44. Bars are 0.84 of a row high: 14.28 px at height 560, but
    // 13.72 px at 540, where even a long note stays unnamed.
    for (const auto& c : cases)
    {
        f.graph.setSize (800, c.height);
        f.processor.setGraphNotes ({ { 0.0, c.length, 60 } });
        f.graph.timerCallback();
        feed (f.processor, f.graph, { { 0.5f, 60.1f, 60.0f, 0.9f } });
        // Worked out after the resize and the feed, since both can move the bar. It is centred on
        // its row, 0.42 of a row to either side.
        const auto bar = juce::Rectangle<float> (f.graph.xOf (0.0), f.graph.yOf (60.0f) - 0.42f * f.graph.getRowHeight(),
                                                 f.graph.xOf (c.length) - f.graph.xOf (0.0), 0.84f * f.graph.getRowHeight());
        const auto image = render (f.graph);
        // The name is text0 (near white) inside the bar; the bar itself is accent.
        int white = 0;
        // Two pixels are left off at each side, so the bar's edge isn't taken for text.
        for (int y = (int) bar.getY() + 2; y < (int) bar.getBottom() - 2; ++y)
            for (int x = (int) bar.getX() + 2; x < (int) bar.getRight() - 2; ++x)
                white += image.getPixelAt (x, y).getSaturation() < 0.2f && image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;
        EXPECT_EQ (white > 5, c.named) << c.height << " " << c.length;
    }

    // Pictures: two drawn notes, one of them being dragged.
    f.graph.setSize (900, 420);
    f.processor.setGraphNotes ({ { 0.1, 0.3, 62 }, { 0.3, 0.5, 58 } });
    f.graph.timerCallback();
    feed (f.processor, f.graph, { { 0.55f, 60.1f, 60.0f, 0.9f } });
    const auto grab = juce::Point<float> (f.graph.xOf (0.4), f.graph.yOf (58.0f));
    f.graph.mouseDown (mouse (f.graph, grab, grab));
    // The picture below is made before the button is released, to show the note while it is being
    // dragged.
    f.graph.mouseDrag (mouse (f.graph, grab.translated (0, -3 * f.graph.getRowHeight()), grab));
    writePng (render (f.graph), "graph-dragging.png");
    f.graph.mouseUp (mouse (f.graph, grab.translated (0, -3 * f.graph.getRowHeight()), grab));
}

TEST (OmbrelTuner, ReadsTheCorrectorAndChoosesItsLayout)
{
    ensureGui();
    OmbrelLiteProcessor p;
    TunerReadout tuner (p, nui::ds::accent::ombrel);
    auto& corrector = p.getEngine().corrector;
    p.getParameterTree().getParameter ("scale")->setValueNotifyingHost (0.0f);   // chromatic: A4 is the target
    p.prepareToPlay (fs, 512);

    // A steady A4 sung 30 cents sharp: the tuner reads the corrector's values.
    auto audio = toBuffer (sine (440.0 * std::exp2 (0.3 / 12.0), fs, 24000, 0.5f), 2);
    juce::MidiBuffer midi;
    // Half a second of tone, passed through in blocks, lets the corrector settle on a pitch before
    // the tuner is asked.
    forEachBlock (audio, 512, [&] (auto& b) { p.processBlock (b, midi); });
    ASSERT_TRUE (corrector.isVoiced());
    // A tick moves the shown value 0.35 of the way to its target. After 40 ticks about 0.00000003
    // of the distance is left, so the value can be compared with the corrector's within one cent.
    for (int i = 0; i < 40; ++i)
        tuner.timerCallback();
    EXPECT_TRUE (tuner.isActive());
    EXPECT_EQ (tuner.noteText(), "A4");
    EXPECT_NEAR (tuner.getSmoothedCents(), (corrector.getDetectedNote() - 69.0f) * 100.0f, 1.0f);

    tuner.setSize (300, 156);
    EXPECT_TRUE (tuner.usesTallLayout());
    writePng (render (tuner), "tuner-tall.png");
    // One pixel under the height at which the tall layout begins.
    tuner.setSize (300, 155);
    EXPECT_FALSE (tuner.usesTallLayout());
    tuner.setSize (300, 100);
    writePng (render (tuner), "tuner-compact.png");

    // Silence: inactive, the smoothed value kept.
    const float kept = tuner.getSmoothedCents();
    // A second of silence makes the corrector lose its pitch. One tick is then enough to turn the
    // tuner off, but it must not pull the smoothed value towards 0.
    auto quiet = toBuffer (silence (48000), 2);
    forEachBlock (quiet, 512, [&] (auto& b) { p.processBlock (b, midi); });
    tuner.timerCallback();
    EXPECT_FALSE (tuner.isActive());
    EXPECT_EQ (tuner.statusText(), "Sing or play a note");
    // Character 0x2013 is an en dash, shown in place of a note name.
    EXPECT_EQ (tuner.noteText(), juce::String::charToString ((juce::juce_wchar) 0x2013));
    EXPECT_EQ (tuner.getSmoothedCents(), kept);
}

TEST (OmbrelTuner, ThresholdsClampAndTexts)
{
    ensureGui();
    OmbrelLiteProcessor p;
    TunerReadout tuner (p, nui::ds::accent::ombrel);
    // Confidence 0.35 is still too low and 0.36 is enough. The 100 cents offered here must leave
    // the smoothed value at 0.
    tuner.update (true, 0.35f, 70.0f, 69.0f);
    EXPECT_FALSE (tuner.isActive());
    EXPECT_EQ (tuner.getSmoothedCents(), 0.0f);
    tuner.update (true, 0.36f, 71.0f, 69.0f);   // 200 cents: clamped to 60 before smoothing
    EXPECT_TRUE (tuner.isActive());
    // One smoothing step from 0 towards the clamped 60 gives 21. Without the clamp it would be 70.
    EXPECT_FLOAT_EQ (tuner.getSmoothedCents(), 0.35f * 60.0f);
    tuner.update (true, 0.9f, 61.2f, 61.0f);
    EXPECT_EQ (tuner.noteText(), "C#4");

    struct Case { float cents; const char* status; };
    // The limit is tested before rounding: 7.9 would round to 8 but still reads as in tune, while
    // 8.0 exactly is sharp.
    for (const auto& c : { Case { 7.9f, "In tune" }, Case { 8.0f, "8 cents sharp" }, Case { -12.4f, "12 cents flat" },
                           Case { -7.9f, "In tune" } })
        EXPECT_EQ (TunerReadout::statusText (true, c.cents), c.status) << c.cents;
    EXPECT_EQ (TunerReadout::statusText (false, 0.0f), "Sing or play a note");
}

TEST (OmbrelPitchGraph, ADraggedSegmentForcesTheNextBlockAndIsSaved)
{
    Fixture f;
    f.processor.setRateAndBufferSizeDetails (fs, 512);
    f.processor.prepareToPlay (fs, 512);
    f.processor.renderSnapshotDemo (150);   // the demo phrase, host playing
    while (f.processor.getEngine().traceFifo.getNumReady() > 0)
        f.graph.timerCallback();
    ASSERT_FALSE (f.graph.getSegments().empty());
    const auto seg = f.graph.getSegments().back();
    // Lies inside the drawn note that the drag leaves behind, so the play head below falls on it.
    const double middle = 0.5 * (seg.start + seg.end);
    const auto grab = f.at (middle, (float) seg.note);
    drag (f.graph, grab, grab.translated (0, -2 * f.graph.getRowHeight()));

    testsupport::HostPlayHead head;
    head.playing = true;
    head.ppq = middle;
    f.processor.setPlayHead (&head);
    // The input is silent, so the forced target has to come from the drawn note and not from a
    // detected pitch.
    auto block = toBuffer (silence (512), 2);
    juce::MidiBuffer midi;
    f.processor.processBlock (block, midi);
    // The play head is a local object that goes before the processor does, so the pointer is taken
    // back first.
    f.processor.setPlayHead (nullptr);
    EXPECT_EQ (f.processor.getForcedTarget(), (float) (seg.note + 2));

    juce::MemoryBlock saved;
    f.processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto* graph = xml->getChildByName ("GRAPH");
    ASSERT_NE (graph, nullptr);
    ASSERT_EQ (graph->getNumChildElements(), 1);
    EXPECT_EQ (graph->getChildElement (0)->getIntAttribute ("n"), seg.note + 2);
    // The time has been through XML text, so it is compared with a small tolerance.
    EXPECT_NEAR (graph->getChildElement (0)->getDoubleAttribute ("s"), seg.start, 1e-6);
}

TEST (OmbrelPitchGraphPaint, SpeechDrawsNoJumpsAtTheEdgesOfItsVoicedStretches)
{
    // The voice comes back empty when the speech tool isn't installed, and the test is then
    // skipped.
    const auto voice = speech (fs);
    if (voice.empty())
        GTEST_SKIP() << "espeak-ng is missing";
    // The graph as tall as in Simple at the smallest, the default and the
    // largest editor, and in Pro's graph view.
    struct Case { int width, height; };
    for (const auto& c : { Case { 776, 100 }, Case { 940, 137 }, Case { 1428, 200 }, Case { 1268, 250 } })
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        Fixture f;
        f.graph.setSize (c.width, c.height);
        f.processor.setRateAndBufferSizeDetails (fs, 512);
        f.processor.prepareToPlay (fs, 512);
        testsupport::HostPlayHead head;
        head.playing = true;
        head.bpm = 120.0;
        f.processor.setPlayHead (&head);
        auto audio = toBuffer (voice, 2);
        juce::MidiBuffer midi;
        int start = 0;
        forEachBlock (audio, 512, [&] (juce::AudioBuffer<float>& block)
        {
            // At 120 bpm a quarter note is fs / 2 = 24000 samples, so a block of 512 moves the
            // host by about 0.0213. The position is set before processing, so it is that of the
            // block's first sample.
            head.ppq = start / (fs / 2.0);
            start += block.getNumSamples();
            f.processor.processBlock (block, midi);
            // Drained after each block, as in a running editor, so the queue doesn't fill up over
            // the length of the speech.
            while (f.processor.getEngine().traceFifo.getNumReady() > 0)
                f.graph.timerCallback();
        });
        f.processor.setPlayHead (nullptr);
        ASSERT_FALSE (f.graph.getTrace().empty());

        // The tuned line is the accent at full strength; a jump draws it down
        // a column. Speech moves a few semitones at a time.
        const auto image = render (f.graph);
        writePng (image, "graph-speech-" + juce::String (c.width) + "x" + juce::String (c.height) + ".png");
        const auto accent = nui::ds::accent::ombrel;
        int tallest = 0, inked = 0;
        for (int x = 44; x < c.width - 10; ++x)
        {
            int run = 0;
            for (int y = 38; y < c.height - 8; ++y)
            {
                const auto p = image.getPixelAt (x, y);
                // A margin of 40 in each channel takes in the full-strength accent and leaves out
                // fainter tints of it.
                const bool line = std::abs (p.getRed() - accent.getRed()) < 40 && std::abs (p.getGreen() - accent.getGreen()) < 40
                               && std::abs (p.getBlue() - accent.getBlue()) < 40;
                // The count starts again at a pixel of another colour and in a new column, so
                // `tallest` is the longest unbroken vertical stretch.
                run = line ? run + 1 : 0;
                inked += line ? 1 : 0;
                tallest = std::max (tallest, run);
            }
        }
        // Without this check an empty picture would pass the one below, which allows 33 px when
        // rows are 11 px high.
        EXPECT_GT (inked, 100) << "the tuned line is drawn";
        EXPECT_LE ((float) tallest, 3.0f * f.graph.getRowHeight()) << "a jump drawn down a column";
    }
}
