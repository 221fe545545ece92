#include "EditorLayout.h"

#include <algorithm>
#include <numeric>

namespace bkw::layout
{
namespace
{
    // Places items left to right inside a row of width rowW starting at x;
    // each takes at most what is left of the row.
    struct RowCursor
    {
        int x, left;

        Rect take (int wanted, int y, int h)
        {
            const auto w = std::max (0, std::min (left, wanted));
            Rect r { x, y, w, h };
            x += w;
            left -= w;
            return r;
        }

        void gap (int wanted)
        {
            const auto g = std::max (0, std::min (left, wanted));
            x += g;
            left -= g;
        }
    };

    void layoutSimple (const Input& in, Result& out, int x0, int y0, int m, int l, int bodyHeight)
    {
        auto bottomH = bodyHeight - 32 >= 400 ? std::min (l / 4, 150) : 100;
        bottomH = std::min (bottomH, l);
        l -= bottomH;
        const auto bottomY = y0 + l;

        if (in.detailsShown)
        {
            out.spectrum = { x0, bottomY, m / 2, bottomH };
            out.placesSpectrum = true;
            const auto g = std::min (m - m / 2, 12);
            out.trace = { x0 + m / 2 + g, bottomY, (m - m / 2) - g, bottomH };
        }
        else
        {
            out.trace = { x0, bottomY, m, bottomH };
        }

        const auto l2 = l - std::min (l, 16);
        auto size = std::min (l2 - 102, m - 40);
        size = std::min (size, 300);
        if (size < 97)
            size = 96;
        const auto block = std::min (size + 102, l2);
        const auto top = y0 + (l2 - block) / 2;
        const auto dialH = std::min (size + 38, block);

        auto e = std::min (dialH - 38, m - 40);
        if (e < 97)
            e = 96;
        const auto heroH = std::min (e + 38, dialH);
        const auto heroW = std::min (m, 420);
        out.heroDial = { x0 + (m - heroW) / 2, top + (dialH - heroH) / 2, heroW, heroH };

        const auto rem = block - dialH;
        const auto gap = std::min (rem, 20);
        const auto rowY = top + dialH + gap + (std::min (rem - gap, 44) - 44) / 2;
        const auto rowW = std::min (m, 642);
        RowCursor row { x0 + (m - rowW) / 2, rowW };
        out.recordedOnLabel = row.take (std::min (m, 84), rowY, 44);
        out.recordedOnBox = row.take (210, rowY + 7, 30);
        row.gap (20);
        out.autoFix = row.take (170, rowY, 44);
        row.gap (8);
        out.details = row.take (row.left, rowY, 44);
    }

    void layoutPro (const Input& in, Result& out, int x0, int y0, int m, int l)
    {
        const auto t = std::min (l, 38);
        const auto comboH = std::min (l, 30);
        const auto comboY = y0 + (t - comboH) / 2;

        RowCursor row { x0, m };
        out.recordedOnLabel = row.take (84, y0, t);
        out.recordedOnBox = row.take (200, comboY, comboH);
        row.gap (20);
        out.emulateLabel = row.take (84, y0, t);
        out.emulateBox = row.take (200, comboY, comboH);
        row.gap (20);

        // The three buttons sit right-aligned in what is left of the row.
        const auto r = row.left;
        const auto buttonW = std::min ((r - 16) / 3, 148);
        RowCursor right { 0, r };
        auto fromRight = [&] (int wanted)
        {
            const auto w = std::max (0, std::min (right.left, wanted));
            right.left -= w;
            return Rect { x0 + m - (r - right.left), y0, w, t };
        };
        out.autoFix = fromRight (std::min (r, buttonW));
        right.left -= std::max (0, std::min (right.left, 8));
        out.repair = fromRight (buttonW);
        right.left -= std::max (0, std::min (right.left, 8));
        out.cellFx = fromRight (buttonW);

        const auto g = std::min (l - t, 12);
        const auto sectionY = y0 + t + g;
        const auto F = l - t - g;
        const auto sectionH = std::min (F, F < 450 ? 180 : std::min (2 * F / 5, 220));
        const auto gB = std::min (F - sectionH, 12);
        const auto bottomY = sectionY + sectionH + gB;
        const auto bottomH = F - sectionH - gB;

        const auto& counts = in.sectionKnobCounts;
        std::vector<int> shown, weights;
        for (int k = 0; k < (int) counts.size(); ++k)
        {
            if (k == 1 && ! in.repairOpen)
                continue;
            shown.push_back (k);
            weights.push_back (counts[(size_t) k]);
        }

        const auto columns = nui::chrome::splitRow ({ x0, sectionY, m, sectionH }, weights, 12);
        std::vector<int> firstKnob (counts.size(), 0);
        for (size_t k = 1; k < counts.size(); ++k)
            firstKnob[k] = firstKnob[k - 1] + std::max (counts[k - 1], 0);

        for (size_t i = 0; i < columns.size(); ++i)
        {
            const auto k = shown[i];
            out.sectionAreas.push_back (columns[i]);
            out.sectionAreaIndex.push_back (k);
            const auto cells = knobGrid (columns[i], counts[(size_t) k]);
            for (size_t c = 0; c < cells.size(); ++c)
                out.knobCells[(size_t) firstKnob[(size_t) k] + c] = cells[c];
        }

        const auto levelsW = std::min (m, 116);
        out.levels = { x0 + m - levelsW, bottomY, levelsW, bottomH };
        auto R = m - levelsW;
        R -= std::min (R, 12);
        const auto traceW = std::min (R, 2 * R / 5);
        out.trace = { x0 + R - traceW, bottomY, traceW, bottomH };
        const auto specW = (R - traceW) - std::min (R - traceW, 12);
        out.spectrum = { x0, bottomY, specW, bottomH };
        out.placesSpectrum = true;
    }
} // namespace

std::vector<Rect> knobGrid (Rect area, int count)
{
    // The panel's title takes 34 px at the top, 12 at the bottom, 10 a side.
    return nui::chrome::gridCells (area.withTrimmedLeft (10).withTrimmedRight (10).withTrimmedTop (34).withTrimmedBottom (12),
                                   count, 128, 124);
}

Result compute (const Input& in)
{
    Result out;
    const auto W = in.width, H = in.height;
    out.shell = nui::chrome::layoutShell (W, H);
    out.veil = { 0, 0, W, H };
    out.presetBrowser = out.shell.presetArea;
    out.modeToggle = out.shell.modeArea;
    out.compareStrip = nui::chrome::stripArea (out.shell, in.stripWidth);

    const auto totalKnobs = std::accumulate (in.sectionKnobCounts.begin(), in.sectionKnobCounts.end(), 0,
                                             [] (int a, int b) { return a + std::max (b, 0); });
    out.knobCells.resize ((size_t) totalKnobs);

    const auto& body = out.shell.body;
    const auto s = in.simple ? 1 : 0;
    const auto x0 = body.getX() + 16 + 8 * s;
    const auto y0 = body.getY() + 16;
    const auto m = std::max (body.getWidth() - 32 - 16 * s, 0);
    const auto l = std::max (body.getHeight() - 32, 0);

    if (in.simple)
        layoutSimple (in, out, x0, y0, m, l, body.getHeight());
    else
        layoutPro (in, out, x0, y0, m, l);
    return out;
}
} // namespace bkw::layout
