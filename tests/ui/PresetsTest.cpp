#include "PresetTestProcessor.h"
#include "ui/Presets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

using namespace presettest;

namespace
{
class PresetApply : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    TestProcessor proc;
    HostLog host { proc };

    // Puts every parameter, utility ones included, away from its default.
    void moveEverything()
    {
        for (auto [id, v] : { std::pair { "fix", 80.0f }, { "output", -6.0f }, { "air", 3.0f }, { "device", 4.0f },
                              { "bypass", 1.0f }, { "gate", 1.0f }, { "match", 1.0f }, { "room", 70.0f } })
            proc.setPlain (id, v);
        proc.unranged->setValue (0.9f);
        host.clear();
    }
};
} // namespace

TEST (PresetUtilityIds, ExactlyTheSixteenUtilityIdsAreUtility)
{
    for (auto* id : { "inGain", "outGain", "output", "bypass", "match", "monitor", "simple", "hq",
                      "noir", "subsolo", "live", "midi", "graph", "freeze", "sync", "snapOff" })
        EXPECT_TRUE (nui::isUtilityParam (id)) << id;

    // Case matters, and sound ids are never utility.
    for (auto* id : { "Bypass", "OUTPUT", "snapoff", "fix", "", "outputGain", "gain" })
        EXPECT_FALSE (nui::isUtilityParam (id)) << id;
}

TEST_F (PresetApply, EmptyPresetResetsSoundAndKeepsUtilityAndUnranged)
{
    moveEverything();
    nui::writeSoundValues (proc.tree, nui::Preset { "Init", "General", true, {} });

    for (auto* id : { "fix", "air", "device", "gate", "room" })
        EXPECT_FLOAT_EQ (proc.param (id).getValue(), proc.param (id).getDefaultValue()) << id;
    EXPECT_FLOAT_EQ (proc.plain ("output"), -6.0f);
    EXPECT_FLOAT_EQ (proc.plain ("bypass"), 1.0f);
    EXPECT_FLOAT_EQ (proc.plain ("match"), 1.0f);
    EXPECT_FLOAT_EQ (proc.unranged->getValue(), 0.9f);
}

TEST_F (PresetApply, EachChangeIsItsOwnGestureInParameterOrderAndRepeatsAreSilent)
{
    moveEverything();
    proc.setPlain ("air", 0.0f); // already at the default the preset leaves it on
    host.clear();

    const nui::Preset p { "Warm", "Subtle", true, { { "room", 35.0f }, { "fix", 62.0f }, { "gate", 1.0f } } };
    nui::writeSoundValues (proc.tree, p);

    // fix and room take new values, device returns to its default; air and
    // gate are already where the preset puts them.
    const std::vector<juce::String> expected { "begin fix", "set fix", "end fix",
                                               "begin device", "set device", "end device",
                                               "begin room", "set room", "end room" };
    EXPECT_EQ (host.events, expected);
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 62.0f);
    EXPECT_NEAR (proc.plain ("room"), 35.0f, 1.0e-4f);

    host.clear();
    nui::writeSoundValues (proc.tree, p);
    EXPECT_TRUE (host.events.empty()) << host.events.size() << " events on the second apply";
}

TEST_F (PresetApply, StoredValuesAreReadByTheParameterRules)
{
    struct Case
    {
        const char* name;
        std::vector<nui::PresetValue> values;
        const char* id;
        float expectedPlain;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases {
        { "choice stored as a plain index", { { "device", 2.0f } }, "device", 2.0f },
        { "first of a repeated id wins", { { "fix", 10.0f }, { "fix", 90.0f } }, "fix", 10.0f },
        { "utility ids are ignored", { { "output", 12.0f } }, "output", -6.0f },
        { "bypass is ignored", { { "bypass", 0.0f } }, "bypass", 1.0f },
        { "ids are case-sensitive", { { "Fix", 10.0f } }, "fix", 50.0f },
        { "unknown ids are ignored", { { "nothing", 10.0f }, { "air", -3.0f } }, "air", -3.0f },
        { "out of range clamps", { { "fix", 250.0f } }, "fix", 100.0f },
        { "NaN falls back to the default", { { "fix", nan } }, "fix", 50.0f },
        { "infinity falls back to the default", { { "air", inf } }, "air", 0.0f },
    };

    for (const auto& c : cases)
    {
        moveEverything();
        nui::writeSoundValues (proc.tree, nui::Preset { "P", "General", true, c.values });
        EXPECT_NEAR (proc.plain (c.id), c.expectedPlain, 1.0e-4f) << c.name;
        EXPECT_TRUE (std::isfinite (proc.param (c.id).getValue())) << c.name;
    }
    EXPECT_EQ (proc.param ("device").getCurrentValueAsText(), "a");
}

TEST_F (PresetApply, FactoryPresetIsFoundIgnoringCaseAndStoresItsOwnName)
{
    const std::vector<nui::Preset> table {
        { "Phone Fix", "Phone", true, { { "fix", 20.0f } } },
        { "Voice Memo Gold", "Subtle", true, { { "fix", 70.0f }, { "device", 3.0f } } },
        { "VOICE MEMO GOLD", "Subtle", true, { { "fix", 5.0f } } },
    };
    moveEverything();

    nui::applyFactoryPreset (proc.tree, table, "voice memo gold");
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 70.0f);
    EXPECT_FLOAT_EQ (proc.plain ("device"), 3.0f);
    EXPECT_EQ (proc.tree.state.getProperty (nui::presetNameProperty).toString(), "Voice Memo Gold");
    EXPECT_EQ (nui::presetNameProperty.toString(), "presetName");
}

TEST_F (PresetApply, UnknownFactoryNameChangesNothing)
{
    const std::vector<nui::Preset> table { { "Phone Fix", "Phone", true, { { "fix", 20.0f } } } };
    moveEverything();
    proc.tree.state.setProperty (nui::presetNameProperty, "Before", nullptr);

    for (auto* name : { "Phone Fi", "", "Phone Fix " })
        nui::applyFactoryPreset (proc.tree, table, name);

    EXPECT_TRUE (host.events.empty());
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 80.0f);
    EXPECT_EQ (proc.tree.state.getProperty (nui::presetNameProperty).toString(), "Before");
}

TEST_F (PresetApply, InvalidStateTreeStillWritesParameters)
{
    moveEverything();
    proc.tree.state = juce::ValueTree();
    nui::applyFactoryPreset (proc.tree, { { "Phone Fix", "Phone", true, { { "fix", 20.0f } } } }, "Phone Fix");
    EXPECT_FLOAT_EQ (proc.plain ("fix"), 20.0f);
}

// A host builds an instance, applying its start-up preset, on its own thread
// while the plug-in's message thread flushes parameter values into the tree;
// the preset browser names a preset while the host saves. Both notify the
// tree's listeners, and two threads inside one listener list corrupt it (a
// crash when the tree is destroyed). The preset name is written under the
// lock the flush holds, so the listeners are never called from two threads
// at once.
TEST (PresetName, WrittenFromAnotherThreadNeverMeetsTheTreesOwnFlush)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TestProcessor proc;

    struct OverlapProbe : juce::ValueTree::Listener
    {
        void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
        {
            if (inside.fetch_add (1) > 0)
                overlaps.fetch_add (1);
            // Long enough for a call from the other thread to land inside this one.
            const auto until = juce::Time::getHighResolutionTicks() + juce::Time::secondsToHighResolutionTicks (20.0e-6);
            while (juce::Time::getHighResolutionTicks() < until) {}
            inside.fetch_sub (1);
        }
        std::atomic<int> inside { 0 }, overlaps { 0 };
    } probe;
    proc.tree.state.addListener (&probe);

    constexpr int rounds = 3000;
    std::atomic<bool> go { false };
    std::thread host ([&] {
        while (! go.load()) {}
        for (int i = 0; i < rounds; ++i)
            nui::setStateProperty (proc.tree, nui::presetNameProperty, i % 2 == 0 ? "Phone Fix" : "Voice Memo Gold");
    });
    go = true;
    for (int i = 0; i < rounds; ++i)
    {
        proc.setPlain ("fix", (float) (i % 100));
        proc.tree.copyState();   // flushes the new value into the tree, as the timer and a save do
    }
    host.join();
    proc.tree.state.removeListener (&probe);

    EXPECT_EQ (probe.overlaps.load(), 0);
    // The tree still works: a value set now is what a save holds. (A value
    // set in the instant between the name write's copy and its replace can be
    // put back to the copied one; the host's next write restores it.)
    proc.setPlain ("fix", 42.0f);
    const auto saved = proc.tree.copyState();
    EXPECT_EQ (saved.getProperty (nui::presetNameProperty).toString(), "Voice Memo Gold");
    EXPECT_FLOAT_EQ ((float) saved.getChildWithProperty ("id", "fix").getProperty ("value"), 42.0f);
}
