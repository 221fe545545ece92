// Sorvane's built bundles through quorvi-render: Bounce's dips on the host's
// beats (from any start position) or on a sidechain's hits, the ceiling, the
// bypass path at any host block size, and what the tool refuses.
#include "Measure.h"
#include "MidiFiles.h"
#include "RunTool.h"
#include "tools/common/Speech.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr int beat = 24000;   // samples per beat at 120 BPM

const juce::File bundles (QUORVI_SORVANE_BUNDLES);
const juce::String vst3 = bundles.getChildFile ("VST3/Sorvane.vst3").getFullPathName();
const juce::String lv2 = bundles.getChildFile ("LV2/Sorvane.lv2").getFullPathName();

class SorvaneRender : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (dir.createDirectory()); }
    void TearDown() override { dir.deleteRecursively(); }

    ToolRun run (const juce::String& bundle, juce::StringArray args)
    {
        return runRenderTool (bundle, args, dir);
    }

    // The rendered file, channel by channel; empty when it cannot be read.
    juce::AudioBuffer<float> read (const juce::String& name)
    {
        double rate = 0.0;
        juce::String error;
        return quorvi::readAudioFile (dir.getChildFile (name), rate, error);
    }

    void writeWav (const juce::String& name, const Signal& s)
    {
        auto file = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), fs, 1, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        auto buffer = toBuffer (s, 1);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    static int latencyIn (const juce::String& report)
    {
        return report.fromFirstOccurrenceOf ("latency", false, false).trim().getIntValue();
    }

    const juce::File dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                               .getChildFile ("sorvane-render-test-" + juce::Uuid().toString());
};

// Every stage at 0 but Bounce at 100 %.
const juce::StringArray bounceAlone { "--set", "knock=0", "--set", "dirt=0", "--set", "space=0", "--set", "weight=0",
                                      "--set", "width=0", "--set", "clip=0", "--set", "sdrive=0", "--set", "feel=0",
                                      "--set", "hit=0", "--set", "bounce=100" };

// Where the level of the two channels' sum is lowest in [from, to): the
// centre of the quietest 2-ms window (two cycles of the 1 kHz tone), and how
// far below the loudest window it lies.
struct Dip { int at; float depthDb; };
Dip dipIn (const juce::AudioBuffer<float>& out, int from, int to)
{
    constexpr int window = 96;
    Signal mid ((size_t) out.getNumSamples());
    for (int i = 0; i < out.getNumSamples(); ++i)
        mid[(size_t) i] = out.getSample (0, i) + out.getSample (1, i);
    to = std::min (to, out.getNumSamples() - window);
    float lowest = 1000.0f, highest = -1000.0f;
    int at = from;
    for (int i = std::max (0, from); i < to; i += window / 2)
    {
        const float level = rmsDb (mid, (size_t) i, window);
        highest = std::max (highest, level);
        if (level < lowest)
        {
            lowest = level;
            at = i + window / 2;
        }
    }
    return { at, highest - lowest };
}
} // namespace

// Without a sidechain the dips fall on the host's beats, wherever the host
// starts; with a sidechain of short bursts between the beats they follow the
// bursts instead.
TEST_F (SorvaneRender, BounceDipsFollowTheHostBeatsOrTheSidechain)
{
    // Bursts of 10 ms, 0.2 s after each beat: never near one.
    Signal bursts ((size_t) (2 * fs), 0.0f);
    const std::vector<int> burstStarts { 9600, 33600, 57600, 81600 };
    const auto burst = noise (480, 0.8f, 3);
    for (int start : burstStarts)
        std::copy (burst.begin(), burst.end(), bursts.begin() + start);
    writeWav ("bursts.wav", bursts);

    struct Case { const char* what; juce::StringArray extra; std::vector<int> dips; };
    const Case cases[] = {
        { "from beat 0", {}, { beat, 2 * beat, 3 * beat } },
        { "from beat 0.25", { "--start", "0.25" }, { beat * 3 / 4, beat * 7 / 4, beat * 11 / 4, beat * 15 / 4 } },
        { "keyed by bursts", { "--sidechain", "bursts.wav" }, { burstStarts[1], burstStarts[2], burstStarts[3] } },
    };
    for (const auto& c : cases)
    {
        juce::StringArray args { "--signal", "sine:1000", "--seconds", "2", "--tempo", "120", "--out", "out.wav" };
        args.addArray (bounceAlone);
        args.addArray (c.extra);
        const auto r = run (vst3, args);
        ASSERT_EQ (r.exitCode, 0) << c.what << "\n" << r.output;
        const int latency = latencyIn (r.output);
        EXPECT_EQ (latency, 124) << c.what;
        const auto out = read ("out.wav");
        ASSERT_EQ (out.getNumChannels(), 2) << c.what << ": only the main output is written";
        for (int d : c.dips)
        {
            // Nine tenths of the way to the neighbouring beat or burst on either side.
            const auto dip = dipIn (out, d + latency - beat * 3 / 8, d + latency + beat * 3 / 8);
            EXPECT_GE (dip.at, d + latency - 96) << c.what << ", dip expected at " << d;
            EXPECT_LE (dip.at, d + latency + 1440) << c.what << ", dip expected at " << d;
            EXPECT_GT (dip.depthDb, 6.0f) << c.what << " at " << d;
        }
    }
}

// The material for the ceiling: the tool's speech and beat, pink noise, and a
// drum loop from the General MIDI drum kit (FluidR3's samples through
// fluidsynth), low-passed at 16 kHz and set to peak at -6 dBTP; three
// seconds of each but the speech.
class SorvaneCeiling : public SorvaneRender, public ::testing::WithParamInterface<std::tuple<const char*, const char*>>
{
protected:
    // The tool's input arguments for the material; empty after a failure.
    juce::StringArray material (const juce::String& name)
    {
        if (name == "speech")
            return { "--signal", "speech" };
        if (name == "beat")
            return { "--signal", "beat", "--seconds", "3" };
        if (name == "pink noise")
        {
            const int n = (int) (3 * fs);
            writeWav ("pink.wav", stereo (withPinkNoise (silence (n), -14.0f, 21), withPinkNoise (silence (n), -14.0f, 22)));
            return { "--in", "pink.wav" };
        }
        return drumLoop() ? juce::StringArray { "--in", "drums.wav" } : juce::StringArray();
    }

    void writeWav (const juce::String& name, const juce::AudioBuffer<float>& buffer)
    {
        auto file = dir.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (file.createOutputStream().release(), fs, (unsigned int) buffer.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }

    bool drumLoop()
    {
        // Two bars at 120 BPM: closed hats on the eighths, kicks and snares between.
        juce::MidiMessageSequence track;
        track.addEvent (juce::MidiMessage::tempoMetaEvent (500000), 0.0);
        const double eighth = 240.0;   // ticks at 480 a quarter note
        for (int e = 0; e < 16; ++e)
        {
            std::vector<std::pair<int, int>> hits { { 42, 80 } };
            if (e % 8 == 0 || e % 8 == 3 || e % 8 == 5)
                hits.push_back ({ 36, 120 });
            if (e % 8 == 2 || e % 8 == 6)
                hits.push_back ({ 38, 115 });
            for (const auto& [note, velocity] : hits)
            {
                track.addEvent (juce::MidiMessage::noteOn (10, note, (juce::uint8) velocity), e * eighth);
                track.addEvent (juce::MidiMessage::noteOff (10, note), e * eighth + eighth / 2);
            }
        }
        track.addEvent (juce::MidiMessage::endOfTrack(), 18 * eighth);
        if (! writeMidiTracks (dir.getChildFile ("drums.mid"), { track }, 480))
            return false;
        const auto made = runTool ("fluidsynth", { "-ni", "-q", "-g", "0.5", "-r", "48000", "-O", "float", "-T", "wav",
                                                   "-F", "raw.wav", "/usr/share/sounds/sf2/FluidR3_GM.sf2", "drums.mid" },
                                   dir);
        EXPECT_EQ (made.exitCode, 0) << "fluidsynth and fluid-soundfont-gm (scripts/setup.sh)\n" << made.output;
        auto raw = read ("raw.wav");
        EXPECT_GT (raw.getNumSamples(), (int) (3 * fs)) << "the drum loop did not render";
        if (raw.getNumSamples() <= (int) (3 * fs))
            return false;

        // Low-passed by a windowed sinc (Blackman, 255 taps), three seconds kept.
        constexpr int taps = 255, half = taps / 2;
        std::vector<double> h (taps);
        const double pi = juce::MathConstants<double>::pi, fc = 16000.0 / fs;
        double sum = 0.0;
        for (int k = 0; k < taps; ++k)
        {
            const double t = k - half;
            const double w = 0.42 - 0.5 * std::cos (2.0 * pi * k / (taps - 1)) + 0.08 * std::cos (4.0 * pi * k / (taps - 1));
            h[(size_t) k] = (t == 0.0 ? 2.0 * fc : std::sin (2.0 * pi * fc * t) / (pi * t)) * w;
            sum += h[(size_t) k];
        }
        const int n = (int) (3 * fs);
        juce::AudioBuffer<float> loop (2, n);
        float peak = -200.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = raw.getReadPointer (std::min (ch, raw.getNumChannels() - 1));
            for (int i = 0; i < n; ++i)
            {
                double y = 0.0;
                for (int k = std::max (0, i - raw.getNumSamples() + 1); k < taps && k <= i; ++k)
                    y += h[(size_t) k] / sum * x[i - k];
                loop.setSample (ch, i, (float) y);
            }
            peak = std::max (peak, truePeakDb (channel (loop, ch)));
        }
        loop.applyGain (std::pow (10.0f, (-6.0f - peak) / 20.0f));
        writeWav ("drums.wav", loop);
        return true;
    }

    // The factory presets the build writes beside the bundles.
    static juce::StringArray factoryPresets()
    {
        juce::StringArray names;
        for (const auto& f : bundles.getChildFile ("Presets").findChildFiles (juce::File::findFiles, false, "*.qvrpreset"))
            names.add (f.getFileNameWithoutExtension());
        names.sort (true);
        return names;
    }
};

// Every factory preset in either format keeps the output at or under 0 dBTP,
// measured by the reference meter, whatever the material.
TEST_P (SorvaneCeiling, EveryFactoryPresetStaysUnderZeroDbtp)
{
    const juce::String name (std::get<0> (GetParam()));
    const auto bundle = juce::String (std::get<1> (GetParam())) == "VST3" ? vst3 : lv2;
    const auto format = juce::File (bundle).getFileExtension();
    const auto input = material (name);
    ASSERT_FALSE (input.isEmpty()) << name;
    const auto presets = factoryPresets();
    ASSERT_GE (presets.size(), 36) << "the factory presets beside the bundles";

    for (const auto& preset : presets)
    {
        juce::StringArray args (input);
        args.addArray ({ "--preset", preset, "--out", "out.wav" });
        const auto r = run (bundle, args);
        ASSERT_EQ (r.exitCode, 0) << preset << format << "\n" << r.output;
        const auto out = read ("out.wav");
        ASSERT_EQ (out.getNumChannels(), 2) << preset << format;
        // Up to where the render stops: the last latency's worth of audio
        // is still in the plug-in, and the cut is no part of the sound.
        const auto upToTheCut = (size_t) std::max (0, out.getNumSamples() - 64);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LE (truePeakDb (channel (out, ch), 0, upToTheCut), 0.0f)
                << name << ", " << preset << format << ", channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P (Materials, SorvaneCeiling,
                          ::testing::Combine (::testing::Values ("speech", "beat", "pink noise", "drum loop"),
                                              ::testing::Values ("VST3", "LV2")),
                          [] (const auto& p) {
                              return (juce::String (std::get<0> (p.param)).removeCharacters (" ") + "_" + std::get<1> (p.param))
                                  .toStdString();
                          });

TEST_F (SorvaneRender, InputGainOnNoiseStaysUnderTheCeiling)
{
    const auto r = run (vst3, { "--signal", "noise", "--seconds", "1", "--set", "inGain=24", "--out", "out.wav" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto out = read ("out.wav");
    ASSERT_EQ (out.getNumChannels(), 2);
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_LE (out.getMagnitude (ch, 0, out.getNumSamples()), 0.9660509f) << "channel " << ch;
}

// Bypassed (match off), both formats pass the input delayed by the reported
// latency, bit-exact, at any host block size.
TEST_F (SorvaneRender, BypassIsTheInputDelayedByTheLatencyAtAnyHostBlock)
{
    const auto made = run (vst3, { "--signal", "noise", "--seconds", "0.2", "--set", "bypass=1", "--out", "in.wav" });
    ASSERT_EQ (made.exitCode, 0) << made.output;
    const auto in = read ("in.wav");
    ASSERT_GT (in.getNumSamples(), 0);

    for (const auto& bundle : { vst3, lv2 })
        for (int hostBlock : { 1, 37, 512 })
        {
            const auto what = juce::File (bundle).getFileName() + " host block " + juce::String (hostBlock);
            const auto r = run (bundle, { "--in", "in.wav", "--set", "bypass=1", "--set", "match=0", "--block", "512",
                                          "--host-block", juce::String (hostBlock), "--out", "out.wav" });
            ASSERT_EQ (r.exitCode, 0) << what << "\n" << r.output;
            // The HQ path's 124 samples (oversampler and ceiling), told at prepare (a
            // loaded machine can deliver the tool's later notice late).
            const int latency = 124;
            const auto out = read ("out.wav");
            ASSERT_EQ (out.getNumSamples(), in.getNumSamples()) << what;
            int mismatches = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = latency; i < out.getNumSamples(); ++i)
                    mismatches += out.getSample (ch, i) != in.getSample (ch, i - latency) ? 1 : 0;
            EXPECT_EQ (mismatches, 0) << what;
        }
}

TEST_F (SorvaneRender, ASidechainItCannotUseIsRefusedAndNothingIsWritten)
{
    dir.getChildFile ("text.wav").replaceWithText ("not audio at all");
    dir.getChildFile ("folder.wav").createDirectory();
    struct Case { juce::String bundle, sidechain, message; int exitCode; };
    const Case cases[] = {
        { vst3, "missing.wav", "cannot read the sidechain file", 1 },
        { vst3, "text.wav", "cannot read the sidechain file", 1 },
        { vst3, "folder.wav", "cannot read the sidechain file", 1 },
        { lv2, "noise", "has no sidechain input", 2 },   // LV2 declares none
    };
    for (const auto& c : cases)
    {
        const auto r = run (c.bundle, { "--signal", "noise", "--seconds", "0.2", "--sidechain", c.sidechain, "--out", "out.wav" });
        EXPECT_EQ (r.exitCode, c.exitCode) << c.sidechain << "\n" << r.output;
        EXPECT_TRUE (r.output.contains (c.message)) << r.output;
        EXPECT_FALSE (dir.getChildFile ("out.wav").exists()) << c.sidechain;
    }
}
