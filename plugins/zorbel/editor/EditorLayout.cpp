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
    const auto t = std::max (0, std::min (n, left));
    left -= t;
    return t;
}

Rect nonNegative (int x, int y, int w, int h)
{
    return { x, y, std::max (w, 0), std::max (h, 0) };
}

void layoutFooter (const FrameInput& in, FrameLayout& out)
{
    const auto& f = out.shell.footer;
    auto x = f.getX() + 16;
    auto left = std::max (f.getWidth() - 32, 0);
    const auto h = f.getHeight();

    const auto abW = take (left, in.abPreferredWidth);
    out.abControls = nonNegative (x, f.getY(), abW, h);
    x += abW;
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
        out.voiceStatus = left < 120 ? Rect() : nonNegative (x, f.getY(), std::min (left, 240), h);
    }
}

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

void layoutDropCard (const FrameInput& in, Rect work, FrameLayout& out)
{
    out.dropCard = work;
    const auto cx = work.getX() + work.getWidth() / 2;
    const auto cy = work.getY() + work.getHeight() / 2;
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
    const auto ly = out.loadSong.getBottom() + 40 - (in.fitSummaryEmpty ? 22 : 0);
    out.heroStatus = { lx, ly, lw, 22 };
    if (in.forcePublishVisible)
        out.forcePublish = { cx - 95, ly + 34, 190, 44 };
}

void layoutInstruments (const FrameInput& in, Rect work, FrameLayout& out)
{
    if (in.keyboardVisible)
    {
        auto kh = work.getHeight() < 275 ? 110 : std::min (2 * work.getHeight() / 5, 180);
        kh = std::min (kh, work.getHeight());
        const auto block = work.removeFromBottom (kh);
        if (out.inner.getWidth() > 0 && kh > 0)
            out.plainCards.push_back (block);
        out.keyboard = nonNegative (block.getX() + 8, block.getY() + 8, block.getWidth() - 16, kh - 16);
        out.keyWidth = std::max ((float) (work.getWidth() - 16) / 47.0f, 10.0f);
        work.removeFromBottom (std::min (12, work.getHeight()));
    }

    const auto cw = std::min (work.getWidth(), 640);
    const auto ch = std::min (work.getHeight(), 196);
    const Rect card { work.getX() + (work.getWidth() - cw) / 2, work.getY() + (work.getHeight() - ch) / 2, cw, ch };
    out.nowPlaying = card;

    const auto x0 = card.getX() + 18;
    const auto iw = std::max (card.getWidth() - 20, 16) - 16;
    auto y = card.getY() + 34;
    auto left = std::max (card.getHeight() - 34, 12) - 12;

    const auto nh = std::min (left, 40);
    const auto leftSlot = std::min (iw, 36);
    const auto rightSlot = std::max (std::min (iw - leftSlot, 36), 0);
    out.prevInstrument = Rect (x0, y, leftSlot, nh).withSizeKeepingCentre (32, 32);
    out.nextInstrument = Rect (x0 + iw - rightSlot, y, rightSlot, nh).withSizeKeepingCentre (32, 32);
    out.instrumentName = nonNegative (x0 + leftSlot, y, iw - leftSlot - rightSlot, nh);
    y += nh;
    left -= nh;

    y += take (left, 2);
    const auto hh = take (left, 22);
    out.heroStatus = { x0, y, iw, hh };
    y += hh;
    y += take (left, 14);

    const auto rh = std::min (left, 36);
    const auto ry = y + (left - rh) / 2;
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

void layoutSimple (const FrameInput& in, FrameLayout& out)
{
    auto work = out.inner;
    if (in.noticeShown)
    {
        out.noticeStrip = work.removeFromBottom (std::min (work.getHeight(), 36));
        work.removeFromBottom (std::min (work.getHeight(), 12));
    }
    if (! in.busy && in.hasInstruments)
        layoutInstruments (in, work, out);
    else
        layoutDropCard (in, work, out);
    layoutNoticeRow (out);
}

void layoutPro (const FrameInput& in, FrameLayout& out)
{
    const auto& inner = out.inner;
    auto content = inner;
    const auto th = std::min (inner.getHeight(), 34);
    content.removeFromTop (th);
    content.removeFromTop (std::min (content.getHeight(), 12));

    const auto mw = std::min (inner.getWidth() / 4, 200);
    const auto mx = inner.getRight() - mw;
    out.inMeter = nonNegative (mx, inner.getY() + 2, mw, std::max (th / 2, 4) - 4);
    const auto outH = th - th / 2 - 4;
    out.outMeter = nonNegative (mx, inner.getY() + th / 2 + 2, mw, outH < 1 ? 0 : outH);

    auto a = inner.getWidth() - mw;
    take (a, 24);
    const auto tw = a < 462 ? 76 : std::min ((a - 6) / 6, 112);
    out.tabBar = nonNegative (inner.getX(), inner.getY(), std::min (a, 6 * tw + 6), th);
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
