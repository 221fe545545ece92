/*
 * Checks the processor's parameters from three sides: the list a host is shown, the limits and
 * steps that a stored value obeys, and the struct of raw value pointers behind getParams(). Each
 * test builds its own processor, so a value set in one cannot leak into another. Parameters are
 * found by string id, and the order of the ids in the tables is part of what is checked.
 */
#include "Host.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>

using namespace tollentest;

namespace
{
struct ParametersTest : ::testing::Test
{
    // A fixture member outlives the locals of the test body, so each processor is created and
    // destroyed while JUCE's message manager exists.
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (ParametersTest, HostSeesTheTableInOrder)
{
    const std::vector<testsupport::ParameterRow> rows = {
        { "tollen", "Presence", 0, 100, 35, "%", true },    { "gas", "Gas", 0, 100, 18, "%", true },
        { "air", "Air", 0, 100, 40, "%", true },            { "smooth", "Smooth", 0, 100, 44, "%", true },
        { "harsh", "Harshness", 0, 100, 35, "%", true },    { "sprotect", "S-Protect", 0, 100, 70, "%", true },
        { "bus", "Bus Glue", 0, 100, 30, "%", true },       { "ceiling", "Ceiling", -3, 0, -1, "dB", true },
        { "mix", "Mix", 0, 100, 100, "%", true },           { "bypass", "Bypass (A/B)", 0, 1, 0, "", true },
        { "match", "Level Match", 0, 1, 0, "", true },      { "satchar", "Analog Voicing", 0, 2, 0, "", true },
        { "monitor", "Monitor", 0, 3, 0, "", true },        { "simple", "Simple View", 0, 1, 1, "", false },
        { "hq", "HQ", 0, 1, 1, "", false },
    };

    QuorviTollenProcessor p;
    ASSERT_NO_FATAL_FAILURE (testsupport::expectParameterTable (p, rows));

    // getText() takes a normalised value, so the plain one is converted first: monitor 3, the top
    // of 0..3, becomes 1.0 and reads "CLUB".
    const auto text = [&] (const char* id, float plain) {
        auto* param = p.getParameterTree().getParameter (id);
        return param->getText (param->convertTo0to1 (plain), 64);
    };
    EXPECT_EQ (text ("satchar", 2), "Transformer");
    EXPECT_EQ (text ("monitor", 3), "CLUB");
    EXPECT_EQ (text ("tollen", 55.0f), "55.0");
}

TEST_F (ParametersTest, CeilingIsLimitedAndSnapped)
{
    struct Case
    {
        float request, stored;
    };
    QuorviTollenProcessor p;
    // The first two requests stop at the ends of -3..0. The others show rounding to the nearest
    // step in both directions: -1.04 goes up to -1.0, -2.46 goes down to -2.5.
    for (const auto& c : { Case { -5.0f, -3.0f }, Case { 0.5f, 0.0f }, Case { -1.04f, -1.0f }, Case { -2.46f, -2.5f } })
    {
        set (p, "ceiling", c.request);
        EXPECT_NEAR (get (p, "ceiling"), c.stored, 1e-5f) << c.request;
    }
}

TEST_F (ParametersTest, ParamsPointAtTheTreeInFieldOrder)
{
    QuorviTollenProcessor p;
    const auto& params = p.getParams();
    const char* ids[] = { "tollen", "gas", "air", "smooth", "harsh", "sprotect", "bus",
                          "ceiling", "mix", "bypass", "match", "satchar", "monitor", "hq" };
    static_assert (std::size (ids) == tollen::Params::numFields);
    // The cast below reads the struct as an array of pointers. That needs a struct without padding
    // or extra members, or the indices would drift from the ids.
    static_assert (sizeof (tollen::Params) == tollen::Params::numFields * sizeof (void*));
    const auto* fields = reinterpret_cast<std::atomic<float>* const*> (&params);
    for (size_t i = 0; i < std::size (ids); ++i)
        EXPECT_EQ (fields[i], p.getParameterTree().getRawParameterValue (ids[i])) << ids[i];
}
