/*
 * Feeds level meters, a two-meter card and a loudness readout with values from lambdas and checks
 * what they show. The components pull a new value from their source in timerCallback, so a direct
 * call stands for exactly one tick and the tests can count ticks without waiting. Numbers, colours
 * and latches are read through accessors, while bar lengths and label positions are checked in
 * rendered images.
 */
#include "ui/LevelMeter.h"

#include "UiTestSupport.h"

using namespace uitest;

namespace
{
struct MeterTest : ::testing::Test
{
    void SetUp() override { ensureGui(); }
};
} // namespace

TEST_F (MeterTest, SourceLevelsMapToBarNumberAndClipLatch)
{
    struct Case
    {
        float source;
        float level;
        const char* number;
        bool clip;
    };
    // The bar is (dB + 60) / 60, limited to 0..1, so 0.1 is -20 dB and fills 40/60. A source of
    // 4.0 is about +12 dB: the bar stops at full, but the number still shows the excess.
    const Case cases[] = {
        { 0.0f, 0.0f, "--", false },
        { 0.001f, 0.0f, "--", false },   // -60 dB, the floor
        { 0.1f, 40.0f / 60.0f, "-20.0", false },
        { 0.985f, 59.87f / 60.0f, "-0.1", false },   // -0.13 dB stays below the latch
        { 1.0f, 1.0f, "0.0", true },
        { 4.0f, 1.0f, "12.0", true },
    };
    for (const auto& c : cases)
    {
        // A fresh meter for each case, since a held clip or a slowly falling bar would carry over
        // into the next one.
        nui::LevelMeter meter (nui::ds::accent::brackwell, false, "In");
        meter.source = [&] { return c.source; };
        meter.timerCallback();
        EXPECT_NEAR (meter.getLevel(), c.level, 2e-3f) << c.source;
        EXPECT_EQ (meter.numberText(), c.number) << c.source;
        EXPECT_EQ (meter.isClipping(), c.clip) << c.source;
        // Clipping takes precedence, then the dim colour for a bar on the floor, then the normal
        // text colour.
        EXPECT_EQ (meter.numberColour(), c.clip ? nui::ds::danger : (c.level == 0.0f ? nui::ds::text2 : nui::ds::text1)) << c.source;
    }
}

TEST_F (MeterTest, BallisticsFallHoldAndReleaseTheLatch)
{
    nui::LevelMeter meter (nui::ds::accent::brackwell, false, "Out");
    float v = 1.0f;
    meter.source = [&] { return v; };
    meter.timerCallback();
    v = 0.0f;
    meter.timerCallback();
    // The bar rises to the hit at once, but each silent tick keeps three quarters of it: 1, 0.75,
    // 0.5625.
    EXPECT_NEAR (meter.getLevel(), 0.75f, 1e-6f);
    meter.timerCallback();
    EXPECT_NEAR (meter.getLevel(), 0.5625f, 1e-6f);

    // Peak rests for 29 ticks after the hit, then falls 0.012 per tick.
    for (int tick = 3; tick <= 29; ++tick)
        meter.timerCallback();
    // The two silent ticks above plus ticks 3 to 29 make 29, so the next call is the 30th and the
    // first that lowers the peak: 1 - 0.012 = 0.988.
    EXPECT_FLOAT_EQ (meter.getPeak(), 1.0f);
    meter.timerCallback();
    EXPECT_NEAR (meter.getPeak(), 0.988f, 1e-5f);
    meter.timerCallback();
    EXPECT_NEAR (meter.getPeak(), 0.976f, 1e-5f);

    // The clip latch holds 45 ticks from the hit.
    nui::LevelMeter clip (nui::ds::accent::brackwell, false, "Out");
    v = 1.0f;
    clip.source = [&] { return v; };
    clip.timerCallback();
    v = 0.0f;
    for (int i = 0; i < 44; ++i)
        clip.timerCallback();
    // 44 silent ticks have passed since the hit; the 45th, below, releases the latch.
    EXPECT_TRUE (clip.isClipping());
    clip.timerCallback();
    EXPECT_FALSE (clip.isClipping());
}

TEST_F (MeterTest, WithoutSourceTheMeterStaysStill)
{
    nui::LevelMeter meter (nui::ds::accent::brackwell, false, "In");
    meter.timerCallback();
    EXPECT_EQ (meter.getLevel(), 0.0f);
    EXPECT_EQ (meter.numberText(), "--");
}

TEST_F (MeterTest, OrientationFollowsTheShape)
{
    const auto accent = nui::ds::accent::sorvane;
    // The alpha and distance limits leave out blended edge pixels, so the counts below measure
    // solid bar.
    auto isAccent = [&] (juce::Colour c) { return c.getAlpha() > 200 && near (c, accent, 10); };
    for (auto size : { juce::Point<int> (100, 20), juce::Point<int> (30, 200) })
    {
        nui::LevelMeter meter (accent, false, "In");
        meter.source = [] { return 0.1f; };   // 2/3 of the scale
        meter.timerCallback();
        meter.setBounds (0, 0, size.x, size.y);
        const auto image = render (meter);
        EXPECT_FALSE (paintsOutsideBounds (meter));
        // A meter lies flat when it is more than twice as wide as high: 100 > 2 * 20 is
        // horizontal, 30 by 200 is vertical.
        if (size.x > 2 * size.y)
        {
            // Bar between caption (30) and number (38): 32 - 8 = 24 px track, 16 px lit.
            EXPECT_NEAR (countPixels (image, { 0, 10, 100, 1 }, isAccent), 16, 2);
        }
        else
        {
            // Vertical: track 160 high from y 20, lit from the bottom up over 2/3.
            EXPECT_NEAR (countPixels (image, { 15, 0, 1, 200 }, isAccent), 107, 2);
            // The track runs from y 20 to 180, and the lower 107 px are lit, down from about y 73:
            // 175 is inside the lit part, 30 above it.
            EXPECT_TRUE (isAccent (image.getPixelAt (15, 175)));
            EXPECT_FALSE (isAccent (image.getPixelAt (15, 30)));
        }
        EXPECT_GT (brightPixels (image, image.getBounds(), 0.3f), 5);   // caption and number
    }
}

TEST_F (MeterTest, LevelsCardPlacesMetersAroundTheScale)
{
    nui::LevelsCard card (nui::ds::accent::brackwell, [] { return 0.5f; }, [] { return 0.25f; });
    card.setBounds (0, 0, 120, 300);
    // Both meters are 36 px wide with 10 px at the outer edges, since 74 + 36 = 110, which leaves
    // 28 px between them for the scale.
    EXPECT_EQ (card.in.getBounds(), juce::Rectangle<int> (10, 34, 36, 254));
    EXPECT_EQ (card.out.getBounds(), juce::Rectangle<int> (74, 34, 36, 254));
    // The sources are read in the tick, so without these two calls both levels would still be 0.
    // About -6 dB then gives 0.9 and -12 dB gives 0.8.
    card.in.timerCallback();
    card.out.timerCallback();
    EXPECT_GT (card.in.getLevel(), card.out.getLevel());

    const auto image = render (card);
    // Scale labels in the gap between the meters, the "Levels" heading on top.
    EXPECT_GT (brightPixels (image, { 46, 40, 28, 240 }, 0.25f), 10);
    EXPECT_GT (brightPixels (image, { 16, 8, 100, 20 }), 10);
}

TEST_F (MeterTest, ReadoutColoursFollowTargetCeilingAndCorrelation)
{
    nui::MeterReadout readout (nui::ds::accent::brackwell);
    // Before any source has delivered a reading, both numbers use the dim colour.
    EXPECT_EQ (readout.lufsColour(), nui::ds::text2);
    EXPECT_EQ (readout.truePeakColour(), nui::ds::text2);

    float lufs = 0, tp = 0, corr = 1;
    readout.lufsSource = [&] { return lufs; };
    readout.truePeakSource = [&] { return tp; };
    readout.correlationSource = [&] { return corr; };
    struct Case
    {
        float offset;
        juce::Colour colour;
    };
    // An offset of up to 1 on either side of the target, limit included, is good. Up to 3 is a
    // warning, also at exactly -3, and 3.5 falls back to the plain colour.
    for (const auto& c : { Case { 1.0f, nui::ds::ok }, Case { -0.5f, nui::ds::ok }, Case { 1.1f, nui::ds::warn },
                           Case { -3.0f, nui::ds::warn }, Case { 3.5f, nui::ds::text0 } })
    {
        lufs = readout.targetLufs + c.offset;
        readout.timerCallback();
        EXPECT_EQ (readout.lufsColour(), c.colour) << c.offset;
    }
    tp = -0.5f;
    readout.timerCallback();
    EXPECT_EQ (readout.truePeakColour(), nui::ds::danger);
    // The ceiling itself is still allowed: -0.5 turns the number red, exactly -1.0 does not.
    tp = -1.0f;
    readout.timerCallback();
    EXPECT_EQ (readout.truePeakColour(), nui::ds::text0);

    // A non-finite reading keeps the last value instead of printing "nan".
    lufs = readout.targetLufs;
    readout.timerCallback();
    lufs = std::numeric_limits<float>::quiet_NaN();
    readout.timerCallback();
    // The last finite reading was on target, so the good colour must remain.
    EXPECT_EQ (readout.lufsColour(), nui::ds::ok);

    corr = -0.5f;
    readout.timerCallback();
    readout.setBounds (0, 0, 300, 44);
    const auto image = render (readout);
    // CORR column from 200: label, a 27 px bar centred at about 253, then the value.
    auto red = [] (juce::Colour c) { return c.getAlpha() > 120 && near (c, nui::ds::danger, 40); };
    // Start values outside the searched columns: if no red pixel is found, lastRed stays -1 and
    // the assertion below stops the test before the width is computed.
    int firstRed = 1000, lastRed = -1;
    for (int x = 200; x < 268; ++x)
        if (red (image.getPixelAt (x, 22)))
            firstRed = std::min (firstRed, x), lastRed = std::max (lastRed, x);
    ASSERT_GE (lastRed, 0);
    EXPECT_NEAR (lastRed - firstRed + 1, 7, 2);                  // half of the half-width: -0.5 x 27 / 2
    EXPECT_TRUE (near (image.getPixelAt (firstRed - 3, 22), nui::ds::bg3, 4));   // track left of the indicator
    EXPECT_GT (countPixels (image, { 272, 10, 28, 24 }, red), 10);   // "-0.50" in red
    // A negative correlation must replace the accent colour across the row, not merely add red to
    // it.
    EXPECT_EQ (countPixels (image, { 200, 22, 100, 1 }, [] (juce::Colour c) { return c.getAlpha() > 200 && near (c, nui::ds::accent::brackwell, 12); }), 0);
}
