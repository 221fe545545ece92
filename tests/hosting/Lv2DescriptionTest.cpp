// Each LV2 bundle as a generic LV2 host reads its description (JUCE's own LV2
// host, on lilv): the class hosts file it under, its maker, and choice labels
// that set the choice they name.
#include <juce_audio_processors/juce_audio_processors.h>

#include "HostState.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <map>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

// The class label lilv gives each product's class, as hosts list it.
const std::map<juce::String, juce::String> classLabels {
    { "Brackwell", "Filter Plugin" },
    { "Quorvi Tollen", "Equaliser Plugin" },
    { "Caddock", "Delay Plugin" },
    { "Ombrel", "Pitch Shifter Plugin" },
    { "Sorvane", "Dynamics Plugin" },
    { "Quorvi Zorbel", "Instrument Plugin" },
};

// A host finds LV2 plug-ins by URI in the folders it searches (JUCE's host
// searches the system's LV2 folders too): the product's own plug-in.
void describe (juce::LV2PluginFormat& format, const hosting::ProductBundle& bundle, juce::OwnedArray<juce::PluginDescription>& found)
{
    const auto uris = format.searchPathsForPlugins (juce::FileSearchPath (bundle.file.getParentDirectory().getFullPathName()), false, false);
    for (const auto& uri : uris)
    {
        if (! uri.startsWith ("https://quorvi.audio/plugins/"))
            continue;
        juce::OwnedArray<juce::PluginDescription> described;
        format.findAllTypesForFile (described, uri);
        for (auto* d : described)
            if (d->name == bundle.product)
                found.add (new juce::PluginDescription (*d));
    }
}

class Lv2Description : public ::testing::TestWithParam<hosting::ProductBundle>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (GetParam().file.isDirectory()) << GetParam().file.getFullPathName();
        describe (format, GetParam(), found);
        ASSERT_EQ (found.size(), 1) << "plug-ins in " << GetParam().file.getFullPathName();
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], fs, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
};

// A generic host files the plug-in by its class and shows a choice's scale
// points, sending the value of the one picked: every label must sit at its
// own step of the parameter's range.
TEST_P (Lv2Description, ClassMakerAndChoiceLabelsAtTheirOwnSteps)
{
    const auto& description = *found[0];
    ASSERT_EQ (classLabels.count (GetParam().product), 1u);
    EXPECT_EQ (description.category, classLabels.at (GetParam().product));
    EXPECT_EQ (description.isInstrument, GetParam().product == "Quorvi Zorbel");
    EXPECT_EQ (description.manufacturerName, "Quorvi");

    const auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    int choices = 0;
    for (auto* p : plugin->getParameters())
    {
        const auto labels = p->getAllValueStrings();
        if (labels.size() < 3)
            continue;
        ++choices;
        const auto name = p->getName (64);
        ASSERT_EQ (labels.size(), p->getNumSteps()) << name;
        for (int i = 0; i < labels.size(); ++i)
        {
            const float picked = p->getValueForText (labels[i]);
            EXPECT_NEAR (picked, (float) i / (float) (labels.size() - 1), 1.0e-4f) << name << " = " << labels[i];
            EXPECT_EQ (p->getText (picked, 64), labels[i]) << name;
        }
    }
    EXPECT_GT (choices, 0) << "every product has a choice of more than two options";
}

// A preset a host lists from the bundle's manifest has a name, and applying it
// changes something; the products' own presets live in their editors, so the
// manifest declares none without a name.
TEST_P (Lv2Description, EveryManifestPresetHasAName)
{
    const auto manifest = GetParam().file.getChildFile ("manifest.ttl").loadFileAsString();
    ASSERT_TRUE (manifest.contains ("lv2:binary")) << GetParam().file.getFullPathName();
    EXPECT_FALSE (manifest.contains ("rdfs:label \"\"")) << manifest;

    const auto plugin = instantiate();
    ASSERT_NE (plugin, nullptr);
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        EXPECT_TRUE (plugin->getProgramName (i).trim().isNotEmpty()) << "preset " << i << " of " << plugin->getNumPrograms();
}

struct TempoHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / fs * 2.0);
        return info;
    }
    juce::int64 samples = 0;
};

juce::AudioProcessorParameter* parameterWithId (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID().endsWith (":" + id))
                return p;
    return nullptr;
}

// Throws picked by label in a generic host's list land where that note value
// falls at 120 BPM: a left-only click echoes on the right, Throw 50, the rest off.
TEST (Lv2DescriptionThrows, NoteValuePickedByLabelSetsTheEchoTime)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto bundles = hosting::bundlesIn ("LV2");
    const auto caddock = std::find_if (bundles.begin(), bundles.end(), [] (const auto& b) { return b.product == "Caddock"; });
    ASSERT_NE (caddock, bundles.end());
    juce::LV2PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    describe (format, *caddock, found);
    ASSERT_EQ (found.size(), 1);

    struct Case { const char* sync; int firstEcho; };
    for (const auto& c : { Case { "1/16", 6000 }, Case { "1/8.", 18000 }, Case { "1/4T", 16000 } })
    {
        juce::String error;
        auto plugin = format.createInstanceFromDescription (*found[0], fs, blockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
        plugin->setNonRealtime (true);
        plugin->prepareToPlay (fs, blockSize);
        const std::vector<std::pair<const char*, const char*>> settings {
            { "demon", "0" }, { "width", "0" }, { "phone", "0" }, { "reverse", "0" }, { "stutter", "0" },
            { "space", "0" }, { "duck", "0" }, { "match", "Off" }, { "mix", "100" }, { "throw", "50" }, { "sync", c.sync }
        };
        for (const auto& [id, text] : settings)
        {
            auto* p = parameterWithId (*plugin, id);
            ASSERT_NE (p, nullptr) << id;
            p->setValueNotifyingHost (p->getValueForText (text));
        }

        const int n = c.firstEcho + 6000;
        juce::AudioBuffer<float> audio (2, n);
        audio.clear();
        audio.setSample (0, 0, 0.5f);
        TempoHead head;
        plugin->setPlayHead (&head);
        juce::MidiBuffer midi;
        for (int start = 0; start < n; start += blockSize)
        {
            const int len = std::min (blockSize, n - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, len);
            head.samples = start;
            plugin->processBlock (block, midi);
        }
        plugin->releaseResources();

        const auto right = channel (audio, 1);
        EXPECT_LT (peakDb (right, 10, (size_t) c.firstEcho - 20), -80.0f) << c.sync;
        float sum = 0.0f;
        for (int i = c.firstEcho - 3; i <= c.firstEcho + 3; ++i)
            sum += right[(size_t) i];
        EXPECT_NEAR (sum, 0.5f * 0.3f, 0.02f) << "sync " << c.sync;
    }
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Bundles, Lv2Description, ::testing::ValuesIn (hosting::bundlesIn ("LV2")), hosting::BundleLabel());
