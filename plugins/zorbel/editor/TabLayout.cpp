/*
 * Turns a tab's content rectangle into rectangles for its cards and widgets, without touching a
 * component or keeping state between calls. Each tab function divides the height from top to
 * bottom: a band takes its share, atMost takes the gap, and the rest goes to the next band. Inside
 * a card, innerOf gives the usable area, Row cuts pieces off the ends of a line, and grid supplies
 * the knob cells. The editor applies the results by index, so cell counts and their order must
 * match its lists. Since inputs such as the engine and the chip count change the result, the
 * caller has to ask again when one of them changes.
 */
#include "TabLayout.h"

#include "ui/EditorShell.h"

#include <algorithm>

namespace zorbel
{
namespace
{
    using Rect = juce::Rectangle<int>;
    using nui::chrome::gridCells;
    using nui::chrome::Row;

    // Knob grids keep the kit's row height cap.
    constexpr int gridRowCap = 124;

    // Callers choose the widest cell themselves, while the row height limit is the same for every
    // grid.
    std::vector<Rect> grid (Rect area, int count, int maxCell)
    {
        return gridCells (area, count, maxCell, gridRowCap);
    }

    // A card's usual inner area: below the 34 px title row, 10 px a side,
    // 12 px at the bottom; no height when the card has no room for it.
    struct Inner
    {
        int x0, y0, iw, ih;
        Rect area() const { return { x0, y0, iw, ih }; }
    };

    // A 300 by 200 card gives an area of 280 by 154. At a height of 46 or less the inner height is
    // 0, and at 47 it is 1. Width and height never go negative, which the clamps and subtractions
    // of the callers rely on.
    Inner innerOf (Rect c)
    {
        return { c.getX() + 10, c.getY() + 34, std::max (c.getWidth() - 20, 0),
                 c.getHeight() - 34 > 12 ? c.getHeight() - 46 : 0 };
    }

    // A control 24 px high in the title row, its right edge at the inner right.
    Rect topRight (Rect c, const Inner& in, int width)
    {
        // Callers pass a width minus the room kept for the title, which is negative on a narrow
        // card; the clamp turns that into 0. The offset of 5 below centres the 24 px control in
        // the 34 px title row.
        const auto w = std::clamp (width, 0, in.iw);
        return { in.x0 + in.iw - w, c.getY() + 5, w, 24 };
    }

    // Takes up to n pixels from what is left: atMost (12, 5) is 5 and atMost (12, -3) is 0.
    // Subtracting the result from a remainder that is not negative therefore never takes it below
    // zero.
    int atMost (int n, int left)
    {
        return std::max (0, std::min (n, left));
    }

    // The width tested is that of the whole tab, not of the card. A card without height is left
    // out, so no title is drawn where there is no room.
    void addCard (std::vector<Card>& cards, int contentWidth, Rect area, const juce::String& title)
    {
        if (contentWidth > 0 && area.getHeight() > 0)
            cards.push_back ({ area, title });
    }

    void layoutOscillator (Rect c, SynthTabLayout::Oscillator& o)
    {
        const auto in = innerOf (c);
        // Up to 112 px at the left are kept for the card title, and the controls share the rest
        // from the right: warp, table, then the on button.
        const auto t = std::min (in.iw, 112);
        const auto r = in.iw - t;
        Row title { in.x0 + t, in.x0 + in.iw };
        o.warp = title.fromRight (std::min (r / 3, 112), c.getY() + 5, 24);
        title.gapRight (6);
        const auto a = title.remaining();
        // In a tight row the table leaves 50 px, exactly the 6 px gap and the 44 px on button.
        // With 150 px remaining the table gets 100; from 210 px on it stays at 160.
        o.table = title.fromRight (a >= 210 ? 160 : a - 50, c.getY() + 5, 24);
        title.gapRight (6);
        o.on = title.fromRight (44, c.getY() + 5, 24);

        // The wave display takes 28 percent of the width within 120 to 220 px, but never more than
        // there is. A width of 500 gives 140, 400 gives 120 and 1000 gives 220.
        const auto dw = std::min (in.iw, std::clamp ((int) (0.28 * in.iw), 120, 220));
        o.wave = { in.x0, c.getY() + 38, dw, std::max (c.getHeight() - 54, 0) };
        const auto g = atMost (12, in.iw - dw);
        // The ten cells correspond to the ten knobs layoutSynthContent passes for an oscillator.
        o.knobs = grid ({ in.x0 + dw + g, in.y0, in.iw - dw - g, in.ih }, 10, 96);
    }

    void layoutEnvVoice (Rect c, int chipCount, SynthTabLayout& out)
    {
        const auto in = innerOf (c);
        out.voiceMode = topRight (c, in, std::min (in.iw, 280) - 170);

        const auto n = chipCount;
        // A cell includes the 6 px gap after its chip. The last chip needs none, so 6 is added
        // before dividing. The divisor is at least 1 in case there are no chips.
        const auto pitch = (in.iw + 6) / std::max (n, 1);
        const bool oneRow = pitch > 71;
        const auto columns = oneRow ? std::max (n, 1) : (n + 1) / 2;
        // With eight chips and an inner width of 594 the pitch is 75, so they fit in one row of
        // cells 75 px wide. At 400 the pitch is 50, so two rows of four are used, with cells
        // limited to 96 px.
        const auto cell = oneRow ? std::min (pitch, 78) : std::min ((in.iw + 6) / std::max (columns, 1), 96);
        const auto chipH = oneRow ? 26 : 22;
        for (int i = 0; i < n; ++i)
            out.chips.emplace_back (in.x0 + cell * (i % columns), in.y0 + (i / columns) * (chipH + 4),
                                    std::max (cell - 6, 0), chipH);
        auto left = in.ih;
        // The band for two rows is 48 px: two chips of 22 and the 4 px between them.
        const auto band = atMost (oneRow ? 26 : 48, left);
        left -= band;
        const auto gap = atMost (oneRow ? 8 : 6, left);
        left -= gap;
        const auto y = in.y0 + band + gap;
        const auto eh = left;

        // The voice knobs take two fifths of the width at the right, 190 px at the most, and the
        // envelopes share what is left.
        const auto vw = std::min (2 * in.iw / 5, 190);
        out.voiceKnobs = grid ({ in.x0 + in.iw - vw, y, vw, eh }, 4, 96);

        auto ew = in.iw - vw;
        ew -= atMost (12, ew);
        const auto x = in.x0;
        // Below 168 px two envelope rows would be too low, so the envelopes stand side by side
        // with each curve above its knobs. Above that each envelope has its own row, with the
        // curve to the left.
        if (eh < 168)
        {
            const auto hw = std::max (0, std::min (ew, (ew - 12) / 2));
            const auto x2 = x + hw + atMost (12, ew - hw);
            // The curve gets a third of the height but at least 30 px. With 120 px it gets 40,
            // then come a 4 px gap and 76 px of knobs.
            const auto ch = std::min (eh, std::max (eh / 3, 30));
            const auto g = atMost (4, eh - ch);
            out.env1Curve = { x, y, hw, ch };
            out.env2Curve = { x2, y, hw, ch };
            out.env1Knobs = grid ({ x, y + ch + g, hw, eh - ch - g }, 4, 96);
            out.env2Knobs = grid ({ x2, y + ch + g, hw, eh - ch - g }, 4, 96);
        }
        else
        {
            const auto cw = std::min (ew, ew < 360 ? 72 : std::min (ew / 5, 120));
            const auto g = atMost (8, ew - cw);
            const auto rowH = eh / 2;
            // The second row takes the remainder, so an odd height loses no pixel: 201 becomes 100
            // and 101.
            const Rect rows[] = { { x, y, ew, rowH }, { x, y + rowH, ew, eh - rowH } };
            Rect* curves[] = { &out.env1Curve, &out.env2Curve };
            std::vector<Rect>* knobs[] = { &out.env1Knobs, &out.env2Knobs };
            for (int i = 0; i < 2; ++i)
            {
                const auto& row = rows[i];
                *curves[i] = { x, row.getY() + 4, cw, std::max (row.getHeight() - 8, 0) };
                *knobs[i] = grid ({ x + cw + g, row.getY(), ew - cw - g, row.getHeight() }, 4, 96);
            }
        }
    }
} // namespace

SynthTabLayout layoutSynthTab (Rect content, int engine, int chipCount)
{
    SynthTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    // The oscillators take half the height, but at least 200 px as long as there is that much. A
    // height of 600 gives 300, 300 gives 200, and 150 gives 150, which leaves the lower cards no
    // height.
    const auto oh = std::min (H, std::max (H / 2, 200));
    out.oscA = { x, y, std::max ((W - 12) / 2, 0), oh };
    {
        // Oscillator B gets what A and the gap leave, so it takes the odd pixel: a width of 1001
        // gives 494 + 12 + 495.
        auto left = W - out.oscA.getWidth();
        const auto g = atMost (12, left);
        out.oscB = { out.oscA.getRight() + g, y, left - g, oh };
    }
    // Both oscillators are laid out under every engine, because the editor places their widgets
    // even while they are hidden. The engine only changes the cards and the button.
    layoutOscillator (out.oscA, out.osc[0]);
    layoutOscillator (out.oscB, out.osc[1]);
    if (engine == 0)
    {
        addCard (out.cards, W, out.oscA, "Oscillator A");
        addCard (out.cards, W, out.oscB, "Oscillator B");
    }
    else
    {
        const auto u = out.oscA.getUnion (out.oscB);
        addCard (out.cards, W, u, "Oscillators");
        const auto by = u.getHeight() - 34 > 12 ? u.getY() + u.getHeight() / 2 + 27 : u.getY() + 50;
        // The horizontal sum centres the 220 px button on the joined card. Its height on the card
        // has to agree with the text offset in paintTabTexts.
        out.openInstrumentButton = { u.getX() + (u.getWidth() - 20) / 2 - 100, by, 220, 36 };
    }

    auto left = H - oh;
    const auto g = atMost (12, left);
    left -= g;
    // Both sets of weights add up to 15, so the first card keeps its share. Below 1260 px the
    // envelope card gains one part at the expense of the filter.
    const auto cols = nui::chrome::splitRow ({ x, y + oh + g, W, left },
                                             W < 1260 ? std::vector<int> { 3, 4, 8 } : std::vector<int> { 3, 5, 7 }, 12);
    out.subNoise = cols[0];
    out.filter = cols[1];
    out.envVoice = cols[2];

    {
        const auto c = out.subNoise;
        const auto in = innerOf (c);
        // The second combo takes the remainder after half and gap, so the pair fills the width
        // even when it is odd.
        const auto half = std::min (in.iw, (in.iw - 6) / 2);
        const auto sh = std::min (in.ih, 28);
        out.subOct = { in.x0, in.y0, std::max (half, 0), sh };
        const auto gx = atMost (6, in.iw - half);
        out.subShape = { in.x0 + half + gx, in.y0, std::max (in.iw - half - gx, 0), sh };
        const auto gy = atMost (6, in.ih - sh);
        out.subKnobs = grid ({ in.x0, in.y0 + sh + gy, in.iw, in.ih - sh - gy }, 3, 96);
        addCard (out.cards, W, c, "Sub and noise");
    }
    {
        const auto c = out.filter;
        const auto in = innerOf (c);
        // The last 70 px are kept for the title: from an inner width of 210 the combo is 140 px
        // wide, at 150 it is 80.
        out.filterMode = topRight (c, in, std::min (in.iw, 210) - 70);
        out.filterKnobs = grid (in.area(), 5, 96);
        addCard (out.cards, W, c, "Filter");
    }
    // Runs only after splitRow has set envVoice, and writes its rectangles straight into the
    // result.
    layoutEnvVoice (out.envVoice, chipCount, out);
    addCard (out.cards, W, out.envVoice, "Envelopes and voice");

    const auto& s = out.subNoise;
    const auto sw = std::max (s.getWidth() - 32, 0);
    // The readout shares the title row and keeps to half the card at most. A 240 px card gives 120
    // px, ending 16 px before the card's right edge.
    const auto lw = std::min ({ s.getWidth() / 2, sw, 150 });
    out.subReadout = { s.getX() + 16 + sw - lw, s.getY() + 8, std::max (lw, 0), 18 };
    return out;
}

ModTabLayout layoutModTab (Rect content)
{
    ModTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    // The envelopes take 36 percent of the height, with 160 px as a minimum while there is room:
    // 600 gives 216, 300 gives 160.
    const auto mh = std::min (H, std::max ((int) (0.36 * H), 160));
    out.envelopes = { x, y, W, mh };
    addCard (out.cards, W, out.envelopes, "Envelopes 3 and 4");
    {
        const auto c = out.envelopes;
        const auto in = innerOf (c);
        // The 44 px are the two 10 px side margins and the 24 px gap between the panels. A width
        // of 1000 gives two panels of 478.
        const auto pw = std::max (0, std::min (in.iw, (std::max (W, 20) - 44) / 2));
        const auto gap = atMost (24, in.iw - pw);
        const Rect panels[] = { { in.x0, in.y0, pw, mh }, { in.x0 + pw + gap, in.y0, in.iw - pw - gap, mh } };
        Rect* curves[] = { &out.env3Curve, &out.env4Curve };
        std::vector<Rect>* knobs[] = { &out.env3Knobs, &out.env4Knobs };
        for (int i = 0; i < 2; ++i)
        {
            const auto& p = panels[i];
            // The first panel's width sets the curve size for both, so the curves match; the
            // panel's own width is only an upper limit.
            const auto cw = std::min ({ pw / 4, 140, p.getWidth() });
            *curves[i] = { p.getX(), c.getY() + 38, cw, std::max (mh - 54, 0) };
            const auto g = atMost (8, p.getWidth() - cw);
            *knobs[i] = grid ({ p.getX() + cw + g, in.y0, p.getWidth() - cw - g, std::max (mh - 34, 0) }, 4, 100);
        }
    }

    auto left = H - mh;
    const auto g = atMost (12, left);
    left -= g;
    const auto cols = nui::chrome::splitRow ({ x, y + mh + g, W, left }, { 5, 7 }, 12);
    out.lfos = cols[0];
    out.matrix = cols[1];

    {
        const auto c = out.lfos;
        const auto in = innerOf (c);
        // Whole pixels per row; the division can leave up to 3 px unused at the bottom of the
        // card.
        const auto rh = in.ih / 4;
        for (int r = 0; r < 4; ++r)
        {
            auto& row = out.lfoRows[(size_t) r];
            const auto ry = in.y0 + r * rh;
            const auto h = std::max (rh - 6, 0), cy = ry + 3;
            Row line { in.x0, in.x0 + in.iw };
            row.caption = line.fromLeft (48, cy, h);
            row.scope = line.fromLeft (std::min ((in.iw - 48) / 4, 120), cy, h);
            line.gapLeft (8);
            row.rate = line.fromLeft (std::min (line.remaining() / 3, 84), cy, h);
            line.gapLeft (8);
            // The combos stay at 28 px or less and are centred beside taller knobs. In a 40 px row
            // they start 6 px down.
            const auto sh = std::min (h, 28), sy = cy + (h - sh) / 2;
            const auto rest = line.remaining();
            row.sync = line.fromLeft (std::min (rest, (rest - 6) / 2), sy, sh);
            line.gapLeft (6);
            row.shape = line.fromLeft (line.remaining(), sy, sh);
        }
        addCard (out.cards, W, c, "LFOs");
    }
    {
        const auto c = out.matrix;
        const auto in = innerOf (c);
        const auto mr = std::min (in.ih, in.ih < 180 ? 60 : std::min (in.ih / 3, 104));
        out.macroKnobs = grid ({ in.x0, in.y0, in.iw, mr }, 2, 120);
        const auto gy = atMost (8, in.ih - mr);
        const auto top = in.y0 + mr + gy;
        // With an inner height of 300 the macros take 100 and the gap 8, which leaves 192 / 6 = 32
        // px per slot row and a 28 px control centred in it.
        const auto rp = (in.ih - mr - gy) / 6;
        const auto cw = std::max ((in.iw - 12) / 2, 0);
        const auto ch = std::min (rp, 28);
        for (int k = 0; k < 12; ++k)
        {
            auto& slot = out.slots[(size_t) k];
            // Slots 0 to 5 run down the left column and 6 to 11 down the right, so slot 7 is the
            // second one on the right.
            const auto cx = in.x0 + (k < 6 ? 0 : cw + 12);
            const auto sy = top + (k % 6) * rp + (rp - ch) / 2;
            Row line { cx, cx + cw };
            // Source and destination each take 32 percent and the amount gets the rest. A 300 px
            // column gives 96, 96 and 94 after gaps of 6 and 8.
            slot.source = line.fromLeft ((int) (0.32 * cw), sy, ch);
            line.gapLeft (6);
            slot.destination = line.fromLeft ((int) (0.32 * cw), sy, ch);
            line.gapLeft (8);
            slot.amount = line.fromLeft (line.remaining(), sy, ch);
        }
        addCard (out.cards, W, c, "Mod matrix");
    }
    return out;
}

// Keeps the ids in the order they are written and drops empty or non-numeric entries without a
// report: "3, 1,x,,2" gives 3, 1, 2. A sign is not a digit, so "-1" is dropped too. The separate
// test for empty text is needed because containsOnly accepts an empty string.
std::vector<int> parseFxOrder (const juce::String& order)
{
    std::vector<int> ids;
    for (const auto& token : juce::StringArray::fromTokens (order, ",", {}))
        if (token.trim().containsOnly ("0123456789") && token.trim().isNotEmpty())
            ids.push_back (token.trim().getIntValue());
    return ids;
}

FxTabLayout layoutFxTab (Rect content, const std::vector<int>& order, const std::vector<FxStripShape>& strips)
{
    FxTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();
    // The result gets one entry per strip, in the caller's order, before anything is placed. A
    // strip that the order doesn't name keeps the default layout and the caller's indices still
    // match.
    for (const auto& s : strips)
    {
        FxStripLayout l;
        l.stage = s.stage;
        out.strips.push_back (l);
    }

    // Holds positions in strips, sorted by processing order. An id with no matching stage is
    // passed over, so it leaves no hole in the grid.
    std::vector<size_t> placed;
    for (auto id : order)
        for (size_t k = 0; k < strips.size(); ++k)
            if (strips[k].stage == id)
            {
                placed.push_back (k);
                break;
            }
    const auto n = (int) placed.size();
    // Four strips share a row, rounded up, so six strips need two. The minimum of 1 keeps the next
    // line from dividing by zero when nothing is placed.
    const auto rows = std::max ((n + 3) / 4, 1);
    // Only the gaps between rows are taken off: a height of 412 with two rows gives 400 / 2 = 200.
    const auto sh = (H - 12 * rows + 12) / rows;
    const auto sw = (W - 36) / 4;
    for (int i = 0; i < n; ++i)
    {
        const auto& shape = strips[placed[(size_t) i]];
        auto& l = out.strips[placed[(size_t) i]];
        l.slot = i + 1;
        l.card = { x + (i % 4) * (sw + 12), y + (i / 4) * (sh + 12), std::max (sw, 0), std::max (sh, 0) };
        // A width of 40 is the first at which a strip is a pixel wide, (40 - 36) / 4 = 1.
        if (sh >= 1 && W >= 40)
            out.cards.push_back ({ l.card, juce::String (l.slot) + "  " + shape.name });

        const auto s = std::max (sw - 20, 0);
        const auto x0 = l.card.getX() + 10;
        const auto hy = l.card.getY() + 5;
        Row header { x0, x0 + s };
        l.later = header.fromRight (24, hy, 24);
        header.gapRight (2);
        l.earlier = header.fromRight (24, hy, 24);
        header.gapRight (8);
        // The space is cut from the header whether or not the strip has the button, but it is only
        // handed out when there is one.
        const auto enable = header.fromRight (44, hy, 24);
        if (shape.hasEnable)
            l.enable = enable;
        // With a single strip both are false, as it has nowhere to move.
        l.earlierEnabled = i > 0;
        l.laterEnabled = i + 1 < n;

        const auto contentH = std::max (sh - 46, 0);
        auto gy = l.card.getY() + 34;
        auto gh = contentH;
        // The combo and its gap push the knobs down and shorten their area by the same amount, so
        // the bottom edge stays put.
        if (shape.hasCombo)
        {
            const auto ch = std::min (contentH, 28);
            l.combo = { x0, gy, s, ch };
            const auto g = atMost (6, contentH - ch);
            gy += ch + g;
            gh -= ch + g;
        }
        // At 120 px a strip is 21 px wide and has 1 px inside its margins; below that no knob
        // cells are made.
        if (W >= 120)
            l.knobs = grid ({ x0, gy, s, gh }, shape.knobCount, 100);
    }
    return out;
}

InstTabLayout layoutInstTab (Rect content)
{
    InstTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    const auto er = std::min (H, 34);
    const auto e = std::min (W, 56);
    out.engineCaption = { x, y, std::max (e, 0), er };
    out.engineStrip = { x + e, y, std::max (std::min (W - e, 520), 0), er };
    {
        // The 3 px inset is kept on both sides. A full strip of 520 gives four buttons of 128, and
        // up to 3 px may remain at the right.
        const auto bw = std::max (out.engineStrip.getWidth() - 6, 0) / 4;
        for (int i = 0; i < 4; ++i)
            out.engineButtons[(size_t) i] = { out.engineStrip.getX() + 3 + i * bw, y + 3, bw, std::max (er - 6, 0) };
    }

    auto left = H - er;
    auto g = atMost (12, left);
    left -= g;
    // The upper cards get 60 percent of what the engine strip and its gap leave. Of 500 px they
    // take 300, and the card below gets 188 after its gap.
    const auto top = std::min (left, (int) (0.6 * left));
    const auto cols = nui::chrome::splitRow ({ x, y + er + g, W, top }, { 6, 5 }, 12);
    out.pluck = cols[0];
    out.hammer = cols[1];
    {
        const auto c = out.pluck;
        const auto in = innerOf (c);
        out.wood = topRight (c, in, std::min (in.iw, 260) - 130);
        out.pluckKnobs = grid (in.area(), 6, 110);
        // The title contains bytes beyond ASCII, so it has to go through fromUTF8; the plain
        // string constructor is meant for ASCII text.
        addCard (out.cards, W, c, juce::String::fromUTF8 ("Pluck  \xc2\xb7  guitar"));
    }
    {
        const auto c = out.hammer;
        const auto in = innerOf (c);
        // Pieces come off the right end in turn, so the first control cut here ends up furthest to
        // the right.
        Row title { in.x0, in.x0 + in.iw };
        out.unaCorda = title.fromRight (96, c.getY() + 5, 24);
        title.gapRight (6);
        out.pedal = title.fromRight (116, c.getY() + 5, 24);
        out.hammerKnobs = grid (in.area(), 5, 110);
        addCard (out.cards, W, c, juce::String::fromUTF8 ("Hammer  \xc2\xb7  piano"));
    }

    left -= top;
    g = atMost (12, left);
    left -= g;
    out.captureNote = { x, out.pluck.getBottom() + g, W, left };
    addCard (out.cards, W, out.captureNote, "Capture a note");
    {
        const auto in = innerOf (out.captureNote);
        out.dropZone = { in.x0, in.y0, in.iw, std::max (out.captureNote.getHeight() - 46, 0) };
    }
    return out;
}

CaptureTabLayout layoutCaptureTab (Rect content, const CaptureTabInput& input)
{
    CaptureTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    const auto cc = std::min (H, 196);
    const Rect capture { x, y, W, cc };
    addCard (out.cards, W, capture, "Capture");
    {
        const auto in = innerOf (capture);
        // At the full card height of 196 there are 150 px inside. The rows and gaps below use 144
        // of them; on a lower card the last ones shrink to zero first.
        auto ch = std::max (cc - 46, 0);
        auto ry = in.y0;
        const auto h1 = std::min (ch, 36);
        Row row1 { in.x0, in.x0 + in.iw };
        out.load = row1.fromLeft (130, ry, h1);
        row1.gapLeft (8);
        out.rebuildSong = row1.fromLeft (130, ry, h1);
        row1.gapLeft (8);
        out.cancel = row1.fromLeft (90, ry, h1);
        out.advancedModels = row1.fromRight (150, ry, h1);
        // The button takes space only while it is visible, to the left of the models button.
        if (input.forcePublishVisible)
        {
            row1.gapRight (8);
            out.forcePublish = row1.fromRight (200, ry, h1);
        }
        ch -= h1;
        ry += h1;

        auto g = atMost (8, ch);
        ch -= g;
        ry += g;
        const auto h2 = std::min (ch, 32);
        Row row2 { in.x0, in.x0 + in.iw };
        out.stemSelector = row2.fromLeft (in.iw < 880 ? in.iw / 4 : 220, ry, h2);
        row2.gapLeft (8);
        out.transcribe = row2.fromLeft (110, ry, h2);
        row2.gapLeft (8);
        out.fitInstrument = row2.fromLeft (130, ry, h2);
        row2.gapLeft (8);
        out.applyFit = row2.fromLeft (100, ry, h2);
        row2.gapLeft (8);
        out.sendToSong = row2.fromLeft (120, ry, h2);
        ch -= h2;
        ry += h2;

        g = atMost (12, ch);
        ch -= g;
        ry += g;
        // Hands out the next strip as its top and height and moves ry and ch along, so the calls
        // must stay in visual order.
        const auto take = [&ch, &ry] (int n)
        {
            const auto t = atMost (n, ch);
            const auto r = ry;
            ch -= t;
            ry += t;
            return std::pair<int, int> { r, t };
        };
        auto [sy, sh] = take (20);
        out.status = { in.x0, sy, in.iw, sh };
        auto [fy, fh] = take (20);
        out.fitResult = { in.x0, fy, in.iw, fh };
        // The result is dropped on purpose: this call only leaves a gap before the progress bar.
        take (8);
        auto [py, ph] = take (8);
        out.progress = { in.x0, py, in.iw, ph };
    }

    auto left = H - cc;
    auto g = atMost (12, left);
    left -= g;
    const Rect refine { x, y + cc + g, W, std::min (left, 82) };
    addCard (out.cards, W, refine, "Refine");
    {
        const auto in = innerOf (refine);
        // The height below the title and bottom margin, 36 px on a full card of 82, and 0 when
        // there is no room.
        const auto rh = std::max (refine.getHeight() - 34, 12) - 12;
        Row row { in.x0, in.x0 + in.iw };
        out.refit = row.fromRight (90, in.y0, rh);
        row.gapRight (8);
        out.playSynth = row.fromRight (110, in.y0, rh);
        row.gapRight (8);
        out.playReal = row.fromRight (110, in.y0, rh);
        row.gapRight (12);
        // Comes last because it takes whatever the three buttons leave.
        out.compare = row.fromLeft (row.remaining(), in.y0, rh);
    }
    left -= refine.getHeight();
    g = atMost (12, left);
    left -= g;
    const Rect rest { x, refine.getBottom() + g, W, left };
    if (input.modelsPanelVisible)
    {
        addCard (out.cards, W, rest, "Optional models");
        const auto in = innerOf (rest);
        out.importStems = topRight (rest, in, std::min (in.iw, 170));
        // Every row keeps a button's height: rows that would not fit one
        // column share two or more, read down then across.
        constexpr int rowH = 34, buttonH = 28, columnGap = 16;
        const auto n = std::max (input.modelCount, 0);
        auto columns = 1;
        // Adds columns until the rows fit at button height, ending at one model per column at the
        // latest. For 10 models in 150 px, one column needs 280 px and two need 5 * 28 = 140, so
        // two are used.
        while (columns < n && (n + columns - 1) / columns * buttonH > in.ih)
            ++columns;
        const auto rows = std::max ((n + columns - 1) / columns, 1);
        // Rows shrink below 34 px before another column is added: five rows in 150 px are 30 px
        // each.
        const auto h = std::min (rowH, in.ih / rows);
        const auto columnW = std::max ((in.iw - (columns - 1) * columnGap) / columns, 0);
        for (int i = 0; i < n; ++i)
        {
            // Dividing by the row count gives the column and the remainder gives the row. With
            // five rows, model 7 is third in the second column.
            const auto x0 = in.x0 + (i / rows) * (columnW + columnGap);
            const auto ry = in.y0 + (i % rows) * h;
            const auto bh = std::min (h, buttonH);
            Row row { x0, x0 + columnW };
            out.modelButtons.push_back (row.fromLeft (100, ry + (h - bh) / 2, bh));
            row.gapLeft (12);
            out.modelStatus.push_back (row.fromLeft (row.remaining(), ry, h));
        }
    }
    else
    {
        out.guide = rest;
        addCard (out.cards, W, rest, "How capture works");
    }
    return out;
}

CaptureGuideLayout layoutCaptureGuide (Rect card, bool summaryShown)
{
    CaptureGuideLayout out;
    // The summary is cut from the bottom first, so the steps are measured and centred in what
    // remains.
    auto area = innerOf (card).area();
    if (summaryShown)
    {
        out.summary = area.removeFromBottom (std::min (22, area.getHeight()));
        area.removeFromBottom (std::min (6, area.getHeight()));
    }
    constexpr int gap = 12;
    // Four tiles of 80 px and three gaps need 356 px. Below that no steps are returned, but the
    // summary keeps its area.
    if (area.getWidth() < 4 * 80 + 3 * gap)
        return out;

    // A low card puts each number beside its title; a taller one stacks
    // them, at sizes that grow over the next 300 px of height.
    const auto compact = area.getHeight() < 130;
    // Runs from 0 at 130 px to 1 at 430 px. At 280 px it is 0.5, which gives a number size of 59,
    // a title size of 23.5 and a body size of 15.
    const auto grow = compact ? 0.0f : std::clamp ((float) (area.getHeight() - 130) / 300.0f, 0.0f, 1.0f);
    out.numberHeight = compact ? 26.0f : 34.0f + 50.0f * grow;
    out.titleHeight = compact ? 17.0f : 19.0f + 9.0f * grow;
    out.bodyHeight = compact ? 12.5f : 13.0f + 4.0f * grow;
    const auto pad = compact ? 8 : juce::roundToInt (14.0f + 14.0f * grow);
    const auto numberH = compact ? 0 : juce::roundToInt (out.numberHeight * 1.1f) + 6;
    const auto titleH = juce::roundToInt (out.titleHeight * 1.4f);
    const auto lineH = out.bodyHeight * 1.35f;
    const auto room = area.getHeight() - 2 * pad - numberH - titleH;
    // Without room for one line of body text the steps stay empty, although the font sizes are
    // already set. Callers should therefore look at the steps, not the sizes.
    if ((float) room < lineH)
        return out;
    // Two lines at most. At 280 px the room is 280 - 42 - 71 - 33 = 134 and a line takes 20.25, so
    // the limit applies.
    out.bodyLines = std::min ((int) ((float) room / lineH), 2);
    const auto bodyH = (int) std::ceil (lineH * (float) out.bodyLines);
    const auto block = numberH + titleH + bodyH;
    const auto indent = compact ? 34 : 0;

    const auto tileW = (area.getWidth() - 3 * gap) / 4;
    for (int i = 0; i < 4; ++i)
    {
        const auto x = area.getX() + i * (tileW + gap);
        // The last tile runs to the right edge and takes up the rounding: a width of 1001 gives
        // three tiles of 241 and one of 242.
        const auto w = i == 3 ? area.getRight() - x : tileW;
        CaptureGuideLayout::Step step;
        step.tile = { x, area.getY(), w, area.getHeight() };
        const auto y0 = area.getY() + std::max ((area.getHeight() - block) / 2, 0);
        const auto textW = std::max (w - 2 * pad - indent, 0);
        // On a low card the number fills the indent beside the title. On a taller one it stands
        // above, and the 6 px taken off separate the two.
        step.number = compact ? Rect { x + pad, y0, indent, titleH } : Rect { x + pad, y0, textW, numberH - 6 };
        step.title = { x + pad + indent, y0 + numberH, textW, titleH };
        step.body = { x + pad + indent, step.title.getBottom(), textW, bodyH };
        out.steps.push_back (step);
    }
    return out;
}

SongTabLayout layoutSongTab (Rect content)
{
    SongTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    auto left = H;
    // The roll gets what remains after the two rows. A height of 500 leaves 500 - 32 - 8 - 30 - 12
    // = 418, while on a very low tab the roll is the first to vanish.
    const auto h1 = atMost (32, left);
    left -= h1;
    Row row1 { x, x + W };
    out.play = row1.fromLeft (80, y, h1);
    row1.gapLeft (6);
    out.followHost = row1.fromLeft (110, y, h1);
    row1.gapLeft (20);
    // The lane list adapts to the width, a fifth of what is left up to 220 px, while the buttons
    // around it ask for fixed widths.
    out.lane = row1.fromLeft (std::min (row1.remaining() / 5, 220), y, h1);
    row1.gapLeft (6);
    out.mute = row1.fromLeft (64, y, h1);
    row1.gapLeft (4);
    out.solo = row1.fromLeft (64, y, h1);
    row1.gapLeft (20);
    out.undo = row1.fromLeft (64, y, h1);
    row1.gapLeft (4);
    out.redo = row1.fromLeft (64, y, h1);
    row1.gapLeft (4);
    out.quantize = row1.fromLeft (84, y, h1);
    // Render and drag-out are cut from the right end after the left group, so spare width collects
    // between the groups.
    out.render = row1.fromRight (90, y, h1);
    row1.gapRight (6);
    out.midiDrag = row1.fromRight (110, y, h1);

    auto g = atMost (8, left);
    left -= g;
    const auto y2 = y + h1 + g;
    const auto h2 = atMost (30, left);
    left -= h2;
    Row row2 { x, x + W };
    out.editPatch = row2.fromLeft (100, y2, h2);
    row2.gapLeft (6);
    out.saveToLane = row2.fromLeft (110, y2, h2);
    row2.gapLeft (24);
    out.originalCaption = row2.fromLeft (60, y2, h2);
    // The first slider takes a third of the rest and the second half of what then remains, both up
    // to 160 px. At a width of 900 both reach 160 and leave 220 px, of which the grid label takes
    // 130.
    out.songLevel = row2.fromLeft (std::min (row2.remaining() / 3, 160), y2, h2);
    row2.gapLeft (20);
    out.stemCaption = row2.fromLeft (40, y2, h2);
    out.stemLevel = row2.fromLeft (std::min (row2.remaining() / 2, 160), y2, h2);
    out.bpmGrid = row2.fromRight (130, y2, h2);

    g = atMost (12, left);
    left -= g;
    out.pianoRoll = { x, y2 + h2 + g, W, left };
    return out;
}
} // namespace zorbel
