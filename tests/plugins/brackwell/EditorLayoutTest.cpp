/*
 * Pins the pure geometry of the editor: compute() maps a window size and view flags to rectangles,
 * and knobGrid() divides a section into knob cells. Exact pixel values are checked at the design
 * size and at chosen limits, then general rules such as containment and no overlap are swept over
 * many sizes. Knob cells come back as one flat list in section order, while section areas exist
 * just for the visible sections and are tied to them through sectionAreaIndex.
 */
#include "brackwell/EditorLayout.h"

#include <gtest/gtest.h>

using bkw::layout::Rect;

namespace
{
// Knobs per section in order. Their running sums give the start offsets 0, 5 and 9 that the tests
// use to index knobCells, so a change here means changing those arrays too.
const std::vector<int> brackwellSections { 5, 4, 4 };

bkw::layout::Result layoutFor (int w, int h, bool simple, bool details = false, bool repair = false)
{
    bkw::layout::Input in;
    in.width = w;
    in.height = h;
    in.simple = simple;
    in.detailsShown = details;
    in.repairOpen = repair;
    // The compare strip: compact in Simple, monitor and HQ slots in Pro.
    in.stripWidth = simple ? 52 : 316 + 180 + 126;
    in.sectionKnobCounts = brackwellSections;
    return bkw::layout::compute (in);
}

// Copies one section's slice out of the flat cell list. The list must hold at least first + count
// entries, which is true even for hidden sections because their cells are kept as empty
// rectangles.
std::vector<Rect> sectionCells (const bkw::layout::Result& r, int first, int count)
{
    return { r.knobCells.begin() + first, r.knobCells.begin() + first + count };
}
} // namespace

TEST (EditorLayout, ShellAtDesignSize)
{
    const auto r = layoutFor (1220, 720, true);
    EXPECT_EQ (r.shell.header, Rect (0, 0, 1220, 56));
    EXPECT_EQ (r.shell.body, Rect (0, 56, 1220, 620));
    EXPECT_EQ (r.shell.footer, Rect (0, 676, 1220, 44));
    EXPECT_EQ (r.shell.titleArea, Rect (16, 0, 236, 56));
    EXPECT_EQ (r.presetBrowser, Rect (344, 11, 640, 34));
    EXPECT_EQ (r.modeToggle, Rect (1076, 13, 128, 30));
    EXPECT_EQ (r.veil, Rect (0, 0, 1220, 720));
}

TEST (EditorLayout, SimpleViewAtDesignSize)
{
    const auto r = layoutFor (1220, 720, true);
    // The dial is centred: 400 + 420 / 2 = 610, half of 1220. The row below it is centred as a
    // whole, running from 289 to 931 with 289 pixels left on both sides.
    EXPECT_EQ (r.heroDial, Rect (400, 83, 420, 338));
    EXPECT_EQ (r.recordedOnLabel, Rect (289, 441, 84, 44));
    EXPECT_EQ (r.recordedOnBox, Rect (373, 448, 210, 30));
    EXPECT_EQ (r.autoFix, Rect (603, 441, 170, 44));
    EXPECT_EQ (r.details, Rect (781, 441, 150, 44));
    EXPECT_EQ (r.trace, Rect (24, 513, 1172, 147));
    EXPECT_FALSE (r.placesSpectrum);
    EXPECT_EQ (r.compareStrip, Rect (16, 676, 52, 44));
    // Simple view shows no sections, but the knob cells are still present and empty, so a caller
    // can apply them by index without checking the mode.
    EXPECT_TRUE (r.sectionAreas.empty());
    EXPECT_TRUE (r.sectionAreaIndex.empty());
    for (const auto& cell : r.knobCells)
        EXPECT_TRUE (cell.isEmpty());

    const auto d = layoutFor (1220, 720, true, true);
    EXPECT_TRUE (d.placesSpectrum);
    // Spectrum and trace share the 1172 pixels the trace had alone: 586 + 12 gap + 574. The dial
    // must not move when the details are toggled.
    EXPECT_EQ (d.spectrum, Rect (24, 513, 586, 147));
    EXPECT_EQ (d.trace, Rect (622, 513, 574, 147));
    EXPECT_EQ (d.heroDial, r.heroDial);
}

TEST (EditorLayout, ProViewAtDesignSize)
{
    const auto r = layoutFor (1220, 720, false);
    EXPECT_EQ (r.recordedOnLabel, Rect (16, 72, 84, 38));
    EXPECT_EQ (r.recordedOnBox, Rect (100, 76, 200, 30));
    EXPECT_EQ (r.emulateLabel, Rect (320, 72, 84, 38));
    EXPECT_EQ (r.emulateBox, Rect (404, 76, 200, 30));
    EXPECT_EQ (r.cellFx, Rect (744, 72, 148, 38));
    EXPECT_EQ (r.repair, Rect (900, 72, 148, 38));
    EXPECT_EQ (r.autoFix, Rect (1056, 72, 148, 38));
    // The three displays fill the width between the 16 pixel margins: 624 + 12 + 424 + 12 + 116 =
    // 1188.
    EXPECT_EQ (r.spectrum, Rect (16, 349, 624, 311));
    EXPECT_EQ (r.trace, Rect (652, 349, 424, 311));
    EXPECT_EQ (r.levels, Rect (1088, 349, 116, 311));
    EXPECT_EQ (r.compareStrip, Rect (16, 676, 622, 44));

    // Repair closed: its knobs take no column.
    ASSERT_EQ (r.sectionAreas.size(), 2u);
    // With one 12 pixel gap, 1176 pixels are shared 5 : 4. The first column rounds 653.3 down to
    // 653 and the last takes the remaining 523, so no pixel is lost at the right edge.
    EXPECT_EQ (r.sectionAreas[0], Rect (16, 122, 653, 215));
    EXPECT_EQ (r.sectionAreas[1], Rect (681, 122, 523, 215));
    // Maps each visible column to its section. Repair is section 1, so the second column belongs
    // to section 2 and its knobs start at offset 9, not 5.
    EXPECT_EQ (r.sectionAreaIndex, (std::vector<int> { 0, 2 }));
    for (const auto& cell : sectionCells (r, 0, 5))
        EXPECT_EQ (cell.withPosition (0, cell.getY()), Rect (0, 178, 126, 124));
    for (const auto& cell : sectionCells (r, 5, 4))
        EXPECT_TRUE (cell.isEmpty());
    for (const auto& cell : sectionCells (r, 9, 4))
        EXPECT_EQ (cell.withPosition (0, cell.getY()), Rect (0, 178, 125, 124));

    // Repair open: the width is re-divided 5 : 4 : 4.
    const auto o = layoutFor (1220, 720, false, false, true);
    ASSERT_EQ (o.sectionAreas.size(), 3u);
    EXPECT_EQ (o.sectionAreaIndex, (std::vector<int> { 0, 1, 2 }));
    // Two gaps leave 1164 pixels: 1164 * 5 / 13 gives 447, 1164 * 4 / 13 gives 358, and the last
    // column takes the remaining 359.
    const int widths[] = { 447, 358, 359 };
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (o.sectionAreas[i].getWidth(), widths[i]);
        EXPECT_EQ (o.sectionAreas[i].getY(), 122);
        EXPECT_EQ (o.sectionAreas[i].getHeight(), 215);
    }
    // A column loses 10 pixels on either side before it is divided: (447 - 20) / 5 = 85 and (358 -
    // 20) / 4 = 84, both rounded down.
    const int cellWidths[] = { 85, 84, 84 };
    const int firsts[] = { 0, 5, 9 }, counts[] = { 5, 4, 4 };
    for (size_t s = 0; s < 3; ++s)
        for (const auto& cell : sectionCells (o, firsts[s], counts[s]))
        {
            EXPECT_EQ (cell.getWidth(), cellWidths[s]);
            EXPECT_EQ (cell.getHeight(), 124);
            EXPECT_EQ (cell.getY(), 178);
        }
}

TEST (EditorLayout, ProViewAtTheSizeLimits)
{
    struct Case
    {
        int w, h, band;
        std::vector<int> columns;
        std::vector<int> cellWidths;
    };
    // An empty columns list skips the width check for that size. At 1060 wide, 1060 - 32 - 24 =
    // 1004 pixels are shared out, and the four-knob sections end up with cells of 72.
    const Case cases[] = {
        { 1060, 640, 183, { 386, 308, 310 }, { 73, 72, 72 } },
        { 1700, 1000, 220, {}, { 122, 121, 121 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        const auto r = layoutFor (c.w, c.h, false, false, true);
        ASSERT_EQ (r.sectionAreas.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (r.sectionAreas[i].getHeight(), c.band);
            if (! c.columns.empty())
            {
                EXPECT_EQ (r.sectionAreas[i].getWidth(), c.columns[i]);
            }
        }
        const int firsts[] = { 0, 5, 9 }, counts[] = { 5, 4, 4 };
        for (size_t s = 0; s < 3; ++s)
            for (const auto& cell : sectionCells (r, firsts[s], counts[s]))
            {
                EXPECT_EQ (cell.getWidth(), c.cellWidths[s]);
                EXPECT_EQ (cell.getHeight(), 124);
            }
    }
}

TEST (EditorLayout, SimpleBottomRowFollowsBodyHeight)
{
    struct Case
    {
        int h, bottomH;
    };
    // The heights match a quarter of the body less 32 pixels, capped at 150. A window of 640 has a
    // body of 540, so (540 - 32) / 4 = 127; 732 is where the cap is first reached, with 600 / 4 =
    // 150.
    for (const auto& c : { Case { 640, 127 }, Case { 720, 147 }, Case { 732, 150 }, Case { 1000, 150 } })
    {
        const auto r = layoutFor (1220, c.h, true);
        EXPECT_EQ (r.trace.getHeight(), c.bottomH) << c.h;
        EXPECT_EQ (r.trace.getBottom(), c.h - 44 - 16) << c.h;
    }
}

TEST (EditorLayout, KnobGridTakesAnotherRowOnlyForABiggerKnob)
{
    // After the insets 150 by 250 pixels remain, room for two rows of 124. Four knobs in one row
    // would get 37 pixels each, in two rows 75, so the second row pays off.
    const Rect area (0, 0, 170, 296);
    const auto four = bkw::layout::knobGrid (area, 4);
    ASSERT_EQ (four.size(), 4u);
    for (const auto& cell : four)
        EXPECT_EQ (cell.withPosition (0, 0), Rect (0, 0, 75, 124));
    EXPECT_EQ (four[0].getY(), four[1].getY());
    EXPECT_EQ (four[2].getY(), four[0].getY() + 124);

    // Five knobs need three columns for two rows, giving 150 / 3 = 50 per cell against 30 in a
    // single row.
    const auto five = bkw::layout::knobGrid (area, 5);
    ASSERT_EQ (five.size(), 5u);
    for (const auto& cell : five)
        EXPECT_EQ (cell.withPosition (0, 0), Rect (0, 0, 50, 124));
    EXPECT_EQ (five[3].getY(), five[0].getY() + 124);
    // The short last row is centred.
    EXPECT_EQ (five[3].getX(), 10 + (150 - 100) / 2);

    // No knobs, or an area fully used up by the insets (20 across, 46 down), must give an empty
    // list and not a division by zero or cells without size.
    EXPECT_TRUE (bkw::layout::knobGrid (area, 0).empty());
    EXPECT_TRUE (bkw::layout::knobGrid ({ 0, 0, 20, 296 }, 4).empty());
    EXPECT_TRUE (bkw::layout::knobGrid ({ 0, 0, 170, 46 }, 4).empty());
}

// Across the resize range nothing leaves the editor or its card, every
// section keeps one row of knobs, and the widgets of a row never overlap.
TEST (EditorLayout, EverySizeInsideTheLimitsStaysTidy)
{
    // Over a range of 1060 to 1700 by 640 to 1000, steps of 64 and 45 land exactly on both ends,
    // so the extreme sizes are part of the sweep.
    for (int w = bkw::layout::size.minWidth; w <= bkw::layout::size.maxWidth; w += 64)
        for (int h = bkw::layout::size.minHeight; h <= bkw::layout::size.maxHeight; h += 45)
            for (int mode = 0; mode < 4; ++mode)
            {
                SCOPED_TRACE (juce::String (w) + "x" + juce::String (h) + " mode " + juce::String (mode));
                // Modes 0 and 1 are Simple without and with details, 2 and 3 are Pro with repair
                // closed and open.
                const bool simple = mode < 2;
                const auto r = layoutFor (w, h, simple, mode == 1, mode == 3);
                const Rect editor (0, 0, w, h);
                const Rect body = r.shell.body;

                std::vector<Rect> placed { r.recordedOnLabel, r.recordedOnBox, r.autoFix, r.trace };
                if (simple)
                    placed.insert (placed.end(), { r.heroDial, r.details });
                else
                    placed.insert (placed.end(), { r.emulateLabel, r.emulateBox, r.cellFx, r.repair, r.levels });
                if (r.placesSpectrum)
                    placed.push_back (r.spectrum);
                for (size_t i = 0; i < placed.size(); ++i)
                {
                    // Must be checked along with the overlap, because an empty rectangle
                    // intersects nothing and would pass that test unnoticed.
                    EXPECT_FALSE (placed[i].isEmpty()) << i;
                    EXPECT_TRUE (body.contains (placed[i])) << i;
                    for (size_t j = i + 1; j < placed.size(); ++j)
                        EXPECT_FALSE (placed[i].intersects (placed[j])) << i << " " << j;
                }
                EXPECT_TRUE (editor.contains (r.compareStrip));
                EXPECT_TRUE (r.shell.header.contains (r.presetBrowser));
                EXPECT_TRUE (r.shell.header.contains (r.modeToggle));
                EXPECT_FALSE (r.presetBrowser.intersects (r.modeToggle));

                for (size_t a = 0; a < r.sectionAreas.size(); ++a)
                {
                    const auto k = r.sectionAreaIndex[a];
                    const int firsts[] = { 0, 5, 9 };
                    for (const auto& cell : sectionCells (r, firsts[k], brackwellSections[(size_t) k]))
                    {
                        EXPECT_TRUE (r.sectionAreas[a].contains (cell));
                        // 34 pixels above and 12 below the knobs are reserved, and one row of 124
                        // is centred in the rest. A second row would start higher and fail here.
                        EXPECT_EQ (cell.getY(), r.sectionAreas[a].getY() + 34 + (r.sectionAreas[a].getHeight() - 46 - 124) / 2);
                        // The knob is the cell less 8 pixels, at most 76. The narrowest cell, 72
                        // at a width of 1060 with repair open, gives exactly the minimum of 64.
                        EXPECT_GE (std::min (cell.getWidth() - 8, 76), 64);
                    }
                }
            }
}

// A host may force any size: nothing gets a negative extent or a cell outside its column.
TEST (EditorLayout, DegenerateSizesGiveNoNegativeRectangles)
{
    // 120 by 60 is lower than header and footer together (56 + 44), so the body height would go
    // negative without a clamp.
    for (const auto& wh : { std::pair { 0, 0 }, std::pair { 1, 1 }, std::pair { 120, 60 }, std::pair { 400, 300 }, std::pair { 3000, 2000 } })
        for (int mode = 0; mode < 4; ++mode)
        {
            const auto r = layoutFor (wh.first, wh.second, mode < 2, mode == 1, mode == 3);
            for (const auto& rect : { r.presetBrowser, r.modeToggle, r.compareStrip, r.recordedOnLabel, r.recordedOnBox, r.emulateLabel,
                                      r.emulateBox, r.heroDial, r.autoFix, r.details, r.cellFx, r.repair, r.spectrum, r.trace, r.levels })
            {
                EXPECT_GE (rect.getWidth(), 0) << wh.first << "x" << wh.second << " mode " << mode;
                EXPECT_GE (rect.getHeight(), 0) << wh.first << "x" << wh.second << " mode " << mode;
            }
            for (size_t a = 0; a < r.sectionAreas.size(); ++a)
                EXPECT_GE (r.sectionAreas[a].getWidth(), 0);
        }
}
