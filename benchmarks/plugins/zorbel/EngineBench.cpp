#include "RealTime.h"
#include "zorbel/PluginProcessor.h"

namespace
{
// The processor as a host drives it at its start-up preset ("Solar Lead":
// Legato, five unison voices), holding the given notes.
void setPlain (ZorbelProcessor& processor, const char* id, float value)
{
    auto* p = processor.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

// Extra settings on top of the start-up preset, applied before prepare.
using Settings = std::initializer_list<std::pair<const char*, float>>;

void playChord (benchmark::State& state, std::initializer_list<int> notes, bool poly, Settings settings = {})
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;
    if (poly)
        processor.apvts.getParameter ("poly")->setValueNotifyingHost (0.0f);
    for (const auto& [id, value] : settings)
        setPlain (processor, id, value);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    // The body response, as the processor's timer would have it built.
    processor.engine.rebuildBodyIr (processor.params);

    juce::MidiBuffer chord;
    for (int note : notes)
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
    juce::AudioBuffer<float> first (bench::numChannels, bench::blockSize);
    processor.processBlock (first, chord);

    juce::MidiBuffer none;
    bench::runRealTime (state, [&] (auto& block) { processor.processBlock (block, none); });
    const auto voices = processor.engine.activeVoices.load();
    state.counters["voices"] = (double) voices;
    if (voices != (poly ? (int) notes.size() : 1))
        state.SkipWithError ("the chord does not sound as many voices as it should");
}
} // namespace

static void ZorbelOneNote (benchmark::State& state) { playChord (state, { 60 }, false); }
BENCHMARK (ZorbelOneNote);

// The instrument's speed target: its start-up preset playing an eight-note
// chord as eight voices ("poly" at Poly; Legato would sound one).
static void ZorbelStartUpChord (benchmark::State& state) { playChord (state, { 48, 52, 55, 59, 60, 64, 67, 71 }, true); }
BENCHMARK (ZorbelStartUpChord);

constexpr std::initializer_list<int> thirtyTwoNotes { 36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 55, 57, 59, 60, 62,
                                                      64, 65, 67, 69, 71, 72, 74, 76, 77, 79, 81, 83, 84, 86, 88, 89 };

static void ZorbelThirtyTwoVoices (benchmark::State& state) { playChord (state, thirtyTwoNotes, true); }
BENCHMARK (ZorbelThirtyTwoVoices);

// The start-up chord with every stage of the rack on, "hq" included.
static void ZorbelStartUpChordAllStages (benchmark::State& state)
{
    playChord (state, { 48, 52, 55, 59, 60, 64, 67, 71 }, true,
               { { "dstOn", 1 }, { "choOn", 1 }, { "phsOn", 1 }, { "dlyOn", 1 }, { "rvbOn", 1 }, { "eqLow", 3 },
                 { "eqHigh", -2 }, { "cmpOn", 1 }, { "widOn", 1 }, { "hq", 1 } });
}
BENCHMARK (ZorbelStartUpChordAllStages);

// 32 hammered notes through the soundboard.
static void ZorbelThirtyTwoHammers (benchmark::State& state)
{
    playChord (state, thirtyTwoNotes, true, { { "engine", 2 }, { "env1S", 100 } });
}
BENCHMARK (ZorbelThirtyTwoHammers);

// What a host waits for when it adds an instance.
static void ZorbelConstruction (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
    {
        ZorbelProcessor processor;
        benchmark::DoNotOptimize (&processor);
    }
}
BENCHMARK (ZorbelConstruction)->Unit (benchmark::kMillisecond);
