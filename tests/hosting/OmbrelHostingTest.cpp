// The pitch-correction plug-in's built bundles through the render tool:
// held MIDI notes, drawn notes in a restored host state, and the latency a
// host sees at prepare.
#include "Measure.h"
#include "HostState.h"
#include "RenderTool.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>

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

std::string formatName (const ::testing::TestParamInfo<hosting::Bundle>& bundle)
{
    return bundle.param.format.toStdString();
}

INSTANTIATE_TEST_SUITE_P (Bundles, OmbrelHosted, ::testing::ValuesIn (hosting::bundlesOf ("Ombrel")), formatName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST (OmbrelHosted);
