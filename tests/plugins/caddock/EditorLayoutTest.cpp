/*
 * Checks compute, which turns an editor size, a choice of view and a strip width into rectangles.
 * It is held to exact numbers at 1280 by 640, to no overlap and no escape from the editor over a
 * grid of sizes, and to no negative width or height at sizes far too small. All three tests build
 * their input with view; the grid test also uses shown, whose named list lets it treat both views
 * alike.
 */
#include "caddock/EditorLayout.h"

#include <gtest/gtest.h>

using caddock::layout::compute;
using caddock::layout::Input;
using caddock::layout::Rect;

namespace
{
Input view (int w, int h, bool simple)
{
    Input in;
    in.width = w;
    in.height = h;
    in.simple = simple;
    // The strip's width is an input, not a result: at the design size it comes back unchanged in
    // compareStrip, as 52 or 570.
    in.stripWidth = simple ? 52 : 570;
    return in;
}

// What the view shows, by name: the rectangles that must neither overlap
// nor leave the editor.
std::vector<std::pair<std::string, Rect>> shown (const caddock::layout::Result& r, bool simple)
{
    // The veil covers the whole editor at the design size and would overlap every other item, so
    // it is not listed.
    std::vector<std::pair<std::string, Rect>> v { { "browser", r.presetBrowser }, { "toggle", r.modeToggle },
                                                  { "strip", r.compareStrip },   { "sync label", r.syncLabel },
                                                  { "sync box", r.syncBox },     { "freeze", r.freeze },
                                                  { "trace", r.trace } };
    if (simple)
        v.push_back ({ "dial", r.heroDial });
    else
    {
        v.push_back ({ "spectrum", r.spectrum });
        v.push_back ({ "levels", r.levels });
        for (size_t i = 0; i < r.sectionAreas.size(); ++i)
            v.push_back ({ "section " + std::to_string (i), r.sectionAreas[i] });
    }
    return v;
}
} // namespace

TEST (CaddockEditorLayout, DesignSizeInBothViews)
{
    const auto s = compute (view (1280, 640, true));
    EXPECT_EQ (s.presetBrowser, Rect (374, 11, 640, 34));
    EXPECT_EQ (s.modeToggle, Rect (1136, 13, 128, 30));
    EXPECT_EQ (s.compareStrip, Rect (16, 596, 52, 44));
    EXPECT_EQ (s.veil, Rect (0, 0, 1280, 640));
    EXPECT_EQ (s.heroDial, Rect (430, 72, 420, 327));
    EXPECT_EQ (s.syncLabel, Rect (470, 419, 40, 44));
    EXPECT_EQ (s.syncBox, Rect (510, 426, 110, 30));
    EXPECT_EQ (s.freeze, Rect (640, 419, 170, 44));
    EXPECT_EQ (s.trace, Rect (24, 479, 1232, 101));
    EXPECT_TRUE (s.sectionAreas.empty());
    // The simple view gives no section areas at all, whereas knob cells may still be present and
    // then have to be empty.
    for (const auto& cell : s.knobCells)
        EXPECT_TRUE (cell.isEmpty());

    const auto p = compute (view (1280, 640, false));
    EXPECT_EQ (p.compareStrip, Rect (16, 596, 570, 44));
    EXPECT_EQ (p.syncLabel, Rect (16, 72, 40, 38));
    EXPECT_EQ (p.syncBox, Rect (56, 76, 120, 30));
    EXPECT_EQ (p.freeze, Rect (188, 72, 170, 38));
    // Margins are 16 and gaps 12: 16 + 440 + 12 = 468, 468 + 330 + 12 = 810, 810 + 330 + 12 =
    // 1152, and 1152 + 112 = 1264 leaves 16 on the right.
    const std::vector<Rect> panels { { 16, 122, 440, 206 }, { 468, 122, 330, 206 }, { 810, 122, 330, 206 }, { 1152, 122, 112, 206 } };
    EXPECT_EQ (p.sectionAreas, panels);

    struct Cell { int knob, x, w; };
    // A panel loses 10 on either side and its knobs share the rest in whole pixels: 440 - 20 = 420
    // gives four cells of 105 from x = 26, and 330 - 20 = 310 gives three of 103 with one pixel
    // over.
    const Cell cells[] = { { 0, 26, 105 },  { 1, 131, 105 }, { 2, 236, 105 }, { 3, 341, 105 },
                           { 4, 478, 103 }, { 5, 581, 103 }, { 6, 684, 103 }, { 7, 820, 103 },
                           { 8, 923, 103 }, { 9, 1026, 103 }, { 10, 1162, 92 } };
    ASSERT_EQ (p.knobCells.size(), 11u);
    for (const auto& c : cells)
        EXPECT_EQ (p.knobCells[(size_t) c.knob], Rect (c.x, 174, c.w, 124)) << "knob " << c.knob;

    EXPECT_EQ (p.spectrum, Rect (16, 340, 660, 240));
    EXPECT_EQ (p.trace, Rect (688, 340, 448, 240));
    EXPECT_EQ (p.levels, Rect (1148, 340, 116, 240));
    EXPECT_TRUE (p.heroDial.isEmpty());
}

TEST (CaddockEditorLayout, NothingOverlapsOrLeavesTheEditorWithinTheLimits)
{
    for (bool simple : { true, false })
        for (int w = 1080; w <= 1700; w += 20)
            for (int h = 580; h <= 940; h += 20)
            {
                const auto r = compute (view (w, h, simple));
                const Rect editor (0, 0, w, h);
                const auto items = shown (r, simple);
                for (size_t i = 0; i < items.size(); ++i)
                {
                    ASSERT_FALSE (items[i].second.isEmpty()) << items[i].first << " at " << w << "x" << h;
                    ASSERT_TRUE (editor.contains (items[i].second)) << items[i].first << " at " << w << "x" << h;
                    for (size_t j = i + 1; j < items.size(); ++j)
                        ASSERT_FALSE (items[i].second.intersects (items[j].second))
                            << items[i].first << " and " << items[j].first << " at " << w << "x" << h << (simple ? " simple" : " pro");
                }
                if (simple)
                    continue;
                // Every knob sits inside its own panel, below the title.
                const int firsts[] = { 0, 4, 7, 10, 11 };
                // Panel s owns the knobs from firsts[s] up to, but not including, firsts[s + 1]: 0
                // to 3, 4 to 6, 7 to 9, and 10 alone. The closing 11 ends the last panel.
                for (int s = 0; s < 4; ++s)
                    for (int k = firsts[s]; k < firsts[s + 1]; ++k)
                    {
                        const auto& cell = r.knobCells[(size_t) k];
                        ASSERT_FALSE (cell.isEmpty()) << "knob " << k << " at " << w << "x" << h;
                        ASSERT_TRUE (r.sectionAreas[(size_t) s].reduced (10, 0).withTrimmedTop (34).contains (cell))
                            << "knob " << k << " at " << w << "x" << h;
                    }
            }
}

TEST (CaddockEditorLayout, DegenerateSizesGiveNoNegativeRectangle)
{
    // Two of these are large in one direction and tiny in the other. Rectangles may overlap or be
    // empty here, so the veil and the cells of both views can all go into one list.
    const std::pair<int, int> sizes[] = { { 0, 0 }, { 1, 1 }, { 40, 30 }, { 200, 120 }, { 400, 200 }, { -10, -10 }, { 1080, 100 }, { 100, 940 } };
    for (const auto& [w, h] : sizes)
        for (bool simple : { true, false })
        {
            const auto r = compute (view (w, h, simple));
            std::vector<Rect> all { r.veil, r.presetBrowser, r.modeToggle, r.compareStrip, r.heroDial, r.syncLabel,
                                    r.syncBox,  r.freeze, r.trace, r.spectrum, r.levels };
            all.insert (all.end(), r.sectionAreas.begin(), r.sectionAreas.end());
            all.insert (all.end(), r.knobCells.begin(), r.knobCells.end());
            for (const auto& rect : all)
            {
                EXPECT_GE (rect.getWidth(), 0) << w << "x" << h << (simple ? " simple" : " pro");
                EXPECT_GE (rect.getHeight(), 0) << w << "x" << h << (simple ? " simple" : " pro");
            }
        }
}
