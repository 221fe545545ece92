#include "zorbel/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

// What a host waits for when it saves or reopens a project holding a
// six-minute captured song: the state written on its thread (the song's two
// sources, both different, coded) and read back.
namespace
{
constexpr double rate = 48000.0;
constexpr int sixMinutes = (int) (6 * 60 * rate);

// Stereo chords changing every half second over quiet noise: something the
// coder finds about as hard as music.
std::shared_ptr<juce::AudioBuffer<float>> chords (int seed)
{
    auto audio = std::make_shared<juce::AudioBuffer<float>> (2, sixMinutes);
    juce::Random random (seed);
    const int steps[] = { 0, 4, 7, 12, 5, 9 };
    for (int c = 0; c < 2; ++c)
    {
        float* y = audio->getWritePointer (c);
        double phase[3] = { (double) c, (double) c, (double) c };
        for (int start = 0; start < sixMinutes; start += 24000)
        {
            const int chord = (start / 24000 + seed) % 6;
            double step[3];
            for (int k = 0; k < 3; ++k)
                step[k] = juce::MathConstants<double>::twoPi * 110.0 * std::pow (2.0, (steps[(chord + k) % 6] + 12 * k) / 12.0) / rate;
            for (int i = start; i < std::min (start + 24000, sixMinutes); ++i)
            {
                double v = 0.0;
                for (int k = 0; k < 3; ++k)
                {
                    v += 0.2 * std::sin (phase[k]);
                    phase[k] += step[k];
                }
                y[i] = (float) v + 0.003f * (random.nextFloat() - 0.5f);
            }
        }
    }
    return audio;
}

struct Saved
{
    juce::ScopedJuceInitialiser_GUI juce;
    ZorbelProcessor processor;
    juce::MemoryBlock state;

    Saved()
    {
        auto song = std::make_shared<zorbel::Song>();
        song->lanes.resize (4);
        for (auto& lane : song->lanes)
            for (int i = 0; i < 720; ++i)
                lane.notes.push_back ({ i * 0.5, 0.4, 40 + i % 24, 0.7f });
        song->mixAudio = chords (1);
        song->stemAudio = chords (2);
        processor.engine.setSong (song);
    }
};
} // namespace

static void ZorbelSaveSixMinuteSong (benchmark::State& state)
{
    Saved s;
    for (auto _ : state)
    {
        s.state.reset();
        s.processor.getStateInformation (s.state);
    }
    state.counters["state_MB"] = (double) s.state.getSize() / 1.0e6;
}
BENCHMARK (ZorbelSaveSixMinuteSong)->Unit (benchmark::kMillisecond)->Iterations (3);

static void ZorbelLoadSixMinuteSong (benchmark::State& state)
{
    Saved s;
    s.processor.getStateInformation (s.state);
    for (auto _ : state)
        s.processor.setStateInformation (s.state.getData(), (int) s.state.getSize());
    state.counters["state_MB"] = (double) s.state.getSize() / 1.0e6;
}
BENCHMARK (ZorbelLoadSixMinuteSong)->Unit (benchmark::kMillisecond)->Iterations (3);
