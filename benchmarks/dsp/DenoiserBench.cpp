#include "RealTime.h"
#include "dsp/Denoiser.h"

static void Denoiser (benchmark::State& state)
{
    ndsp::Denoiser d;
    d.prepare (bench::numChannels);
    d.amount = 1.0f;
    bench::runRealTime (state, [&] (auto& block) { d.process (block); });
}
BENCHMARK (Denoiser);
