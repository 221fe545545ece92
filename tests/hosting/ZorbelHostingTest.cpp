// The instrument's built bundles, loaded the way a host loads them: what its
// saved state holds, that it comes back, and that a damaged asset blob inside
// it never takes the host down.
#include "tools/render/Host.h"

#include "HostState.h"
#include "RenderTool.h"

#include "ProcessorDrive.h"
#include "RunTool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace
{
constexpr double fs = 48000.0;
constexpr int blockSize = 512;

class ZorbelHosted : public ::testing::TestWithParam<hosting::Bundle>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (GetParam().file.exists()) << GetParam().file.getFullPathName();
        auto loaded = quorvi::host::load (GetParam().file, fs, blockSize);
        ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
        plugin = std::move (loaded.plugin);
        quorvi::host::prepare (*plugin, fs, blockSize);
    }

    void TearDown() override
    {
        plugin.reset();
        quorvi::host::settle();
    }

    juce::MemoryBlock hostState()
    {
        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        return state;
    }

    // The plug-in's own XML inside what the host saved.
    std::unique_ptr<juce::XmlElement> innerXml() { return hosting::editInnerState (hostState(), [] (juce::XmlElement&) {}).xml; }

    float renderPeak (int blocks)
    {
        juce::AudioBuffer<float> audio (2, blocks * blockSize);
        audio.clear();
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        quorvi::host::render (*plugin, audio, blockSize, midi, nullptr);
        // NaN when any sample is not finite, else the peak.
        float peak = 0.0f;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float x = audio.getSample (ch, i);
                if (! std::isfinite (x))
                    return std::numeric_limits<float>::quiet_NaN();
                peak = std::max (peak, std::abs (x));
            }
        return peak;
    }

    // What a host saves after it reopens a project holding `state`: a new
    // instance, prepared, given the state, run for a few blocks.
    juce::MemoryBlock reopened (const juce::MemoryBlock& state)
    {
        auto loaded = quorvi::host::load (GetParam().file, fs, blockSize);
        if (loaded.plugin == nullptr)
        {
            ADD_FAILURE() << loaded.error;
            return {};
        }
        quorvi::host::prepare (*loaded.plugin, fs, blockSize);
        loaded.plugin->setStateInformation (state.getData(), (int) state.getSize());
        juce::AudioBuffer<float> audio (2, 4 * blockSize);
        audio.clear();
        quorvi::host::render (*loaded.plugin, audio, blockSize, {}, nullptr);
        juce::MemoryBlock saved;
        loaded.plugin->getStateInformation (saved);
        loaded.plugin.reset();
        quorvi::host::settle();
        return saved;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

std::vector<float> floatsAt (const juce::MemoryBlock& blob, size_t offset, size_t count)
{
    std::vector<float> result (count);
    if (offset + count * sizeof (float) <= blob.getSize())
        for (size_t i = 0; i < count; ++i)
        {
            const auto bits = juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + offset + i * sizeof (float));
            std::memcpy (&result[i], &bits, sizeof (float));
        }
    return result;
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock blob;
    blob.fromBase64Encoding (xml.getStringAttribute ("base64:assetData"));
    return blob;
}

size_t bytesDiffering (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto* x = static_cast<const char*> (a.getData());
    const auto* y = static_cast<const char*> (b.getData());
    size_t count = std::max (a.getSize(), b.getSize()) - std::min (a.getSize(), b.getSize());
    for (size_t i = 0; i < std::min (a.getSize(), b.getSize()); ++i)
        count += x[i] != y[i] ? 1 : 0;
    return count;
}

// The asset blob of a captured song: the capture evaluation's short band
// song, rendered with the General MIDI sound font and captured by the
// instrument's own code (zorbel-harness), once per run.
const juce::MemoryBlock& capturedSongBlob()
{
    static const juce::MemoryBlock blob = [] {
        const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                             .getChildFile ("zorbel-hosted-capture-" + juce::Uuid().toString());
        dir.createDirectory();
        juce::MemoryBlock result;
        const auto render = testsupport::runTool ("fluidsynth", { "-ni", "-q", "-g", "0.3", "-r", "48000", "-O", "s16", "-F", "band.wav",
                                                                  "/usr/share/sounds/sf2/FluidR3_GM.sf2", ZORBEL_CAPTURE_SONG },
                                                  dir);
        const auto capture = testsupport::runTool (ZORBEL_HARNESS, { "capture", "band.wav", "--out", "out" }, dir, false, 120000);
        juce::MemoryBlock state;
        if (render.exitCode == 0 && capture.exitCode == 0 && dir.getChildFile ("out/state.bin").loadFileAsData (state))
            if (const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize()))
                result = blobOf (*xml);
        if (result.isEmpty())
            ADD_FAILURE() << "no capture: " << render.output << capture.output;
        dir.deleteRecursively();
        return result;
    }();
    return blob;
}
} // namespace

TEST_P (ZorbelHosted, AFreshInstanceSavesItsNameOrderAndTheEmptyCapturedTable)
{
    const auto xml = innerXml();
    ASSERT_NE (xml, nullptr) << "the host's state holds no state of the plug-in";
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Solar Lead");
    EXPECT_EQ (xml->getStringAttribute ("fxOrder"), "0,1,2,3,4,5,6,7");

    // Magic "ZRBL", version 5, one table of one frame named "Captured
    // (empty)" (one cycle of a sine in 2048 floats), then no sample set and
    // no song.
    const auto blob = blobOf (*xml);
    juce::MemoryOutputStream head;
    head.writeInt (0x5A52424C);
    head.writeInt (5);
    head.writeByte (1);
    head.writeInt (1);
    head.write ("Captured (empty)", 17);
    ASSERT_EQ (blob.getSize(), head.getDataSize() + 2048 * sizeof (float) + 2);
    EXPECT_EQ (std::memcmp (blob.getData(), head.getData(), head.getDataSize()), 0);
    const auto frame = floatsAt (blob, head.getDataSize(), 2048);
    for (int k = 0; k < 2048; k += 64)
        EXPECT_NEAR (frame[(size_t) k], std::sin (k * juce::MathConstants<double>::twoPi / 2048.0), 0.02) << "sample " << k;
    const auto* tail = static_cast<const char*> (blob.getData()) + blob.getSize() - 2;
    EXPECT_EQ (tail[0], 0) << "no sample set";
    EXPECT_EQ (tail[1], 0) << "no song";
}

TEST_P (ZorbelHosted, ASavedStateComesBackThroughTheHost)
{
    auto edited = hosting::editInnerState (hostState(), [] (juce::XmlElement& xml) {
        xml.setAttribute ("fxOrder", "7,6,5,4,3,2,1,0");
        xml.setAttribute ("presetName", "Moved Around");
    });
    ASSERT_NE (edited.xml, nullptr);
    plugin->setStateInformation (edited.hostState.getData(), (int) edited.hostState.getSize());
    renderPeak (2);

    const auto back = innerXml();
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->getStringAttribute ("fxOrder"), "7,6,5,4,3,2,1,0");
    EXPECT_EQ (back->getStringAttribute ("presetName"), "Moved Around");
    const auto saved = blobOf (*edited.xml), restored = blobOf (*back);
    ASSERT_EQ (restored.getSize(), saved.getSize()) << "the asset blob comes back whole";
    const size_t headBytes = 8 + 1 + 4 + 17;
    EXPECT_EQ (std::memcmp (restored.getData(), saved.getData(), headBytes), 0);
    const auto a = floatsAt (saved, headBytes, 2048), b = floatsAt (restored, headBytes, 2048);
    for (size_t k = 0; k < a.size(); ++k)
        ASSERT_NEAR (b[k], a[k], 1e-5f) << "table sample " << k;
}

// Saved, reopened and saved again, the state repeats to the byte: a fresh
// instance's, and one holding a captured song (lane wavetables, sampled
// zones, the source audio). Every table used to be rebuilt from its saved
// samples on load, which moved them in their last bits on every save.
TEST_P (ZorbelHosted, ASavedStateRepeatsToTheByteWhenReopenedAndSavedAgain)
{
    const auto fresh = hostState();
    const auto& song = capturedSongBlob();
    ASSERT_GT (song.getSize(), 1000000u) << "the capture made a song with its audio";
    const auto captured = hosting::editInnerState (fresh, [&] (juce::XmlElement& xml) {
                              xml.setAttribute ("base64:assetData", song.toBase64Encoding());
                          }).hostState;

    // The song's state is the fresh one with the capture's blob put in by
    // the test, so only its blob is the instrument's own bytes at first.
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        bool savedByTheInstrument;
    };
    for (const auto& c : { Case { "fresh", fresh, true }, Case { "after a capture", captured, false } })
    {
        SCOPED_TRACE (c.name);
        const auto second = reopened (c.state);
        const auto third = reopened (second);
        const auto first = hosting::editInnerState (c.state, [] (juce::XmlElement&) {}).xml;
        const auto saved = hosting::editInnerState (second, [] (juce::XmlElement&) {}).xml;
        ASSERT_TRUE (first != nullptr && saved != nullptr);
        const auto blob = blobOf (*first), savedBlob = blobOf (*saved);
        EXPECT_EQ (bytesDiffering (blob, savedBlob), 0u) << "of " << blob.getSize() << " asset bytes";
        if (c.savedByTheInstrument)
        {
            EXPECT_EQ (bytesDiffering (c.state, second), 0u) << "of " << c.state.getSize() << " state bytes, first save";
        }
        EXPECT_EQ (bytesDiffering (second, third), 0u) << "of " << second.getSize() << " state bytes, second save";
    }
}

TEST_P (ZorbelHosted, DamagedAssetBlobsNeverCrashAndTheInstrumentStillPlays)
{
    const auto original = innerXml();
    ASSERT_NE (original, nullptr);
    const auto blob = blobOf (*original);
    ASSERT_GT (blob.getSize(), 8u);
    const auto base = hostState();

    std::mt19937 random (77);
    for (int i = 0; i < 300; ++i)
    {
        const auto bad = testsupport::damagedCopy (blob, random, i);
        const auto crafted = hosting::editInnerState (base, [&] (juce::XmlElement& xml) {
            xml.setAttribute ("base64:assetData", bad.toBase64Encoding());
        });
        plugin->setStateInformation (crafted.hostState.getData(), (int) crafted.hostState.getSize());
        if (i % 50 == 0)
        {
            EXPECT_TRUE (std::isfinite (renderPeak (1))) << "after damaged state " << i;
        }
    }
    const float peak = renderPeak (40);
    EXPECT_TRUE (std::isfinite (peak));
    EXPECT_GT (peak, 1e-3f) << "a note still sounds after the damaged states";
    EXPECT_NE (innerXml(), nullptr) << "the plug-in still saves a state";
}

namespace
{
std::string formatName (const ::testing::TestParamInfo<hosting::Bundle>& bundle) { return bundle.param.format.toStdString(); }
} // namespace

INSTANTIATE_TEST_SUITE_P (Bundles, ZorbelHosted, ::testing::ValuesIn (hosting::bundlesOf ("Quorvi Zorbel")), formatName);

// The model runtime sits beside the binary in each bundle; a bundle without
// it still loads and plays (capture then uses the built-in methods).
TEST_P (ZorbelHosted, CarriesTheModelRuntimeAndRunsWithoutIt)
{
    const auto bundle = GetParam().file;
    const auto binaryFolder = GetParam().format == "VST3" ? bundle.getChildFile ("Contents/x86_64-linux") : bundle;
    EXPECT_TRUE (binaryFolder.getChildFile ("libonnxruntime.so.1.20.1").existsAsFile()) << binaryFolder.getFullPathName();

    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zorbel-bare-" + juce::Uuid().toString());
    const auto copy = root.getChildFile (bundle.getFileName());
    ASSERT_TRUE (root.createDirectory() && bundle.copyDirectoryTo (copy));
    for (const auto& f : copy.findChildFiles (juce::File::findFiles, true, "libonnxruntime*"))
        f.deleteFile();
    // --list loads the copy, prepares it and runs a block.
    const auto run = hosting::runRenderTool (copy, { "--list" });
    EXPECT_EQ (run.exitCode, 0) << run.report;
    EXPECT_TRUE (run.report.startsWith ("Quorvi Zorbel (" + GetParam().format + "): ")) << run.report;
    root.deleteRecursively();
}

// The state of a long captured song, as a host saves it, comes back through
// the render tool and is saved again whole. The tool refused states over
// 64 MB, under what a capture of several minutes can need.
TEST_P (ZorbelHosted, TheRenderToolRestoresTheStateOfALongCapture)
{
    // A version-4 blob: a song of one lane whose source is four minutes of
    // stereo noise in 16-bit samples, which coding hardly shrinks; about
    // 82 MB once a host holds it.
    const int samples = 4 * 60 * 48000;
    juce::MemoryOutputStream blob;
    blob.writeInt (0x5A52424C);
    blob.writeInt (4);
    blob.writeByte (0); // no table
    blob.writeByte (0); // no sample set
    blob.writeByte (1);
    blob.writeInt (1);
    blob.writeDouble (120.0);
    blob.write ("LANE", 5);
    blob.writeInt ((int) 0xff20e6ff);
    blob.writeInt (1);
    blob.writeDouble (0.0);
    blob.writeDouble (1.0);
    blob.writeInt (60);
    blob.writeFloat (0.8f);
    blob.writeDouble (48000.0);
    blob.writeInt (2 | 0x10000);
    blob.writeInt (samples);
    blob.writeFloat (1.0f / 16384.0f); // the scale a writer picks for a peak of 1
    std::mt19937 random (3);
    std::vector<juce::int16> block (4096);
    for (int at = 0; at < 2 * samples; at += (int) block.size())
    {
        for (auto& v : block)
            v = (juce::int16) ((int) (random() & 0x7fff) - 16384);
        blob.write (block.data(), block.size() * 2);
    }
    blob.writeInt (0); // no second source
    blob.writeInt (0);
    const auto noiseBytes = (size_t) samples * 4;

    const auto state = hosting::editInnerState (hostState(), [&] (juce::XmlElement& xml) {
                           xml.setAttribute ("base64:assetData", blob.getMemoryBlock().toBase64Encoding());
                       }).hostState;
    ASSERT_GT (state.getSize(), (size_t) 64 * 1024 * 1024);
    const juce::TemporaryFile stateFile (".state"), savedFile (".state"), out (".wav");
    ASSERT_TRUE (stateFile.getFile().replaceWithData (state.getData(), state.getSize()));

    const auto run = hosting::runRenderTool (GetParam().file, { "--state", stateFile.getFile().getFullPathName(), "--signal", "silence",
                                                                "--seconds", "0.1", "--save-state", savedFile.getFile().getFullPathName(),
                                                                "--out", out.getFile().getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.report;
    juce::MemoryBlock saved;
    ASSERT_TRUE (savedFile.getFile().loadFileAsData (saved));
    const auto xml = hosting::editInnerState (saved, [] (juce::XmlElement&) {}).xml;
    ASSERT_NE (xml, nullptr);
    const auto savedBlob = blobOf (*xml);
    EXPECT_GT (savedBlob.getSize(), noiseBytes * 9 / 10) << "the song's audio came back and was saved again";
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (savedBlob.getData()) + 4), 5u);
}
