// Each LV2 bundle's parameters as a host's generic controls see them: one
// control port per parameter, whose value the host shows, saves and automates.
// What the host's ports hold (in the state it saves) is compared with what the
// plug-in holds (the values in its own state).
#include "tools/render/Host.h"

#include "Lv2Values.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

using namespace hosting;

class Lv2Controls : public ::testing::TestWithParam<hosting::ProductBundle>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (GetParam().file.isDirectory()) << GetParam().file.getFullPathName();
        ports = describedPorts (GetParam().file);
        ASSERT_FALSE (ports.empty()) << "no parameter ports in " << GetParam().file.getFullPathName();
        plugin = load();
        ASSERT_NE (plugin, nullptr);
    }

    void TearDown() override
    {
        plugin.reset();
        quorvi::host::settle();
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        auto loaded = quorvi::host::load (GetParam().file, fs, blockSize);
        EXPECT_NE (loaded.plugin, nullptr) << loaded.error;
        if (loaded.plugin != nullptr)
            quorvi::host::prepare (*loaded.plugin, fs, blockSize);
        return std::move (loaded.plugin);
    }

    static juce::String hostState (juce::AudioPluginInstance& p)
    {
        juce::MemoryBlock state;
        p.getStateInformation (state);
        return state.toString();
    }

    static void play (juce::AudioPluginInstance& p)
    {
        auto audio = toBuffer (sine (220.0, fs, 4 * blockSize, 0.3f), 2);
        quorvi::host::render (p, audio, blockSize, {}, nullptr);
        quorvi::host::settle();
    }

    // A value within a fiftieth of the port's range: the plug-in holds a
    // continuous value on its own grid (0.1 dB, whole Hz).
    bool near (const juce::String& symbol, double a, double b) const
    {
        const auto& port = ports.at (symbol);
        return std::abs (a - b) <= 0.02 * (port.maximum - port.minimum) + 1.0e-6;
    }

    // Every parameter the plug-in holds has a port the host holds at the
    // same value.
    void expectPortsHoldThePluginsValues (const juce::String& hostState, const char* when) const
    {
        const auto held = pluginValuesIn (hostState);
        const auto shown = portValuesIn (hostState);
        ASSERT_FALSE (held.empty()) << when;
        for (const auto& [id, value] : held)
        {
            ASSERT_EQ (shown.count (id), 1u) << id << " has no port (" << when << ")";
            ASSERT_EQ (ports.count (id), 1u) << id << " is not described";
            EXPECT_TRUE (near (id, shown.at (id), value)) << id << ": the host shows " << shown.at (id)
                                                          << ", the plug-in holds " << value << " (" << when << ")";
        }
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::map<juce::String, Port> ports;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

// On insert a host puts each port's default in it: the defaults are what a
// fresh instance holds (its start-up preset), every one inside its range.
TEST_P (Lv2Controls, PortDefaultsAreWhatAFreshInstanceHolds)
{
    play (*plugin);
    const auto held = pluginValuesIn (hostState (*plugin));
    ASSERT_FALSE (held.empty());
    EXPECT_EQ (held.size(), ports.size()) << "one port per parameter";
    for (const auto& [id, value] : held)
    {
        ASSERT_EQ (ports.count (id), 1u) << id;
        const auto& port = ports.at (id);
        EXPECT_LT (port.minimum, port.maximum) << id;
        EXPECT_GE (port.defaultValue, port.minimum) << id;
        EXPECT_LE (port.defaultValue, port.maximum) << id;
        EXPECT_NEAR (port.defaultValue, value, 1.0e-5 * (port.maximum - port.minimum)) << id;
    }
    expectPortsHoldThePluginsValues (hostState (*plugin), "on insert");
}

// What the host writes to the ports (its controls, its automation) drives the
// plug-in, also once a state was restored and after the plug-in is reopened
// from what the host saved.
TEST_P (Lv2Controls, PortsTheHostWritesDriveThePlugin)
{
    play (*plugin);
    auto writeEvery = [] (juce::AudioPluginInstance& p, float preferred) {
        for (auto* parameter : p.getParameters())
        {
            if (parameter == p.getBypassParameter())
                continue;
            const auto steps = parameter->getNumSteps();
            auto onStep = [&] (float v) {
                return parameter->isDiscrete() && steps > 1 ? std::round (v * (float) (steps - 1)) / (float) (steps - 1) : v;
            };
            auto v = onStep (preferred);
            if (v == parameter->getValue())
                v = onStep (1.0f - preferred);
            parameter->setValueNotifyingHost (v);
        }
    };

    writeEvery (*plugin, 0.25f);
    play (*plugin);
    const auto first = hostState (*plugin);
    expectPortsHoldThePluginsValues (first, "after the host wrote every port");

    // The saved state, reopened in a new instance, then written again.
    auto reopened = load();
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (first.toRawUTF8(), (int) first.getNumBytesAsUTF8());
    play (*reopened);
    expectPortsHoldThePluginsValues (hostState (*reopened), "after reopening");
    EXPECT_EQ (pluginValuesIn (hostState (*reopened)), pluginValuesIn (first));

    writeEvery (*reopened, 0.5f);
    play (*reopened);
    const auto second = hostState (*reopened);
    expectPortsHoldThePluginsValues (second, "after writing every port of the reopened instance");
    EXPECT_NE (pluginValuesIn (second), pluginValuesIn (first));
}

// A state that holds no port values (saved by an older version, or by a host
// that keeps none) restores the plug-in's own values: the ports' values from
// before it never override them, and a port the host writes afterwards counts.
TEST_P (Lv2Controls, AStateWithoutPortValuesIsNotOverriddenByThePorts)
{
    const auto& all = plugin->getParameters();
    const auto continuous = std::find_if (all.begin(), all.end(), [this] (auto* p) {
        return p != plugin->getBypassParameter() && ! p->isDiscrete();
    });
    ASSERT_NE (continuous, all.end());
    auto* first = *continuous;
    const auto id = dynamic_cast<juce::HostedAudioProcessorParameter*> (first)->getParameterID().fromLastOccurrenceOf (":", false, false);
    ASSERT_EQ (ports.count (id), 1u) << id;

    // Saved at one end of the first parameter's range, restored over the other.
    first->setValueNotifyingHost (first->getValue() < 0.5f ? 1.0f : 0.0f);
    play (*plugin);
    const auto saved = withoutPortValues (hostState (*plugin));
    const auto savedValues = pluginValuesIn (saved);
    ASSERT_FALSE (saved.contains ("pset:value"));

    first->setValueNotifyingHost (first->getValue() < 0.5f ? 1.0f : 0.0f);
    play (*plugin);
    ASSERT_NE (pluginValuesIn (hostState (*plugin)), savedValues);

    plugin->setStateInformation (saved.toRawUTF8(), (int) saved.getNumBytesAsUTF8());
    play (*plugin);
    EXPECT_EQ (pluginValuesIn (hostState (*plugin)), savedValues) << "the restored state holds";

    first->setValueNotifyingHost (0.5f);
    play (*plugin);
    const auto& port = ports.at (id);
    const auto wanted = port.minimum + 0.5 * (port.maximum - port.minimum);
    const auto held = pluginValuesIn (hostState (*plugin)).at (id);
    EXPECT_TRUE (near (id, held, wanted)) << id << " holds " << held << ", the host wrote " << wanted;
    EXPECT_NE (held, savedValues.at (id)) << id << ": the host's later write counts";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2Controls, ::testing::ValuesIn (hosting::bundlesIn ("LV2")), hosting::BundleLabel());
