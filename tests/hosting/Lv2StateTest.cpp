// What the LV2 client compiled into each bundle does with a state a host hands
// it: a state damaged on disk or crafted is refused whole, the plug-in keeps
// what it had and the host goes on. Restored the way a host restores one
// (JUCE's LV2 host: lilv reads the state's text and calls the plug-in's state
// interface), with no checks of the host's own in between.
#include "tools/render/Host.h"

#include "HostState.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

juce::String stateStringOf (const juce::String& hostState)
{
    // "<byte count>.<base64>"
    const auto s = hosting::findLv2StateString (hostState);
    return s.found() ? hostState.substring (s.begin, s.end) : juce::String();
}

// The parameter values inside the plug-in's own state (its XML's PARAM children).
std::map<juce::String, juce::String> parameterValuesIn (const juce::String& hostState)
{
    juce::MemoryBlock block (hostState.toRawUTF8(), hostState.getNumBytesAsUTF8());
    const auto inner = hosting::editInnerState (block, [] (juce::XmlElement&) {});
    std::map<juce::String, juce::String> result;
    if (inner.xml != nullptr)
        for (auto* p : inner.xml->getChildWithTagNameIterator ("PARAM"))
            result[p->getStringAttribute ("id")] = p->getStringAttribute ("value");
    return result;
}

// A damage done to the state string.
struct Damage
{
    const char* name;
    std::function<juce::String (const juce::String& count, const juce::String& chars)> apply;
};

const std::vector<Damage> damages {
    { "negative count", [] (auto&, auto& chars) { return "-1." + chars; } },
    { "count 2^31", [] (auto&, auto& chars) { return "2147483648." + chars; } },
    { "count 2^32 - 1", [] (auto&, auto& chars) { return "4294967295." + chars; } },
    { "count 2^31 - 1", [] (auto&, auto& chars) { return "2147483647." + chars; } },
    { "count zero", [] (auto&, auto& chars) { return "0." + chars; } },
    { "count not a number", [] (auto&, auto& chars) { return "abc." + chars; } },
    { "no count", [] (auto&, auto& chars) { return "." + chars; } },
    { "count one more than the data", [] (auto& count, auto& chars) { return juce::String (count.getLargeIntValue() + 1) + "." + chars; } },
    { "count far beyond the data", [] (auto& count, auto& chars) { return juce::String (count.getLargeIntValue() * 1000) + "." + chars; } },
    { "base64 truncated", [] (auto& count, auto& chars) { return count + "." + chars.substring (0, chars.length() / 2); } },
    { "base64 cut by one character", [] (auto& count, auto& chars) { return count + "." + chars.dropLastCharacters (1); } },
    { "no dot", [] (auto& count, auto& chars) { return count + chars; } },
    { "characters outside the alphabet", [] (auto& count, auto& chars) {
          return count + "." + chars.substring (0, 10) + "#%&" + chars.substring (13); } },
};

// `hostState` with its state string replaced by a damaged copy of `blob`'s.
juce::String damaged (const juce::String& hostState, const juce::String& blob, const Damage& damage)
{
    const auto s = hosting::findLv2StateString (hostState);
    const auto dot = blob.indexOfChar ('.');
    return hostState.substring (0, s.begin) + damage.apply (blob.substring (0, dot), blob.substring (dot + 1))
           + hostState.substring (s.end);
}

class Lv2State : public ::testing::TestWithParam<hosting::ProductBundle>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (GetParam().file.isDirectory()) << GetParam().file.getFullPathName();
        auto loaded = quorvi::host::load (GetParam().file, fs, blockSize);
        ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
        plugin = std::move (loaded.plugin);
        quorvi::host::prepare (*plugin, fs, blockSize);
        instrument = plugin->getTotalNumInputChannels() == 0;
    }

    void TearDown() override
    {
        plugin.reset();
        quorvi::host::settle();
    }

    juce::String hostState()
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        return state.toString();
    }

    void restore (const juce::String& state)
    {
        plugin->setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());
    }

    // A second of a tone through an effect, or of a held note from the
    // instrument: the output, first channel.
    Signal play()
    {
        auto audio = toBuffer (instrument ? silence ((int) fs) : sine (220.0, fs, (int) fs, 0.3f), 2);
        juce::MidiBuffer midi;
        if (instrument)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        quorvi::host::render (*plugin, audio, blockSize, midi, nullptr);
        quorvi::host::settle();
        return channel (audio, 0);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    bool instrument = false;
};

// Every damaged count or text is refused without allocating what it claims:
// the state the plug-in saves is the one it had, it plays on, and an intact
// state is still taken afterwards. The damaged state's port values are those
// the host already has, so only the plug-in's own state could change anything.
TEST_P (Lv2State, DamagedStateIsRefusedAndThePluginKeepsItsOwn)
{
    play();
    const auto kept = hostState();
    const auto keptBlob = stateStringOf (kept);
    ASSERT_TRUE (keptBlob.containsChar ('.')) << kept;

    // Another state, differing in every parameter.
    for (auto* p : plugin->getParameters())
        if (p != plugin->getBypassParameter())
            p->setValueNotifyingHost (p->getValue() < 0.5f ? 0.75f : 0.25f);
    play();
    const auto other = hostState();
    const auto otherBlob = stateStringOf (other);
    ASSERT_NE (otherBlob, keptBlob);

    const auto keptValues = parameterValuesIn (kept);
    ASSERT_FALSE (keptValues.empty());
    ASSERT_NE (parameterValuesIn (other), keptValues);
    restore (kept);
    ASSERT_EQ (parameterValuesIn (hostState()), keptValues) << "the intact state restores";
    play();

    for (const auto& damage : damages)
    {
        SCOPED_TRACE (damage.name);
        const auto before = stateStringOf (hostState());
        restore (damaged (kept, otherBlob, damage));
        EXPECT_EQ (stateStringOf (hostState()), before) << "the state the plug-in holds";

        const auto out = play();
        EXPECT_TRUE (allFinite (out));
        EXPECT_GT (rmsDb (out, (size_t) fs / 2), -40.0f) << "it plays on";
    }

    restore (other);
    EXPECT_EQ (parameterValuesIn (hostState()), parameterValuesIn (other)) << "an intact state is taken after the damaged ones";
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2State, ::testing::ValuesIn (hosting::bundlesIn ("LV2")), hosting::BundleLabel());
