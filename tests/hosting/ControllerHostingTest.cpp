// MIDI controllers through both formats of the products that take MIDI: a
// VST3 host can send pitch bend and controllers only as the parameters the
// plug-in maps them to, an LV2 host sends them as events. Each controller
// must be heard the same way through both, with the MIDI file made here.
#include "HostState.h"
#include "Measure.h"
#include "MidiFiles.h"
#include "RenderTool.h"

#include <gtest/gtest.h>

#include <functional>

using namespace testsupport;

namespace
{
constexpr double fs = 48000.0;

juce::MidiMessage noteOn (int note) { return juce::MidiMessage::noteOn (1, note, (juce::uint8) 100); }
juce::MidiMessage noteOff (int note) { return juce::MidiMessage::noteOff (1, note); }
juce::MidiMessage cc (int number, int value) { return juce::MidiMessage::controllerEvent (1, number, value); }

// What a case reads off the left channel, and the range it must fall in.
struct Reading
{
    const char* what;
    std::function<double (const Signal&)> measure;
    double low, high;
};

Reading pitchBetween (double from, double to, double hz, double loHz, double hiHz)
{
    return { "pitch (Hz)",
             [=] (const Signal& s) {
                 if (s.size() < (size_t) (to * fs))
                     return 0.0;
                 return peakFrequencyIn (s, fs, loHz, hiHz, (size_t) (from * fs), (size_t) ((to - from) * fs));
             },
             hz - 1.0, hz + 1.0 };
}

Reading levelBetween (double from, double to, double low, double high)
{
    return { "level (dBFS)", [=] (const Signal& s) { return (double) rmsDb (s, (size_t) (from * fs), (size_t) ((to - from) * fs)); },
             low, high };
}

struct Case
{
    const char* name;
    const char* product;
    std::vector<TimedMidi> midi;
    juce::StringArray options;
    double seconds;
    std::vector<Reading> readings;
};

// The instrument as one plain sine voice: no effects, no glide, an open
// filter, a held sustain and a 30 ms release.
const juce::StringArray sineVoice { "--set", "engine=0", "--set", "aTable=0", "--set", "aPos=0", "--set", "aUni=1",
                                    "--set", "bOn=0", "--set", "poly=0", "--set", "glide=0", "--set", "cutoff=20000",
                                    "--set", "res=0", "--set", "env1A=1", "--set", "env1S=100", "--set", "env1R=30",
                                    "--set", "dlyOn=0", "--signal", "silence" };

juce::StringArray with (juce::StringArray options, const juce::StringArray& more)
{
    options.addArray (more);
    return options;
}

// Pitch correction forced to the nearest semitone at once, following held
// MIDI notes: a held F#4 pulls a 333.6 Hz input to 370 Hz, none lets it
// fall to E4. The output lags by the latency (56 ms).
const juce::StringArray heldNoteCorrection { "--set", "scale=Chromatic", "--set", "correct=100", "--set", "rspeed=100",
                                             "--set", "humanize=0", "--set", "midi=1", "--signal", "sine:333.6" };

const std::vector<Case> cases {
    { "PitchBendDown", "Quorvi Zorbel", { { 0.0, juce::MidiMessage::pitchWheel (1, 0) }, { 0.05, noteOn (69) }, { 1.0, noteOff (69) } },
      sineVoice, 1.0, { pitchBetween (0.3, 0.9, 391.995, 300.0, 600.0) } },
    { "PitchBendUp", "Quorvi Zorbel", { { 0.0, juce::MidiMessage::pitchWheel (1, 16383) }, { 0.05, noteOn (69) }, { 1.0, noteOff (69) } },
      sineVoice, 1.0, { pitchBetween (0.3, 0.9, 440.0 * std::exp2 (2.0 * 8191.0 / 8192.0 / 12.0), 300.0, 600.0) } },
    // The wheel routed to the pitch, half way: an octave up at full wheel.
    { "ModWheel", "Quorvi Zorbel", { { 0.0, cc (1, 127) }, { 0.05, noteOn (69) }, { 1.0, noteOff (69) } },
      with (sineVoice, { "--set", "mod1Src=13", "--set", "mod1Dst=7", "--set", "mod1Amt=50" }), 1.0,
      { pitchBetween (0.3, 0.9, 880.0, 300.0, 1200.0) } },
    // Released at 0.3 s under the pedal, the note still sounds at full level.
    { "SustainPedal", "Quorvi Zorbel", { { 0.0, cc (64, 127) }, { 0.05, noteOn (69) }, { 0.3, noteOff (69) } },
      sineVoice, 1.2, { levelBetween (0.1, 0.28, -30.0, 0.0), levelBetween (0.8, 1.1, -30.0, 0.0) } },
    // Control: without the pedal the same release is silent by then.
    { "NoPedal", "Quorvi Zorbel", { { 0.05, noteOn (69) }, { 0.3, noteOff (69) } },
      sineVoice, 1.2, { levelBetween (0.1, 0.28, -30.0, 0.0), levelBetween (0.8, 1.1, -200.0, -90.0) } },
    { "AllSoundOff", "Quorvi Zorbel", { { 0.05, noteOn (69) }, { 0.5, cc (120, 0) }, { 1.1, noteOff (69) } },
      sineVoice, 1.2, { levelBetween (0.1, 0.45, -30.0, 0.0), levelBetween (0.6, 1.0, -200.0, -90.0) } },
    { "AllNotesOff", "Quorvi Zorbel", { { 0.05, noteOn (69) }, { 0.5, cc (123, 0) }, { 1.1, noteOff (69) } },
      sineVoice, 1.2, { levelBetween (0.1, 0.45, -30.0, 0.0), levelBetween (0.6, 1.0, -200.0, -90.0) } },
    { "AllNotesOffUnlatchesHeldNotes", "Ombrel", { { 0.0, noteOn (66) }, { 1.2, cc (123, 0) }, { 3.0, noteOff (66) } },
      heldNoteCorrection, 3.0, { pitchBetween (0.66, 1.16, 370.0, 300.0, 400.0), pitchBetween (1.96, 2.96, 329.63, 300.0, 400.0) } },
    { "AllSoundOffUnlatchesHeldNotes", "Ombrel", { { 0.0, noteOn (66) }, { 1.2, cc (120, 0) }, { 3.0, noteOff (66) } },
      heldNoteCorrection, 3.0, { pitchBetween (0.66, 1.16, 370.0, 300.0, 400.0), pitchBetween (1.96, 2.96, 329.63, 300.0, 400.0) } },
};

class ControllersHosted : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (ControllersHosted, SoundTheSameThroughVst3AndLv2)
{
    const auto& c = GetParam();
    const auto bundles = hosting::bundlesOf (c.product);
    ASSERT_EQ (bundles.size(), 2u) << c.product << ": one VST3 and one LV2 bundle";

    const juce::TemporaryFile midi (".mid");
    ASSERT_TRUE (writeMidiFile (midi.getFile(), c.midi));

    std::vector<std::vector<double>> readings;
    for (const auto& bundle : bundles)
    {
        auto options = c.options;
        options.addArray ({ "--midi", midi.getFile().getFullPathName(), "--seconds", juce::String (c.seconds) });
        const auto out = hosting::renderWithTool (bundle.file, options);
        ASSERT_GT (out.getNumChannels(), 0) << bundle.format;
        const auto left = channel (out, 0);
        readings.emplace_back();
        for (const auto& r : c.readings)
        {
            const double value = r.measure (left);
            readings.back().push_back (value);
            EXPECT_GE (value, r.low) << bundle.format << " " << r.what;
            EXPECT_LE (value, r.high) << bundle.format << " " << r.what;
        }
    }
    // Silence may differ in how far below -90 dBFS it lies.
    for (size_t i = 0; i < c.readings.size(); ++i)
    {
        if (readings[0][i] <= -90.0 && readings[1][i] <= -90.0)
            continue;
        EXPECT_NEAR (readings[0][i], readings[1][i], 0.5) << c.readings[i].what << ": " << bundles[0].format << " against "
                                                          << bundles[1].format;
    }
}

namespace
{
std::string caseName (const ::testing::TestParamInfo<Case>& c) { return c.param.name; }
} // namespace

INSTANTIATE_TEST_SUITE_P (Controllers, ControllersHosted, ::testing::ValuesIn (cases), caseName);
