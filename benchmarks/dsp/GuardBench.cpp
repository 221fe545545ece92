#include "RealTime.h"
#include "dsp/Guard.h"

// The scan every kit block runs over its input and again over its output:
// what one bad sample costs to catch, paid on every block.
static void NonFiniteScan (benchmark::State& state)
{
    bench::runRealTime (state, [] (auto& block) {
        benchmark::DoNotOptimize (ndsp::silenceNonFinite (block));
    });
}
BENCHMARK (NonFiniteScan);
