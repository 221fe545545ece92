#include "RealTime.h"
#include "dsp/Saturator.h"

// Curve 1 carries the DC blocker; curve 2 has no transcendental function.
static void Saturator (benchmark::State& state)
{
    ndsp::Saturator s;
    s.prepare (bench::sampleRate);
    s.curve = (int) state.range (0);
    s.setDrive (2.0f, 0.7f);
    bench::runRealTime (state, [&] (auto& block) { s.process (block); });
}
BENCHMARK (Saturator)->Arg (0)->Arg (1)->Arg (2)->Arg (3);
