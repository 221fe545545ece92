/*
 * Computes widget rectangles by integer arithmetic, with no window or stored state. placeFrame
 * comes first and returns the content area, which the Simple or Pro helpers then divide, writing
 * into the shared Result. Most sizes are clamped to the space left, so a small window shrinks
 * parts towards empty instead of giving them negative sizes.
 */
#include "EffectLayout.h"

#include <algorithm>

namespace quorvi::layout
{
Rect placeFrame (const Input& in, Result& out)
{
    const auto frame = nui::chrome::layoutFrame (in.width, in.height, in.stripWidth, in.simple);
    out.shell = frame.shell;
    out.veil = frame.veil;
    out.presetBrowser = frame.presetBrowser;
    out.modeToggle = frame.modeToggle;
    out.compareStrip = frame.compareStrip;
    return frame.content;
}

HeroColumn heroColumn (int x, int y, int width, int height)
{
    const auto h = height - std::min (height, 16);
    // The 102 is the caption line (38), the gap (20) and the row (44). At width 600 and height
    // 500, h is 484, the dial face 300 and the block 402. When space runs short the row shrinks
    // first, then the gap, then the dial.
    const auto d = std::max (96, std::min ({ 300, h - 102, width - 40 }));
    const auto block = std::min (d + 102, h);
    const auto top = y + (h - block) / 2;
    const auto dialArea = std::min (d + 38, block);

    // The dial keeps its caption line (38) under a face at least 96 across.
    const auto dialW = std::min (width, 420);
    const auto dialH = std::min (std::max (96, std::min (width - 40, dialArea - 38)) + 38, dialArea);
    HeroColumn c;
    c.dial = { x + (width - dialW) / 2, top + (dialArea - dialH) / 2, dialW, dialH };

    const auto rest = block - dialArea;
    const auto gap = std::max (0, std::min (rest, 20));
    c.rowTop = top + dialArea + gap;
    c.rowHeight = std::min (rest - gap, 44);
    // A band 10 high puts the row 17 above rowTop, so the row stays centred on its band.
    c.rowY = c.rowTop + (c.rowHeight - 44) / 2;
    return c;
}

int bandHeight (int contentHeight, const Band& band)
{
    // With tall 400, divisor 4, cap 120 and low 60, a content height of 400 gives 100, 600 gives
    // 120 and 399 gives 60.
    const auto h = contentHeight >= band.tall ? std::min (contentHeight / band.divisor, band.cap) : band.low;
    return std::min (h, contentHeight);
}

HeroColumn placeSimple (Rect content, const Band& band, Result& out)
{
    const auto x = content.getX(), y = content.getY(), w = content.getWidth(), h = content.getHeight();
    const auto traceH = bandHeight (h, band);
    out.trace = { x, y + h - traceH, w, traceH };
    const auto column = heroColumn (x, y, w, h - traceH);
    out.heroDial = column.dial;
    return column;
}

nui::chrome::Row placeFields (Rect content, int rowHeight, std::initializer_list<Field> fields)
{
    const auto y = content.getY();
    const auto boxH = std::min (rowHeight, 30);
    const auto boxY = y + (rowHeight - boxH) / 2;
    nui::chrome::Row row { content.getX(), content.getRight() };
    for (const auto& f : fields)
    {
        *f.label = row.fromLeft (f.labelWidth, y, rowHeight);
        *f.box = row.fromLeft (f.boxWidth, boxY, boxH);
        row.gapLeft (f.gap);
    }
    return row;
}

void placeSections (Rect band, const std::vector<int>& counts, Result& out, const std::vector<bool>& shown)
{
    std::vector<int> index, weights;
    std::vector<size_t> first;
    size_t total = 0;
    for (size_t k = 0; k < counts.size(); ++k)
    {
        first.push_back (total);
        total += (size_t) std::max (counts[k], 0);
        // Hidden sections have already been counted, so later knobs keep their cell numbers.
        // Counts 4, 3 and 5 with the middle one hidden start at 0, 4 and 7, and cells 4 to 6 stay
        // empty. A section beyond the end of a non-empty `shown` is hidden.
        if (! shown.empty() && (k >= shown.size() || ! shown[k]))
            continue;
        index.push_back ((int) k);
        weights.push_back (counts[k]);
    }

    out.sectionAreas = nui::chrome::splitRow (band, weights, 12);
    out.sectionAreaIndex.clear();
    out.knobCells.assign (total, {});
    for (size_t i = 0; i < out.sectionAreas.size() && i < index.size(); ++i)
    {
        const auto k = (size_t) index[i];
        out.sectionAreaIndex.push_back (index[i]);
        const auto cells = nui::chrome::sectionKnobCells (out.sectionAreas[i], counts[k]);
        for (size_t c = 0; c < cells.size() && first[k] + c < total; ++c)
            out.knobCells[first[k] + c] = cells[c];
    }
}

Rect placeMeterRow (Rect row, Result& out)
{
    const auto x = row.getX(), y = row.getY(), w = row.getWidth(), h = row.getHeight();
    const auto levelsW = std::min (w, 116);
    out.levels = { x + w - levelsW, y, levelsW, h };
    auto rest = w - levelsW;
    // A row 600 wide leaves 472 here: 188 for the trace and, after another gap, 272 for the
    // spectrum. That last area is only returned; out.spectrum is left to the caller.
    rest -= std::min (rest, 12);
    const auto traceW = std::min (rest, 2 * rest / 5);
    out.trace = { x + rest - traceW, y, traceW, h };
    const auto spectrumW = rest - traceW;
    return { x, y, spectrumW - std::min (spectrumW, 12), h };
}
} // namespace quorvi::layout
