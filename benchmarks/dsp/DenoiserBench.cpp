#include "RealTime.h"
#include "dsp/Denoiser.h"

// Arg: channels. The frame's analysis and synthesis run per channel.
static void Denoiser (benchmark::State& state)
{
    const int channels = (int) state.range (0);
    ndsp::Denoiser d;
    d.prepare (channels);
    d.amount = 1.0f;
    bench::runRealTime (state, [&] (auto& block) { d.process (block); }, channels);
}
BENCHMARK (Denoiser)->ArgName ("channels")->Arg (1)->Arg (2);
