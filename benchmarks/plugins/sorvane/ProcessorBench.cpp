#include "RealTime.h"
#include "sorvane/PluginProcessor.h"

// The processor as a host drives it, at its start-up preset "Sorvane Drums",
// HQ on and off; the second pair with a stereo sidechain keying Bounce.
static void SorvaneProcessorBlock (benchmark::State& state)
{
    const bool hq = state.range (0) != 0;
    const bool sidechain = state.range (1) != 0;
    juce::ScopedJuceInitialiser_GUI juce;
    SorvaneProcessor processor;
    auto* hqParam = processor.getParameterTree().getParameter ("hq");
    hqParam->setValueNotifyingHost (hq ? 1.0f : 0.0f);
    if (sidechain)
    {
        auto layout = processor.getBusesLayout();
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
        processor.setBusesLayout (layout);
    }
    processor.setRateAndBufferSizeDetails (bench::sampleRate, bench::blockSize);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    juce::MidiBuffer midi;
    bench::runRealTime (state, [&] (auto& block) { processor.processBlock (block, midi); }, sidechain ? 4 : 2);
    state.SetLabel ((juce::String ("Sorvane Drums, hq ") + (hq ? "on" : "off") + (sidechain ? ", sidechain" : "")).toStdString());
}
BENCHMARK (SorvaneProcessorBlock)->Args ({ 1, 0 })->Args ({ 0, 0 })->Args ({ 1, 1 });
