// The instrument's built VST3 through quorvi-render: string pitch, the
// "bypass" fade, the tempo-synced delay, the latency it reports and the
// factory presets' peak level.
#include "Measure.h"
#include "MidiFiles.h"
#include "RunTool.h"
#include "tools/common/Speech.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

const juce::String vst3 = juce::File (QUORVI_ZORBEL_BUNDLES).getChildFile ("VST3/Quorvi Zorbel.vst3").getFullPathName();

// No effect, no glide, one voice per note, an open filter.
const juce::StringArray plainPatch { "--set", "dlyOn=0", "--set", "poly=0", "--set", "glide=0", "--set", "cutoff=20000",
                                     "--set", "res=0", "--set", "env1S=100", "--set", "env1R=2000" };

class ZorbelRender : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    // A MIDI file of one note held from `onSeconds` to `offSeconds`.
    void writeNote (int note, double onSeconds, double offSeconds)
    {
        ASSERT_TRUE (writeMidiFile (dir.getChildFile ("note.mid"),
                                    { { 0.0, juce::MidiMessage::tempoMetaEvent (500000) },
                                      { onSeconds, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) },
                                      { offSeconds, juce::MidiMessage::noteOff (1, note) } }));
    }

    // A bounded wait that a loaded machine never reaches: a render of many
    // seconds can take a minute when every core is busy.
    ToolRun run (juce::StringArray args) { return runRenderTool (vst3, args, dir, false, 240000); }

    Signal left (const juce::String& name)
    {
        double rate = 0.0;
        juce::String error;
        const auto audio = quorvi::readAudioFile (dir.getChildFile (name), rate, error);
        return audio.getNumChannels() > 0 ? channel (audio, 0) : Signal {};
    }

    static int latencyIn (const juce::String& report)
    {
        return report.fromLastOccurrenceOf ("latency", false, false).trim().getIntValue();
    }

    const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("zorbel-render-test-" + juce::Uuid().toString());
};
} // namespace

TEST_F (ZorbelRender, StringsSoundInTuneAndThePluckDecays)
{
    struct Case { const char* engine; int note; double hz; };
    for (const auto& c : { Case { "1", 57, 220.0 }, Case { "2", 60, 261.6256 } })
    {
        writeNote (c.note, 0.0, 2.5);
        juce::StringArray args { "--midi", "note.mid", "--seconds", "3", "--signal", "silence", "--out", "out.wav",
                                 "--set", juce::String ("engine=") + c.engine, "--set", "hmInharm=0", "--set", "hmDetune=0" };
        args.addArray (plainPatch);
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
        const auto out = left ("out.wav");
        ASSERT_GT (out.size(), (size_t) fs);
        const double measured = peakFrequencyIn (out, fs, c.hz * 0.94, c.hz * 1.06, 4096, 65536);
        EXPECT_NEAR (1200.0 * std::log2 (measured / c.hz), 0.0, 2.0) << "engine " << c.engine;
        if (c.note == 57)
            EXPECT_GT (rmsDb (out, 4096, 9600) - rmsDb (out, (size_t) (2.0 * fs), 9600), 20.0f) << "the pluck decays";
    }
}

// "bypass" on from the start: the note fades out at 0.998 per sample, read
// against the same note unbypassed. A single plain oscillator holds its
// level whatever phase it starts at.
TEST_F (ZorbelRender, BypassFadesTheOutputOut)
{
    writeNote (69, 0.0, 1.0);
    juce::StringArray base { "--midi", "note.mid", "--seconds", "0.5", "--signal", "silence", "--set", "engine=0",
                             "--set", "aUni=1", "--set", "env1A=0.1" };
    base.addArray (plainPatch);
    for (const auto* name : { "open", "bypassed" })
    {
        auto args = base;
        args.addArray ({ "--out", juce::String (name) + ".wav", "--set", juce::String ("bypass=") + (name[0] == 'b' ? "1" : "0") });
        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;
    }
    const auto open = left ("open.wav");
    const auto bypassed = left ("bypassed.wav");
    // Windows of one cycle of the note (109 samples) centred on the sample named.
    const auto ratioDb = [&] (size_t at) { return rmsDb (bypassed, at - 54, 109) - rmsDb (open, at - 54, 109); };
    EXPECT_NEAR (ratioDb (1800) - ratioDb (800), 1000.0f * 20.0f * std::log10 (0.998f), 1.0f) << "a fade, not a cut";
    EXPECT_LT (ratioDb (3450), -59.0f);
}

// A quarter note at the host's 120 bpm is 24000 samples.
TEST_F (ZorbelRender, DelayRepeatsAQuarterNoteLaterAtHostTempo)
{
    writeNote (69, 0.0, 0.05);
    juce::StringArray args { "--midi", "note.mid", "--seconds", "1", "--signal", "silence", "--out", "out.wav",
                             "--tempo", "120", "--set", "engine=2" };
    args.addArray (plainPatch);
    args.addArray ({ "--set", "dlyOn=1", "--set", "dlySync=0", "--set", "dlyMix=100", "--set", "dlyFb=0", "--set", "hq=0" });
    const auto r = run (args);
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto out = left ("out.wav");
    const Signal note (out.begin(), out.begin() + 12000);
    const Signal later (out.begin() + 12000, out.end());
    EXPECT_EQ (delayBetween (note, later, 20000) + 12000, 24000);
}

// The distortion's oversampler sets the latency: 4x with "hq", 2x (smaller)
// without, reported from the first prepare on.
TEST_F (ZorbelRender, LatencyFollowsHqFromPrepare)
{
    const auto hq = run ({ "--list", "--set", "hq=1" });
    const auto eco = run ({ "--list", "--set", "hq=0" });
    ASSERT_EQ (hq.exitCode, 0) << hq.output;
    ASSERT_EQ (eco.exitCode, 0) << eco.output;
    EXPECT_GT (latencyIn (hq.output), latencyIn (eco.output));
    EXPECT_GT (latencyIn (eco.output), 0);
}

namespace
{
// How the factory presets are played loud: single notes at velocity 127
// across the keyboard, then four five-note chords at velocity 100, each held
// and then left to ring until the next.
struct Played
{
    std::vector<int> notes;
    int velocity;
    double heldSeconds, slotSeconds;
};

const std::vector<Played> loudPlaying {
    { { 24 }, 127, 0.6, 1.2 },
    { { 36 }, 127, 0.6, 1.2 },
    { { 48 }, 127, 0.6, 1.2 },
    { { 60 }, 127, 0.6, 1.2 },
    { { 72 }, 127, 0.6, 1.2 },
    { { 84 }, 127, 0.6, 1.2 },
    { { 96 }, 127, 0.6, 1.2 },
    { { 36, 43, 48, 52, 55 }, 100, 1.5, 2.5 }, // C major, open and low
    { { 45, 52, 57, 60, 64 }, 100, 1.5, 2.5 }, // A minor
    { { 53, 60, 65, 69, 72 }, 100, 1.5, 2.5 }, // F major
    { { 55, 62, 67, 71, 74 }, 100, 1.5, 2.5 }, // G major
};

juce::String describe (const Played& p)
{
    juce::StringArray notes;
    for (int n : p.notes)
        notes.add (juce::String (n));
    return (p.notes.size() == 1 ? "note " : "chord ") + notes.joinIntoString (" ") + " at velocity " + juce::String (p.velocity);
}

bool writeLoudPlaying (const juce::File& file)
{
    std::vector<TimedMidi> messages { { 0.0, juce::MidiMessage::tempoMetaEvent (500000) } };
    double at = 0.0;
    for (const auto& p : loudPlaying)
    {
        for (int n : p.notes)
        {
            messages.push_back ({ at, juce::MidiMessage::noteOn (1, n, (juce::uint8) p.velocity) });
            messages.push_back ({ at + p.heldSeconds, juce::MidiMessage::noteOff (1, n) });
        }
        at += p.slotSeconds;
    }
    return writeMidiFile (file, messages);
}

// The factory presets the build exported beside the bundles, by name.
std::vector<std::string> factoryPresetNames()
{
    std::vector<std::string> names;
    for (const auto& f : juce::File (QUORVI_ZORBEL_BUNDLES).getChildFile ("Presets").findChildFiles (juce::File::findFiles, false, "*.qvrpreset"))
        names.push_back (f.getFileNameWithoutExtension().toStdString());
    std::sort (names.begin(), names.end());
    return names;
}

class ZorbelPresetLevel : public ZorbelRender, public ::testing::WithParamInterface<std::string>
{
};
} // namespace

TEST (ZorbelPresetLevels, EveryFactoryPresetIsTried)
{
    EXPECT_EQ (factoryPresetNames().size(), 28u);
}

// Every factory preset played loud stays under 0 dBTP, in every note and
// chord of the table, measured as the host receives it (left and right).
TEST_P (ZorbelPresetLevel, LoudPlayingStaysUnderZeroDbtp)
{
    ASSERT_TRUE (writeLoudPlaying (dir.getChildFile ("loud.mid")));
    double total = 0.0;
    for (const auto& p : loudPlaying)
        total += p.slotSeconds;
    const auto r = run ({ "--preset", juce::String (GetParam()), "--midi", "loud.mid", "--signal", "silence", "--seconds",
                          juce::String (total), "--out", "out.wav" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    double rate = 0.0;
    juce::String error;
    const auto audio = quorvi::readAudioFile (dir.getChildFile ("out.wav"), rate, error);
    ASSERT_EQ (audio.getNumChannels(), 2) << error;
    ASSERT_GE (audio.getNumSamples(), (int) (total * fs) - 1);

    // Each slot read in place, so the previous slot's tail leads into it as
    // it does in the audio rather than starting on a cut.
    const Signal channels[] = { channel (audio, 0), channel (audio, 1) };
    size_t start = 0;
    for (const auto& p : loudPlaying)
    {
        const auto length = (size_t) (p.slotSeconds * fs);
        float truePeak = -200.0f;
        for (const auto& all : channels)
            truePeak = std::max (truePeak, truePeakDb (all, start, length));
        EXPECT_LT (truePeak, 0.0f) << describe (p) << " reaches " << truePeak << " dBTP";
        EXPECT_GT (truePeak, -40.0f) << describe (p) << " sounds";
        start += length;
    }
}

namespace
{
std::string testName (const ::testing::TestParamInfo<std::string>& preset)
{
    auto name = preset.param;
    for (auto& c : name)
        c = std::isalnum ((unsigned char) c) ? c : '_';
    return name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (FactoryPresets, ZorbelPresetLevel, ::testing::ValuesIn (factoryPresetNames()), testName);
