/*
 * Times two stages on the stereo programme, with their settings fixed before the loop so that no
 * block includes a parameter change.
 */
#include "RealTime.h"
#include "dsp/PitchTime.h"

static void PitchShifter (benchmark::State& state)
{
    ndsp::PitchShifter s;
    s.prepare (bench::sampleRate, bench::numChannels);
    // Twelve semitones is one octave up, a frequency ratio of 2.
    s.setSemitones (12.0f);
    bench::runRealTime (state, [&] (auto& block) { s.process (block, 1.0f); });
}
BENCHMARK (PitchShifter);

static void ModDelay (benchmark::State& state)
{
    ndsp::ModDelay d;
    d.prepare (bench::sampleRate, bench::numChannels);
    d.setDelayMs (24.0f);
    d.setDepthMs (3.0f);
    d.setRate (0.25f);
    d.setFeedback (0.3f);
    d.setMix (0.5f);
    bench::runRealTime (state, [&] (auto& block) { d.process (block); });
}
BENCHMARK (ModDelay);
