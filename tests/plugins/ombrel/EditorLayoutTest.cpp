#include "ombrel/EditorLayout.h"

#include <gtest/gtest.h>

using omb::layout::Rect;

namespace
{
struct View
{
    bool simple = false, graph = false, custom = false;
};

omb::layout::Result layoutAt (int w, int h, View v)
{
    omb::layout::Input in;
    in.width = w;
    in.height = h;
    in.simple = v.simple;
    in.graph = v.graph;
    in.showSnap = v.graph && ! v.simple;
    in.noteRow = v.custom && ! v.simple;
    in.stripWidth = v.simple ? 52 : 624;
    in.sectionKnobCounts = { 4, 4, 2, 1 };
    return omb::layout::compute (in);
}
} // namespace

TEST (OmbrelLayout, SimpleViewAtDesignSize)
{
    const auto r = layoutAt (1300, 680, { true });
    EXPECT_EQ (r.shell.header.getHeight(), 56);
    EXPECT_EQ (r.shell.footer.getHeight(), 44);
    EXPECT_EQ (r.shell.body, Rect (0, 56, 1300, 580));
    // Content 1252 x 548 from (24, 72): a 137-px strip with the tuner and the graph.
    EXPECT_EQ (r.tuner, Rect (24, 72 + 548 - 137, 300, 137));
    EXPECT_EQ (r.pitchGraph, Rect (24 + 312, 72 + 548 - 137, 1252 - 312, 137));

    // The centre column is 417 wide; the buttons (170, 170, 170 with gaps of 8)
    // stand centred under the dial.
    EXPECT_EQ (r.heroDial.getWidth(), 417);
    EXPECT_NEAR (r.heroDial.getCentreX(), 24 + 1252 / 2, 1);
    EXPECT_EQ (r.autoKey.getWidth(), 170);
    EXPECT_EQ (r.hardTune.getX(), r.autoKey.getRight() + 8);
    EXPECT_EQ (r.live.getX(), r.hardTune.getRight() + 8);
    EXPECT_EQ (r.live.getRight() - r.autoKey.getX(), 526);
    EXPECT_LE (r.heroDial.getBottom(), r.autoKey.getY());
    EXPECT_LE (r.autoKey.getBottom(), r.tuner.getY() - 16);

    // The spectra flank the column, 24 px from it, centred on the dial.
    EXPECT_EQ (r.drySpectrum.getX(), 24);
    EXPECT_EQ (r.drySpectrum.getRight(), r.heroDial.getX() - 24);
    EXPECT_EQ (r.tuneSpectrum.getX(), r.heroDial.getRight() + 24);
    EXPECT_EQ (r.tuneSpectrum.getRight(), 24 + 1252);
    EXPECT_NEAR (r.drySpectrum.getCentreY(), r.heroDial.getCentreY(), 1);
    EXPECT_GE (r.drySpectrum.getHeight(), 180);

    EXPECT_TRUE (r.sectionAreas.empty());
    EXPECT_TRUE (r.levels.isEmpty() && r.keyBox.isEmpty() && r.midi.isEmpty() && r.snap.isEmpty());
    EXPECT_EQ (r.compareStrip, Rect (16, 636, 52, 44));
}

TEST (OmbrelLayout, SimpleStripFollowsTheBodyHeight)
{
    struct Case { int height; int strip; };
    // A body below 432 px (content below 400) gives exactly 100 px; above, a
    // quarter of the content up to 200.
    for (const auto& c : { Case { 500, 100 }, Case { 531, 100 }, Case { 532, 100 }, Case { 600, 117 }, Case { 680, 137 },
                           Case { 960, 200 } })
    {
        const auto r = layoutAt (1300, c.height, { true });
        EXPECT_EQ (r.tuner.getHeight(), c.strip) << c.height;
        EXPECT_EQ (r.tuner.getBottom(), r.shell.body.getBottom() - 16) << c.height;
        EXPECT_LE (r.autoKey.getBottom(), r.tuner.getY()) << c.height;
        EXPECT_GE (r.heroDial.getY(), r.shell.body.getY()) << c.height;
    }
}

TEST (OmbrelLayout, ProViewAtDesignSize)
{
    const auto r = layoutAt (1300, 680, {});
    // Content 1268 x 548 from (16, 72).
    // The row is 44 high, as Simple's buttons, so each button keeps its second line.
    EXPECT_EQ (r.keyLabel, Rect (16, 72, 30, 44));
    EXPECT_EQ (r.keyBox, Rect (46, 79, 76, 30));
    EXPECT_EQ (r.scaleLabel, Rect (138, 72, 40, 44));
    EXPECT_EQ (r.scaleBox, Rect (178, 79, 130, 30));
    // 956 px remain for five buttons of 132, Auto key at the right edge.
    const Rect* order[] = { &r.autoKey, &r.hardTune, &r.live, &r.midi, &r.graph };
    int right = 16 + 1268;
    for (const auto* b : order)
    {
        EXPECT_EQ (*b, Rect (right - 132, 72, 132, 44));
        right -= 140;
    }
    EXPECT_TRUE (r.snap.isEmpty());

    // Bottom row 230 high: tuner 300, spectrum 828, levels 116, 12-px gaps.
    const auto top = 72 + 548 - 230;
    EXPECT_EQ (r.tuner, Rect (16, top, 300, 230));
    EXPECT_EQ (r.tuneSpectrum, Rect (328, top, 828, 230));
    EXPECT_EQ (r.levels, Rect (1168, top, 116, 230));

    // Sections over the remaining 250 px.
    ASSERT_EQ (r.sectionAreas.size(), 4u);
    const int widths[] = { 448, 448, 224, 112 };
    int x = 16;
    for (size_t j = 0; j < 4; ++j)
    {
        EXPECT_EQ (r.sectionAreas[j], Rect (x, 128, widths[j], 250)) << j;
        x += widths[j] + 12;
    }
    // One row each: cells 107, 102 and 92 wide, 124 high.
    ASSERT_EQ (r.knobCells.size(), 11u);
    const int cellWidths[] = { 107, 107, 107, 107, 107, 107, 107, 107, 102, 102, 92 };
    for (size_t k = 0; k < 11; ++k)
    {
        EXPECT_EQ (r.knobCells[k].getWidth(), cellWidths[k]) << k;
        EXPECT_EQ (r.knobCells[k].getHeight(), 124) << k;
        EXPECT_EQ (r.knobCells[k].getY(), r.knobCells[0].getY()) << k;
    }
    EXPECT_TRUE (r.pitchGraph.isEmpty() && r.heroDial.isEmpty() && r.drySpectrum.isEmpty());
    EXPECT_TRUE (r.notesLabel.isEmpty());
}

TEST (OmbrelLayout, CustomScaleAddsTheNoteRow)
{
    const auto plain = layoutAt (1300, 680, {});
    const auto r = layoutAt (1300, 680, { false, false, true });
    EXPECT_EQ (r.notesLabel, Rect (16, 128, 44, 30));
    // 1224 / 12 = 102, but a note takes at most 44 with 2 px a side.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (r.noteButtons[(size_t) i], Rect (60 + 44 * i + 2, 128, 40, 30)) << i;
    ASSERT_EQ (r.sectionAreas.size(), 4u);
    EXPECT_EQ (r.sectionAreas[0].getY(), plain.sectionAreas[0].getY() + 42);
    // Below the row 450 px remain: the bottom row, half of that less 6, gives
    // up 11 px and the sections the other 31.
    EXPECT_EQ (r.tuner.getHeight(), 219);
    EXPECT_EQ (r.tuner.getBottom(), plain.tuner.getBottom());
    EXPECT_EQ (r.sectionAreas[0].getHeight(), plain.sectionAreas[0].getHeight() - 31);

    // Where the bottom row is at its 230-px cap the sections give up all 42.
    const auto tall = layoutAt (1800, 960, {});
    const auto tallCustom = layoutAt (1800, 960, { false, false, true });
    EXPECT_EQ (tallCustom.tuner, tall.tuner);
    EXPECT_EQ (tallCustom.sectionAreas[0].getHeight(), tall.sectionAreas[0].getHeight() - 42);

    // At the smallest width the notes share what is left.
    const auto narrow = layoutAt (1120, 600, { false, false, true });
    EXPECT_EQ (narrow.noteButtons[11].getRight() + 2, 16 + 44 + 12 * 44);
}

TEST (OmbrelLayout, GraphViewPutsSnapLeftmostAndTheGraphInPlaceOfTheKnobs)
{
    const auto knobs = layoutAt (1300, 680, {});
    const auto r = layoutAt (1300, 680, { false, true });
    // Six buttons share 956: (956 - 40) / 6 = 152, still capped at 132.
    EXPECT_EQ (r.autoKey.getRight(), 16 + 1268);
    EXPECT_EQ (r.snap.getRight() + 8, r.graph.getX());
    EXPECT_EQ (r.snap.getWidth(), 132);
    EXPECT_LT (r.snap.getX(), r.graph.getX());
    EXPECT_GE (r.snap.getX(), r.scaleBox.getRight() + 20);
    EXPECT_EQ (r.pitchGraph, Rect (16, 128, 1268, 250));
    EXPECT_TRUE (r.sectionAreas.empty());
    EXPECT_EQ (r.tuner, knobs.tuner);

    // At the smallest width the six narrow to fit after the selectors.
    const auto narrow = layoutAt (1120, 600, { false, true });
    const auto share = (1088 - 312 - 40) / 6;
    EXPECT_EQ (narrow.snap.getWidth(), share);
    EXPECT_EQ (narrow.autoKey.getWidth(), share);
    EXPECT_GE (narrow.snap.getX(), narrow.scaleBox.getRight() + 20);
}

TEST (OmbrelLayout, NothingOverlapsAtTheEdgesOfTheSizeRange)
{
    for (const auto& size : { Rect (0, 0, 1120, 600), Rect (0, 0, 1300, 680), Rect (0, 0, 1800, 960) })
        for (const auto& view : { View { true }, View {}, View { false, true }, View { false, false, true } })
        {
            const auto r = layoutAt (size.getWidth(), size.getHeight(), view);
            std::vector<Rect> placed { r.heroDial, r.autoKey, r.hardTune, r.live, r.midi, r.graph, r.snap,
                                       r.keyLabel, r.keyBox, r.scaleLabel, r.scaleBox, r.notesLabel, r.tuner,
                                       r.pitchGraph, r.drySpectrum, r.tuneSpectrum, r.levels };
            placed.insert (placed.end(), r.noteButtons.begin(), r.noteButtons.end());
            placed.insert (placed.end(), r.sectionAreas.begin(), r.sectionAreas.end());
            for (size_t a = 0; a < placed.size(); ++a)
            {
                if (placed[a].isEmpty())
                    continue;
                EXPECT_TRUE (r.shell.body.contains (placed[a])) << size.toString() << " item " << a;
                for (size_t b = a + 1; b < placed.size(); ++b)
                    EXPECT_FALSE (placed[a].intersects (placed[b]))
                        << size.toString() << " items " << a << " and " << b << " view " << view.simple << view.graph << view.custom;
            }
            for (size_t k = 0; k < r.knobCells.size(); ++k)
                EXPECT_FALSE (r.knobCells[k].isEmpty()) << size.toString() << " knob " << k;
        }
}

TEST (OmbrelLayout, SectionsTooLowForKnobsPlaceNone)
{
    // 600 px high with the note row: the main area is still tall enough.
    EXPECT_FALSE (layoutAt (1120, 600, { false, false, true }).knobCells[0].isEmpty());
    // An editor squeezed below its limits leaves no room: no cells at all.
    const auto r = layoutAt (1120, 380, { false, false, true });
    for (const auto& cell : r.knobCells)
        EXPECT_TRUE (cell.isEmpty());
}
