#include "RealTime.h"
#include "ombrel/PluginProcessor.h"

// The processor as a host drives it at its start-up preset ("Rage Tune"):
// the host transport playing, MIDI input and 200 drawn notes under the play
// position, with and without the oversampled saturation.
namespace
{
struct PlayingHead final : juce::AudioPlayHead
{
    double ppq = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setPpqPosition (ppq);
        info.setIsPlaying (true);
        return info;
    }
};
} // namespace

static void OmbrelProcessor (benchmark::State& state)
{
    const bool hq = state.range (0) != 0;
    juce::ScopedJuceInitialiser_GUI juce;
    OmbrelLiteProcessor processor;
    auto* hqParam = processor.getParameterTree().getParameter ("hq");
    hqParam->setValueNotifyingHost (hq ? 1.0f : 0.0f);

    std::vector<OmbrelLiteProcessor::GraphNote> notes;
    for (int i = 0; i < 200; ++i)
        notes.push_back ({ 0.5 * i, 0.5 * i + 0.4, 57 + i % 12 });
    processor.setGraphNotes (notes);
    PlayingHead head;
    processor.setPlayHead (&head);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);

    juce::MidiBuffer midi;
    const double quartersPerBlock = bench::blockSize / bench::sampleRate * 2.0;   // 120 bpm
    bench::runRealTime (state, [&] (auto& block) {
        head.ppq = std::fmod (head.ppq + quartersPerBlock, 100.0);
        processor.processBlock (block, midi);
    });
    processor.setPlayHead (nullptr);
    state.SetLabel (hq ? "Rage Tune, hq on" : "Rage Tune, hq off");
}
BENCHMARK (OmbrelProcessor)->Arg (1)->Arg (0);

// What a host waits for when it adds an instance.
static void OmbrelConstruction (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (auto _ : state)
    {
        OmbrelLiteProcessor processor;
        benchmark::DoNotOptimize (&processor);
    }
}
BENCHMARK (OmbrelConstruction)->Unit (benchmark::kMillisecond);
