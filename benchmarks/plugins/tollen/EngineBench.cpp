#include "RealTime.h"
#include "tollen/PluginProcessor.h"

// The whole engine at the start-up preset, through the processor as a host
// drives it, with the exciter at 4x (hq on) and 2x (hq off).
static void TollenEngine (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorviTollenProcessor processor;
    auto* hq = processor.getParameterTree().getParameter ("hq");
    hq->setValueNotifyingHost (state.range (0) != 0 ? 1.0f : 0.0f);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    juce::MidiBuffer midi;
    bench::runRealTime (state, [&] (auto& block) { processor.processBlock (block, midi); });
    state.SetLabel (state.range (0) != 0 ? "hq on" : "hq off");
}
BENCHMARK (TollenEngine)->Arg (1)->Arg (0);
