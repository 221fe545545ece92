#include "RealTime.h"
#include "caddock/PluginProcessor.h"

#include <array>

// The whole engine through the processor as a host drives it: at the
// start-up preset, and with every effect at 100 %.
static void CaddockEngine (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    CaddockProcessor processor;
    if (state.range (0) != 0)
        for (const char* id : { "throw", "demon", "width", "phone", "reverse", "stutter", "space", "decay", "size",
                                "duck", "mix" })
        {
            auto* p = processor.getParameterTree().getParameter (id);
            p->setValueNotifyingHost (1.0f);
        }
    processor.setRateAndBufferSizeDetails (bench::sampleRate, bench::blockSize);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);
    juce::MidiBuffer midi;
    bench::runRealTime (state, [&] (auto& block) { processor.processBlock (block, midi); });
    state.SetLabel (state.range (0) != 0 ? "every effect at 100 %" : "Behind You");
}
BENCHMARK (CaddockEngine)->Arg (0)->Arg (1);
