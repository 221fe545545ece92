/*
 * Places the plugin editor's widgets for two views, a Simple one and a Pro one. compute hands both
 * layout functions to the shared layout code together with the input, and they fill the same
 * Result from a content rectangle. Sizes are cut from that rectangle in turn, and gaps and heights
 * are capped by what is left, so a small window shrinks parts instead of overlapping them.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace bkw::layout
{
namespace
{
    using Row = nui::chrome::Row;

    void layoutSimple (const Input& in, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), m = content.getWidth();
        const auto bottomH = quorvi::layout::bandHeight (content.getHeight(), { 400, 4, 150, 100 });
        const auto l = content.getHeight() - bottomH;
        const auto bottomY = y0 + l;

        if (in.detailsShown)
        {
            out.spectrum = { x0, bottomY, m / 2, bottomH };
            out.placesSpectrum = true;
            // The gap gives way before the trace does. With m = 1000 the spectrum takes 500, the
            // gap 12 and the trace the remaining 488.
            const auto g = std::min (m - m / 2, 12);
            out.trace = { x0 + m / 2 + g, bottomY, (m - m / 2) - g, bottomH };
        }
        else
        {
            out.trace = { x0, bottomY, m, bottomH };
        }

        const auto column = quorvi::layout::heroColumn (x0, y0, m, l);
        out.heroDial = column.dial;
        const auto rowY = column.rowY;
        const auto rowW = std::min (m, 642);
        // Centred in the content, at most 642 wide. The fixed parts and gaps take 492 of that,
        // which leaves 150 for the details button.
        Row row { x0 + (m - rowW) / 2, x0 + (m - rowW) / 2 + rowW };
        out.recordedOnLabel = row.fromLeft (std::min (m, 84), rowY, 44);
        // A 30 px box in a 44 px row: the offset of 7 centres it.
        out.recordedOnBox = row.fromLeft (210, rowY + 7, 30);
        row.gapLeft (20);
        out.autoFix = row.fromLeft (170, rowY, 44);
        row.gapLeft (8);
        out.details = row.fromLeft (row.remaining(), rowY, 44);
    }

    void layoutPro (const Input& in, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), m = content.getWidth(), l = content.getHeight();
        const auto t = std::min (l, 38);
        auto row = quorvi::layout::placeFields (content, t, { { &out.recordedOnLabel, 84, &out.recordedOnBox, 200, 20 },
                                                              { &out.emulateLabel, 84, &out.emulateBox, 200, 20 } });

        // The three buttons sit right-aligned in what is left of the row.
        const auto r = row.remaining();
        // The 16 covers the two 8 px gaps: 316 px left gives three buttons of 100, and from 460 px
        // on they stay at 148.
        const auto buttonW = std::min ((r - 16) / 3, 148);
        out.autoFix = row.fromRight (std::min (r, buttonW), y0, t);
        row.gapRight (8);
        out.repair = row.fromRight (buttonW, y0, t);
        row.gapRight (8);
        out.cellFx = row.fromRight (buttonW, y0, t);

        const auto g = std::min (l - t, 12);
        const auto sectionY = y0 + t + g;
        const auto F = l - t - g;
        // The two rules meet at F = 450, where both give 180; above that the height grows to 220
        // at F = 550, and it cannot exceed F.
        const auto sectionH = std::min (F, F < 450 ? 180 : std::min (2 * F / 5, 220));
        const auto gB = std::min (F - sectionH, 12);

        // The Repair section shows only while its tools are open.
        std::vector<bool> shown (in.sectionKnobCounts.size(), true);
        // The flags must be final before placeSections reads them.
        if (shown.size() > 1)
            shown[1] = in.repairOpen;
        quorvi::layout::placeSections ({ x0, sectionY, m, sectionH }, in.sectionKnobCounts, out, shown);

        out.spectrum = quorvi::layout::placeMeterRow ({ x0, sectionY + sectionH + gB, m, F - sectionH - gB }, out);
        out.placesSpectrum = true;
    }
} // namespace

std::vector<Rect> knobGrid (Rect area, int count)
{
    return nui::chrome::sectionKnobCells (area, count);
}

Result compute (const Input& in)
{
    return quorvi::layout::compute<Result> (in, layoutSimple, layoutPro);
}
} // namespace bkw::layout
