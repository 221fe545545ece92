/*
 * Checks the factory presets as data and then as they act on a processor. The first tests read the
 * list from all() and compare names, tags, ids and values with fixed rules and with the ranges of
 * the real parameters. The fixture tests apply presets by name and read the parameters back, which
 * shows that loading one resets what it does not mention and leaves the user's utility settings
 * alone.
 */
#include "Fixture.h"

#include <set>

using namespace zorbeltest;

// The order is part of the expectation: entries are compared by index, and the copy test further
// down relies on Solar Lead being at index 6.
TEST (ZorbelPresets, TwentyEightInOrderWithTheirTags)
{
    const auto presets = zorbel::presets::all();
    const std::pair<const char*, const char*> expected[] = {
        { "First Light", "Subtle" },  { "Soft Keys", "Subtle" },      { "Warm Pad Intro", "Subtle" },
        { "Round Sub", "Bass" },      { "Growl Reese", "Bass" },      { "808 Cousin", "Bass" },
        { "Solar Lead", "Lead" },     { "Sync Scream", "Lead" },      { "Glass Whistle", "Lead" },
        { "Vapor Choir", "Pad" },     { "Tape Ghost", "Pad" },        { "Shimmer Field", "Pad" },
        { "Digital Kalimba", "Pluck" }, { "Bell Cycle", "Pluck" },    { "Parlor Guitar", "Guitar" },
        { "Nylon Warm", "Guitar" },   { "Muted Chug", "Guitar" },     { "Rosewood Ring", "Guitar" },
        { "Studio Grand", "Piano" },  { "Felt Upright", "Piano" },    { "Tack Attack", "Piano" },
        { "Haunted Hall", "Piano" },  { "PWM Drift", "Motion" },      { "Wobble Bed", "Motion" },
        { "Vox Talkbox", "Motion" },  { "FM Bellhouse", "Motion" },   { "Anthem Saw Wall", "Big" },
        { "Fold Rage", "Big" },
    };
    // Fatal, since the loop indexes the expected array with the length of the preset list.
    ASSERT_EQ (presets.size(), std::size (expected));
    for (size_t i = 0; i < presets.size(); ++i)
    {
        EXPECT_EQ (presets[i].name, expected[i].first);
        EXPECT_EQ (presets[i].tag, expected[i].second);
        EXPECT_TRUE (presets[i].isFactory);
    }
}

// Rules a new or edited preset must meet: a unique name, 13 to 27 values, known ids used once,
// values in range, and an engine, cutoff and first envelope of its own.
TEST (ZorbelPresets, EveryPresetKeepsTheTableInvariants)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;
    std::set<juce::String> names;
    for (const auto& preset : zorbel::presets::all())
    {
        SCOPED_TRACE (preset.name.toStdString());
        EXPECT_TRUE (names.insert (preset.name.toLowerCase()).second) << "names unique ignoring case";
        EXPECT_GE (preset.values.size(), 13u);
        EXPECT_LE (preset.values.size(), 27u);

        std::set<juce::String> ids;
        for (const auto& v : preset.values)
        {
            // insert reports false for an id already in the set, so a second value for the same
            // parameter is caught instead of quietly competing with the first.
            EXPECT_TRUE (ids.insert (v.id).second) << "twice: " << v.id;
            // These ids belong to the user and survive a preset change, as the Parlor Guitar test
            // shows for output gain, bypass, match, simple and HQ, so a preset may not carry them.
            EXPECT_FALSE (nui::isUtilityParam (v.id) || v.id == "simple") << v.id;
            auto* p = processor.apvts.getParameter (v.id);
            ASSERT_NE (p, nullptr) << v.id;
            const auto& range = p->getNormalisableRange();
            // Preset values are in real units, so they compare directly with the range: a cutoff
            // is written as 6800, not as a fraction.
            EXPECT_GE (v.value, range.start) << v.id;
            EXPECT_LE (v.value, range.end) << v.id;
            // Values are whole numbers with a single exception, the 0.35 Hz LFO rate of PWM Drift.
            const bool whole = v.value == std::round (v.value);
            EXPECT_TRUE (whole || (preset.name == "PWM Drift" && v.id == "lfo1Rate")) << v.id;
        }
        for (const auto* required : { "engine", "cutoff", "env1A", "env1D", "env1S", "env1R" })
            EXPECT_EQ (ids.count (required), 1u) << required;
        // Stays at -1 if the preset has no engine, which would pass the check below; the required
        // ids above already report that case.
        int engine = -1;
        for (const auto& v : preset.values)
            if (v.id == "engine")
                engine = (int) v.value;
        EXPECT_NE (engine, 3) << "no preset selects the Sample engine";
    }
}

// Empties and renames one returned list, then reads another taken beforehand. Shared storage
// between calls would show up as the wrong name or a missing value.
TEST (ZorbelPresets, CallsReturnIndependentCopies)
{
    auto first = zorbel::presets::all();
    const auto second = zorbel::presets::all();
    first[6].values.clear();
    first[6].name = "changed";
    first.clear();
    ASSERT_EQ (second.size(), 28u);
    EXPECT_EQ (second[6].name, "Solar Lead");
    EXPECT_EQ (second[6].values.size(), 20u);
}

// Expects the constructor to have applied the preset as well as stored its name, so both the
// property and the parameter values are read.
TEST_F (ProcessorFixture, NewInstanceStartsOnSolarLead)
{
    EXPECT_EQ (processor.apvts.state.getProperty (nui::presetNameProperty).toString(), "Solar Lead");
    int matches = 0;
    for (const auto& p : zorbel::presets::all())
        matches += p.name.equalsIgnoreCase ("SOLAR LEAD") ? 1 : 0;
    EXPECT_EQ (matches, 1);

    EXPECT_EQ (get (processor, "poly"), 2.0f);
    EXPECT_EQ (get (processor, "aUni"), 5.0f);
    // Floats come back through a skewed, normalised range and may be slightly off. The tolerance
    // of 0.05 is half of the cutoff's 0.1 Hz step.
    EXPECT_NEAR (get (processor, "cutoff"), 6800.0f, 0.05f);
    EXPECT_NEAR (get (processor, "glide"), 45.0f, 0.01f);
    // Index 3 of the delay's list is "1/8".
    EXPECT_EQ (get (processor, "dlySync"), 3.0f);
    EXPECT_NEAR (get (processor, "env1D"), 280.0f, 0.01f);
    EXPECT_NEAR (get (processor, "res"), 14.0f, 0.01f);
    EXPECT_EQ (get (processor, "bOn"), 0.0f);
}

TEST_F (ProcessorFixture, ParlorGuitarAfterSolarLeadReturnsTheRestToDefaults)
{
    const auto presets = zorbel::presets::all();
    // Each of the five is moved away from its default first, so a preset load that reset them
    // could not go unnoticed.
    set (processor, "outGain", -6.0f);
    set (processor, "bypass", 1.0f);
    set (processor, "match", 1.0f);
    set (processor, "simple", 0.0f);
    set (processor, "hq", 0.0f);

    nui::applyFactoryPreset (processor.apvts, presets, "Parlor Guitar");

    EXPECT_EQ (processor.apvts.state.getProperty (nui::presetNameProperty).toString(), "Parlor Guitar");
    EXPECT_EQ (get (processor, "engine"), 1.0f);
    EXPECT_EQ (get (processor, "cutoff"), 20000.0f);
    // Solar Lead had moved several of these, such as aUni to 5 and res to 14. They must return to
    // their defaults of 1 and 10 instead of leaking into the next sound.
    for (const auto* id : { "aPos", "aUni", "aDetune", "aLevel", "poly", "glide", "res", "dlyOn", "dlySync", "dlyFb", "dlyMix" })
    {
        auto* p = processor.apvts.getParameter (id);
        EXPECT_FLOAT_EQ (p->getValue(), p->getDefaultValue()) << id;
    }
    const std::pair<const char*, float> utilities[] = { { "outGain", -6.0f }, { "bypass", 1.0f }, { "match", 1.0f },
                                                        { "simple", 0.0f }, { "hq", 0.0f } };
    for (const auto& [id, value] : utilities)
        EXPECT_NEAR (get (processor, id), value, 1e-4f) << id << " is the user's, not the preset's";
}

// The order matters: PWM Drift sets a free rate of 0.35 Hz, then Wobble Bed sets sync to index 4
// ("1/8") and must bring the rate back to its default of 1 Hz.
TEST_F (ProcessorFixture, SyncedAndFreeLfoPresetsLeaveTheOtherSettingAtItsDefault)
{
    const auto presets = zorbel::presets::all();
    nui::applyFactoryPreset (processor.apvts, presets, "PWM Drift");
    EXPECT_EQ (get (processor, "lfo1Sync"), 0.0f);
    EXPECT_NEAR (get (processor, "lfo1Rate"), 0.35f, 1e-4f);
    nui::applyFactoryPreset (processor.apvts, presets, "Wobble Bed");
    EXPECT_EQ (get (processor, "lfo1Sync"), 4.0f);
    EXPECT_NEAR (get (processor, "lfo1Rate"), 1.0f, 1e-4f);
}
