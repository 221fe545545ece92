#include "EditorLayout.h"

#include <algorithm>
#include <numeric>

namespace omb::layout
{
namespace
{
    using Row = nui::chrome::Row;

    int gapOf (int remaining, int wanted) { return std::max (0, std::min (remaining, wanted)); }

    void layoutSimple (Result& out, int x0, int y0, int cw, int ch)
    {
        auto stripH = ch >= 400 ? std::min (ch / 4, 200) : 100;
        stripH = std::min (stripH, ch);
        const auto ch1 = ch - stripH;
        Row strip { x0, x0 + cw };
        out.tuner = strip.fromLeft (std::min (cw / 3, 300), y0 + ch1, stripH);
        strip.gapLeft (12);
        out.pitchGraph = strip.fromLeft (strip.remaining(), y0 + ch1, stripH);

        const auto ch2 = ch1 - std::min (ch1, 16);
        const auto colW = cw >= 1140 ? std::min (cw / 3, 520) : 380;
        const auto colX = x0 + (cw - colW) / 2;

        auto d = std::min ({ ch2 - 102, colW - 40, 300 });
        if (d < 97)
            d = 96;
        const auto blockH = std::min (d + 102, ch2);
        const auto blockTop = y0 + (ch2 - blockH) / 2;
        const auto dialArea = std::min (d + 38, blockH);

        auto e = std::min (colW - 40, dialArea - 38);
        if (e < 97)
            e = 96;
        const auto heroH = std::min (e + 38, dialArea);
        const auto heroW = std::min (colW, 420);
        out.heroDial = { colX + (colW - heroW) / 2, blockTop + (dialArea - heroH) / 2, heroW, heroH };

        auto rest = blockH - dialArea;
        const auto gap = gapOf (rest, 20);
        rest -= gap;
        const auto rowH = std::min (rest, 44);
        const auto rowTop = blockTop + dialArea + gap;
        const auto rowY = rowTop + (rowH - 44) / 2;
        const auto rowW = std::min (cw, 526);
        Row row { x0 + (cw - rowW) / 2, x0 + (cw - rowW) / 2 + rowW };
        out.autoKey = row.fromLeft (170, rowY, 44);
        row.gapLeft (8);
        out.hardTune = row.fromLeft (170, rowY, 44);
        row.gapLeft (8);
        out.live = row.fromLeft (row.remaining(), rowY, 44);

        // The spectra stand beside the dial and its buttons, at least 180 high.
        int span = out.heroDial.getHeight();
        if (colW != 0 && rest > 0 && ! out.heroDial.isEmpty())
            span = std::max (out.heroDial.getBottom(), rowTop + rowH) - std::min (out.heroDial.getY(), rowTop);
        else if (out.heroDial.isEmpty())
            span = rowH;
        const auto specH = std::min (std::max (span, 240) - 60, ch2 - 20);
        const auto specY = out.heroDial.getY() + out.heroDial.getHeight() / 2 - specH / 2;
        out.drySpectrum = { std::min (x0, colX - 24), specY, std::max (colX - 24 - x0, 0), specH };
        const auto right = colX + colW + 24;
        out.tuneSpectrum = { right, specY, std::max (x0 + cw - right, 0), specH };
    }

    void layoutPro (const Input& in, Result& out, int x0, int y0, int cw, int ch)
    {
        const auto rowH = std::min (ch, 38);
        const auto cbH = std::min (ch, 30);
        const auto cbY = y0 + (rowH - cbH) / 2;
        Row row { x0, x0 + cw };
        out.keyLabel = row.fromLeft (30, y0, rowH);
        out.keyBox = row.fromLeft (76, cbY, cbH);
        row.gapLeft (16);
        out.scaleLabel = row.fromLeft (40, y0, rowH);
        out.scaleBox = row.fromLeft (130, cbY, cbH);
        row.gapLeft (20);

        // Right to left: "Auto key" at the right edge, the last of the list leftmost.
        Rect* buttons[] = { &out.autoKey, &out.hardTune, &out.live, &out.midi, &out.graph, &out.snap };
        const auto n = in.showSnap ? 6 : 5;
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
                cell = { c.getX() + 2, y, std::max (c.getWidth() - 4, 0), nh };
            }
            h -= nh;
            const auto below = gapOf (h, 12);
            y += nh + below;
            h -= below;
        }

        auto bh = h >= 312 ? std::min (h / 2, 236) - 6 : 150;
        bh = std::max (0, std::min (bh, h));
        h -= bh;
        const auto top = y + h;
        Row bottom { x0, x0 + cw };
        out.levels = bottom.fromRight (116, top, bh);
        bottom.gapRight (12);
        const auto r = bottom.remaining();
        out.tuner = bottom.fromLeft (std::min (r / 3, 300), top, bh);
        bottom.gapLeft (12);
        out.tuneSpectrum = bottom.fromLeft (bottom.remaining(), top, bh);

        const auto main = Rect { x0, y, cw, h - gapOf (h, 12) };
        if (in.graph)
        {
            out.pitchGraph = main;
            return;
        }

        out.sectionRects = nui::chrome::splitRow (main, in.sectionKnobCounts, 12);
        const auto total = std::accumulate (in.sectionKnobCounts.begin(), in.sectionKnobCounts.end(), 0);
        out.knobCells.assign ((size_t) std::max (total, 0), {});
        int first = 0;
        for (size_t k = 0; k < in.sectionKnobCounts.size() && k < out.sectionRects.size(); ++k)
        {
            const auto count = std::max (in.sectionKnobCounts[k], 0);
            const auto cells = nui::chrome::sectionKnobCells (out.sectionRects[k], count);
            for (size_t c = 0; c < cells.size() && first + (int) c < total; ++c)
                out.knobCells[(size_t) first + c] = cells[c];
            first += count;
        }
    }
} // namespace

Result compute (const Input& in)
{
    Result out;
    const auto frame = nui::chrome::layoutFrame (in.width, in.height, in.stripWidth, in.simple);
    out.shell = frame.shell;
    out.veil = frame.veil;
    out.presetBrowser = frame.presetBrowser;
    out.modeToggle = frame.modeToggle;
    out.compareStrip = frame.compareStrip;

    const auto x0 = frame.content.getX(), y0 = frame.content.getY();
    const auto cw = frame.content.getWidth(), ch = frame.content.getHeight();

    if (in.simple)
        layoutSimple (out, x0, y0, cw, ch);
    else
        layoutPro (in, out, x0, y0, cw, ch);
    return out;
}
} // namespace omb::layout
