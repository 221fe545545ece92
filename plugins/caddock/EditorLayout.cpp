/*
 * Places the widgets of the Simple and Pro views with the shared layout helpers, adding the Sync
 * and Freeze controls; compute hands both builders to the shared routine.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace caddock::layout
{
namespace
{
    void layoutSimple (const Input&, Result& out, Rect content)
    {
        const auto x0 = content.getX(), cw = content.getWidth();
        const auto column = quorvi::layout::placeSimple (content, { 440, 5, 120, 88 }, out);

        // The Sync row under the dial: a short band moves the 44-high row up.
        const auto ry = column.rowY;
        // Label, box and gap use 170 of the 340 pixels, leaving 170 for Freeze; a narrower view
        // shrinks Freeze first.
        const auto rw = std::min (cw, 340);
        nui::chrome::Row row { x0 + (cw - rw) / 2, x0 + (cw - rw) / 2 + rw };
        out.syncLabel = row.fromLeft (40, ry, 44);
        out.syncBox = row.fromLeft (110, ry + 7, 30);
        row.gapLeft (20);
        out.freeze = row.fromLeft (row.remaining(), ry, 44);
    }

    void layoutPro (const Input&, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), cw = content.getWidth(), ch = content.getHeight();
        const auto rt = std::min (ch, 38);
        auto row = quorvi::layout::placeFields (content, rt, { { &out.syncLabel, 40, &out.syncBox, 120, 12 } });
        out.freeze = row.fromLeft (170, y0, rt);

        const auto g = std::min (ch - rt, 12);
        const auto r = ch - rt - g;
        // At r = 392, 9 * r / 20 is 176, so the height does not jump where the rule changes. With
        // ch = 500, r is 450, the sections get 202, and after a gap of 12 the meter row gets 236.
        auto kh = r >= 392 ? std::min (9 * r / 20, 214) : 176;
        kh = std::min (kh, r);
        quorvi::layout::placeSections ({ x0, y0 + rt + g, cw, kh }, sectionKnobCounts, out);

        const auto gb = std::min (r - kh, 12);
        out.spectrum = quorvi::layout::placeMeterRow ({ x0, y0 + rt + g + kh + gb, cw, r - kh - gb }, out);
    }
} // namespace

Result compute (const Input& in)
{
    return quorvi::layout::compute<Result> (in, layoutSimple, layoutPro);
}
} // namespace caddock::layout
