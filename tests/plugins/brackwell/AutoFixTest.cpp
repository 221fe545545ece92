/*
 * Checks propose(), which turns the band, noise and fault readings in Stats into control values, a
 * short summary, a flash text and the decision to open the repair section. The tests start from
 * neutralTake() and overwrite only the readings they are about, so a changed result has a known
 * cause. Together they pin the interpolation ranges, the cut-offs and what silent or non-finite
 * readings lead to.
 */
#include "brackwell/AutoFix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using bkw::autofix::propose;
using bkw::autofix::Stats;

namespace
{
// A take whose bands sit where every tone value lands on its floor: room 10,
// boxy 5, harsh 5, body 20, air 20; no noise, clicks, clipping or hum.
Stats neutralTake()
{
    // Bands count relative to this level, not as absolute values: boxRms 0.02 against 0.1 is 20 %,
    // below the 30 % at which boxy still gives its floor of 5.
    Stats s;
    s.levelRms = 0.1f;
    s.lowRms = 0.01f;
    s.boxRms = 0.02f;
    s.harshRms = 0.005f;
    s.bodyRms = 0.07f;
    s.airRms = 0.03f;
    s.noiseFloorDb = -100.0f;
    return s;
}
} // namespace

TEST (AutoFix, NothingAudibleProposesNothing)
{
    // 0.99e-4 lies just under the audible limit. NaN has to land on the silent side as well,
    // although an ordered comparison with NaN is false whichever way it is written.
    for (float level : { 0.0f, 0.99e-4f, std::nanf ("") })
    {
        auto s = neutralTake();
        s.levelRms = level;
        const auto p = propose (s);
        EXPECT_FALSE (p.audible) << level;
        EXPECT_EQ (p.flashText, "Play the vocal first");
        EXPECT_EQ (p.flashMs, 2400);
        EXPECT_FALSE (p.opensRepair);
        EXPECT_TRUE (p.summary.isEmpty());
    }
}

TEST (AutoFix, ValuesFollowTheMeasurements)
{
    struct Case
    {
        const char* what;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*tweak) (Stats&);
        const char* id;
        float expected;
    };
    // The boxy rows show a straight line between two clamped ends: 70 % is halfway from 30 % to
    // 110 %, hence 5 + 75 / 2 = 42.5. Noise runs the same way from 0 at -80 dB to 65 at -42 dB.
    // The fix rows add a sixth of room + boxy + harsh to 45: 10 + 5 + 5 = 20 at the floors, 70 +
    // 80 + 80 = 230 at the tops.
    const Case cases[] = {
        { "box band at 30 %", [] (Stats& s) { s.boxRms = 0.03f; }, "boxy", 5.0f },
        { "box band at 110 %", [] (Stats& s) { s.boxRms = 0.11f; }, "boxy", 80.0f },
        { "box band at 70 %", [] (Stats& s) { s.boxRms = 0.07f; }, "boxy", 42.5f },
        { "floor at -80 dB", [] (Stats& s) { s.noiseFloorDb = -80.0f; }, "nr", 0.0f },
        { "floor at -61 dB", [] (Stats& s) { s.noiseFloorDb = -61.0f; }, "nr", 32.5f },
        { "floor at -42 dB", [] (Stats& s) { s.noiseFloorDb = -42.0f; }, "nr", 65.0f },
        { "floor at -10 dB", [] (Stats& s) { s.noiseFloorDb = -10.0f; }, "nr", 65.0f },
        { "hum ratio 0.3", [] (Stats& s) { s.humRatio = 0.3f; }, "hum", 70.0f },
        { "hum ratio 0.04", [] (Stats& s) { s.humRatio = 0.04f; }, "hum", 0.0f },
        { "6 clicks a second", [] (Stats& s) { s.clicksPerSecond = 6.0f; }, "declick", 60.0f },
        { "2 % clipped", [] (Stats& s) { s.clipFraction = 0.02f; }, "declip", 70.0f },
        { "weak body", [] (Stats& s) { s.bodyRms = 0.0f; }, "body", 70.0f },
        { "weak air", [] (Stats& s) { s.airRms = 0.0f; }, "air", 75.0f },
        { "low band at 90 %", [] (Stats& s) { s.lowRms = 0.09f; }, "room", 70.0f },
        { "width is always 25", [] (Stats&) {}, "width", 25.0f },
        { "fix at its smallest", [] (Stats&) {}, "fix", 45.0f + 20.0f / 6.0f },
        { "fix at its largest", [] (Stats& s) { s.lowRms = s.boxRms = s.harshRms = 1.0f; }, "fix", 45.0f + 230.0f / 6.0f },
    };
    for (const auto& c : cases)
    {
        auto s = neutralTake();
        c.tweak (s);
        EXPECT_NEAR (propose (s).valueOf (c.id), c.expected, 1.0e-3f) << c.what;
    }
}

TEST (AutoFix, RepairOpensOnlyForARepairToolAboveFive)
{
    struct Case
    {
        float clip, floorDb;
        bool opens;
    };
    // The neutral first case has air at 20 and still expects false, so tone values do not count
    // here. The two clip fractions straddle the threshold, and a floor of -75 dB gives 5 * 65 /
    // 38, about 8.6, which is above five.
    for (const auto& c : { Case { 0.0f, -100.0f, false }, Case { 0.0018f, -100.0f, false }, Case { 0.0020f, -100.0f, true },
                           Case { 0.0f, -75.0f, true } })
    {
        auto s = neutralTake();
        s.clipFraction = c.clip;
        s.noiseFloorDb = c.floorDb;
        EXPECT_EQ (propose (s).opensRepair, c.opens) << c.clip << " " << c.floorDb;
    }
}

TEST (AutoFix, SummaryNamesTheThreeLargestAboveEight)
{
    auto s = neutralTake();
    // Boxy and harsh at 5 miss the limit of eight. Body at 20, width at 25 and fix exceed it but
    // are not named, so the summary draws on a subset of the values.
    EXPECT_EQ (propose (s).summary, "air, room");
    EXPECT_EQ (propose (s).flashText, "Done");
    EXPECT_EQ (propose (s).flashMs, 2800);

    // Equal scores keep list order: boxiness and harshness both at their 80.
    s.boxRms = s.harshRms = 1.2f * s.levelRms;
    const auto p = propose (s);
    ASSERT_EQ (p.valueOf ("boxy"), 80.0f);
    ASSERT_EQ (p.valueOf ("harsh"), 80.0f);
    // Room still scores 10 but comes fourth, so the limit of three drops it.
    EXPECT_EQ (p.summary, "boxiness, harshness, air");

    auto heavy = neutralTake();
    heavy.noiseFloorDb = -42.0f;
    heavy.clipFraction = 0.02f;
    heavy.humRatio = 0.3f;
    // Clipping and hum tie at 70 and keep list order; noise follows with 65.
    EXPECT_EQ (propose (heavy).summary, "clipping, hum, noise");
}

TEST (AutoFix, BrokenReadingsNeverProposeANonNumber)
{
    const auto nan = std::nanf (""), inf = std::numeric_limits<float>::infinity();
    for (float bad : { nan, inf, -inf })
    {
        auto s = neutralTake();
        // levelRms keeps its 0.1, so the take passes the audibility check and the broken readings
        // really reach the scoring.
        s.lowRms = s.bodyRms = s.boxRms = s.harshRms = s.airRms = bad;
        s.noiseFloorDb = s.clicksPerSecond = s.clipFraction = s.humRatio = bad;
        const auto p = propose (s);
        ASSERT_TRUE (p.audible);
        for (const auto& v : p.values)
        {
            EXPECT_TRUE (std::isfinite (v.value)) << v.id << " from " << bad;
            EXPECT_GE (v.value, 0.0f) << v.id;
            EXPECT_LE (v.value, 85.0f) << v.id;
        }
    }
}
