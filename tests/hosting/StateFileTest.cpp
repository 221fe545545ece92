// Damaged host states handed to the render tool, for every built bundle: a
// size field that lies, data cut short, a state that is no preset, nesting
// no parser's stack survives. Each is
// refused with a message naming the file, before any plug-in is loaded and
// within a small, fixed memory, never taken for a plug-in's crash; the state
// it was made from still restores.
#include "HostState.h"
#include "RenderTool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>

using hosting::runRenderTool;

namespace
{
using Bundle = hosting::BuiltBundle;
using hosting::builtBundles;

// The base64 text a JUCE decoder reads from a host state ("<bytes>.<data>"):
// the VST3 host's IComponent element, or a JUCE plug-in's StateString in an
// LV2 state. `edit` changes it; the state is rebuilt around the result. Empty
// when the state holds no such text.
juce::MemoryBlock editStateText (const juce::MemoryBlock& state, const std::function<juce::String (const juce::String&)>& edit)
{
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
    {
        auto* component = xml->getChildByName ("IComponent");
        if (component == nullptr)
            return {};
        const auto edited = edit (component->getAllSubText());
        component->deleteAllTextElements();
        component->addTextElement (edited);
        juce::MemoryBlock rebuilt;
        juce::AudioProcessor::copyXmlToBinary (*xml, rebuilt);
        return rebuilt;
    }
    const auto text = state.toString();
    const auto s = hosting::findLv2StateString (text);
    if (! s.found())
        return {};
    const auto edited = text.substring (0, s.begin) + edit (text.substring (s.begin, s.end)) + text.substring (s.end);
    return { edited.toRawUTF8(), edited.getNumBytesAsUTF8() };
}

juce::String withSize (const juce::String& base64, const juce::String& size)
{
    return size + base64.fromFirstOccurrenceOf (".", true, false);
}

juce::String bytesClaimed (const juce::String& base64)
{
    return base64.upToFirstOccurrenceOf (".", false, false);
}

class DamagedState : public ::testing::TestWithParam<Bundle>
{
protected:
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }

    // A render of a twentieth of a second of silence, with the given options.
    juce::StringArray render (const juce::String& out) const
    {
        return { GetParam().file.getFullPathName(), "--signal", "silence", "--seconds", "0.05", "--out", file (out).getFullPathName() };
    }

    const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("quorvi-state-test-" + juce::Uuid().toString());
};
} // namespace

TEST_P (DamagedState, IsRefusedNamingTheFileBeforeAnyPluginLoads)
{
    const bool lv2 = GetParam().format == "LV2";
    const auto good = file (lv2 ? "good.ttl" : "good.bin");
    auto save = render ("saved.wav");
    save.addArray ({ "--save-state", good.getFullPathName() });
    save.remove (0);
    const auto saved = runRenderTool (GetParam().file, save);
    ASSERT_EQ (saved.exitCode, 0) << saved.report;
    juce::MemoryBlock state;
    ASSERT_TRUE (good.loadFileAsData (state));
    ASSERT_LT (state.getSize(), 64u * 1024u) << "a state of a few kilobytes, as the memory bound below assumes";

    using Damage = std::function<juce::MemoryBlock (const juce::MemoryBlock&)>;
    const auto size = [] (juce::String claimed) -> Damage
    {
        return [claimed] (const juce::MemoryBlock& s) { return editStateText (s, [&] (const juce::String& t) { return withSize (t, claimed); }); };
    };
    const auto sizeTimes = [] (juce::int64 factor, juce::int64 plus) -> Damage
    {
        return [=] (const juce::MemoryBlock& s)
        {
            return editStateText (s, [&] (const juce::String& t)
                                  { return withSize (t, juce::String (bytesClaimed (t).getLargeIntValue() * factor + plus)); });
        };
    };
    struct Case
    {
        const char* what;
        Damage damage;
    };
    const Case cases[] = {
        { "a negative size", size ("-1") },
        { "a zero size", size ("0") },
        { "a size one byte larger than the data", sizeTimes (1, 1) },
        { "a size four times the data", sizeTimes (4, 0) },
        { "a size of 2^31 - 1", size ("2147483647") },
        { "a size of 2^31", size ("2147483648") },
        { "a size of 2^32 - 1", size ("4294967295") },
        { "a size of 2^64", size ("18446744073709551616") },
        { "a size that is no number", size ("12ab") },
        { "no size at all", size ("") },
        { "base64 cut short", [] (const juce::MemoryBlock& s)
          { return editStateText (s, [] (const juce::String& t) { return t.dropLastCharacters (9); }); } },
        { "base64 with a character outside it", [] (const juce::MemoryBlock& s)
          { return editStateText (s, [] (const juce::String& t) { return t.replaceSection (t.length() / 2, 1, "~"); }); } },
        { lv2 ? "a preset of the wrong type" : "an LV2 state", [lv2] (const juce::MemoryBlock& s)
          {
              const auto text = lv2 ? s.toString().replace ("a pset:Preset", "a pset:Bank")
                                    : juce::String ("<urn:x> a <http://lv2plug.in/ns/ext/presets#Preset> .");
              return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
          } },
        { "the file cut in half", [] (const juce::MemoryBlock& s) { return juce::MemoryBlock (s.getData(), s.getSize() / 2); } },
        // Half a million levels: a parser that descends by recursion runs out of stack.
        { "nesting half a million levels deep", [lv2] (const juce::MemoryBlock& s)
          {
              constexpr int levels = 500000;
              if (lv2)
              {
                  const auto text = s.toString() + "\n<urn:deep> <urn:p> " + juce::String::repeatedString ("[ <urn:p> ", levels) + "1"
                                  + juce::String::repeatedString (" ]", levels) + " .\n";
                  return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
              }
              auto xml = juce::AudioProcessor::getXmlFromBinary (s.getData(), (int) s.getSize());
              const auto text = xml->toString().replace ("</VST3PluginState>", juce::String::repeatedString ("<a>", levels) + "</VST3PluginState>");
              juce::MemoryOutputStream out;
              out.writeInt (0x21324356);   // JUCE's binary XML: "VC2!", the text's size with its terminator, the text
              out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
              out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
              return out.getMemoryBlock();
          } },
    };

    // The same rebuilding with nothing damaged restores: each refusal below
    // is the damage's doing.
    const auto rebuilt = file (lv2 ? "rebuilt.ttl" : "rebuilt.bin");
    const auto same = editStateText (state, [] (const juce::String& t) { return t; });
    ASSERT_FALSE (same.isEmpty()) << "no JUCE base64 found in the saved state";
    ASSERT_TRUE (rebuilt.replaceWithData (same.getData(), same.getSize()));
    auto restore = render ("restored.wav");
    restore.addArray ({ "--state", rebuilt.getFullPathName() });
    const auto restored = testsupport::runToolMeasured (QUORVI_RENDER_TOOL, restore, 120000);
    EXPECT_EQ (restored.exitCode, 0) << restored.output;
    EXPECT_TRUE (restored.output.contains ("state        " + rebuilt.getFileName())) << restored.output;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto bad = file (lv2 ? "bad.ttl" : "bad.bin");
        const auto damaged = c.damage (state);
        ASSERT_FALSE (damaged.isEmpty());
        ASSERT_TRUE (bad.replaceWithData (damaged.getData(), damaged.getSize()));
        const auto out = file ("out.wav");
        auto args = render (out.getFileName());
        args.addArray ({ "--state", bad.getFullPathName() });

        const auto run = testsupport::runToolMeasured (QUORVI_RENDER_TOOL, args, 60000);
        EXPECT_TRUE (run.finished);
        EXPECT_EQ (run.signal, 0) << run.output;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains ("cannot use the state file " + bad.getFullPathName() + ": ")) << run.output;
        EXPECT_TRUE (run.output.contains ("no plug-in was loaded")) << run.output;
        EXPECT_FALSE (run.output.containsIgnoreCase ("crash")) << run.output;
        EXPECT_FALSE (run.output.contains ("plug-in      ")) << "no report of a plug-in that ran\n" << run.output;
        EXPECT_FALSE (out.exists());
        // A state of a few kilobytes (a few megabytes, nested deep) costs
        // what the tool costs without one, whatever its size fields claim.
        EXPECT_LT (run.maxResidentKb, 100 * 1024) << run.output;
    }
}

INSTANTIATE_TEST_SUITE_P (Bundles, DamagedState, ::testing::ValuesIn (builtBundles()), hosting::BundleLabel());
