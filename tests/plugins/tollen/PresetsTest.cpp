/*
 * Pins down the factory preset table and what applying an entry does to a processor. A preset
 * carries a name, a tag and a list of id and value pairs; applying one finds it by name in any
 * letter case, sets the sound parameters and records the table's spelling of the name in the state
 * tree. The utility parameters must come through untouched. all() returns a new copy on each call,
 * while airPacks() returns pointers that must stay the same from call to call and across threads.
 */
#include "Host.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using namespace tollentest;

namespace
{
struct PresetsTest : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

// The order matters: TableShape walks this list in step with each preset's own values.
const char* const soundIds[] = { "tollen", "gas", "air", "smooth", "harsh", "sprotect", "bus", "ceiling", "mix", "satchar" };
const char* const utilityIds[] = { "bypass", "match", "monitor", "simple", "hq" };

std::map<juce::String, float> soundValues (QuorviTollenProcessor& p)
{
    std::map<juce::String, float> v;
    for (auto* id : soundIds)
        v[id] = get (p, id);
    return v;
}

juce::String presetName (QuorviTollenProcessor& p)
{
    // The name is a property of the state tree and not a parameter, so it can change while all the
    // values stay the same.
    return p.getParameterTree().state.getProperty (nui::presetNameProperty).toString();
}
} // namespace

TEST_F (PresetsTest, TableShape)
{
    const auto table = tollen::presets::all();
    ASSERT_EQ (table.size(), 33u);

    // Pairs in a vector, not a map, so the tags keep the order of their first appearance, which
    // the comparison below includes.
    std::vector<std::pair<juce::String, int>> tags;
    juce::StringArray names;
    QuorviTollenProcessor p;
    for (const auto& preset : table)
    {
        EXPECT_TRUE (preset.isFactory) << preset.name;
        // Names are looked up ignoring case, so two that differ only in case would be ambiguous.
        EXPECT_FALSE (names.contains (preset.name, true)) << preset.name << " twice, ignoring case";
        names.add (preset.name);
        auto it = std::find_if (tags.begin(), tags.end(), [&] (auto& t) { return t.first == preset.tag; });
        if (it == tags.end())
            tags.push_back ({ preset.tag, 1 });
        else
            ++it->second;

        // Nine values in id order, with "ceiling" between "bus" and "mix" when listed.
        const bool withCeiling = preset.values.size() == 10;
        ASSERT_TRUE (withCeiling || preset.values.size() == 9) << preset.name;
        // k advances only for ids the preset lists. At index 7 a list of ten holds "ceiling",
        // while a list of nine already holds "mix".
        size_t k = 0;
        for (auto* id : soundIds)
        {
            if (juce::String (id) == "ceiling" && ! withCeiling)
                continue;
            const auto& v = preset.values[k++];
            EXPECT_EQ (v.id, id) << preset.name;
            auto* param = p.getParameterTree().getParameter (id);
            const auto& range = param->getNormalisableRange();
            EXPECT_GE (v.value, range.start) << preset.name << " " << id;
            EXPECT_LE (v.value, range.end) << preset.name << " " << id;
            // A value between two steps would be rounded when applied, and the parameter would
            // then differ from the table.
            EXPECT_NEAR (range.snapToLegalValue (v.value), v.value, 1e-4f) << preset.name << " " << id;
        }
    }

    // The counts add up to the 33 presets of the table.
    const std::vector<std::pair<juce::String, int>> expected {
        { "Subtle", 4 }, { "Air", 5 }, { "Energy", 5 }, { "Smooth", 6 }, { "Bright", 4 }, { "Pack", 3 }, { "General", 4 }, { "Spoken", 2 }
    };
    EXPECT_EQ (tags, expected);
    EXPECT_EQ (table.back().name, "Hook Finisher");

    // Each call is an independent copy.
    auto other = tollen::presets::all();
    other[0].values[0].value = 99.0f;
    EXPECT_EQ (tollen::presets::all()[0].values[0].value, 18.0f);
}

TEST_F (PresetsTest, FreshInstanceHoldsZazaAirInAnyCase)
{
    QuorviTollenProcessor p;
    const std::map<juce::String, float> zaza { { "tollen", 55 }, { "gas", 28 }, { "air", 75 },      { "smooth", 40 },
                                               { "harsh", 35 },  { "sprotect", 75 }, { "bus", 25 }, { "ceiling", -1 },
                                               { "mix", 100 },   { "satchar", 0 } };
    EXPECT_EQ (soundValues (p), zaza);
    EXPECT_EQ (presetName (p), "Zaza Air");
    for (auto* id : { "bypass", "match", "monitor" })
        EXPECT_EQ (get (p, id), 0.0f) << id;
    for (auto* id : { "simple", "hq" })
        EXPECT_EQ (get (p, id), 1.0f) << id;

    for (auto* spelling : { "zaza air", "ZAZA AIR", "zAzA aIr" })
    {
        QuorviTollenProcessor q;
        // A new instance already holds "Zaza Air", so another preset goes first; otherwise a
        // failed lookup would leave the right values and pass.
        nui::applyFactoryPreset (q.getParameterTree(), tollen::presets::all(), "Breath");
        nui::applyFactoryPreset (q.getParameterTree(), tollen::presets::all(), spelling);
        EXPECT_EQ (soundValues (q), zaza) << spelling;
        EXPECT_EQ (presetName (q), "Zaza Air") << spelling;
    }
}

TEST_F (PresetsTest, ApplyingSetsCeilingVoicingAndNeverUtilities)
{
    QuorviTollenProcessor p;
    // In the order of utilityIds, and each one differs from its default, so a preset that reset
    // any of them would be noticed.
    const float utilities[] = { 1, 1, 2, 0, 0 };
    for (size_t i = 0; i < std::size (utilityIds); ++i)
        set (p, utilityIds[i], utilities[i]);
    auto& tree = p.getParameterTree();

    struct Step
    {
        const char* preset;
        float ceiling, satchar;
    };
    // The order matters: "Breath" follows the -0.3 of "CLUB Pack" and must bring the ceiling back
    // to -1, so a value left over from the step before would fail.
    for (const auto& s : { Step { "CLUB Pack", -0.3f, 0 }, Step { "Breath", -1.0f, 0 }, Step { "Transformer Push", -1.0f, 2 },
                           Step { "STREAM Pack", -1.0f, 1 }, Step { "PRINT Pack", -0.5f, 2 } })
    {
        nui::applyFactoryPreset (tree, tollen::presets::all(), s.preset);
        EXPECT_NEAR (get (p, "ceiling"), s.ceiling, 1e-5f) << s.preset;
        EXPECT_EQ (get (p, "satchar"), s.satchar) << s.preset;
        EXPECT_EQ (presetName (p), s.preset);
        for (size_t i = 0; i < std::size (utilityIds); ++i)
            EXPECT_EQ (get (p, utilityIds[i]), utilities[i]) << s.preset << " " << utilityIds[i];
    }

    // "Radio Ready" holds the values of "PRINT Pack": only the name changes.
    const auto before = soundValues (p);
    nui::applyFactoryPreset (tree, tollen::presets::all(), "Radio Ready");
    EXPECT_EQ (soundValues (p), before);
    EXPECT_EQ (presetName (p), "Radio Ready");
}

TEST_F (PresetsTest, AirPacksAreStableAndSafeToBuildConcurrently)
{
    // One slot for each thread, sized up front, so the threads share no result and the references
    // they capture stay valid.
    std::vector<std::vector<const nui::Preset*>> results (4);
    {
        std::vector<std::thread> threads;
        for (auto& r : results)
            threads.emplace_back ([&r] { r = tollen::presets::airPacks(); });
        // Joined before the results are read, and before the vector goes, since destroying a
        // joinable std::thread ends the program.
        for (auto& t : threads)
            t.join();
    }

    const juce::StringArray expected { "PRINT Pack", "STREAM Pack", "CLUB Pack", "Shine Pack", "Studio Pack",
                                       "Radio Ready", "Zaza Air", "Vantrel Shine", "Angel Dust", "Chrome Halo",
                                       "Whisper Gloss", "Too High", "Diamond Cut", "Zova Vocal" };
    juce::StringArray names;
    for (const auto* preset : results[0])
        names.add (preset->name);
    EXPECT_EQ (names, expected);

    auto unrelated = tollen::presets::all();
    unrelated.clear();
    // This compares addresses, not contents: every thread and every later call must get pointers
    // to the same presets, even after a copy of the table was cleared.
    for (const auto& r : results)
        EXPECT_EQ (r, tollen::presets::airPacks());
    // Entry 2 is "CLUB Pack". Seven ids come before "ceiling", which puts it at index 7.
    EXPECT_EQ (results[0][2]->values[7].id, "ceiling");
    EXPECT_FLOAT_EQ (results[0][2]->values[7].value, -0.3f);
}
