/*
 * Checks the editor's geometry as plain numbers: a size and a view go in, rectangles come out, and
 * no component is opened. layoutAt builds the input, and the tests compare the result with figures
 * worked out by hand. The design-size tests pin exact positions, the tests that vary the size pin
 * where heights stop shrinking or growing, and the last one covers windows too small for their
 * contents.
 */
#include "EditorLayout.h"

#include <gtest/gtest.h>

using snv::layout::Rect;

namespace
{
// The strip width and the four sections of three knobs are fixed here, so a test varies just the
// size and the view.
snv::layout::Result layoutAt (int w, int h, bool simple)
{
    snv::layout::Input in;
    in.width = w;
    in.height = h;
    in.simple = simple;
    in.stripWidth = simple ? 52 : 696;
    in.sectionKnobCounts = { 3, 3, 3, 3 };
    return snv::layout::compute (in);
}
} // namespace

TEST (SorvaneLayout, SimpleViewAtDesignSize)
{
    const auto r = layoutAt (1320, 720, true);
    // 56 + 620 = 676, which leaves the bottom 44 px of 720 to the compare strip checked below.
    EXPECT_EQ (r.shell.body, Rect (0, 56, 1320, 620));
    // Content 1272 x 588 from (24, 72): the trace strip is a quarter of it.
    EXPECT_EQ (r.trace, Rect (24, 72 + 588 - 147, 1272, 147));
    EXPECT_EQ (r.hit.getWidth() + 8 + r.subSolo.getWidth(), 368);
    EXPECT_EQ (r.hit.getX() - 24, 1296 - r.subSolo.getRight()) << "the button row is centred";
    EXPECT_EQ (r.hit.getWidth(), 180);
    EXPECT_EQ (r.hit.getHeight(), 44);
    EXPECT_EQ (r.heroDial.getWidth(), 420);
    EXPECT_EQ (r.heroDial.getCentreX(), 24 + 1272 / 2);
    EXPECT_LE (r.heroDial.getBottom(), r.hit.getY());
    EXPECT_LE (r.hit.getBottom(), r.trace.getY());
    EXPECT_TRUE (r.sectionAreas.empty());
    EXPECT_TRUE (r.levels.isEmpty() && r.hitPacks.isEmpty() && r.satBox.isEmpty());
    EXPECT_EQ (r.compareStrip, Rect (16, 676, 52, 44));
}

TEST (SorvaneLayout, TraceStripFollowsTheContentHeight)
{
    // The content height is the editor height less 132: 56 above the body, 44 below it and two
    // 16-px margins. So 532 leaves 400 and a strip of 100, 640 leaves 508 / 4 = 127, and 1040
    // leaves 908 / 4 = 227, which is cut to 150.
    struct Case { int height; int strip; };
    // A content height below 400 gives exactly 100 px; above, a quarter up to 150.
    for (const auto& c : { Case { 480, 100 }, Case { 520, 100 }, Case { 531, 100 }, Case { 532, 100 }, Case { 640, 127 }, Case { 720, 147 }, Case { 1040, 150 } })
    {
        const auto r = layoutAt (1320, c.height, true);
        EXPECT_EQ (r.trace.getHeight(), c.strip) << c.height;
        EXPECT_EQ (r.trace.getBottom(), r.shell.body.getBottom() - 16) << c.height;
    }
}

TEST (SorvaneLayout, ProViewAtDesignSize)
{
    const auto r = layoutAt (1320, 720, false);
    // Content 1288 x 588 from (16, 72); 38-px top row, 12-px gap, band of 215.
    EXPECT_EQ (r.satLabel, Rect (16, 72, 72, 38));
    EXPECT_EQ (r.satBox, Rect (88, 76, 150, 30));
    EXPECT_EQ (r.syncLabel, Rect (258, 72, 40, 38));
    EXPECT_EQ (r.syncBox, Rect (298, 76, 100, 30));
    EXPECT_EQ (r.hit.getRight(), 16 + 1288);
    EXPECT_LT (r.subSolo.getRight(), r.hit.getX());
    EXPECT_LT (r.hitPacks.getRight(), r.subSolo.getX());
    EXPECT_EQ (r.hit.getWidth(), 176);

    // Four cards of 313 and three 12-px gaps fill 1288. The ASSERT ends the test before the loop
    // can index past a shorter vector.
    ASSERT_EQ (r.sectionAreas.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ (r.sectionAreas[i].getWidth(), 313) << i;
        EXPECT_EQ (r.sectionAreas[i].getHeight(), 215) << i;
        EXPECT_EQ (r.sectionAreas[i].getY(), 72 + 38 + 12) << i;
    }
    ASSERT_EQ (r.knobCells.size(), 12u);
    for (size_t k = 0; k < 12; ++k)
    {
        EXPECT_EQ (r.knobCells[k].getWidth(), 97) << k;
        EXPECT_EQ (r.knobCells[k].getHeight(), 124) << k;
        // Cells run section by section, three to each, so cell 7 belongs to section 2.
        EXPECT_TRUE (r.sectionAreas[k / 3].contains (r.knobCells[k])) << k;
    }
    const int bottomTop = 72 + 38 + 12 + 215 + 12;
    // Across, 1160 + 12 + 116 = 1288; down, 588 - 38 - 12 - 215 - 12 = 311.
    EXPECT_EQ (r.trace, Rect (16, bottomTop, 1160, 311));
    EXPECT_EQ (r.levels, Rect (16 + 1288 - 116, bottomTop, 116, 311));
    EXPECT_TRUE (r.heroDial.isEmpty());
}

TEST (SorvaneLayout, ProBandAndButtonsFollowTheContent)
{
    // 400 px below the top row gives a 180-px band; 600 px gives 220.
    struct Band { int height; int band; };
    // 582 - 132 leaves 450, less the 50 of top row and gap is 400. At 720 the same sum gives 538,
    // between the two limits.
    for (const auto& c : { Band { 582, 180 }, Band { 720, 215 }, Band { 782, 220 } })
    {
        const auto r = layoutAt (1320, c.height, false);
        ASSERT_FALSE (r.sectionAreas.empty());
        EXPECT_EQ (r.sectionAreas[0].getHeight(), c.band) << c.height;
    }
    // A content width of 1000 (editor 1032) leaves 598 for three 176-px buttons.
    const auto r = layoutAt (1032, 720, false);
    // Three buttons and two 8-px gaps take 544 of the 598, so none has to shrink.
    for (const auto& b : { r.hit, r.subSolo, r.hitPacks })
        EXPECT_EQ (b.getWidth(), 176);
    EXPECT_EQ (r.hit.getX() - r.subSolo.getRight(), 8);
    EXPECT_EQ (r.subSolo.getX() - r.hitPacks.getRight(), 8);
}

TEST (SorvaneLayout, DegenerateSizesGiveNoNegativeRectangles)
{
    // At 40 x 30 the 56-px and 44-px bars alone are taller than the editor, so a plain subtraction
    // would go negative.
    for (const bool simple : { true, false })
        for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 40, 30 }, std::pair { 200, 150 }, std::pair { 1800, 1040 } })
        {
            const auto r = layoutAt (w, h, simple);
            std::vector<Rect> all { r.heroDial, r.hit, r.subSolo, r.hitPacks, r.satLabel, r.satBox, r.syncLabel,
                                    r.syncBox, r.trace, r.levels, r.compareStrip };
            all.insert (all.end(), r.knobCells.begin(), r.knobCells.end());
            all.insert (all.end(), r.sectionAreas.begin(), r.sectionAreas.end());
            for (const auto& rect : all)
                EXPECT_TRUE (rect.getWidth() >= 0 && rect.getHeight() >= 0) << w << "x" << h << " " << rect.toString();
        }
}
