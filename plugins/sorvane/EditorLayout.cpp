/*
 * Divides the editor's content area among Sorvane's widgets, with one routine for each view.
 * compute passes both routines to the shared layout template, which supplies the content
 * rectangle; each routine places the common parts through shared helpers and fills in its own
 * rectangles around them.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace snv::layout
{
namespace
{
    using Row = nui::chrome::Row;

    void layoutPro (const Input& in, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), cw = content.getWidth(), ch = content.getHeight();
        const auto rowH = std::min (ch, 38);
        auto row = quorvi::layout::placeFields (content, rowH, { { &out.satLabel, 72, &out.satBox, 150, 20 },
                                                                 { &out.syncLabel, 40, &out.syncBox, 100, 20 } });

        // "Make it hit" rightmost, "Hit pack" leftmost.
        const auto bw = std::max (0, std::min ((row.remaining() - 16) / 3, 176));
        // The buttons share what the selectors leave, up to 176 px each: with 400 px remaining,
        // two 8 px gaps leave 384, so each gets 128.
        out.hit = row.fromRight (bw, y0, rowH);
        row.gapRight (8);
        out.subSolo = row.fromRight (bw, y0, rowH);
        row.gapRight (8);
        out.hitPacks = row.fromRight (bw, y0, rowH);

        const auto gap = std::max (0, std::min (ch - rowH, 12));
        const auto y = y0 + rowH + gap;
        const auto h = ch - rowH - gap;

        // The two cases meet at h = 450, where two fifths is exactly 180, so the band doesn't jump
        // while resizing; it stops growing at 220, from h = 550.
        auto bandH = h >= 450 ? std::min (2 * h / 5, 220) : 180;
        bandH = std::max (0, std::min (bandH, h));
        quorvi::layout::placeSections ({ x0, y, cw, bandH }, in.sectionKnobCounts, out);

        // No spectrum: the trace takes the row left of the levels.
        const auto bottomGap = std::max (0, std::min (h - bandH, 12));
        const auto top = y + bandH + bottomGap;
        const auto h2 = std::max (0, h - bandH - bottomGap);
        // The levels take their width first. The 12 px gap shrinks to whatever is left, so the
        // trace's width cannot go negative: 500 px gives 116 and 372.
        const auto lw = std::min (cw, 116);
        out.levels = { x0 + cw - lw, top, lw, h2 };
        out.trace = { x0, top, cw - lw - std::min (cw - lw, 12), h2 };
    }

    void layoutSimple (const Input&, Result& out, Rect content)
    {
        const auto x0 = content.getX(), cw = content.getWidth();
        const auto column = quorvi::layout::placeSimple (content, { 400, 4, 150, 100 }, out);
        const auto rowY = column.rowY;
        const auto rowW = std::min (cw, 368);
        // Row holds its left and right edges, here centred in the content. At the full 368 px, 180
        // and the 8 px gap leave 180 for the second button.
        Row row { x0 + (cw - rowW) / 2, x0 + (cw - rowW) / 2 + rowW };
        out.hit = row.fromLeft (180, rowY, 44);
        row.gapLeft (8);
        out.subSolo = row.fromLeft (row.remaining(), rowY, 44);
    }
} // namespace

Result compute (const Input& in)
{
    return quorvi::layout::compute<Result> (in, layoutSimple, layoutPro);
}
} // namespace snv::layout
