#include "zorbel/editor/PianoRoll.h"
#include "zorbel/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace
{
// Resident memory of the process in MB.
double residentMb()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return (double) resident * (double) sysconf (_SC_PAGESIZE) / (1024.0 * 1024.0);
}
} // namespace

// One arrow-key nudge on the piano roll, published as a new song, while the
// song carries six minutes of 48 kHz stereo source audio twice (the capture's
// mix and stem, about 280 MB) and eight lanes of 500 notes. The published
// songs share the audio, so memory must not grow with the edits: the counter
// gives the growth over the whole run (undo history and retired songs
// included).
static void ZorbelRollEditOnSixMinuteSong (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;

    const int samples = 48000 * 360;
    auto song = std::make_shared<zorbel::Song>();
    for (auto* source : { &song->mixAudio, &song->stemAudio })
    {
        auto audio = std::make_shared<juce::AudioBuffer<float>> (2, samples);
        audio->clear();
        *source = audio;
    }
    for (int k = 0; k < 8; ++k)
    {
        zorbel::SongLane lane;
        for (int i = 0; i < 500; ++i)
            lane.notes.push_back ({ i * 0.7, 0.3, 40 + (i * 7 + k) % 40, 0.8f });
        song->lanes.push_back (std::move (lane));
    }
    processor.engine.setSong (song);
    song.reset();

    zorbel::PianoRoll roll (processor, juce::Colours::cyan);
    roll.setBounds (0, 0, 1200, 400);
    roll.keyPressed (juce::KeyPress (juce::KeyPress::tabKey));

    const double before = residentMb();
    int edits = 0;
    for (auto _ : state)
    {
        roll.keyPressed (juce::KeyPress ((edits++ % 2) == 0 ? juce::KeyPress::rightKey : juce::KeyPress::leftKey));
        // Let the processor's housekeeping free what the audio side let go of.
        if (edits % 64 == 0)
            processor.timerCallback();
    }
    state.counters["edits"] = edits;
    state.counters["rssGrowthMB"] = residentMb() - before;
    state.counters["sourceMB"] = 2.0 * 2.0 * samples * sizeof (float) / (1024.0 * 1024.0);
}
BENCHMARK (ZorbelRollEditOnSixMinuteSong)->Unit (benchmark::kMicrosecond);
