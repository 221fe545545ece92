#include "EditorLayout.h"

#include <algorithm>
#include <numeric>

namespace caddock::layout
{
namespace
{
    // Takes at most `wanted` of what is left (never below zero).
    int takeAtMost (int& left, int wanted)
    {
        const auto w = std::max (0, std::min (left, wanted));
        left -= w;
        return w;
    }

    void layoutSimple (Result& out, int x0, int y0, int cw, int ch, int bodyHeight)
    {
        auto th = bodyHeight - 32 >= 440 ? std::min (ch / 5, 120) : 88;
        th = std::min (th, ch);
        out.trace = { x0, y0 + ch - th, cw, th };

        const auto r = ch - th;
        const auto rh = r - std::min (r, 16);
        const auto d = std::max (96, std::min ({ 300, rh - 102, cw - 40 }));
        const auto b = std::min (d + 102, rh);
        const auto by = y0 + (rh - b) / 2;
        const auto db = std::min (d + 38, b);

        const auto dw = std::min (cw, 420);
        const auto dh = std::min (std::max (96, std::min (cw - 40, db - 38)) + 38, db);
        out.heroDial = { x0 + (cw - dw) / 2, by + (db - dh) / 2, dw, dh };

        // The Sync row under the dial: a short band moves the 44-high row up.
        const auto g = std::min (b - db, 20);
        const auto rb = std::min (b - db - g, 44);
        const auto ry = by + db + g + (rb - 44) / 2;
        const auto rw = std::min (cw, 340);
        auto left = rw;
        auto x = x0 + (cw - rw) / 2;
        const auto lw = takeAtMost (left, 40);
        out.syncLabel = { x, ry, lw, 44 };
        x += lw;
        const auto bw = takeAtMost (left, 110);
        out.syncBox = { x, ry + 7, bw, 30 };
        x += bw + takeAtMost (left, 20);
        out.freeze = { x, ry, left, 44 };
    }

    void layoutPro (Result& out, int x0, int y0, int cw, int ch)
    {
        const auto rt = std::min (ch, 38);
        auto left = cw;
        auto x = x0;
        const auto lw = takeAtMost (left, 40);
        out.syncLabel = { x0, y0, lw, rt };
        x += lw;
        const auto bht = std::min (ch, 30);
        const auto bw = takeAtMost (left, 120);
        out.syncBox = { x, y0 + (rt - bht) / 2, bw, bht };
        x += bw + takeAtMost (left, 12);
        out.freeze = { x, y0, takeAtMost (left, 170), rt };

        const auto g = std::min (ch - rt, 12);
        const auto r = ch - rt - g;
        auto kh = r >= 392 ? std::min (9 * r / 20, 214) : 176;
        kh = std::min (kh, r);
        out.sectionAreas = nui::chrome::splitRow ({ x0, y0 + rt + g, cw, kh }, sectionKnobCounts, 12);

        int first = 0;
        for (size_t i = 0; i < out.sectionAreas.size(); ++i)
        {
            const auto& s = out.sectionAreas[i];
            // The panel's title takes the top 34, its edges 10 at the sides and 12 below.
            const Rect grid { s.getX() + 10, s.getY() + 34, std::max (0, s.getWidth() - 20), std::max (0, s.getHeight() - 46) };
            const auto cells = nui::chrome::gridCells (grid, sectionKnobCounts[i], 128, 124);
            for (size_t c = 0; c < cells.size(); ++c)
                out.knobCells[(size_t) first + c] = cells[c];
            first += sectionKnobCounts[i];
        }

        const auto gb = std::min (r - kh, 12);
        const auto by = y0 + rt + g + kh + gb;
        const auto bh = r - kh - gb;
        const auto levelsW = std::min (cw, 116);
        out.levels = { x0 + cw - levelsW, by, levelsW, bh };
        auto q = cw - levelsW;
        q -= std::min (q, 12);
        const auto traceW = std::min (q, 2 * q / 5);
        out.trace = { x0 + q - traceW, by, traceW, bh };
        auto specW = q - traceW;
        specW -= std::min (specW, 12);
        out.spectrum = { x0, by, specW, bh };
    }
} // namespace

Result compute (const Input& in)
{
    Result out;
    const auto W = std::max (in.width, 0), H = std::max (in.height, 0);
    out.shell = nui::chrome::layoutShell (W, H);
    out.veil = { 0, 0, W, H };
    out.presetBrowser = out.shell.presetArea;
    out.modeToggle = out.shell.modeArea;
    out.compareStrip = nui::chrome::stripArea (out.shell, in.stripWidth);
    out.knobCells.resize ((size_t) std::accumulate (sectionKnobCounts.begin(), sectionKnobCounts.end(), 0));

    const auto& body = out.shell.body;
    const auto s = in.simple ? 1 : 0;
    const auto x0 = 16 + 8 * s;
    const auto y0 = body.getY() + 16;
    const auto cw = std::max (W - 32 - 16 * s, 0);
    const auto ch = std::max (body.getHeight() - 32, 0);

    if (in.simple)
        layoutSimple (out, x0, y0, cw, ch, body.getHeight());
    else
        layoutPro (out, x0, y0, cw, ch);
    return out;
}
} // namespace caddock::layout
