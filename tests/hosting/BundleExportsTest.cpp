// What each built bundle's binary offers the process that loads it: its entry
// points and the embedded font table (QuorviFonts), nothing more. Anything more is shared with, or taken from, whatever else the
// host has loaded (another of our bundles, the host's own lilv), and a GNU
// unique symbol keeps the bundle in the process for good.
#include "tools/render/Host.h"

#include "HostState.h"
#include "Measure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <set>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

using hosting::BuiltBundle;

juce::File binaryOf (const BuiltBundle& bundle)
{
    const auto found = bundle.file.findChildFiles (juce::File::findFiles, true, "*.so");
    return found.size() == 1 ? found.getFirst() : juce::File();
}

struct Symbol
{
    juce::String name;
    juce::juce_wchar type;
};

// The dynamic symbols the binary defines, as the loader sees them (nm -D).
std::vector<Symbol> exportedSymbols (const juce::File& binary, juce::String& error)
{
    juce::ChildProcess nm;
    if (! nm.start (juce::StringArray { "nm", "-D", "--defined-only", binary.getFullPathName() }, juce::ChildProcess::wantStdOut))
    {
        error = "cannot run nm";
        return {};
    }
    const auto output = nm.readAllProcessOutput();
    if (! nm.waitForProcessToFinish (60000) || nm.getExitCode() != 0)
    {
        error = "nm failed on " + binary.getFullPathName();
        return {};
    }
    std::vector<Symbol> result;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (const auto fields = juce::StringArray::fromTokens (line, " ", {}); fields.size() == 3)
            result.push_back ({ fields[2], fields[1][0] });
    return result;
}

// Whether the process has the file mapped, as the loader left it.
bool isMapped (const juce::File& binary)
{
    return juce::File ("/proc/self/maps").loadFileAsString().contains (binary.getFullPathName());
}

class BundleExports : public ::testing::TestWithParam<BuiltBundle>
{
};

TEST_P (BundleExports, OnlyTheEntryPointsAndTheFontTableAreExported)
{
    const auto binary = binaryOf (GetParam());
    ASSERT_TRUE (binary.existsAsFile()) << GetParam().file.getFullPathName() << " holds no single binary";
    juce::String error;
    const auto symbols = exportedSymbols (binary, error);
    ASSERT_TRUE (error.isEmpty()) << error;

    const std::set<juce::String> entryPoints = GetParam().format == "VST3"
                                                   ? std::set<juce::String> { "GetPluginFactory", "ModuleEntry", "ModuleExit" }
                                                   : std::set<juce::String> { "lv2_descriptor", "lv2ui_descriptor" };
    // The font table's data and lookups, as the loader names them.
    const std::set<juce::String> fontTable { "_ZN11QuorviFonts16InterRegular_ttfE", "_ZN11QuorviFonts15InterMedium_ttfE",
                                             "_ZN11QuorviFonts17InterSemiBold_ttfE", "_ZN11QuorviFonts26InstrumentSerifRegular_ttfE",
                                             "_ZN11QuorviFonts25InstrumentSerifItalic_ttfE", "_ZN11QuorviFonts17namedResourceListE",
                                             "_ZN11QuorviFonts17originalFilenamesE", "_ZN11QuorviFonts16getNamedResourceEPKcRi",
                                             "_ZN11QuorviFonts32getNamedResourceOriginalFilenameEPKc" };
    std::set<juce::String> exported;
    juce::StringArray unique, others;
    for (const auto& s : symbols)
    {
        exported.insert (s.name);
        if (s.type == 'u')
            unique.add (s.name);
        if (entryPoints.count (s.name) == 0 && fontTable.count (s.name) == 0)
            others.add (s.name);
    }
    EXPECT_TRUE (unique.isEmpty()) << unique.size() << " GNU unique symbols, e.g. " << unique[0];
    EXPECT_TRUE (others.isEmpty()) << others.size() << " symbols beyond the entry points, e.g. "
                                   << others.joinIntoString (", ", 0, 8);
    for (const auto& name : entryPoints)
        EXPECT_EQ (exported.count (name), 1u) << name << " is not exported";
    for (const auto& name : fontTable)
        EXPECT_EQ (exported.count (name), 1u) << name << " is not exported";
}

INSTANTIATE_TEST_SUITE_P (Bundles, BundleExports, ::testing::ValuesIn (hosting::builtBundles()),
                          [] (const auto& bundle) { return hosting::labelOf (bundle.param); });

juce::AudioBuffer<float> renderThrough (juce::AudioPluginInstance& plugin, const std::vector<float>& in)
{
    auto audio = toBuffer (in, std::max ({ 2, plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels() }));
    quorvi::host::render (plugin, audio, blockSize, {}, nullptr);
    return audio;
}

// Every product of one format loaded into one process at once renders what it
// renders loaded alone, and an LV2 bundle whose last instance is gone leaves
// the process (lilv closes it; JUCE's VST3 host keeps its modules open).
TEST (BundlesInOneProcess, EachRendersAsAloneAndAnLv2BundleUnloads)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto in = noise ((int) (0.5 * fs), 0.2f, 11);
    for (const juce::String format : { "LV2", "VST3" })
    {
        std::vector<BuiltBundle> bundles;
        for (const auto& b : hosting::builtBundles())
            if (b.format == format)
                bundles.push_back (b);
        ASSERT_GE (bundles.size(), 2u) << format;

        std::vector<juce::AudioBuffer<float>> alone;
        for (const auto& b : bundles)
        {
            auto loaded = quorvi::host::load (b.file, fs, blockSize);
            ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
            quorvi::host::prepare (*loaded.plugin, fs, blockSize);
            alone.push_back (renderThrough (*loaded.plugin, in));
            loaded.plugin->releaseResources();
            loaded.plugin.reset();
            quorvi::host::settle();
            if (format == "LV2")
            {
                EXPECT_FALSE (isMapped (binaryOf (b))) << b.product << " LV2 stays loaded after its last instance is gone";
            }
        }

        std::vector<std::unique_ptr<juce::AudioPluginInstance>> together;
        for (const auto& b : bundles)
        {
            auto loaded = quorvi::host::load (b.file, fs, blockSize);
            ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
            quorvi::host::prepare (*loaded.plugin, fs, blockSize);
            together.push_back (std::move (loaded.plugin));
        }
        for (size_t i = 0; i < bundles.size(); ++i)
        {
            const auto out = renderThrough (*together[i], in);
            ASSERT_EQ (out.getNumChannels(), alone[i].getNumChannels()) << bundles[i].product << " " << format;
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                EXPECT_TRUE (std::equal (out.getReadPointer (ch), out.getReadPointer (ch) + out.getNumSamples(),
                                         alone[i].getReadPointer (ch)))
                    << bundles[i].product << " " << format << " channel " << ch << " renders differently beside the others";
        }
        for (auto& p : together)
            p->releaseResources();
        together.clear();
        quorvi::host::settle();
    }
}
} // namespace
