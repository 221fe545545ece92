/*
 * Times two stages on the stereo programme, one instance per loop.
 */
#include "RealTime.h"
#include "dsp/Repair.h"

static void DeHummer (benchmark::State& state)
{
    ndsp::DeHummer d;
    d.prepare (bench::sampleRate, bench::numChannels);
    d.setDepth (1.0f);
    bench::runRealTime (state, [&] (auto& block) { d.process (block); });
}
BENCHMARK (DeHummer);

static void Repairer (benchmark::State& state)
{
    ndsp::Repairer r;
    r.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) {
        // Set inside the lambda, so the cost of this call is counted in every block.
        r.setAmounts (1.0f, 1.0f);
        r.process (block);
    });
}
BENCHMARK (Repairer);
