/*
 * Tests Tollen's editor layout as plain arithmetic: a size and a view go in, rectangles come out,
 * and no component is created. Two tests pin exact pixels at 1140 x 660, one sweeps the permitted
 * sizes for overlap and overflow, and one feeds sizes far too small or even negative. They share a
 * helper that fills in the inputs, and the sweep uses a second one that picks out the rectangles
 * visible in the given view.
 */
#include "tollen/EditorLayout.h"

#include <gtest/gtest.h>

using tollen::layout::Rect;

namespace
{
tollen::layout::Result layoutAt (int w, int h, bool simple)
{
    tollen::layout::Input in;
    in.width = w;
    in.height = h;
    in.simple = simple;
    // The strip is narrower in the simple view. These widths come back unchanged as the
    // compareStrip widths at the design size.
    in.stripWidth = simple ? 52 : 622;
    in.sectionKnobCounts = { 3, 3, 3 };
    return tollen::layout::compute (in);
}

// The rectangles of the children each view shows, with their names.
std::vector<std::pair<std::string, Rect>> shown (const tollen::layout::Result& r, bool simple)
{
    // The veil is left out because it covers the whole editor, and the section areas because they
    // enclose their knobs; either would count as an overlap.
    std::vector<std::pair<std::string, Rect>> v { { "browser", r.presetBrowser }, { "toggle", r.modeToggle },
                                                  { "strip", r.compareStrip },    { "airPack", r.airPack },
                                                  { "trace", r.trace } };
    if (simple)
        v.emplace_back ("hero", r.heroDial);
    else
    {
        for (const auto& e : { std::make_pair ("voicingLabel", r.voicingLabel), std::make_pair ("voicingBox", r.voicingBox),
                               std::make_pair ("spectrum", r.spectrum), std::make_pair ("levels", r.levels) })
            v.emplace_back (e.first, e.second);
        // The sweep below recognises knobs by the "knob" prefix, so these names have to keep it.
        for (size_t k = 0; k < r.knobCells.size(); ++k)
            v.emplace_back ("knob " + std::to_string (k), r.knobCells[k]);
    }
    return v;
}
} // namespace

TEST (TollenLayout, SimpleViewAtTheDesignSize)
{
    const auto r = layoutAt (1140, 660, true);
    // Dial and air pack are centred on x = 570, half the width: 360 + 420 / 2 and 470 + 200 / 2.
    EXPECT_EQ (r.heroDial, Rect (360, 74, 420, 338));
    EXPECT_EQ (r.airPack, Rect (470, 432, 200, 44));
    EXPECT_EQ (r.trace, Rect (24, 495, 1092, 105));
    EXPECT_EQ (r.presetBrowser, Rect (304, 11, 640, 34));
    EXPECT_EQ (r.modeToggle, Rect (996, 13, 128, 30));
    EXPECT_EQ (r.compareStrip, Rect (16, 616, 52, 44));
    EXPECT_EQ (r.veil, Rect (0, 0, 1140, 660));
    EXPECT_TRUE (r.sectionAreas.empty());
}

TEST (TollenLayout, ProViewAtTheDesignSize)
{
    const auto r = layoutAt (1140, 660, false);
    ASSERT_EQ (r.sectionAreas.size(), 3u);
    // Margins of 16 and two gaps of 12 leave 1140 - 32 - 24 = 1084 pixels for three sections. That
    // is 361 each with one over, which the last section takes, so the row still ends at 1124.
    const int xs[] = { 16, 389, 762 }, ws[] = { 361, 361, 362 };
    for (size_t s = 0; s < 3; ++s)
        EXPECT_EQ (r.sectionAreas[s], Rect (xs[s], 114, ws[s], 194)) << s;
    ASSERT_EQ (r.knobCells.size(), 9u);
    for (size_t k = 0; k < 9; ++k)
    {
        // Three knobs to a section, so k / 3 is the section index. Cells 6 to 8 lie in the section
        // that is one pixel wider.
        EXPECT_EQ (r.knobCells[k].getWidth(), k < 6 ? 113 : 114) << k;
        EXPECT_EQ (r.knobCells[k].getHeight(), 124) << k;
        EXPECT_TRUE (r.sectionAreas[k / 3].contains (r.knobCells[k])) << k;
    }
    // The lower row keeps the same margins and gaps: 16 + 576 + 12 = 604, 604 + 392 + 12 = 1008,
    // and 1008 + 116 = 1124.
    EXPECT_EQ (r.spectrum, Rect (16, 320, 576, 280));
    EXPECT_EQ (r.trace, Rect (604, 320, 392, 280));
    EXPECT_EQ (r.levels, Rect (1008, 320, 116, 280));
    EXPECT_EQ (r.voicingLabel, Rect (16, 72, 58, 30));
    EXPECT_EQ (r.voicingBox, Rect (74, 72, 150, 30));
    EXPECT_EQ (r.airPack, Rect (236, 72, 180, 30));
    EXPECT_EQ (r.presetBrowser, Rect (304, 11, 640, 34));
    EXPECT_EQ (r.modeToggle, Rect (996, 13, 128, 30));
    EXPECT_EQ (r.compareStrip, Rect (16, 616, 622, 44));
}

TEST (TollenLayout, NoChildOverlapsAnotherOrLeavesTheEditorWithinTheLimits)
{
    std::vector<std::pair<int, int>> sizes;
    for (int w = tollen::layout::size.minWidth; w <= tollen::layout::size.maxWidth; w += 25)
        for (int h = tollen::layout::size.minHeight; h <= tollen::layout::size.maxHeight; h += 20)
            sizes.emplace_back (w, h);
    // The steps of 25 and 20 need not land on the upper limit, so it is added by hand. The odd
    // sizes after it bring in remainders from integer division.
    sizes.emplace_back (tollen::layout::size.maxWidth, tollen::layout::size.maxHeight);
    sizes.emplace_back (1001, 581);
    sizes.emplace_back (1599, 979);

    for (const auto& [w, h] : sizes)
        for (const bool simple : { true, false })
        {
            const auto r = layoutAt (w, h, simple);
            const Rect editor (0, 0, w, h);
            const auto children = shown (r, simple);
            for (size_t i = 0; i < children.size(); ++i)
            {
                const auto& [name, rect] = children[i];
                // Has to come before the overlap check: an empty rectangle intersects nothing and
                // would pass unnoticed.
                ASSERT_FALSE (rect.isEmpty()) << name << " at " << w << "x" << h;
                ASSERT_TRUE (editor.contains (rect)) << name << " at " << w << "x" << h << (simple ? " simple" : " pro");
                // Starting at i + 1 compares each pair once and never a child with itself.
                for (size_t j = i + 1; j < children.size(); ++j)
                    ASSERT_FALSE (rect.intersects (children[j].second))
                        << name << " and " << children[j].first << " at " << w << "x" << h << (simple ? " simple" : " pro");
            }
            // The section panels hold their knobs and nothing else.
            for (size_t s = 0; s < r.sectionAreas.size(); ++s)
                for (const auto& [name, rect] : children)
                    if (name.rfind ("knob", 0) != 0)
                        ASSERT_FALSE (r.sectionAreas[s].intersects (rect)) << name << " in section " << s << " at " << w << "x" << h;
        }
}

TEST (TollenLayout, DegenerateSizesGiveNoNegativeRectangle)
{
    const std::pair<int, int> sizes[] = { { 0, 0 }, { 1, 1 }, { 40, 30 }, { 200, 120 }, { 1140, 100 },
                                          { 100, 660 }, { 3000, 2000 }, { -10, -10 } };
    for (const auto& [w, h] : sizes)
        for (const bool simple : { true, false })
        {
            const auto r = layoutAt (w, h, simple);
            // Rectangles of both views are checked whichever one is laid out, so those the view
            // does not show must not go negative either. In a failure message, i counts through
            // this list from the veil at 0 to the footer at 13, then the sections and the knobs.
            std::vector<Rect> all { r.veil, r.presetBrowser, r.modeToggle, r.compareStrip, r.heroDial, r.airPack, r.voicingLabel,
                                    r.voicingBox, r.spectrum, r.trace, r.levels, r.shell.header, r.shell.body, r.shell.footer };
            all.insert (all.end(), r.sectionAreas.begin(), r.sectionAreas.end());
            all.insert (all.end(), r.knobCells.begin(), r.knobCells.end());
            for (size_t i = 0; i < all.size(); ++i)
            {
                EXPECT_GE (all[i].getWidth(), 0) << i << " at " << w << "x" << h;
                EXPECT_GE (all[i].getHeight(), 0) << i << " at " << w << "x" << h;
            }
        }
}
