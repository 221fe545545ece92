#include "RealTime.h"
#include "brackwell/PluginProcessor.h"

// The whole engine at the start-up preset, through the processor as a host
// drives it: args are hq (1 on, 0 off) and the block size. Small blocks also
// report the worst block against the mean (the denoiser's frame lands on every
// fourth 64-sample block).
static void BrackwellEngine (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    BrackwellProcessor processor;
    auto* hq = processor.getParameterTree().getParameter ("hq");
    hq->setValueNotifyingHost (state.range (0) != 0 ? 1.0f : 0.0f);
    const int block = (int) state.range (1);
    processor.prepareToPlay (bench::sampleRate, block);
    juce::MidiBuffer midi;
    bench::runRealTime (
        state, [&] (auto& b) { processor.processBlock (b, midi); }, bench::numChannels, block, block < bench::blockSize);
    state.SetLabel (state.range (0) != 0 ? "hq on" : "hq off");
}
BENCHMARK (BrackwellEngine)->ArgNames ({ "hq", "block" })->Args ({ 1, 512 })->Args ({ 0, 512 })->Args ({ 1, 64 });
