// The pitch-correction plug-in's built bundles through the render tool:
// held MIDI notes, drawn notes in a restored host state, and the latency a
// host sees at prepare.
#include "Measure.h"
#include "HostState.h"
#include "RenderTool.h"
#include "tools/render/Host.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;
constexpr double e4 = 329.63, d4 = 293.66;

// A GRAPH child holding the notes {start, end, note} in the given order.
std::function<void (juce::XmlElement&)> drawnNotes (std::vector<std::tuple<double, double, int>> notes)
{
    return [notes] (juce::XmlElement& root) {
        auto* graph = root.createNewChildElement ("GRAPH");
        for (const auto& [s, e, n] : notes)
        {
            auto* note = graph->createNewChildElement ("N");
            note->setAttribute ("s", s);
            note->setAttribute ("e", e);
            note->setAttribute ("n", n);
        }
    };
}

// Chromatic scale, full correction at once: a steady tone lands on the
// nearest semitone (or the note a MIDI key or a drawn note asks for).
const juce::StringArray hardChromatic { "--set", "scale=Chromatic", "--set", "correct=100", "--set", "rspeed=100",
                                        "--set", "humanize=0" };

class OmbrelHosted : public ::testing::TestWithParam<hosting::Bundle>
{
protected:
    void SetUp() override { ASSERT_TRUE (GetParam().file.exists()) << GetParam().file.getFullPathName(); }

    // The pitch of the left channel over [from, to) seconds of the output.
    static double pitchAt (const juce::AudioBuffer<float>& out, double from, double to)
    {
        if (out.getNumSamples() < (int) (to * fs))
            return 0.0;
        return dominantFrequency (channel (out, 0), fs, (size_t) (from * fs), (size_t) ((to - from) * fs));
    }

    juce::MemoryBlock savedState (juce::StringArray options)
    {
        const juce::TemporaryFile state (".state");
        options.addArray ({ "--signal", "silence", "--seconds", "0.1", "--save-state", state.getFile().getFullPathName() });
        renderWithTool (options);
        juce::MemoryBlock bytes;
        state.getFile().loadFileAsData (bytes);
        return bytes;
    }

    juce::AudioBuffer<float> renderWithTool (const juce::StringArray& options)
    {
        return hosting::renderWithTool (GetParam().file, options);
    }

    const juce::TemporaryFile stateFile { ".state" };
};
} // namespace

TEST_P (OmbrelHosted, CorrectsToTheScaleOrTheHeldMidiNotes)
{
    const juce::TemporaryFile midi (".mid");
    hosting::writeMidiFile (midi.getFile(), { { 62, 0.0, 3.0 }, { 66, 0.0, 3.0 } });
    struct Case
    {
        const char* input;
        bool withMidi;
        const char* midiParameter;
        double expectedHz;
    };
    const Case cases[] = {
        { "sine:450", false, "1", 440.0 },
        { "sine:333.6", true, "1", 370.0 },
        { "sine:333.6", true, "0", e4 },   // "midi" off: the file is ignored
    };
    for (const auto& c : cases)
    {
        auto options = hardChromatic;
        options.addArray ({ "--signal", c.input, "--seconds", "2.5", "--set", juce::String ("midi=") + c.midiParameter });
        if (c.withMidi)
            options.addArray ({ "--midi", midi.getFile().getFullPathName() });
        EXPECT_NEAR (pitchAt (renderWithTool (options), 1.0, 2.5), c.expectedHz, 1.0) << c.input << " midi " << c.midiParameter;
    }
}

TEST_P (OmbrelHosted, DrawnNotesInARestoredStateForceThePitchAndSurviveTheHost)
{
    const auto base = savedState (hardChromatic);
    ASSERT_GT (base.getSize(), 0u);

    // One long note, and 200 notes of a quarter beat each (25 s at 120 bpm).
    std::vector<std::tuple<double, double, int>> many;
    for (int i = 0; i < 200; ++i)
        many.emplace_back (0.25 * i, 0.25 * (i + 1), 64);
    struct Case
    {
        const char* name;
        std::vector<std::tuple<double, double, int>> notes;
        double seconds;
        std::vector<std::tuple<double, double, double>> windows;   // from, to, expected Hz
    };
    const Case cases[] = {
        { "one note", { { 0.0, 10000.0, 64 } }, 2.5, { { 1.0, 2.4, e4 } } },
        { "200 notes", many, 26.5, { { 1.0, 2.0, e4 }, { 24.1, 24.9, e4 }, { 25.6, 26.4, d4 } } },
        // Where drawn notes overlap, the one stored first wins, whatever its start.
        { "overlapping", { { 2.0, 6.0, 67 }, { 0.0, 4.0, 62 } }, 3.0, { { 0.3, 0.9, d4 }, { 1.2, 1.9, 392.0 }, { 2.2, 2.9, 392.0 } } },
    };
    for (const auto& c : cases)
    {
        const auto restored = hosting::editInnerState (base, drawnNotes (c.notes));
        ASSERT_GT (restored.hostState.getSize(), 0u) << c.name;
        ASSERT_TRUE (stateFile.getFile().replaceWithData (restored.hostState.getData(), restored.hostState.getSize()));

        const juce::TemporaryFile after (".state");
        const auto out = renderWithTool ({ "--signal", "sine:300", "--seconds", juce::String (c.seconds), "--state",
                                           stateFile.getFile().getFullPathName(), "--save-state", after.getFile().getFullPathName() });
        // The output lags the input by the latency (2672 samples, 56 ms).
        for (const auto& [from, to, hz] : c.windows)
            EXPECT_NEAR (pitchAt (out, from + 0.06, to + 0.06), hz, 1.0) << c.name << " at " << from << " s";

        // The host saves the drawn notes back as they were restored.
        juce::MemoryBlock saved;
        after.getFile().loadFileAsData (saved);
        const auto reread = hosting::editInnerState (saved, [] (juce::XmlElement&) {});
        ASSERT_NE (reread.xml, nullptr) << c.name;
        const auto* graph = reread.xml->getChildByName ("GRAPH");
        ASSERT_NE (graph, nullptr) << c.name;
        ASSERT_EQ (graph->getNumChildElements(), (int) c.notes.size()) << c.name;
        const auto& [s, e, n] = c.notes.back();
        const auto* last = graph->getChildElement (graph->getNumChildElements() - 1);
        EXPECT_EQ (last->getDoubleAttribute ("s"), s);
        EXPECT_EQ (last->getDoubleAttribute ("e"), e);
        EXPECT_EQ (last->getIntAttribute ("n"), n);
    }
}

namespace
{
double noteOf (double hz) { return 69.0 + 12.0 * std::log2 (hz / 440.0); }
double hzOf (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// Every kind of colouring off, full correction at once: the output should
// be the sung tone moved to the target and nothing else.
const juce::StringArray pureCorrection { "--set", "flavor=0", "--set", "formant=50", "--set", "robot=0", "--set", "double=0",
                                         "--set", "width=0", "--set", "smooth=0", "--set", "feel=0", "--set", "mix=100",
                                         "--set", "humanize=0", "--set", "correct=100", "--set", "rspeed=100",
                                         "--set", "scale=Chromatic", "--set", "midi=1" };

// Targets are held one slot each, in this order; each the whole note nearest
// the sung pitch plus the offset, rounded toward the sung pitch so that the
// shift stays within the two octaves the corrector moves.
constexpr double slotSeconds = 0.8;
const std::vector<int> shifts { -24, -19, -13, -12, -8, -7, -3, -1, 1, 3, 7, 8, 12, 13, 19, 24 };

std::vector<int> targetsFor (double sungNote, int largest)
{
    std::vector<int> targets;
    for (int d : shifts)
    {
        const int clamped = std::clamp (d, -largest, largest);
        targets.push_back ((int) (clamped < 0 ? std::ceil (sungNote + clamped) : std::floor (sungNote + clamped)));
    }
    return targets;
}
} // namespace

// Corrections of every size within two octaves, down and up, land on the
// note asked for (a held MIDI key or a drawn note), whatever the quality and
// tracking mode. The pitch is the output's fundamental, searched up to 2.5
// times the target, so an output an octave or more too high reads as such.
// One render holds every input and target, a slot each.
TEST_P (OmbrelHosted, LargeCorrectionsLandOnTheTargetBothWays)
{
    // A spoken "ah" (the project's speech synthesiser) raised by a fifth to
    // about 144 Hz; it wanders by up to half a semitone, so its targets stay
    // 23 semitones away at most.
    const auto vowel = quorvi::synthesiseSpeech (fs / 1.5, "[[A::::::::::::::::::::::::::::::]]");
    ASSERT_GT (vowel.getNumSamples(), 0) << "espeak-ng gave no speech";
    const auto slot = (int) (slotSeconds * fs);
    const auto sung = channel (vowel, 0);
    // Where the vowel sounds (above -30 dB in 10 ms windows).
    double vowelBegin = 1.0, vowelEnd = 0.0;
    for (int i = 0; i + 480 <= std::min ((int) sung.size(), slot); i += 480)
        if (rmsDb (sung, (size_t) i, 480) > -30.0f)
        {
            vowelBegin = std::min (vowelBegin, i / fs);
            vowelEnd = (i + 480) / fs;
        }
    ASSERT_GT (vowelEnd - vowelBegin, 0.25) << "the vowel sounds from " << vowelBegin << " to " << vowelEnd << " s";

    struct Input
    {
        juce::String name;
        Signal slotSignal;   // what one slot holds
        double sungNote;
        int largest;         // largest offset to a target, in semitones
        double from, to;     // the measured part of a slot, in seconds
    };
    std::vector<Input> inputs;
    Signal vowelSlot ((size_t) slot, 0.0f);
    std::copy_n (sung.begin(), std::min (sung.size(), vowelSlot.size()), vowelSlot.begin());
    inputs.push_back ({ "speech", vowelSlot, 43.0 + 12.0 * std::log2 (1.5), 23, vowelBegin + 0.08, vowelEnd - 0.04 });
    for (const double hz : { 150.0, 200.0, 450.0, 600.0 })
        inputs.push_back ({ "sine " + juce::String (hz) + " Hz", sine (hz, fs, slot, 0.5f), noteOf (hz), 24, 0.25, slotSeconds - 0.05 });

    // The whole input, its held MIDI notes and drawn notes (beats at 120 bpm).
    Signal in;
    std::vector<int> targets;
    std::vector<const Input*> sources;
    for (const auto& input : inputs)
        for (int target : targetsFor (input.sungNote, input.largest))
        {
            in.insert (in.end(), input.slotSignal.begin(), input.slotSignal.end());
            targets.push_back (target);
            sources.push_back (&input);
        }
    std::vector<std::tuple<int, double, double>> held;
    std::vector<std::tuple<double, double, int>> drawn;
    for (size_t i = 0; i < targets.size(); ++i)
    {
        held.emplace_back (targets[i], (double) i * slotSeconds, (double) (i + 1) * slotSeconds);
        drawn.emplace_back (2.0 * (double) i * slotSeconds, 2.0 * (double) (i + 1) * slotSeconds, targets[i]);
    }
    const juce::TemporaryFile inFile (".wav"), midi (".mid");
    juce::String error;
    ASSERT_TRUE (quorvi::writeWavFile (inFile.getFile(), toBuffer (in, 2), fs, error)) << error;
    hosting::writeMidiFile (midi.getFile(), held);
    const auto restored = hosting::editInnerState (savedState (pureCorrection), drawnNotes (drawn));
    ASSERT_GT (restored.hostState.getSize(), 0u);
    ASSERT_TRUE (stateFile.getFile().replaceWithData (restored.hostState.getData(), restored.hostState.getSize()));

    struct Mode
    {
        const char* name;
        juce::StringArray options;
        int latency;
    };
    const Mode modes[] = {
        { "HQ on", { "--set", "hq=1", "--set", "live=0" }, 2672 },
        { "HQ off", { "--set", "hq=0", "--set", "live=0" }, 2611 },
        { "live", { "--set", "hq=1", "--set", "live=1" }, 765 },
    };
    for (const auto& mode : modes)
        for (const bool fromMidi : { true, false })
        {
            juce::StringArray options { "--in", inFile.getFile().getFullPathName() };
            if (fromMidi)
                options.addArray (pureCorrection);
            else
                options.addArray ({ "--state", stateFile.getFile().getFullPathName() });
            options.addArray (mode.options);
            if (fromMidi)
                options.addArray ({ "--midi", midi.getFile().getFullPathName() });
            const auto out = renderWithTool (options);
            ASSERT_EQ (out.getNumSamples(), (int) in.size()) << options.joinIntoString (" ");
            const auto left = channel (out, 0);
            for (size_t i = 0; i < targets.size(); ++i)
            {
                const auto& source = *sources[i];
                const auto from = (size_t) ((double) i * slot + source.from * fs) + (size_t) mode.latency;
                const auto length = (size_t) ((source.to - source.from) * fs);
                const double want = hzOf (targets[i]);
                const double got = fundamentalFrequency (left, fs, 0.6 * want, 2.5 * want, from, length);
                const double cents = got > 0.0 ? 1200.0 * std::log2 (got / want) : 9999.0;
                EXPECT_LT (std::abs (cents), 5.0) << source.name << ", " << mode.name << (fromMidi ? ", MIDI" : ", drawn")
                                                  << ": note " << targets[i] << " (" << want << " Hz) came out at " << got << " Hz";
            }
        }
}

// The matcher measures both sides on every processed block, so "match"
// turned on during a bypass after 2 s of processing gives the level it
// would have had if it had been on from the start, at once.
TEST_P (OmbrelHosted, MatchTurnedOnDuringABypassIsMatchedAtOnce)
{
    const auto levelAfterBypass = [this] (const juce::StringArray& match) {
        auto options = match;
        options.addArray ({ "--signal", "speech", "--seconds", "3.5", "--automate", "bypass=1@2.0" });
        const auto out = renderWithTool (options);
        return rmsDb (channel (out, 0), (size_t) (2.15 * fs), (size_t) (1.3 * fs));
    };
    const float fromStart = levelAfterBypass ({ "--set", "match=1" });
    const float turnedOn = levelAfterBypass ({ "--automate", "match=1@2.0" });
    const float off = levelAfterBypass ({});
    EXPECT_GT (std::abs (fromStart - off), 1.0f) << "the processing hardly changes the level: nothing to match";
    EXPECT_NEAR (turnedOn, fromStart, 0.5f) << "match off: " << off << " dB";
}

// With nothing acting but the HQ oversampler, the dry side of the mix takes
// the same path through its filters as the processed side: mix 50 equals
// mix 100 (and so does HQ off, where there is no such path).
TEST_P (OmbrelHosted, MixBelowFullMatchesTheProcessedSideWithHqOn)
{
    const juce::StringArray nothingActing { "--set", "correct=0", "--set", "flavor=0", "--set", "formant=50", "--set", "robot=0",
                                            "--set", "double=0", "--set", "width=0", "--set", "smooth=0", "--set", "feel=0" };
    for (const char* signal : { "speech", "noise" })
        for (const char* hq : { "hq=1", "hq=0" })
        {
            const auto render = [&] (const char* mix) {
                auto options = nothingActing;
                options.addArray ({ "--signal", signal, "--seconds", "2", "--set", hq, "--set", mix });
                return renderWithTool (options);
            };
            const auto full = render ("mix=100"), half = render ("mix=50");
            ASSERT_EQ (full.getNumSamples(), half.getNumSamples());
            ASSERT_GT (rmsDb (channel (full, 0)), -40.0f) << signal << " " << hq;
            for (int ch = 0; ch < full.getNumChannels(); ++ch)
                EXPECT_LT (differenceDb (channel (full, ch), channel (half, ch)), -90.0f) << signal << " " << hq << " channel " << ch;
        }
}

TEST_P (OmbrelHosted, ListShowsTheLatencyAHostSeesAtPrepare)
{
    const auto liveEco = savedState ({ "--set", "live=1", "--set", "hq=0" });
    ASSERT_TRUE (stateFile.getFile().replaceWithData (liveEco.getData(), liveEco.getSize()));
    struct Case
    {
        juce::StringArray options;
        int latency;
    };
    const Case cases[] = {
        { {}, 2672 },
        { { "--set", "hq=0" }, 2611 },
        { { "--state", stateFile.getFile().getFullPathName() }, 704 },
        { { "--state", stateFile.getFile().getFullPathName(), "--set", "hq=1" }, 765 },   // --set after --state
        { { "--set", "hq=0", "--rate", "44100" }, 2398 },
    };
    for (const auto& c : cases)
    {
        auto options = c.options;
        options.addArray ({ "--signal", "silence", "--seconds", "0.1", "--list" });
        const auto run = hosting::runRenderTool (GetParam().file, options);
        EXPECT_EQ (run.exitCode, 0) << run.report;
        EXPECT_TRUE (run.report.contains ("parameter(s), latency " + juce::String (c.latency) + "\n"))
            << options.joinIntoString (" ") << "\n" << run.report;
    }
}

// A host sets the quality, tracking and snap offset (restoring a session),
// then prepares: once it has heard what the plug-in reports for those
// settings, that latency is the delay the audio has (the snap offset moves
// the voice on purpose, by its own amount; live tracking has no snap stage),
// and the first block changes nothing. A VST3 plug-in reports at prepare; an
// LV2 plug-in through its latency port, which a host reads after running a
// block: that port after the first block is what an LV2 host hears.
// Instantiated again and again with random settings, as a session with many
// tracks is. (A VST3 instance takes about two seconds to unload here, so that
// format gets fewer.)
TEST_P (OmbrelHosted, LatencyHeardAtPrepareIsTheDelayTheAudioHasEveryTime)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr int blockSize = 512;
    const auto in = noise ((int) (0.25 * fs), 0.3f, 3);
    const bool vst3 = GetParam().format == "VST3";
    const int instances = vst3 ? 20 : 200;
    std::mt19937 random (53);
    for (int i = 0; i < instances; ++i)
    {
        const bool hq = random() % 2 == 1, live = random() % 2 == 1;
        const int snapMs = 10 * (int) (random() % 5) - 20;
        const auto settings = juce::String ("hq ") + (hq ? "on" : "off") + ", live " + (live ? "on" : "off") + ", snap "
                            + juce::String (snapMs) + " ms, instance " + juce::String (i);

        auto loaded = quorvi::host::load (GetParam().file, fs, blockSize);
        ASSERT_NE (loaded.plugin, nullptr) << loaded.error;
        auto& plugin = *loaded.plugin;
        // Correction and every character stage off: the output is the input delayed.
        const std::pair<const char*, juce::String> values[] = {
            { "correct", "0" }, { "feel", "0" }, { "double", "0" }, { "robot", "0" }, { "flavor", "0" },
            { "smooth", "0" }, { "width", "0" }, { "formant", "50" }, { "hq", hq ? "1" : "0" },
            { "live", live ? "1" : "0" }, { "snapOff", juce::String (snapMs) },
        };
        for (const auto& [id, value] : values)
        {
            auto* p = quorvi::host::findParameter (plugin, id);
            ASSERT_NE (p, nullptr) << id;
            ASSERT_TRUE (quorvi::host::setPlainValue (*p, value).accepted) << id;
        }
        quorvi::host::prepare (plugin, fs, blockSize);
        // A VST3 plug-in's report reaches the host through its message thread.
        for (int wait = 0; vst3 && wait < 40 && plugin.getLatencySamples() == 0; ++wait)
            quorvi::host::settle();
        const int heardAtPrepare = plugin.getLatencySamples();

        auto audio = toBuffer (in, 2);
        int heardAfterFirstBlock = -1;
        quorvi::host::render (plugin, audio, blockSize, {}, nullptr, {}, [&] { heardAfterFirstBlock = plugin.getLatencySamples(); });
        quorvi::host::settle();
        const int snap = live ? 0 : (int) std::lround (snapMs * fs / 1000.0);
        const int expected = (live ? 704 : 2611) + (hq ? 61 : 0);
        EXPECT_EQ (vst3 ? heardAtPrepare : heardAfterFirstBlock, expected) << settings;
        EXPECT_EQ (plugin.getLatencySamples(), expected) << settings;
        EXPECT_EQ (delayBetween (in, channel (audio, 0), 6000), expected + snap) << settings;
        plugin.releaseResources();
        loaded.plugin.reset();
        if (HasFailure())
            return;
    }
}

std::string formatName (const ::testing::TestParamInfo<hosting::Bundle>& bundle)
{
    return bundle.param.format.toStdString();
}

INSTANTIATE_TEST_SUITE_P (Bundles, OmbrelHosted, ::testing::ValuesIn (hosting::bundlesOf ("Ombrel")), formatName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (OmbrelHosted);
