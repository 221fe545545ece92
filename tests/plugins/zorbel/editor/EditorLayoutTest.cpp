/*
 * Each test fills a FrameInput, passes it to layoutFrame and compares the rectangles that come
 * back with pixel values written out in the test. No component or window is made, so input and
 * result are plain values and the tests share no state. pro() and simple() give the two base
 * inputs, and a test then changes single fields and lays the frame out again. The last test drops
 * the exact numbers and sends every rectangle through allRects() to check its sign at sizes too
 * small for the design.
 */
#include "zorbel/editor/EditorLayout.h"

#include <gtest/gtest.h>

using juce::Rectangle;
using zorbel::FrameInput;
using zorbel::layoutFrame;

namespace
{
// Sets simple to false and turns on the two footer items, so the whole footer row can be checked.
// The keyboard flags stay at their defaults, and the pro tests expect a keyboard from that.
FrameInput pro (int w, int h)
{
    FrameInput in;
    in.width = w;
    in.height = h;
    in.simple = false;
    in.abPreferredWidth = 520;
    in.keysVisible = in.voiceStatusVisible = true;
    return in;
}

// Leaves simple at its FrameInput default, which the Simple tests take to mean the simple frame.
// Busy, notice, instruments and force publish also stay at their defaults, so a test switches on
// just what it is about.
FrameInput simple (int w, int h)
{
    FrameInput in;
    in.width = w;
    in.height = h;
    in.abPreferredWidth = 400;
    return in;
}

// Lists the single rectangles by hand and appends the two collections. A rectangle added to
// FrameLayout has to be added here too, or the forced-size test won't look at it.
std::vector<Rectangle<int>> allRects (const zorbel::FrameLayout& f)
{
    std::vector<Rectangle<int>> r { f.abControls, f.keysButton, f.voiceStatus, f.inner, f.noticeStrip, f.dropCard,
                                    f.heroStatus, f.progressBar, f.cancelButton, f.loadSong, f.forcePublish,
                                    f.nowPlaying, f.prevInstrument, f.nextInstrument, f.instrumentName,
                                    f.dragButton, f.noticeLabel, f.noticeDismiss, f.keyboard, f.tabBar, f.inMeter,
                                    f.outMeter, f.content };
    r.insert (r.end(), f.tabButtons.begin(), f.tabButtons.end());
    r.insert (r.end(), f.plainCards.begin(), f.plainCards.end());
    return r;
}
} // namespace

TEST (ZorbelEditorLayout, ProFrameAtTheThreeSizes)
{
    const struct Case
    {
        int w, h;
        Rectangle<int> keyboard, content;
    } cases[] = {
        { 1360, 800, { 24, 672, 1312, 60 }, { 16, 118, 1328, 534 } },
        { 1200, 700, { 24, 588, 1152, 44 }, { 16, 118, 1168, 450 } },
        { 1900, 1100, { 24, 972, 1852, 60 }, { 16, 118, 1868, 834 } },
    };
    for (const auto& c : cases)
    {
        // The size goes into each failure message, because the same expectations run for all rows.
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        const auto f = layoutFrame (pro (c.w, c.h));
        EXPECT_EQ (f.inMeter, Rectangle<int> (c.w - 216, 74, 200, 13));
        EXPECT_EQ (f.outMeter, Rectangle<int> (c.w - 216, 91, 200, 13));
        EXPECT_EQ (f.tabBar, Rectangle<int> (16, 72, 678, 34));
        // Six 112 px buttons fill the 678 px bar less 3 px at either end: 678 - 6 = 672 = 6 * 112.
        // The last one ends at 19 + 672 = 691, and the bar at 694.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (f.tabButtons[(size_t) i], Rectangle<int> (19 + 112 * i, 75, 112, 28)) << i;
        EXPECT_EQ (f.keyboard, c.keyboard);
        EXPECT_EQ (f.content, c.content);
        ASSERT_EQ (f.plainCards.size(), 1u);
        // The card is 16 px taller than the keys. At 1360x800 that is 76 px, and with a 12 px gap
        // it accounts for the 88 px between the content height here, 534, and the 622 expected
        // without a keyboard.
        EXPECT_EQ (f.plainCards[0].getHeight(), c.keyboard.getHeight() + 16);
        // The footer: compare strip, Keys, then the status line.
        EXPECT_EQ (f.abControls, Rectangle<int> (16, c.h - 44, 520, 44));
        // Footer items are 12 px apart: the strip ends at 16 + 520 = 536, so Keys starts at 548,
        // ends at 612, and the status line starts at 624.
        EXPECT_EQ (f.keysButton, Rectangle<int> (548, c.h - 36, 64, 28));
        EXPECT_EQ (f.voiceStatus, Rectangle<int> (624, c.h - 44, 240, 44));
    }
}

TEST (ZorbelEditorLayout, ProFrameEdges)
{
    // Without the keyboard the tab gets the whole content rectangle.
    auto in = pro (1360, 800);
    in.keyboardShown = false;
    auto f = layoutFrame (in);
    EXPECT_EQ (f.content, Rectangle<int> (16, 118, 1328, 622));
    EXPECT_TRUE (f.keyboard.isEmpty());
    EXPECT_TRUE (f.plainCards.empty());

    // A bar under 462 px: 76 px buttons from the left, the last takes what is left.
    f = layoutFrame (pro (650, 700));
    EXPECT_EQ (f.tabBar.getWidth(), 440);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (f.tabButtons[(size_t) i].getWidth(), 76) << i;
    // The bar is 440 px, 434 without its 3 px ends. Five buttons take 380, which leaves 54. The
    // limit of 462 is 6 * 76 + 6, the width at which all six get 76.
    EXPECT_EQ (f.tabButtons[5].getWidth(), 54);

    // The status line goes when less than 120 px remain for it.
    in = pro (1200, 700);
    in.abPreferredWidth = 720;
    f = layoutFrame (in);
    EXPECT_TRUE (f.voiceStatus.isEmpty());
    // The wider compare strip costs the status line its place, but Keys has to stay.
    EXPECT_FALSE (f.keysButton.isEmpty());
}

TEST (ZorbelEditorLayout, SimpleIdleAndBusyAtTheThreeSizes)
{
    const struct Case
    {
        int w, h;
        Rectangle<int> load, hero, busyHero, progress, cancel;
    } cases[] = {
        { 1360, 800, { 580, 428, 200, 44 }, { 370, 490, 620, 22 }, { 370, 398, 620, 24 }, { 500, 442, 360, 8 }, { 630, 471, 100, 30 } },
        { 1200, 700, { 500, 378, 200, 44 }, { 290, 440, 620, 22 }, { 290, 348, 620, 24 }, { 420, 392, 360, 8 }, { 550, 421, 100, 30 } },
        { 1900, 1100, { 850, 578, 200, 44 }, { 640, 640, 620, 22 }, { 640, 548, 620, 24 }, { 770, 592, 360, 8 }, { 900, 621, 100, 30 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        auto in = simple (c.w, c.h);
        auto f = layoutFrame (in);
        EXPECT_EQ (f.dropCard, f.inner);
        EXPECT_EQ (f.loadSong, c.load);
        EXPECT_EQ (f.heroStatus, c.hero);
        EXPECT_TRUE (f.forcePublish.isEmpty());
        // The now-playing card needs instruments, and the idle input has none.
        EXPECT_TRUE (f.nowPlaying.isEmpty());

        // A fit summary moves the status line 22 px down; the force-publish button follows it.
        in.fitSummaryEmpty = false;
        in.forcePublishVisible = true;
        f = layoutFrame (in);
        EXPECT_EQ (f.heroStatus, c.hero.translated (0, 22));
        // The 56 px are the 22 px shift, the 22 px height of the status line and a 12 px gap. The
        // button is 190 px wide, hence 95 to the left of the centre.
        EXPECT_EQ (f.forcePublish, Rectangle<int> (c.load.getCentreX() - 95, c.hero.getY() + 56, 190, 44));

        // The notice strip takes 36 px and a 12 px gap off the bottom.
        in = simple (c.w, c.h);
        in.noticeShown = true;
        f = layoutFrame (in);
        EXPECT_EQ (f.dropCard.getHeight(), f.inner.getHeight() - 48);
        EXPECT_EQ (f.noticeStrip, f.inner.withTop (f.inner.getBottom() - 36));
        // The card loses 48 px at the bottom, so its centre, and Load with it, rises by half of
        // that.
        EXPECT_EQ (f.loadSong, c.load.translated (0, -24));
        EXPECT_EQ (f.noticeLabel, Rectangle<int> (f.inner.getCentreX() - 380, f.noticeStrip.getY(), 676, 36));
        // The label ends at -380 + 676 = 296 from the centre, and the button follows 6 px later.
        // Its 28 px height leaves 4 px above and below in the 36 px strip.
        EXPECT_EQ (f.noticeDismiss, Rectangle<int> (f.inner.getCentreX() + 302, f.noticeStrip.getY() + 4, 72, 28));

        // Busy: status, progress and Cancel around the centre; a song changes nothing.
        in = simple (c.w, c.h);
        in.busy = true;
        in.hasInstruments = true;
        f = layoutFrame (in);
        EXPECT_EQ (f.heroStatus, c.busyHero);
        EXPECT_EQ (f.progressBar, c.progress);
        EXPECT_EQ (f.cancelButton, c.cancel);
        EXPECT_TRUE (f.nowPlaying.isEmpty());
    }
}

TEST (ZorbelEditorLayout, SimpleInstrumentsAtTheThreeSizes)
{
    const struct Case
    {
        int w, h;
        Rectangle<int> keyboard, nowPlaying;
    } cases[] = {
        { 1360, 800, { 24, 568, 1312, 164 }, { 360, 212, 640, 196 } },
        { 1200, 700, { 24, 468, 1152, 164 }, { 280, 162, 640, 196 } },
        { 1900, 1100, { 24, 868, 1852, 164 }, { 630, 362, 640, 196 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h));
        auto in = simple (c.w, c.h);
        in.hasInstruments = true;
        in.keyboardVisible = true;
        auto f = layoutFrame (in);
        EXPECT_EQ (f.keyboard, c.keyboard);
        // The key width comes from the keyboard width, w - 48, so it is a fraction: 1312 / 47 is
        // about 27.9 px at 1360. Rounding it to whole pixels would fail here.
        EXPECT_FLOAT_EQ (f.keyWidth, (float) (c.w - 48) / 47.0f);
        ASSERT_EQ (f.plainCards.size(), 1u);
        EXPECT_EQ (f.nowPlaying, c.nowPlaying);
        // The card's contents start 18 px in from the left, which leaves 640 - 36 = 604 px for the
        // rows below.
        const auto x0 = c.nowPlaying.getX() + 18, y0 = c.nowPlaying.getY() + 34;
        EXPECT_EQ (f.prevInstrument, Rectangle<int> (x0 + 2, y0 + 4, 32, 32));
        EXPECT_EQ (f.nextInstrument, Rectangle<int> (x0 + 570, y0 + 4, 32, 32));
        EXPECT_EQ (f.instrumentName, Rectangle<int> (x0 + 36, y0, 532, 40));
        EXPECT_EQ (f.heroStatus, Rectangle<int> (x0, y0 + 42, 604, 22));
        // The button row is centred in the 604 px: 150 + 8 + 180 = 338, and (604 - 338) / 2 = 133.
        EXPECT_EQ (f.dragButton, Rectangle<int> (x0 + 133, y0 + 96, 150, 36));
        EXPECT_EQ (f.loadSong, Rectangle<int> (x0 + 291, y0 + 96, 180, 36));
        EXPECT_TRUE (f.forcePublish.isEmpty());

        // With Force publish the row is 536 wide.
        in.forcePublishVisible = true;
        f = layoutFrame (in);
        // Now 150 + 8 + 180 + 8 + 190 = 536, so the row starts at (604 - 536) / 2 = 34 and Force
        // publish at 34 + 346 = 380.
        EXPECT_EQ (f.dragButton.getX(), x0 + 34);
        EXPECT_EQ (f.forcePublish, Rectangle<int> (x0 + 380, y0 + 96, 190, 36));

        // Without the keyboard the card is centred in the whole work area.
        in.keyboardVisible = false;
        f = layoutFrame (in);
        EXPECT_TRUE (f.plainCards.empty());
        EXPECT_EQ (f.nowPlaying.getCentreY(), f.inner.getCentreY());
    }
}

TEST (ZorbelEditorLayout, ForcedSizesGiveNoNegativeRectangle)
{
    for (const auto size : { juce::Point<int> (0, 0), { 100, 50 }, { 300, 120 }, { 600, 260 }, { 3000, 90 } })
        for (const bool isSimple : { true, false })
            for (const bool instruments : { false, true })
                for (const bool notice : { false, true })
                {
                    // Everything optional is switched on for both frames, so as many items as
                    // possible compete for the little room there is.
                    auto in = isSimple ? simple (size.x, size.y) : pro (size.x, size.y);
                    in.hasInstruments = instruments;
                    in.keyboardVisible = true;
                    in.noticeShown = notice;
                    in.forcePublishVisible = true;
                    in.keysVisible = in.voiceStatusVisible = true;
                    // The sign is tested directly because isEmpty() is also true for a negative
                    // width or height and would hide the very thing looked for.
                    for (const auto& r : allRects (layoutFrame (in)))
                        EXPECT_TRUE (r.getWidth() >= 0 && r.getHeight() >= 0)
                            << size.x << "x" << size.y << " simple " << isSimple << ": " << r.toString();
                }
}
