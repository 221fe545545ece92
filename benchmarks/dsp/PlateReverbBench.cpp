#include "RealTime.h"
#include "dsp/PlateReverb.h"

static void PlateReverb (benchmark::State& state)
{
    ndsp::PlateReverb r;
    r.prepare (bench::sampleRate, bench::numChannels, bench::blockSize);
    bench::runRealTime (state, [&] (auto& block) { r.process (block); });
}
BENCHMARK (PlateReverb);

static void PlateReverbShimmer (benchmark::State& state)
{
    ndsp::PlateReverb r;
    r.prepare (bench::sampleRate, bench::numChannels, bench::blockSize);
    r.setShimmer (0.6f);
    bench::runRealTime (state, [&] (auto& block) { r.process (block); });
}
BENCHMARK (PlateReverbShimmer);
