// Separation with installed networks, by stand-ins whose output is known:
// identity separators (each estimate is the mix, so each soft mask is a
// quarter) and a six-source waveform network that scales the mix per source.
#include "Measure.h"
#include "Signals.h"
#include "StandInModels.h"

#include "zorbel/capture/Capture.h"
#include "zorbel/capture/ModelManager.h"

#include "tools/common/Speech.h"

#include <atomic>
#include <thread>

using zorbel::capture::CaptureEngine;
using zorbel::capture::ModelManager;
using testsupport::channel;

namespace
{
const juce::String separatorBytes = "20971520";
// In the order in which the network's sources become stems: drums, bass, other, vocals, guitar,
// piano. The numbers must match the text given to --gains in waves().
const float gains[] = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f };

struct Installed
{
    zorbeltest::ModelFolder folder;
    juce::File models() const { return folder.root.getChildFile ("models"); }

    void separators (const juce::StringArray& files, const juce::String& shape = "64,1,2,2049")
    {
        for (const auto& f : files)
            folder.make ("models/" + f, "identity", { "--shape", shape, "--pad", separatorBytes });
    }
    void waves()
    {
        folder.make ("models/htdemucs_6s_fp16weights.onnx", "waves", { "--gains", "0.1,0.2,0.3,0.4,0.5,0.6", "--pad", "125829120" });
    }
};

struct Separation
{
    // Sets the engine up as if a song had been loaded: the buffer, its rate and the full mix as
    // the one stem. Nothing is put in the system folder, so no other model gets in. The engine's
    // lock is held while its fields are set.
    explicit Separation (const Installed& installed, const juce::AudioBuffer<float>& song, double rate)
        : registry (installed.models(), installed.folder.root.getChildFile ("system")), engine (&registry)
    {
        const juce::ScopedLock sl (engine.lock);
        engine.songBuffer = song;
        engine.songRate = rate;
        engine.stems = { { "FULL MIX", song, rate, false } };
    }
    // Returns a copy made under the lock, so the tests can read it without holding the lock.
    std::vector<zorbel::capture::Stem> stems()
    {
        const juce::ScopedLock sl (engine.lock);
        return engine.stems;
    }
    // Declared before the engine, which is given its address: members are built in this order and
    // destroyed in reverse, so the registry outlives the engine.
    ModelManager registry;
    CaptureEngine engine;
};

// The channels differ in pitch and in level. 0.5 against 0.4 is about 1.9 dB, well over the
// tolerances below, so a stem with its channels swapped would fail.
juce::AudioBuffer<float> song (double frequency, double rate, int samples)
{
    juce::AudioBuffer<float> b (2, samples);
    b.copyFrom (0, 0, testsupport::sine (frequency, rate, samples, 0.5f).data(), samples);
    b.copyFrom (1, 0, testsupport::sine (frequency * 1.5, rate, samples, 0.4f).data(), samples);
    return b;
}

std::vector<juce::String> names (const std::vector<zorbel::capture::Stem>& stems)
{
    std::vector<juce::String> n;
    for (const auto& s : stems)
        n.push_back (s.name);
    return n;
}
} // namespace

// Four equal estimates give each stem a mask of 1/4, and 20 * log10 (1/4) is -12.04 dB.
TEST (NeuralSeparation, FourSeparatorsShareTheMixByTheirMasks)
{
    Installed installed;
    installed.separators ({ "umx-vocals.onnx", "umx-drums.onnx", "umx-bass.onnx", "umx-other.onnx" });
    const double rate = 44100.0;
    const int n = 3 * 44100; // 126 frames of 4096 every 1024: three chunks
    const auto mix = song (440.0, rate, n);
    Separation run (installed, mix, rate);
    ASSERT_TRUE (run.engine.separateNeural());
    const auto stems = run.stems();
    ASSERT_EQ (names (stems), (std::vector<juce::String> { "FULL MIX", "Vocals", "Drums", "Bass", "Other" }));
    for (size_t i = 1; i < stems.size(); ++i)
    {
        SCOPED_TRACE (stems[i].name.toStdString());
        EXPECT_TRUE (stems[i].neural);
        EXPECT_EQ (stems[i].sampleRate, rate);
        ASSERT_EQ (stems[i].buffer.getNumSamples(), n);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto out = channel (stems[i].buffer, ch);
            const auto in = channel (mix, ch);
            // Between the first and the last frame: a quarter of the mix.
            EXPECT_NEAR (testsupport::rmsDb (out, 8192, 100000) - testsupport::rmsDb (in, 8192, 100000), -12.04f, 0.2f);
            // Only the first frame covers the first hop, and it has no weight.
            EXPECT_LT (testsupport::peakDb (out, 0, 1024), -100.0f);
            // The last of the 126 frames starts at 125 * 1024 = 128000 and ends at 132096 of
            // 132300 samples. The frame before it ends at 131072, ahead of this stretch, so
            // nothing but the last frame's weightless end and 204 uncovered samples lie here.
            EXPECT_LT (testsupport::peakDb (out, (size_t) n - 1024, 1024), -100.0f);
        }
    }
}

TEST (NeuralSeparation, ACancelInTheThirdChunkLeavesNoStems)
{
    Installed installed;
    installed.separators ({ "umx-vocals.onnx", "umx-drums.onnx", "umx-bass.onnx", "umx-other.onnx" });
    // 20 s: 858 frames, 26 chunks, so a request made in the third has 23
    // chunks of model runs to be seen before the end.
    Separation run (installed, song (440.0, 44100.0, 20 * 44100), 44100.0);
    // Progress with two of the 26 chunks done, about 0.192. The loop below stops a little short of
    // it to allow for float rounding.
    const float third = 0.15f + 0.55f * 2.0f / 26.0f;
    std::atomic<bool> done { false };
    std::atomic<float> cancelledAt { 0.0f };
    std::thread canceller ([&]
                           {
                               // Without the check of `done`, a separation that ended before
                               // reaching this progress would leave the thread spinning and join()
                               // waiting forever.
                               while (! done && run.engine.progress.load() < third - 1e-4f)
                                   std::this_thread::yield();
                               cancelledAt = run.engine.progress.load();
                               run.engine.cancel = true;
                           });
    const bool separated = run.engine.separateNeural();
    // Has to be set before join(), for the same reason.
    done = true;
    canceller.join();
    EXPECT_FALSE (separated) << "cancelled at progress " << cancelledAt.load();
    // A cancelled run adds no stems, not even from the chunks that were finished, and keeps the
    // full mix.
    EXPECT_EQ (names (run.stems()), std::vector<juce::String> { "FULL MIX" });
    EXPECT_TRUE (run.engine.getStageText().startsWith ("Separating ")) << run.engine.getStageText();
}

TEST (NeuralSeparation, TheWaveformNetworkGivesSixStemsAtTheSongsRateAndLength)
{
    Installed installed;
    // Three separators are not a set: the waveform network runs.
    installed.separators ({ "umx-vocals.onnx", "umx-drums.onnx", "umx-bass.onnx" });
    installed.waves();
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        // 400000 samples at 48 kHz are 367500 at 44.1 kHz, which is why the longer song needs a
        // second segment. The stems must still come back at the song's own rate and with exactly n
        // samples.
        const int n = rate == 44100.0 ? 300000 : 400000; // one segment; at 48 kHz two
        const auto mix = song (200.0, rate, n);
        Separation run (installed, mix, rate);
        ASSERT_TRUE (run.engine.separateNeural());
        const auto stems = run.stems();
        ASSERT_EQ (names (stems), (std::vector<juce::String> { "FULL MIX", "Drums", "Bass", "Other", "Vocals", "Guitar", "Piano" }));
        for (size_t i = 1; i < stems.size(); ++i)
        {
            SCOPED_TRACE (stems[i].name.toStdString());
            EXPECT_TRUE (stems[i].neural);
            EXPECT_EQ (stems[i].sampleRate, rate);
            ASSERT_EQ (stems[i].buffer.getNumSamples(), n);
            EXPECT_EQ (stems[i].buffer.getSample (0, 0), 0.0f) << "the window starts at weight 0";
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto out = channel (stems[i].buffer, ch);
                const auto in = channel (mix, ch);
                // 1000 samples at both ends are left out to keep the window's edges from lowering
                // the level. Stem 0 is the mix, hence i - 1. The closest gains, 0.5 and 0.6, are
                // about 1.6 dB apart, so two stems in the wrong order would not pass.
                EXPECT_NEAR (testsupport::rmsDb (out, 1000, (size_t) n - 2000) - testsupport::rmsDb (in, 1000, (size_t) n - 2000),
                             juce::Decibels::gainToDecibels (gains[i - 1]), 0.05f);
            }
        }
    }
}

// The whole path through the harness: four separators in one layout are used together, and
// anything else falls back to the built-in split, which still exits with 0. The bass model with
// its frames last is valid by itself but does not match the other three.
TEST (NeuralSeparation, ACaptureSplitsWithAWholeSetOfSeparatorsElseBuiltIn)
{
    struct Case
    {
        const char* what;
        juce::String oddShape; // of the bass separator
        juce::StringArray stems, absent;
        bool runtime = true;
    };
    const Case cases[] = {
        { "a set of four", "64,1,2,2049", { "Vocals", "Drums", "Bass", "Other" }, { "Bass register" } },
        { "one in the other layout", "1,2,2049,64", { "Bass register", "Mid register", "High register", "Drums" }, { "Vocals" } },
        { "no runtime beside the program", "64,1,2,2049", { "Bass register", "Mid register", "High register", "Drums" },
          { "Vocals" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        zorbeltest::ModelFolder folder;
        const auto home = folder.root.getChildFile ("home");
        const juce::String models = "home/.config/Quorvi/Zorbel/Models/";
        for (const char* f : { "umx-vocals.onnx", "umx-drums.onnx", "umx-other.onnx" })
            folder.make (models + f, "identity", { "--shape", "64,1,2,2049", "--pad", separatorBytes });
        folder.make (models + "umx-bass.onnx", "identity", { "--shape", c.oddShape, "--pad", separatorBytes });
        juce::String error;
        ASSERT_TRUE (quorvi::writeWavFile (folder.root.getChildFile ("song.wav"), song (220.0, 44100.0, 3 * 44100), 44100.0, error)) << error;

        juce::String program = ZORBEL_HARNESS;
        if (! c.runtime)
        {
            const auto alone = folder.root.getChildFile ("bin/zorbel-harness");
            alone.getParentDirectory().createDirectory();
            ASSERT_TRUE (juce::File (ZORBEL_HARNESS).copyFileTo (alone));
            alone.setExecutePermission (true);
            program = alone.getFullPathName();
        }
        // song.wav is a relative path, so the harness has to run in the folder where the file was
        // written.
        const auto run = testsupport::runTool (
            "/usr/bin/env", { "-u", "XDG_CONFIG_HOME", "HOME=" + home.getFullPathName(), program, "separate", "song.wav" },
            folder.root, false, 120000);
        EXPECT_EQ (run.exitCode, 0) << run.output;
        // The text after the name keeps "Bass" from being found in the line for "Bass register".
        for (const auto& stem : c.stems)
            EXPECT_TRUE (run.output.contains ("stem: " + stem + " rms_db=")) << stem << "\n" << run.output;
        for (const auto& stem : c.absent)
            EXPECT_FALSE (run.output.contains ("stem: " + stem + " ")) << stem << "\n" << run.output;
    }
}
