/*
 * Places the editor's widgets for its two views inside the content area that the shared layout
 * code hands over. layoutSimple sets a dial and three buttons between two spectra, above a strip
 * with the tuner and pitch graph. layoutPro works with a running height: the button row, the
 * optional note row and the bottom band each take their part, and the knob sections or the graph
 * get what is left.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace omb::layout
{
namespace
{
    using Row = nui::chrome::Row;

    // Gives the wanted gap or whatever is left, so subtracting it cannot push a height of zero or
    // more below zero.
    int gapOf (int remaining, int wanted) { return std::max (0, std::min (remaining, wanted)); }

    void layoutSimple (const Input&, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), cw = content.getWidth(), ch = content.getHeight();
        const auto stripH = quorvi::layout::bandHeight (ch, { 400, 4, 200, 100 });
        const auto ch1 = ch - stripH;
        Row strip { x0, x0 + cw };
        out.tuner = strip.fromLeft (std::min (cw / 3, 300), y0 + ch1, stripH);
        strip.gapLeft (12);
        out.pitchGraph = strip.fromLeft (strip.remaining(), y0 + ch1, stripH);

        const auto ch2 = ch1 - std::min (ch1, 16);
        // The two cases meet at the threshold: 1140 / 3 is 380. The column then grows until it
        // reaches 520 at a width of 1560.
        const auto colW = cw >= 1140 ? std::min (cw / 3, 520) : 380;
        const auto colX = x0 + (cw - colW) / 2;

        const auto column = quorvi::layout::heroColumn (colX, y0, colW, ch1);
        out.heroDial = column.dial;
        const auto rowTop = column.rowTop, rowH = column.rowHeight, rowY = column.rowY;
        // 526 is three buttons of 170 and two gaps of 8; Live takes what remains, 170 at full
        // width.
        const auto rowW = std::min (cw, 526);
        Row row { x0 + (cw - rowW) / 2, x0 + (cw - rowW) / 2 + rowW };
        out.autoKey = row.fromLeft (170, rowY, 44);
        row.gapLeft (8);
        out.hardTune = row.fromLeft (170, rowY, 44);
        row.gapLeft (8);
        out.live = row.fromLeft (row.remaining(), rowY, 44);

        // The spectra stand beside the dial and its buttons, at least 180 high.
        int span = out.heroDial.getHeight();
        // Reaches from the higher top to the lower bottom of the dial and the button row, so the
        // spectra are sized for both.
        if (colW != 0 && rowH > 0 && ! out.heroDial.isEmpty())
            span = std::max (out.heroDial.getBottom(), rowTop + rowH) - std::min (out.heroDial.getY(), rowTop);
        else if (out.heroDial.isEmpty())
            span = rowH;
        // A span of 300 gives 240; one under 240 counts as 240, and the height above the strip
        // caps the result.
        const auto specH = std::min (std::max (span, 240) - 60, ch2 - 20);
        const auto specY = out.heroDial.getY() + out.heroDial.getHeight() / 2 - specH / 2;
        // Each spectrum stays 24 clear of the column; where the column leaves no room the width is
        // 0 rather than negative.
        out.drySpectrum = { std::min (x0, colX - 24), specY, std::max (colX - 24 - x0, 0), specH };
        const auto right = colX + colW + 24;
        out.tuneSpectrum = { right, specY, std::max (x0 + cw - right, 0), specH };
    }

    void layoutPro (const Input& in, Result& out, Rect content)
    {
        const auto x0 = content.getX(), y0 = content.getY(), cw = content.getWidth(), ch = content.getHeight();
        // The buttons' row is as tall as Simple's: each keeps its second
        // line (Snap its offset, Auto key the key found).
        const auto rowH = std::min (ch, 44);
        auto row = quorvi::layout::placeFields (content, rowH, { { &out.keyLabel, 30, &out.keyBox, 76, 16 },
                                                                 { &out.scaleLabel, 40, &out.scaleBox, 130, 20 } });

        // Right to left: "Auto key" at the right edge, the last of the list leftmost.
        Rect* buttons[] = { &out.autoKey, &out.hardTune, &out.live, &out.midi, &out.graph, &out.snap };
        // Without Snap its rectangle is not set here, and the other five share the row.
        const auto n = in.showSnap ? 6 : 5;
        // n buttons have n - 1 gaps, hence the + 8: a remaining width of 500 with six buttons
        // gives (500 - 48 + 8) / 6 = 76 each.
        const auto share = (row.remaining() - 8 * n + 8) / n;
        for (int b = 0; b < n; ++b)
        {
            *buttons[b] = row.fromRight (std::min (share, 132), y0, rowH);
            row.gapRight (8);
        }

        auto h = ch - rowH;
        const auto gap = gapOf (h, 12);
        auto y = y0 + rowH + gap;
        h -= gap;

        if (in.noteRow)
        {
            const auto nh = std::min (h, 30);
            Row notes { x0, x0 + cw };
            out.notesLabel = notes.fromLeft (44, y, nh);
            const auto share12 = notes.remaining() / 12;
            for (auto& cell : out.noteButtons)
            {
                const auto c = notes.fromLeft (std::min (share12, 44), y, nh);
                // Two off either side leaves 4 between neighbouring buttons.
                cell = { c.getX() + 2, y, std::max (c.getWidth() - 4, 0), nh };
            }
            h -= nh;
            const auto below = gapOf (h, 12);
            y += nh + below;
            h -= below;
        }

        // From 312 up the band gets half the height less 6, half of the gap above it: at 400 the
        // band and the main area both get 194. At 312 this gives 150, the fixed height used below
        // that, so the band does not jump.
        auto bh = h >= 312 ? std::min (h / 2, 236) - 6 : 150;
        bh = std::max (0, std::min (bh, h));
        h -= bh;
        const auto top = y + h;
        Row bottom { x0, x0 + cw };
        // The levels take their fixed width first, so the tuner's third is a third of what they
        // and their gap leave.
        out.levels = bottom.fromRight (116, top, bh);
        bottom.gapRight (12);
        const auto r = bottom.remaining();
        out.tuner = bottom.fromLeft (std::min (r / 3, 300), top, bh);
        bottom.gapLeft (12);
        out.tuneSpectrum = bottom.fromLeft (bottom.remaining(), top, bh);

        const auto main = Rect { x0, y, cw, h - gapOf (h, 12) };
        // The graph takes the whole main area, so the knob sections are not placed.
        if (in.graph)
        {
            out.pitchGraph = main;
            return;
        }

        quorvi::layout::placeSections (main, in.sectionKnobCounts, out);
    }
} // namespace

Result compute (const Input& in)
{
    return quorvi::layout::compute<Result> (in, layoutSimple, layoutPro);
}
} // namespace omb::layout
