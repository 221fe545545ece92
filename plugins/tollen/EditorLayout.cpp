/*
 * Computes the editor's widget rectangles by handing the shared layout code one function for each
 * view. The Pro view fills from the top down, and each height or gap comes out of what is left, so
 * cramped content shrinks the lower rows to nothing.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace tollen::layout
{
namespace
{
    // Every gap is at most what is left.
    int gapIn (int left, int wanted) { return std::max (0, std::min (left, wanted)); }

    void layoutSimple (const Input&, Result& out, Rect content)
    {
        const auto x0 = content.getX(), cw = content.getWidth();
        const auto column = quorvi::layout::placeSimple (content, { 460, 5, 128, 92 }, out);
        out.airPack = { x0 + (cw - 200) / 2, column.rowY, 200, 44 };
    }

    void layoutPro (const Input& in, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), cw = content.getWidth(), ch = content.getHeight();
        const auto rt = std::min (ch, 30);
        auto row = quorvi::layout::placeFields (content, rt, { { &out.voicingLabel, 58, &out.voicingBox, 150, 12 } });
        out.airPack = row.fromLeft (180, y0, rt);

        auto r = ch - rt;
        r -= gapIn (r, 12);
        // Two fifths of 500 gives 200, and from 535 up the height stays at 214. Below 440 it is
        // 176, which is also two fifths of 440, so nothing jumps there.
        auto kh = r >= 440 ? std::min (2 * r / 5, 214) : 176;
        kh = std::min (kh, r);
        const auto rowY = y0 + rt + gapIn (ch - rt, 12);
        quorvi::layout::placeSections ({ x0, rowY, cw, kh }, in.sectionKnobCounts, out);

        const auto below = r - kh;
        out.spectrum = quorvi::layout::placeMeterRow ({ x0, rowY + kh + gapIn (below, 12), cw, below - gapIn (below, 12) }, out);
    }
} // namespace

Result compute (const Input& in)
{
    return quorvi::layout::compute<Result> (in, layoutSimple, layoutPro);
}
} // namespace tollen::layout
