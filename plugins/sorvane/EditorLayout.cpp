#include "EditorLayout.h"

#include <algorithm>
#include <numeric>

namespace snv::layout
{
namespace
{
    using Row = nui::chrome::Row;

    void layoutSimple (Result& out, int x0, int y0, int cw, int ch)
    {
        auto stripH = ch >= 400 ? std::min (ch / 4, 150) : 100;
        stripH = std::min (stripH, ch);
        const auto ch1 = ch - stripH;
        out.trace = { x0, y0 + ch1, cw, stripH };

        const auto ch2 = ch1 - std::min (ch1, 16);
        auto d = std::min ({ ch2 - 102, cw - 40, 300 });
        if (d < 97)
            d = 96;
        const auto blockH = std::min (d + 102, ch2);
        const auto blockTop = y0 + (ch2 - blockH) / 2;
        const auto dialArea = std::min (d + 38, blockH);

        auto e = std::min (cw - 40, dialArea - 38);
        if (e < 97)
            e = 96;
        const auto heroH = std::min (e + 38, dialArea);
        const auto heroW = std::min (cw, 420);
        out.heroDial = { x0 + (cw - heroW) / 2, blockTop + (dialArea - heroH) / 2, heroW, heroH };

        auto rest = blockH - dialArea;
        const auto gap = std::max (0, std::min (rest, 20));
        rest -= gap;
        const auto rowH = std::min (rest, 44);
        const auto rowY = blockTop + dialArea + gap + (rowH - 44) / 2;
        const auto rowW = std::min (cw, 368);
        Row row { x0 + (cw - rowW) / 2, x0 + (cw - rowW) / 2 + rowW };
        out.hit = row.fromLeft (180, rowY, 44);
        row.gapLeft (8);
        out.subSolo = row.fromLeft (row.remaining(), rowY, 44);
    }

    void layoutPro (const Input& in, Result& out, int x0, int y0, int cw, int ch)
    {
        const auto rowH = std::min (ch, 38);
        const auto cbH = std::min (ch, 30);
        const auto cbY = y0 + (rowH - cbH) / 2;
        Row row { x0, x0 + cw };
        out.satLabel = row.fromLeft (72, y0, rowH);
        out.satBox = row.fromLeft (150, cbY, cbH);
        row.gapLeft (20);
        out.syncLabel = row.fromLeft (40, y0, rowH);
        out.syncBox = row.fromLeft (100, cbY, cbH);
        row.gapLeft (20);

        // "Make it hit" rightmost, "Hit pack" leftmost.
        const auto bw = std::max (0, std::min ((row.remaining() - 16) / 3, 176));
        out.hit = row.fromRight (bw, y0, rowH);
        row.gapRight (8);
        out.subSolo = row.fromRight (bw, y0, rowH);
        row.gapRight (8);
        out.hitPacks = row.fromRight (bw, y0, rowH);

        const auto gap = std::max (0, std::min (ch - rowH, 12));
        const auto y = y0 + rowH + gap;
        const auto h = ch - rowH - gap;

        auto bandH = h >= 450 ? std::min (2 * h / 5, 220) : 180;
        bandH = std::max (0, std::min (bandH, h));
        out.sectionAreas = nui::chrome::splitRow ({ x0, y, cw, bandH }, in.sectionKnobCounts, 12);

        const auto total = std::accumulate (in.sectionKnobCounts.begin(), in.sectionKnobCounts.end(), 0);
        out.knobCells.assign ((size_t) std::max (total, 0), {});
        int first = 0;
        for (size_t k = 0; k < in.sectionKnobCounts.size(); ++k)
        {
            const auto count = in.sectionKnobCounts[k];
            if (k < out.sectionAreas.size())
            {
                const auto cells = nui::chrome::sectionKnobCells (out.sectionAreas[k], count);
                for (size_t c = 0; c < cells.size() && first + (int) c < total; ++c)
                    out.knobCells[(size_t) first + c] = cells[c];
            }
            first += std::max (count, 0);
        }

        const auto bottomGap = std::max (0, std::min (h - bandH, 12));
        const auto top = y + bandH + bottomGap;
        const auto h2 = std::max (0, h - bandH - bottomGap);
        const auto lw = std::min (cw, 116);
        out.levels = { x0 + cw - lw, top, lw, h2 };
        out.trace = { x0, top, cw - lw - std::min (cw - lw, 12), h2 };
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
} // namespace snv::layout
