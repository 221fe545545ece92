#include "RealTime.h"
#include "zorbel/PluginProcessor.h"

// The instrument at its start-up preset, through the processor as a host
// drives it, holding an eight-note chord.
static void ZorbelChord (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);

    juce::MidiBuffer chord;
    for (int note : { 48, 52, 55, 59, 60, 64, 67, 71 })
        chord.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
    juce::AudioBuffer<float> first (bench::numChannels, bench::blockSize);
    processor.processBlock (first, chord);

    juce::MidiBuffer none;
    bench::runRealTime (state, [&] (auto& block) { processor.processBlock (block, none); });
}
BENCHMARK (ZorbelChord);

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
