/*
 * Works out where the editor's parts go, as plain functions from sizes and flags to structs of
 * rectangles; no component is touched and nothing is kept between calls. layoutFrame splits the
 * window into shell, footer and inner area, then fills the latter for the simple or the pro view,
 * and the pro view ends with a content rectangle. The tab functions each divide a content
 * rectangle of that kind. Space is mostly handed out from a running remainder, so the order of the
 * steps decides which parts shrink first when the window is small. Cards to be drawn are listed
 * beside the rectangles of the controls.
 */
#include "EditorLayout.h"

#include <algorithm>

namespace zorbel
{
namespace
{
using Rect = juce::Rectangle<int>;

// Takes at most n off a running width; nothing goes below zero.
int take (int& left, int n)
{
    // A negative n or left counts as 0. With 50 left, a request for 64 gets 50 and later requests
    // get 0.
    const auto t = std::max (0, std::min (n, left));
    left -= t;
    return t;
}

// Clamps the size only; the position is kept even when the rectangle is empty.
Rect nonNegative (int x, int y, int w, int h)
{
    return { x, y, std::max (w, 0), std::max (h, 0) };
}

// Places items from left to right while left shrinks. A width of 800 leaves 768 inside the
// margins; after 200 for the A/B controls and the reserved 260, the keys button and two gaps leave
// 220 for the voice status.
void layoutFooter (const FrameInput& in, FrameLayout& out)
{
    const auto& f = out.shell.footer;
    auto x = f.getX() + 16;
    auto left = std::max (f.getWidth() - 32, 0);
    const auto h = f.getHeight();

    const auto abW = take (left, in.abPreferredWidth);
    out.abControls = nonNegative (x, f.getY(), abW, h);
    x += abW;
    // Only the remainder shrinks here, not x, because the reserved space is at the far end. Taking
    // it before the optional items makes those give way first.
    take (left, 260); // the right end stays clear

    if (in.keysVisible)
    {
        x += take (left, 12);
        const auto kw = take (left, 64);
        const auto kh = std::min (h, 28);
        out.keysButton = nonNegative (x, f.getY() + (h - kh) / 2, kw, kh);
        x += kw;
    }
    if (in.voiceStatusVisible)
    {
        x += take (left, 12);
        // Below 120 px the status gets an empty rectangle instead of a cramped one.
        out.voiceStatus = left < 120 ? Rect() : nonNegative (x, f.getY(), std::min (left, 240), h);
    }
}

// Does nothing when the strip is empty, so it can be called whether or not a notice is shown. The
// last 84 px of the row hold the dismiss button, 72 px wide with 6 px on either side.
void layoutNoticeRow (FrameLayout& out)
{
    const auto& s = out.noticeStrip;
    if (s.getWidth() <= 0 || s.getHeight() <= 0)
        return;
    const auto rw = std::min (s.getWidth(), 760);
    const Rect row { s.getCentreX() - rw / 2, s.getY() + (s.getHeight() - 36) / 2, rw, 36 };
    const auto dw = std::min (s.getWidth(), 84);
    out.noticeLabel = nonNegative (row.getX(), row.getY(), rw - dw, 36);
    out.noticeDismiss = nonNegative (row.getX() + rw - dw + 6, row.getY() + 4, std::max (dw, 12) - 12, 28);
}

// Arranges everything around the centre of the work area. Only the rectangles of the state in
// force are set, either busy or waiting for a song; the others keep their defaults.
void layoutDropCard (const FrameInput& in, Rect work, FrameLayout& out)
{
    out.dropCard = work;
    const auto cx = work.getX() + work.getWidth() / 2;
    const auto cy = work.getY() + work.getHeight() / 2;
    // Raising the width to 48 before subtracting 48 stops the result at 0: 500 gives 452, and 40
    // gives 0.
    const auto lw = std::max (std::min (work.getWidth(), 668), 48) - 48;
    const auto lx = cx - lw / 2;
    if (in.busy)
    {
        const auto pw = std::min (lw, 360);
        out.heroStatus = { lx, cy - 8, lw, 24 };
        out.progressBar = { cx - pw / 2, cy + 36, pw, 8 };
        out.cancelButton = { cx - 50, cy + 65, 100, 30 };
        return;
    }
    out.loadSong = { cx - 100, cy + 22, 200, 44 };
    // The status sits 106 px below the centre, or 84 px when the fit summary is empty. The
    // force-publish button follows it, as its place is derived from ly.
    const auto ly = out.loadSong.getBottom() + 40 - (in.fitSummaryEmpty ? 22 : 0);
    out.heroStatus = { lx, ly, lw, 22 };
    if (in.forcePublishVisible)
        out.forcePublish = { cx - 95, ly + 34, 190, 44 };
}

// The keyboard is cut from the bottom first, and the card is then centred in what remains, so a
// visible keyboard moves the card up.
void layoutInstruments (const FrameInput& in, Rect work, FrameLayout& out)
{
    if (in.keyboardVisible)
    {
        // Two fifths of 275 is 110 as well, so the height doesn't jump at the switch. From 450 on
        // it stays at 180.
        auto kh = work.getHeight() < 275 ? 110 : std::min (2 * work.getHeight() / 5, 180);
        kh = std::min (kh, work.getHeight());
        const auto block = work.removeFromBottom (kh);
        if (out.inner.getWidth() > 0 && kh > 0)
            out.plainCards.push_back (block);
        out.keyboard = nonNegative (block.getX() + 8, block.getY() + 8, block.getWidth() - 16, kh - 16);
        // The 16 px are the keyboard's side insets. The lower limit of 10 applies at widths of 486
        // and less.
        out.keyWidth = std::max ((float) (work.getWidth() - 16) / 47.0f, 10.0f);
        work.removeFromBottom (std::min (12, work.getHeight()));
    }

    const auto cw = std::min (work.getWidth(), 640);
    const auto ch = std::min (work.getHeight(), 196);
    const Rect card { work.getX() + (work.getWidth() - cw) / 2, work.getY() + (work.getHeight() - ch) / 2, cw, ch };
    out.nowPlaying = card;

    const auto x0 = card.getX() + 18;
    // Leaves 18 px on each side, matching x0: a 640 px card gives 604.
    const auto iw = std::max (card.getWidth() - 20, 16) - 16;
    auto y = card.getY() + 34;
    auto left = std::max (card.getHeight() - 34, 12) - 12;

    const auto nh = std::min (left, 40);
    const auto leftSlot = std::min (iw, 36);
    const auto rightSlot = std::max (std::min (iw - leftSlot, 36), 0);
    // The slots may shrink with the card, but the arrows stay 32 px square, centred on their
    // slots.
    out.prevInstrument = Rect (x0, y, leftSlot, nh).withSizeKeepingCentre (32, 32);
    out.nextInstrument = Rect (x0 + iw - rightSlot, y, rightSlot, nh).withSizeKeepingCentre (32, 32);
    out.instrumentName = nonNegative (x0 + leftSlot, y, iw - leftSlot - rightSlot, nh);
    y += nh;
    left -= nh;

    // At the full card height of 196, 150 px are left below the title and 110 after the name. The
    // gaps and the status line bring that to 72, in which the 36 px button row is centred.
    y += take (left, 2);
    const auto hh = take (left, 22);
    out.heroStatus = { x0, y, iw, hh };
    y += hh;
    y += take (left, 14);

    const auto rh = std::min (left, 36);
    const auto ry = y + (left - rh) / 2;
    // These are the sums of the takes below: 150 + 8 + 180 = 338, and another 8 + 190 makes 536.
    // Change them together, or the row is no longer centred.
    auto rowLeft = in.forcePublishVisible ? std::min (iw, 536) : std::min (iw, 338);
    auto x = x0 + (iw - rowLeft) / 2;
    const auto dragW = take (rowLeft, 150);
    out.dragButton = { x, ry, dragW, rh };
    x += dragW + take (rowLeft, 8);
    const auto loadW = take (rowLeft, 180);
    out.loadSong = { x, ry, loadW, rh };
    x += loadW + take (rowLeft, 8);
    if (in.forcePublishVisible)
        out.forcePublish = { x, ry, take (rowLeft, 190), rh };
}

// Takes the notice strip off the bottom before anything else, so both arrangements work in the
// reduced area.
void layoutSimple (const FrameInput& in, FrameLayout& out)
{
    auto work = out.inner;
    if (in.noticeShown)
    {
        out.noticeStrip = work.removeFromBottom (std::min (work.getHeight(), 36));
        work.removeFromBottom (std::min (work.getHeight(), 12));
    }
    // Busy wins over existing instruments, because only the drop card has a progress bar and a
    // cancel button.
    if (! in.busy && in.hasInstruments)
        layoutInstruments (in, work, out);
    else
        layoutDropCard (in, work, out);
    layoutNoticeRow (out);
}

// Divides the header row between tabs on the left and meters on the right, then cuts the optional
// keyboard from the bottom. What is left becomes out.content.
void layoutPro (const FrameInput& in, FrameLayout& out)
{
    const auto& inner = out.inner;
    auto content = inner;
    const auto th = std::min (inner.getHeight(), 34);
    content.removeFromTop (th);
    content.removeFromTop (std::min (content.getHeight(), 12));

    const auto mw = std::min (inner.getWidth() / 4, 200);
    const auto mx = inner.getRight() - mw;
    // The two meters share the header's height: at 34 px each is 13 px high, at offsets 2 and 19.
    out.inMeter = nonNegative (mx, inner.getY() + 2, mw, std::max (th / 2, 4) - 4);
    const auto outH = th - th / 2 - 4;
    out.outMeter = nonNegative (mx, inner.getY() + th / 2 + 2, mw, outH < 1 ? 0 : outH);

    auto a = inner.getWidth() - mw;
    take (a, 24);
    // Six tabs plus 6 px of border need 462 at 76 px each, so the width is continuous at the
    // switch; it stops growing at 112.
    const auto tw = a < 462 ? 76 : std::min ((a - 6) / 6, 112);
    out.tabBar = nonNegative (inner.getX(), inner.getY(), std::min (a, 6 * tw + 6), th);
    // When the bar is cut short, the last buttons pay for it: a bar of 400 leaves 394, which is
    // five tabs of 76 and 14 for the sixth.
    auto barLeft = std::max (out.tabBar.getWidth() - 6, 0);
    auto x = inner.getX() + 3;
    const auto bh = th < 7 ? 0 : th - 6;
    for (auto& b : out.tabButtons)
    {
        const auto w = take (barLeft, tw);
        b = { x, inner.getY() + 3, w, bh };
        x += w;
    }

    if (in.keyboardExists && in.keyboardShown)
    {
        const auto contentH = content.getHeight();
        // The choice depends on the height of the whole window, not on the content area, which
        // only caps the result.
        const auto kh = std::min (in.height >= 760 ? 76 : 60, contentH);
        const auto strip = content.removeFromBottom (kh);
        if (inner.getWidth() > 0 && contentH > 0)
            out.plainCards.push_back ({ inner.getX(), strip.getY(), inner.getWidth(), kh });
        out.keyboard = nonNegative (inner.getX() + 8, strip.getY() + 8, inner.getWidth() - 16, kh - 16);
        out.keyWidth = std::max ((float) (inner.getWidth() - 16) / 47.0f, 8.0f);
        content.removeFromBottom (std::min (12, content.getHeight()));
    }
    out.content = content;
}
} // namespace

FrameLayout layoutFrame (const FrameInput& in)
{
    FrameLayout out;
    // Everything below derives from the shell, so it comes first. Negative window sizes are
    // treated as 0.
    out.shell = nui::chrome::layoutShell (std::max (in.width, 0), std::max (in.height, 0));
    layoutFooter (in, out);
    out.inner = out.shell.body.reduced (16);
    if (in.simple)
        layoutSimple (in, out);
    else
        layoutPro (in, out);
    return out;
}
} // namespace zorbel

//==============================================================================
namespace zorbel
{
namespace
{
    using Rect = juce::Rectangle<int>;
    using nui::chrome::gridCells;
    using nui::chrome::Row;

    // Knob grids keep the kit's row height cap.
    constexpr int gridRowCap = 124;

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

    // A card 200 high yields 154 px of content; at 46 or less the height is 0, while y0 stays 34
    // px down.
    Inner innerOf (Rect c)
    {
        return { c.getX() + 10, c.getY() + 34, std::max (c.getWidth() - 20, 0),
                 c.getHeight() - 34 > 12 ? c.getHeight() - 46 : 0 };
    }

    // A control 24 px high in the title row, its right edge at the inner right.
    Rect topRight (Rect c, const Inner& in, int width)
    {
        // Callers pass differences that turn negative on narrow cards, which the clamp makes 0. It
        // needs in.iw to be at least 0, and innerOf ensures that.
        const auto w = std::clamp (width, 0, in.iw);
        return { in.x0 + in.iw - w, c.getY() + 5, w, 24 };
    }

    // Unlike take, this leaves the remainder alone, so the caller has to subtract the result
    // itself.
    int atMost (int n, int left)
    {
        return std::max (0, std::min (n, left));
    }

    // Skips cards without an area, so nothing is drawn for them. The callers' own rectangles are
    // set regardless.
    void addCard (std::vector<Card>& cards, int contentWidth, Rect area, const juce::String& title)
    {
        if (contentWidth > 0 && area.getHeight() > 0)
            cards.push_back ({ area, title });
    }

    // Keeps up to 112 px at the left of the title row for the title and places the controls from
    // the right edge inwards: warp, table, then the on switch.
    void layoutOscillator (Rect c, SynthTabLayout::Oscillator& o)
    {
        const auto in = innerOf (c);
        const auto t = std::min (in.iw, 112);
        const auto r = in.iw - t;
        Row title { in.x0 + t, in.x0 + in.iw };
        o.warp = title.fromRight (std::min (r / 3, 112), c.getY() + 5, 24);
        title.gapRight (6);
        const auto a = title.remaining();
        // The 50 px held back are the 6 px gap and the 44 px switch that follow, which is also why
        // 160 is used from 210 on. With 194 remaining, the table gets 144.
        o.table = title.fromRight (a >= 210 ? 160 : a - 50, c.getY() + 5, 24);
        title.gapRight (6);
        o.on = title.fromRight (44, c.getY() + 5, 24);

        const auto dw = std::min (in.iw, std::clamp ((int) (0.28 * in.iw), 120, 220));
        // Inset by 4 px above and below the inner area, so the wave ends 16 px over the card's
        // lower edge.
        o.wave = { in.x0, c.getY() + 38, dw, std::max (c.getHeight() - 54, 0) };
        const auto g = atMost (12, in.iw - dw);
        o.knobs = grid ({ in.x0 + dw + g, in.y0, in.iw - dw - g, in.ih }, 10, 96);
    }

    // Stacks the chips above the envelopes and keeps the voice knobs in a column at the right. The
    // shape of the envelope part depends on the height left after the chips.
    void layoutEnvVoice (Rect c, int chipCount, SynthTabLayout& out)
    {
        const auto in = innerOf (c);
        out.voiceMode = topRight (c, in, std::min (in.iw, 280) - 170);

        const auto n = chipCount;
        // The 6 is added because the last chip needs no gap after it. With 500 px, 6 chips get a
        // pitch of 84 and fit in one row; 8 get 63 and go into two rows of 4. The max guards
        // against division by zero when there are no chips.
        const auto pitch = (in.iw + 6) / std::max (n, 1);
        const bool oneRow = pitch > 71;
        const auto columns = oneRow ? std::max (n, 1) : (n + 1) / 2;
        const auto cell = oneRow ? std::min (pitch, 78) : std::min ((in.iw + 6) / std::max (columns, 1), 96);
        const auto chipH = oneRow ? 26 : 22;
        for (int i = 0; i < n; ++i)
            out.chips.emplace_back (in.x0 + cell * (i % columns), in.y0 + (i / columns) * (chipH + 4),
                                    std::max (cell - 6, 0), chipH);
        auto left = in.ih;
        // Must match the chip loop: one row is 26 px high, two rows are 2 * 22 + 4 = 48.
        const auto band = atMost (oneRow ? 26 : 48, left);
        left -= band;
        const auto gap = atMost (oneRow ? 8 : 6, left);
        left -= gap;
        const auto y = in.y0 + band + gap;
        const auto eh = left;

        const auto vw = std::min (2 * in.iw / 5, 190);
        out.voiceKnobs = grid ({ in.x0 + in.iw - vw, y, vw, eh }, 4, 96);

        auto ew = in.iw - vw;
        ew -= atMost (12, ew);
        const auto x = in.x0;
        // When low, the envelopes stand side by side with each curve over its knobs. From 168 px
        // on they are stacked, with each curve to the left of its knobs.
        if (eh < 168)
        {
            const auto hw = std::max (0, std::min (ew, (ew - 12) / 2));
            const auto x2 = x + hw + atMost (12, ew - hw);
            const auto ch = std::min (eh, std::max (eh / 3, 30));
            const auto g = atMost (4, eh - ch);
            out.env1Curve = { x, y, hw, ch };
            out.env2Curve = { x2, y, hw, ch };
            out.env1Knobs = grid ({ x, y + ch + g, hw, eh - ch - g }, 4, 96);
            out.env2Knobs = grid ({ x2, y + ch + g, hw, eh - ch - g }, 4, 96);
        }
        else
        {
            // A fifth of 360 is 72, so the curve's width is continuous at the switch.
            const auto cw = std::min (ew, ew < 360 ? 72 : std::min (ew / 5, 120));
            const auto g = atMost (8, ew - cw);
            const auto rowH = eh / 2;
            // The second row takes the odd pixel: 169 splits into 84 and 85.
            const Rect rows[] = { { x, y, ew, rowH }, { x, y + rowH, ew, eh - rowH } };
            // The same index picks the row, the curve and the knobs, so the three arrays must keep
            // the same order.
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

    // Half the height, but at least 200 and never more than there is: 300 gives 200, 600 gives
    // 300.
    const auto oh = std::min (H, std::max (H / 2, 200));
    out.oscA = { x, y, std::max ((W - 12) / 2, 0), oh };
    {
        // B gets the remainder rather than a second half, so rounding loses no pixel: a width of
        // 1001 gives 494, 12 and 495.
        auto left = W - out.oscA.getWidth();
        const auto g = atMost (12, left);
        out.oscB = { out.oscA.getRight() + g, y, left - g, oh };
    }
    layoutOscillator (out.oscA, out.osc[0]);
    layoutOscillator (out.oscB, out.osc[1]);
    // Engine 0 shows two separate cards. Any other engine gets one card across both areas and a
    // button on it, though the oscillator control rectangles are filled in either way.
    if (engine == 0)
    {
        addCard (out.cards, W, out.oscA, "Oscillator A");
        addCard (out.cards, W, out.oscB, "Oscillator B");
    }
    else
    {
        const auto u = out.oscA.getUnion (out.oscB);
        addCard (out.cards, W, u, "Oscillators");
        // The top lies 16 px below the middle of the card's inner area: 34 + (height - 46) / 2 +
        // 16 is height / 2 + 27. With no inner height this becomes 34 + 16 = 50.
        const auto by = u.getHeight() - 34 > 12 ? u.getY() + u.getHeight() / 2 + 27 : u.getY() + 50;
        out.openInstrumentButton = { u.getX() + (u.getWidth() - 20) / 2 - 100, by, 220, 36 };
    }

    auto left = H - oh;
    const auto g = atMost (12, left);
    left -= g;
    // Both weight lists add up to 15; below 1260 px one part moves from the filter to the crowded
    // envelope column.
    const auto cols = nui::chrome::splitRow ({ x, y + oh + g, W, left },
                                             W < 1260 ? std::vector<int> { 3, 4, 8 } : std::vector<int> { 3, 5, 7 }, 12);
    out.subNoise = cols[0];
    out.filter = cols[1];
    out.envVoice = cols[2];

    {
        const auto c = out.subNoise;
        const auto in = innerOf (c);
        // On a very narrow card this goes negative, hence the clamps where the widths are used. An
        // inner width of 200 gives 97, 6 and 97.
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
        out.filterMode = topRight (c, in, std::min (in.iw, 210) - 70);
        out.filterKnobs = grid (in.area(), 5, 96);
        addCard (out.cards, W, c, "Filter");
    }
    layoutEnvVoice (out.envVoice, chipCount, out);
    addCard (out.cards, W, out.envVoice, "Envelopes and voice");

    // The readout shares the title row of the sub and noise card. It ends 16 px from the right
    // edge and takes at most half the card: 240 px gives a width of 120, starting at 104.
    const auto& s = out.subNoise;
    const auto sw = std::max (s.getWidth() - 32, 0);
    const auto lw = std::min ({ s.getWidth() / 2, sw, 150 });
    out.subReadout = { s.getX() + 16 + sw - lw, s.getY() + 8, std::max (lw, 0), 18 };
    return out;
}

ModTabLayout layoutModTab (Rect content)
{
    ModTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    // About a third of the height but at least 160: a height of 400 would give 144 and is raised
    // to 160.
    const auto mh = std::min (H, std::max ((int) (0.36 * H), 160));
    out.envelopes = { x, y, W, mh };
    addCard (out.cards, W, out.envelopes, "Envelopes 3 and 4");
    {
        const auto c = out.envelopes;
        const auto in = innerOf (c);
        // The 44 px are the 20 px of card margins and the 24 px gap, so a tab 1000 px wide gives
        // two panels of 478.
        const auto pw = std::max (0, std::min (in.iw, (std::max (W, 20) - 44) / 2));
        const auto gap = atMost (24, in.iw - pw);
        const Rect panels[] = { { in.x0, in.y0, pw, mh }, { in.x0 + pw + gap, in.y0, in.iw - pw - gap, mh } };
        Rect* curves[] = { &out.env3Curve, &out.env4Curve };
        std::vector<Rect>* knobs[] = { &out.env3Knobs, &out.env4Knobs };
        for (int i = 0; i < 2; ++i)
        {
            const auto& p = panels[i];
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
        // Whole-number division may leave up to 3 px unused under the fourth row.
        const auto rh = in.ih / 4;
        for (int r = 0; r < 4; ++r)
        {
            auto& row = out.lfoRows[(size_t) r];
            const auto ry = in.y0 + r * rh;
            const auto h = std::max (rh - 6, 0), cy = ry + 3;
            Row line { in.x0, in.x0 + in.iw };
            row.caption = line.fromLeft (48, cy, h);
            // With an inner width of 400, the caption takes 48, the scope 88 and the rate 84.
            // After the gaps 164 remain, split into 79, 6 and 79 for sync and shape.
            row.scope = line.fromLeft (std::min ((in.iw - 48) / 4, 120), cy, h);
            line.gapLeft (8);
            row.rate = line.fromLeft (std::min (line.remaining() / 3, 84), cy, h);
            line.gapLeft (8);
            // These two are capped at 28 px and centred on the row, while the scope and the rate
            // use its full height.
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
        // A third of 180 is 60, so the macro row grows smoothly from there, up to 104.
        const auto mr = std::min (in.ih, in.ih < 180 ? 60 : std::min (in.ih / 3, 104));
        out.macroKnobs = grid ({ in.x0, in.y0, in.iw, mr }, 2, 120);
        const auto gy = atMost (8, in.ih - mr);
        const auto top = in.y0 + mr + gy;
        const auto rp = (in.ih - mr - gy) / 6;
        const auto cw = std::max ((in.iw - 12) / 2, 0);
        const auto ch = std::min (rp, 28);
        for (int k = 0; k < 12; ++k)
        {
            auto& slot = out.slots[(size_t) k];
            // Slots 0 to 5 fill the left column and 6 to 11 the right, each from top to bottom:
            // slot 8 is the third on the right.
            const auto cx = in.x0 + (k < 6 ? 0 : cw + 12);
            const auto sy = top + (k % 6) * rp + (rp - ch) / 2;
            Row line { cx, cx + cw };
            // In a column of 300, source and destination get 96 each and the amount the remaining
            // 94 after the gaps.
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

// Drops any token that isn't a plain number and keeps the order and repeats of the rest: "3,
// 1,x,-2,,4" gives 3, 1, 4. The test for empty is needed because containsOnly also accepts an
// empty string.
std::vector<int> parseFxOrder (const juce::String& order)
{
    std::vector<int> ids;
    for (const auto& token : juce::StringArray::fromTokens (order, ",", {}))
        if (token.trim().containsOnly ("0123456789") && token.trim().isNotEmpty())
            ids.push_back (token.trim().getIntValue());
    return ids;
}

// Results stay in the order of strips, so index k means the same strip in both lists; order only
// decides the slot and the position. A strip whose stage isn't listed keeps its default rectangles
// and gets no card.
FxTabLayout layoutFxTab (Rect content, const std::vector<int>& order, const std::vector<FxStripShape>& strips)
{
    FxTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();
    for (const auto& s : strips)
    {
        FxStripLayout l;
        l.stage = s.stage;
        out.strips.push_back (l);
    }

    // Holds indices into strips, in slot order. Ids without a matching strip are passed over and
    // leave no hole in the grid.
    std::vector<size_t> placed;
    for (auto id : order)
        for (size_t k = 0; k < strips.size(); ++k)
            if (strips[k].stage == id)
            {
                placed.push_back (k);
                break;
            }
    const auto n = (int) placed.size();
    // Rounds up to rows of four and never below 1, which also keeps the next division valid when
    // nothing is placed: 5 strips need 2 rows.
    const auto rows = std::max ((n + 3) / 4, 1);
    // Rows have 12 px between them but none after the last: a height of 400 with 2 rows gives 194
    // each.
    const auto sh = (H - 12 * rows + 12) / rows;
    const auto sw = (W - 36) / 4;
    for (int i = 0; i < n; ++i)
    {
        const auto& shape = strips[placed[(size_t) i]];
        auto& l = out.strips[placed[(size_t) i]];
        l.slot = i + 1;
        l.card = { x + (i % 4) * (sw + 12), y + (i / 4) * (sh + 12), std::max (sw, 0), std::max (sh, 0) };
        // 40 is the first width at which a column is at least 1 px wide.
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
        // Taken in any case but published only if the strip has a switch; nothing follows in the
        // header, so the unused space does no harm.
        const auto enable = header.fromRight (44, hy, 24);
        if (shape.hasEnable)
            l.enable = enable;
        // The first strip can't move earlier nor the last one later; a single strip can do
        // neither.
        l.earlierEnabled = i > 0;
        l.laterEnabled = i + 1 < n;

        const auto contentH = std::max (sh - 46, 0);
        auto gy = l.card.getY() + 34;
        auto gh = contentH;
        if (shape.hasCombo)
        {
            const auto ch = std::min (contentH, 28);
            l.combo = { x0, gy, s, ch };
            const auto g = atMost (6, contentH - ch);
            gy += ch + g;
            gh -= ch + g;
        }
        // Below 120 px, a column minus its 20 px of margins has no width left for knobs.
        if (W >= 120)
            l.knobs = grid ({ x0, gy, s, gh }, shape.knobCount, 100);
    }
    return out;
}

// Three bands from top to bottom: the engine row, the pluck and hammer cards with about 60 % of
// the rest, and the capture card with what remains.
InstTabLayout layoutInstTab (Rect content)
{
    InstTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    const auto er = std::min (H, 34);
    const auto e = std::min (W, 56);
    out.engineCaption = { x, y, std::max (e, 0), er };
    out.engineStrip = { x + e, y, std::max (std::min (W - e, 520), 0), er };
    {
        // Four equal buttons inside a 3 px border: a strip of 520 gives 128 each.
        const auto bw = std::max (out.engineStrip.getWidth() - 6, 0) / 4;
        for (int i = 0; i < 4; ++i)
            out.engineButtons[(size_t) i] = { out.engineStrip.getX() + 3 + i * bw, y + 3, bw, std::max (er - 6, 0) };
    }

    auto left = H - er;
    auto g = atMost (12, left);
    left -= g;
    const auto top = std::min (left, (int) (0.6 * left));
    const auto cols = nui::chrome::splitRow ({ x, y + er + g, W, top }, { 6, 5 }, 12);
    out.pluck = cols[0];
    out.hammer = cols[1];
    {
        const auto c = out.pluck;
        const auto in = innerOf (c);
        out.wood = topRight (c, in, std::min (in.iw, 260) - 130);
        out.pluckKnobs = grid (in.area(), 6, 110);
        // The title has a character outside ASCII, written as UTF-8 bytes. It needs fromUTF8,
        // because juce::String's plain char constructor expects ASCII.
        addCard (out.cards, W, c, juce::String::fromUTF8 ("Pluck  \xc2\xb7  guitar"));
    }
    {
        const auto c = out.hammer;
        const auto in = innerOf (c);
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

// A capture card, a refine card and one last card that holds either the optional models or the
// guide, as the input asks. The rectangles of the one not chosen keep their defaults.
CaptureTabLayout layoutCaptureTab (Rect content, const CaptureTabInput& input)
{
    CaptureTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    // At 196 px the card has 150 px of content. The rows and gaps below add up to 144, so another
    // row would need a taller card.
    const auto cc = std::min (H, 196);
    const Rect capture { x, y, W, cc };
    addCard (out.cards, W, capture, "Capture");
    {
        const auto in = innerOf (capture);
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
        if (input.forcePublishVisible)
        {
            // The gap is taken along with the button, so a hidden button leaves no space behind.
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
        // A quarter of 880 is 220, so the width is continuous at the switch.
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
        // Returns the top and height of the next band and moves ry and ch past it. Inside this
        // block it hides the file's other take; a call whose result is dropped, as below, makes a
        // gap.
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
        // At the full 82 px this gives rows of 36; it stops at 0 on low cards.
        const auto rh = std::max (refine.getHeight() - 34, 12) - 12;
        Row row { in.x0, in.x0 + in.iw };
        out.refit = row.fromRight (90, in.y0, rh);
        row.gapRight (8);
        out.playSynth = row.fromRight (110, in.y0, rh);
        row.gapRight (8);
        out.playReal = row.fromRight (110, in.y0, rh);
        row.gapRight (12);
        // Comes last because it has no width of its own and fills what the three buttons leave.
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
        auto ry = in.y0;
        auto rl = in.ih;
        // Adds an entry for each model even when the height has run out, so index i always belongs
        // to model i; late rows just have a height of 0.
        for (int i = 0; i < input.modelCount; ++i)
        {
            const auto rowH = atMost (34, rl);
            const auto bh = std::min (rowH, 28);
            Row row { in.x0, in.x0 + in.iw };
            out.modelButtons.push_back (row.fromLeft (100, ry + (rowH - bh) / 2, bh));
            row.gapLeft (12);
            out.modelStatus.push_back (row.fromLeft (row.remaining(), ry, rowH));
            ry += rowH;
            rl -= rowH;
        }
    }
    else
    {
        out.guide = rest;
        addCard (out.cards, W, rest, "How capture works");
    }
    return out;
}

// Two rows of controls sit over the piano roll, which gets the remaining height: 600 leaves 518
// after rows of 32 and 30 and gaps of 8 and 12.
SongTabLayout layoutSongTab (Rect content)
{
    SongTabLayout out;
    const auto x = content.getX(), y = content.getY(), W = content.getWidth(), H = content.getHeight();

    auto left = H;
    const auto h1 = atMost (32, left);
    left -= h1;
    Row row1 { x, x + W };
    out.play = row1.fromLeft (80, y, h1);
    row1.gapLeft (6);
    out.followHost = row1.fromLeft (110, y, h1);
    row1.gapLeft (20);
    // A fifth of what is still free in the row, so its width depends on the items placed before
    // it. At a tab width of 1000, 784 remain and the lane gets 156.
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
    // The share is worked out before the stem controls and the BPM box are placed, which leaves
    // them the larger part of the row.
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
