/*
 * Times three stages on the stereo programme, each with one instance for the whole loop.
 */
#include "RealTime.h"
#include "dsp/OutputStages.h"

static void StereoWidener (benchmark::State& state)
{
    ndsp::StereoWidener w;
    w.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { w.process (block, 0.7f); });
}
BENCHMARK (StereoWidener);

// Driven 2x over the ceiling, so the gain's recursion runs on every block.
static void SafetyLimiter (benchmark::State& state)
{
    ndsp::SafetyLimiter l;
    l.prepare (bench::sampleRate);
    bench::runRealTime (state, [&] (auto& block) {
        // Programme samples stay within 0.4 + 0.3 = 0.7, so doubling reaches at most 1.4. The
        // block is refilled before each call, so the gain does not build up.
        block.applyGain (2.0f);
        l.process (block);
    });
}
BENCHMARK (SafetyLimiter);

static void DisplayRing (benchmark::State& state)
{
    ndsp::DisplayRing ring;
    bench::runRealTime (state, [&] (auto& block) { ring.push (block); });
}
BENCHMARK (DisplayRing);
