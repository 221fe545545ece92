/*
 * Guards what hosts and saved sessions depend on: the parameter list, the engine's pointers into
 * it, and the factory presets. The parameter tests build a real processor and compare it with a
 * table written out by hand, so a reordered or renamed entry shows up as a failure. The preset
 * tests first check the shape of the table by position, then that a new processor starts with the
 * values of one named preset.
 */
#include "brackwell/PluginProcessor.h"
#include "brackwell/Presets.h"

#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// What a host lists, in order.
const std::vector<testsupport::ParameterRow> layoutRows = {
    { "mode", "Mic", 0, 9, 0, "", true },
    { "target", "Target Mic", 0, 2, 0, "", true },
    { "fix", "Fix", 0, 100, 50, "%", true },
    { "room", "Room", 0, 100, 25, "%", true },
    { "nr", "Denoise", 0, 100, 0, "%", true },
    { "declick", "De-click", 0, 100, 0, "%", true },
    { "declip", "De-clip", 0, 100, 0, "%", true },
    { "hum", "De-hum", 0, 100, 0, "%", true },
    { "boxy", "Boxy", 0, 100, 30, "%", true },
    { "harsh", "Harsh", 0, 100, 30, "%", true },
    { "level", "Leveler", 0, 100, 35, "%", true },
    { "body", "Body", 0, 100, 35, "%", true },
    { "air", "Air", 0, 100, 40, "%", true },
    { "width", "Width", 0, 100, 15, "%", true },
    { "output", "Output", -24, 24, 0, "dB", true },
    { "bypass", "Bypass (A/B)", 0, 1, 0, "", true },
    { "match", "Loudness Match", 0, 1, 0, "", true },
    { "monitor", "Monitor", 0, 3, 0, "", true },
    { "simple", "Simple View", 0, 1, 1, "", false },
    { "hq", "HQ", 0, 1, 1, "", false },
    { "cell", "Cell Phone FX", 0, 1, 0, "", true },
};
} // namespace

TEST (BrackwellParameters, HostSeesTheTableInOrder)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrackwellProcessor processor;
    // A fatal failure inside a helper only leaves the helper, so this macro is needed to stop the
    // test before the loop below indexes layoutRows by the processor's own parameter count.
    ASSERT_NO_FATAL_FAILURE (testsupport::expectParameterTable (processor, layoutRows));

    // Values with a unit step by a tenth.
    const auto& params = processor.getParameters();
    // A unit label marks the continuous parameters. Choices and switches have an empty label and
    // are skipped, as a tenth is not their step.
    for (int i = 0; i < params.size(); ++i)
        if (std::string (layoutRows[(size_t) i].label).size() > 0)
            EXPECT_FLOAT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->getNormalisableRange().interval, 0.1f)
                << layoutRows[(size_t) i].id;
}

TEST (BrackwellParameters, EngineSlotsPointAtTheirParameters)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrackwellProcessor processor;
    auto& tree = processor.getParameterTree();
    const auto& p = processor.getParams();
    // Each pointer must be the very atomic the tree owns. Comparing values would miss swapped
    // slots, since boxy and harsh both default to 30. Of the table's rows only "simple" has no
    // entry here.
    const std::pair<const char*, std::atomic<float>*> slots[] = {
        { "mode", p.mode },       { "target", p.target }, { "fix", p.fix },         { "room", p.room },
        { "nr", p.nr },           { "declick", p.declick }, { "declip", p.declip }, { "hum", p.hum },
        { "boxy", p.boxy },       { "harsh", p.harsh },   { "level", p.level },     { "body", p.body },
        { "air", p.air },         { "width", p.width },   { "output", p.output },   { "bypass", p.bypass },
        { "match", p.match },     { "monitor", p.monitor }, { "hq", p.hq },         { "cell", p.cell },
    };
    for (const auto& [id, ptr] : slots)
        EXPECT_EQ (ptr, tree.getRawParameterValue (id)) << id;
}

TEST (BrackwellPresets, TableShapeTagsAndCellEffect)
{
    const auto presets = bkw::presets::all();
    ASSERT_EQ (presets.size(), 26u);

    // Order matters, because the checks below reach values by position: index 12 is width and
    // index 13 is cell. Level is not among them, so a preset leaves the leveler where it was.
    const juce::StringArray ids { "mode", "target", "fix", "room", "nr", "declick", "declip",
                                  "hum", "boxy", "harsh", "body", "air", "width", "cell" };
    juce::StringArray tagOrder;
    std::map<juce::String, int> tagCounts;
    for (const auto& p : presets)
    {
        EXPECT_TRUE (p.isFactory) << p.name;
        ASSERT_EQ (p.values.size(), 14u) << p.name;
        for (size_t i = 0; i < p.values.size(); ++i)
            EXPECT_EQ (p.values[i].id, ids[(int) i]) << p.name;
        // Collects tags by first appearance, which is the order compared after the loop.
        tagOrder.addIfNotAlreadyThere (p.tag);
        ++tagCounts[p.tag];

        const bool fx = p.tag == "FX";
        // The phone effect is on for presets tagged FX and off for the others, and the FX ones
        // must also have zero width.
        EXPECT_EQ (p.values[13].value, fx ? 1.0f : 0.0f) << p.name;
        if (fx)
            EXPECT_EQ (p.values[12].value, 0.0f) << p.name;
    }
    EXPECT_EQ (tagOrder, juce::StringArray ({ "Subtle", "Phone", "Mic", "Room", "Repair", "FX" }));
    EXPECT_EQ (tagCounts["Subtle"], 3);
    EXPECT_EQ (tagCounts["Phone"], 5);
    EXPECT_EQ (tagCounts["FX"], 3);
    EXPECT_EQ (presets.front().name, "Light Rinse");
    EXPECT_EQ (presets.back().name, "Operator Skit");
}

TEST (BrackwellPresets, FreshInstanceHoldsTheStartUpPreset)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrackwellProcessor processor;
    auto& tree = processor.getParameterTree();
    EXPECT_EQ (tree.state.getProperty (nui::presetNameProperty).toString(), "Voice Memo Gold");

    const auto presets = bkw::presets::all();
    const auto gold = std::find_if (presets.begin(), presets.end(), [] (auto& p) { return p.name == "Voice Memo Gold"; });
    // Fatal, because the loop dereferences the iterator.
    ASSERT_NE (gold, presets.end());
    for (const auto& v : gold->values)
        EXPECT_FLOAT_EQ (tree.getRawParameterValue (v.id)->load(), v.value) << v.id;
    // Neither level nor hq belongs to a preset, so these two must still hold their defaults from
    // the parameter table.
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("level")->load(), 35.0f);
    EXPECT_FLOAT_EQ (tree.getRawParameterValue ("hq")->load(), 1.0f);
}
