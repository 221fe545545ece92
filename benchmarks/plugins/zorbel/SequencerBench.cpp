#include "RealTime.h"
#include "zorbel/PluginProcessor.h"

// A 16-lane song playing in a loop at the start-up preset: half the lanes
// through their own (wavetable) instrument, half through the front panel;
// each lane starts a note every quarter second, so about 16 voices sound.
static void ZorbelSixteenLaneSong (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;
    processor.apvts.getParameter ("poly")->setValueNotifyingHost (0.0f);
    processor.prepareToPlay (bench::sampleRate, bench::blockSize);

    auto song = std::make_shared<zorbel::Song>();
    for (int k = 0; k < 16; ++k)
    {
        zorbel::SongLane lane;
        for (int i = 0; i < 32; ++i)
            lane.notes.push_back ({ i * 0.25 + k * 0.01, 0.2, 40 + (k * 5 + i * 7) % 40, 0.7f });
        if (k % 2 == 0)
            lane.instrument = std::make_shared<zorbel::LaneInstrument>();
        song->lanes.push_back (std::move (lane));
    }
    processor.engine.setSong (song);
    processor.engine.songLoop = true;
    processor.engine.songPlaying = true;

    juce::MidiBuffer none;
    bench::runRealTime (state, [&] (auto& block) { processor.processBlock (block, none); });
    state.counters["voices"] = (double) processor.engine.activeVoices.load();
}
BENCHMARK (ZorbelSixteenLaneSong);
