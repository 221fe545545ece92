#include "EditorLayout.h"

#include <algorithm>

namespace tollen::layout
{
namespace
{
    // Every gap is at most what is left.
    int gapIn (int left, int wanted) { return std::max (0, std::min (left, wanted)); }

    void layoutSimple (Result& out, int x0, int y0, int cw, int ch, int bodyHeight)
    {
        auto th = bodyHeight - 32 >= 460 ? std::min (ch / 5, 128) : 92;
        th = std::min (th, ch);
        out.trace = { x0, y0 + ch - th, cw, th };

        const auto r = ch - th;
        const auto rh = r - gapIn (r, 16);
        const auto d = std::max (96, std::min ({ 300, rh - 102, cw - 40 }));
        const auto b = std::min (d + 102, rh);
        const auto by = y0 + (rh - b) / 2;
        const auto db = std::min (d + 38, b);

        const auto dw = std::min (cw, 420);
        const auto dh = std::min (std::max (96, std::min (cw - 40, db - 38)) + 38, db);
        out.hero = { x0 + (cw - dw) / 2, by + (db - dh) / 2, dw, dh };

        const auto gap = gapIn (b - db, 20);
        out.airPack = { x0 + (cw - 200) / 2, by + db + gap + (std::min (b - db - gap, 44) - 44) / 2, 200, 44 };
    }

    void layoutPro (const Input& in, Result& out, int x0, int y0, int cw, int ch)
    {
        const auto rt = std::min (ch, 30);
        auto x = x0, rest = cw;
        auto take = [&] (int wanted) {
            const auto w = std::max (0, std::min (rest, wanted));
            Rect r { x, y0, w, rt };
            x += w;
            rest -= w;
            return r;
        };
        out.voicingLabel = take (58);
        out.voicingBox = take (150);
        const auto g = gapIn (rest, 12);
        x += g;
        rest -= g;
        out.airPack = take (180);

        auto r = ch - rt;
        r -= gapIn (r, 12);
        auto kh = r >= 440 ? std::min (2 * r / 5, 214) : 176;
        kh = std::min (kh, r);
        const auto rowY = y0 + rt + gapIn (ch - rt, 12);

        std::vector<int> weights;
        for (auto n : in.sectionKnobCounts)
            weights.push_back (n);
        out.sectionRects = nui::chrome::splitRow ({ x0, rowY, cw, kh }, weights, 12);

        size_t first = 0;
        for (size_t s = 0; s < out.sectionRects.size(); ++s)
        {
            const auto count = std::max (in.sectionKnobCounts[s], 0);
            // The panel's title takes 34 px at the top, 12 at the bottom, 10 a side.
            const auto area = out.sectionRects[s].withTrimmedLeft (10).withTrimmedRight (10).withTrimmedTop (34).withTrimmedBottom (12);
            const auto cells = nui::chrome::gridCells (area, count, 128, 124);
            for (size_t c = 0; c < cells.size(); ++c)
                out.knobCells[first + c] = cells[c];
            first += (size_t) count;
        }

        const auto below = r - kh;
        const auto bottomY = rowY + kh + gapIn (below, 12);
        const auto bottomH = below - gapIn (below, 12);
        const auto levelsW = std::min (cw, 116);
        out.levels = { x0 + cw - levelsW, bottomY, levelsW, bottomH };
        auto q = cw - levelsW;
        q -= gapIn (q, 12);
        const auto traceW = std::min (q, 2 * q / 5);
        out.trace = { x0 + q - traceW, bottomY, traceW, bottomH };
        const auto left = q - traceW;
        out.spectrum = { x0, bottomY, left - gapIn (left, 12), bottomH };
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

    int totalKnobs = 0;
    for (auto n : in.sectionKnobCounts)
        totalKnobs += std::max (n, 0);
    out.knobCells.resize ((size_t) totalKnobs);

    const auto& body = out.shell.body;
    const auto s = in.simple ? 1 : 0;
    const auto x0 = 16 + 8 * s;
    const auto y0 = body.getY() + 16;
    const auto cw = std::max (W - 32 - 16 * s, 0);
    const auto ch = std::max (body.getHeight() - 32, 0);

    if (in.simple)
        layoutSimple (out, x0, y0, cw, ch, body.getHeight());
    else
        layoutPro (in, out, x0, y0, cw, ch);
    return out;
}
} // namespace tollen::layout
