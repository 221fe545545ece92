/*
 * Times two stereo stages, each set up once before the loop, so the result covers the input copy
 * and the process call but no preparation.
 */
#include "RealTime.h"
#include "dsp/BeatStages.h"

static void Eight08 (benchmark::State& state)
{
    ndsp::Eight08 e;
    e.prepare (bench::sampleRate, bench::numChannels, bench::blockSize);
    e.setCrossover (115.0f);
    e.setLowBoost (0.5f);
    e.setSub (0.6f);
    e.setDrive (0.5f);
    e.setTune (12.0f);
    e.setShape (1);
    // One instance serves the whole loop.
    bench::runRealTime (state, [&] (auto& block) { e.process (block); });
}
BENCHMARK (Eight08);

static void FeelEngine (benchmark::State& state)
{
    ndsp::FeelEngine f;
    f.prepare (bench::sampleRate, bench::numChannels);
    f.setAmount (0.7f);
    bench::runRealTime (state, [&] (auto& block) { f.process (block); });
}
BENCHMARK (FeelEngine);
