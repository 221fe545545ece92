/*
 * Times one stereo simulator, prepared once and given a freshly filled block each iteration.
 */
#include "RealTime.h"
#include "dsp/SpeakerSim.h"

static void SpeakerSimPhone (benchmark::State& state)
{
    ndsp::SpeakerSim sim;
    sim.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { sim.process (block, 1.0f); });
}
BENCHMARK (SpeakerSimPhone);
