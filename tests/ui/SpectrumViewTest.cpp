/*
 * Tests two timer-driven displays, a spectrum curve and a gain trace, by calling timerCallback by
 * hand, so each call is one tick and no test waits for a real timer. Signals and lane values come
 * from lambdas; the tests then read smoothed levels back, or render a view to an image and count
 * pixels in fixed areas. Those areas and the tick counts follow the views' layout and smoothing,
 * so a change there needs new numbers here.
 */
#include "ui/SpectrumView.h"

#include "AllocGuard.h"
#include "Signals.h"
#include "UiTestSupport.h"

using namespace uitest;

namespace
{
constexpr double fs = 48000.0;

struct SpectrumTest : ::testing::Test
{
    void SetUp() override { ensureGui(); }

    // A source that hands out consecutive 2048-sample windows of a signal.
    static std::function<void (float*, int)> from (testsupport::Signal signal)
    {
        // Signal and position sit behind shared pointers because std::function may copy the
        // lambda: all copies then advance one position. Reading wraps at the end of the signal, so
        // a source never runs dry.
        auto shared = std::make_shared<testsupport::Signal> (std::move (signal));
        auto position = std::make_shared<size_t> (0);
        return [shared, position] (float* out, int n) {
            for (int i = 0; i < n; ++i)
                out[i] = (*shared)[(*position + (size_t) i) % shared->size()];
            *position += (size_t) n;
        };
    }

    // Counts pixels brighter than a quarter of full brightness, which tells text from the dark
    // background without depending on exact glyph shapes.
    static int textPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        return countPixels (image, area, [] (juce::Colour c) { return c.getBrightness() > 0.25f; });
    }
};
} // namespace

TEST_F (SpectrumTest, WithoutSourceShowsThePlaceholderForever)
{
    nui::SpectrumView view (nui::ds::accent::brackwell);
    view.setBounds (0, 0, 400, 200);
    for (int i = 0; i < 5; ++i)
        view.timerCallback();
    EXPECT_EQ (view.getActivity(), 0.0f);
    // With no source a bin rests on the floor of the scale, -90 dB.
    EXPECT_EQ (view.binLevel (100), -90.0f);
    const auto image = render (view);
    EXPECT_GT (countPixels (image, { 100, 80, 200, 50 }, [] (juce::Colour c) { return near (c, nui::ds::text2, 25) && c.getAlpha() > 200; }), 20);
    EXPECT_GT (textPixels (image, { 12, 10, 120, 20 }), 20);   // "Spectrum"
    EXPECT_FALSE (paintsOutsideBounds (view));
}

TEST_F (SpectrumTest, FullScaleSineReadsAboutZeroDbInItsBin)
{
    nui::SpectrumView view (nui::ds::accent::brackwell);
    view.setSource (from (testsupport::sine (1500.0, fs, (int) fs)), [] { return fs; });
    for (int i = 0; i < 20; ++i)
        view.timerCallback();
    // The bin width is 23.4375 Hz, so 1500 Hz falls exactly on bin 64 and the peak is not split
    // between neighbours. Ten bins up, at about 1734 Hz, the level must already be far down.
    const int bin = 64;   // 1500 Hz / (48000 / 2048)
    EXPECT_NEAR (view.binLevel (bin), 0.0f, 1.0f);
    EXPECT_LT (view.binLevel (bin + 10), -40.0f);
    EXPECT_NEAR (view.getActivity(), 1.0f, 1e-3f);
}

TEST_F (SpectrumTest, CurveFadesAfterSilence)
{
    nui::SpectrumView view (nui::ds::accent::brackwell);
    bool silent = false;
    auto sine = from (testsupport::sine (1000.0, fs, (int) fs));
    // Captures by reference, so flipping the flag changes what the next tick reads. The rate
    // function is left empty here, and the view has to work without one.
    view.setSource ([&] (float* out, int n) {
        if (silent)
            std::fill (out, out + n, 0.0f);
        else
            sine (out, n);
    }, {});
    view.timerCallback();
    // A single tick of signal lifts the activity only part of the way, to 0.35; the ticks that
    // follow bring it close to 1 before the silence starts.
    EXPECT_NEAR (view.getActivity(), 0.35f, 1e-6f);
    for (int i = 0; i < 30; ++i)
        view.timerCallback();

    silent = true;
    int ticks = 0;
    // The cap of 100 ends the loop if the curve never fades, so the test fails instead of hanging.
    while (view.getActivity() > 0.02f && ticks < 100)
    {
        view.timerCallback();
        ++ticks;
    }
    // Ten ticks until the loudest bin sinks to -72 dB, then ten of fading.
    EXPECT_GE (ticks, 18);
    EXPECT_LE (ticks, 21);
}

TEST_F (SpectrumTest, TiltMakesWhiteNoiseRiseThreeDbPerOctave)
{
    nui::SpectrumView view (nui::ds::accent::brackwell);
    view.setSource (from (testsupport::noise ((int) fs * 4, 0.5f, 11)), [] { return fs; });
    for (int i = 0; i < 60; ++i)
        view.timerCallback();
    const auto at1k = view.bandLevel (1000.0f, fs);
    const auto at8k = view.bandLevel (8000.0f, fs);
    // White noise has equal power per hertz, so without tilt both bands would read alike. From 1
    // kHz to 8 kHz is three octaves, hence 3 x 3 = 9 dB; the wide tolerance allows for the
    // randomness of the noise.
    EXPECT_NEAR (at8k - at1k, 9.0f, 3.0f);
}

TEST_F (SpectrumTest, AxisEndsAtNyquistAndDropsLabelsWhenShort)
{
    auto labelRow = [] (double rate, int height) {
        nui::SpectrumView view (nui::ds::accent::brackwell);
        view.setSource ([] (float* out, int n) { std::fill (out, out + n, 0.0f); }, [rate] { return rate; });
        view.setBounds (0, 0, 400, height);
        const auto image = render (view);
        // The label row is 12 px high and ends 10 px above the bottom edge; at height 200 that is
        // y 178 to 190.
        return textPixels (image, { 12, height - 22, 376, 12 });
    };
    const auto full = labelRow (48000.0, 200);
    const auto low = labelRow (16000.0, 200);
    EXPECT_GT (full, 20);
    EXPECT_GT (low, 10);
    EXPECT_LT (low, full);   // 10k is beyond an 8 kHz axis
    EXPECT_EQ (labelRow (48000.0, 90), 0);   // content 60 px high: no label row
}

TEST_F (SpectrumTest, TickAllocatesNothing)
{
    nui::SpectrumView view (nui::ds::accent::brackwell);
    view.setSource (from (testsupport::sine (440.0, fs, (int) fs)), [] { return fs; });
    // The first tick runs before the guard exists, so one-off set-up may allocate; only the ticks
    // after it are held to zero.
    view.timerCallback();
    testsupport::AllocationGuard guard;
    for (int i = 0; i < 10; ++i)
        view.timerCallback();
    EXPECT_TRUE (guard.clean()) << guard.describe();
}

TEST_F (SpectrumTest, TraceBallisticsFollowAttackAndRelease)
{
    nui::GrTraceView view (nui::ds::accent::sorvane);
    float reduction = 0.0f, boost = 0.0f;
    view.addLane ("Comp", [&] { return reduction; }, juce::Colours::transparentBlack);
    view.addLane ("Air", [&] { return boost; }, nui::palette::cyan);
    view.lanes[1].upward = true;
    // A fully transparent colour asks for the view's own accent.
    EXPECT_EQ (view.lanes[0].colour, nui::ds::accent::sorvane);

    reduction = -10.0f;
    boost = 4.0f;
    view.timerCallback();
    // Moving away from zero is immediate: one tick takes each lane all the way to its new value.
    EXPECT_EQ (view.lanes[0].smoothed, -10.0f);
    EXPECT_EQ (view.lanes[1].smoothed, 4.0f);
    reduction = 0.0f;
    boost = 0.0f;
    view.timerCallback();
    // Falling back is gradual, keeping 82 % per tick: -10 becomes -8.2 and 4 becomes 3.28.
    EXPECT_NEAR (view.lanes[0].smoothed, -8.2f, 1e-5f);
    EXPECT_NEAR (view.lanes[1].smoothed, 3.28f, 1e-5f);

    // A paint refreshes the newest sample by a faster step, without advancing the ring.
    view.setBounds (0, 0, 300, 200);
    render (view);
    EXPECT_NEAR (view.lanes[0].smoothed, -8.2f * 0.65f, 1e-4f);
    // Two ticks filled slots 0 and 1, so the next write goes to slot 2. The paint rewrote slot 1,
    // the newest sample, and left the index alone.
    EXPECT_EQ (view.lanes[0].writeIndex, 2);
    EXPECT_NEAR (view.lanes[0].history[1], -8.2f * 0.65f, 1e-4f);

    // Starts at 2 for the two ticks already made, so the ring gets exactly historySize samples:
    // the index wraps to 0 and the lane counts as filled.
    for (int i = 2; i < nui::GrTraceView::historySize; ++i)
        view.timerCallback();
    EXPECT_TRUE (view.lanes[0].filled);
    EXPECT_EQ (view.lanes[0].writeIndex, 0);
}

TEST_F (SpectrumTest, TraceValueTexts)
{
    struct Case
    {
        float value;
        bool upward;
        const char* text;
    };
    // The plus sign appears only on an upward lane, and only if the rounded value is not zero:
    // 0.04 rounds to 0.0 and stays unsigned.
    for (const auto& c : { Case { -3.46f, false, "-3.5 dB" }, Case { 2.0f, true, "+2.0 dB" }, Case { 2.0f, false, "2.0 dB" },
                           Case { 0.0f, true, "0.0 dB" }, Case { 0.04f, true, "0.0 dB" } })
    {
        nui::GrTraceView::Lane lane ("x", {}, juce::Colours::white);
        lane.smoothed = c.value;
        lane.upward = c.upward;
        EXPECT_EQ (nui::GrTraceView::valueText (lane), c.text);
    }
}

TEST_F (SpectrumTest, TraceDepthAndNames)
{
    const auto colour = nui::palette::lime;
    // Returns the row of the trace at the middle of the view, or -1 if no pixel there is green
    // enough. As -1 lies outside every expected range, a trace that was not drawn fails the test.
    auto traceY = [&] (float value, bool upward, juce::Rectangle<int>& graphOut) {
        nui::GrTraceView view (nui::ds::accent::sorvane);
        view.addLane ("Lane", [value] { return value; }, colour);
        view.lanes[0].upward = upward;
        view.setBounds (0, 0, 300, 160);
        for (int i = 0; i < 5; ++i)
            view.timerCallback();
        const auto image = render (view);
        // One lane, tall row: A = (12, 36, 276, 114); header 18, gap 4, graph from y 58.
        graphOut = { 12, 58, 276, 92 };
        // The stroke is where the column is greenest (lime over the black well).
        const auto column = 150;
        int best = -1, bestGreen = 0;
        // The strict comparison keeps the topmost row when several are equally green.
        for (int y = graphOut.getY(); y < graphOut.getBottom(); ++y)
            if (const auto green = image.getPixelAt (column, y).getGreen(); green > bestGreen)
                best = y, bestGreen = green;
        return bestGreen > 100 ? best : -1;
    };
    juce::Rectangle<int> graph;
    // G spans y 60..148 (88 px): -6 dB hangs half-way, +3 dB upward rises a quarter.
    EXPECT_NEAR (traceY (-6.0f, false, graph), 60 + 44, 2);
    // The 88 px stand for 12 dB, so 3 dB is 22 px, measured up from the bottom because the lane is
    // upward.
    EXPECT_NEAR (traceY (3.0f, true, graph), 148 - 22, 2);
    EXPECT_NEAR (traceY (2.0f, false, graph), 60, 2);   // wrong side of 0 stays on the base line

    auto nameInk = [] (int lanes) {
        nui::GrTraceView view (nui::ds::accent::sorvane);
        for (int i = 0; i < lanes; ++i)
            view.addLane ("Comp", [] { return -3.0f; }, nui::palette::gold);
        view.setBounds (0, 0, 300, 100);   // compact rows
        view.timerCallback();
        const auto image = render (view);
        return countPixels (image, { 12, 36, 46, 54 }, [] (juce::Colour c) { return near (c, nui::ds::text1, 30) && c.getAlpha() > 150; });
    };
    // A lone compact lane leaves the name area empty; with two lanes the names have to appear.
    EXPECT_EQ (nameInk (1), 0);
    EXPECT_GT (nameInk (2), 5);

    // With no lanes the view shows a placeholder text, still inside its bounds.
    nui::GrTraceView empty (nui::ds::accent::sorvane);
    empty.setBounds (0, 0, 300, 120);
    EXPECT_GT (countPixels (render (empty), { 12, 40, 276, 70 }, [] (juce::Colour c) { return near (c, nui::ds::text2, 25) && c.getAlpha() > 200; }), 20);
    EXPECT_FALSE (paintsOutsideBounds (empty));
}

TEST_F (SpectrumTest, NonFiniteInputDoesNotPoisonTheDisplays)
{
    nui::SpectrumView view (nui::ds::accent::brackwell);
    bool broken = true;
    auto sine = from (testsupport::sine (1500.0, fs, (int) fs));
    view.setSource ([&] (float* out, int n) {
        // Fill the window first, then spoil two samples, so the sine keeps its phase for the clean
        // ticks later.
        sine (out, n);
        if (broken)
            out[100] = std::numeric_limits<float>::quiet_NaN(), out[200] = std::numeric_limits<float>::infinity();
    }, [] { return fs; });
    for (int i = 0; i < 5; ++i)
        view.timerCallback();
    broken = false;
    for (int i = 0; i < 20; ++i)
        view.timerCallback();
    // NaN blended into a smoothed level would stay NaN for good, so a correct reading after the
    // clean ticks shows that none was kept.
    EXPECT_NEAR (view.binLevel (64), 0.0f, 1.0f);
    for (int bin = 0; bin < nui::SpectrumView::bins; ++bin)
        ASSERT_TRUE (std::isfinite (view.binLevel (bin))) << bin;

    nui::GrTraceView trace (nui::ds::accent::sorvane);
    float value = std::numeric_limits<float>::quiet_NaN();
    trace.addLane ("Comp", [&] { return value; }, nui::palette::gold);
    trace.timerCallback();
    // A NaN reading counts as 0, and the next finite value is then taken up at once, as from rest.
    EXPECT_EQ (trace.lanes[0].smoothed, 0.0f);
    value = -4.0f;
    trace.timerCallback();
    EXPECT_EQ (trace.lanes[0].smoothed, -4.0f);
}
