/*
 * Times three measuring stages on the stereo programme. At 512 samples a block the offset in
 * runRealTime wraps to 0 every time, so each block carries the same audio.
 */
#include "RealTime.h"
#include "dsp/Loudness.h"
#include "dsp/Meters.h"

static void LufsMeter (benchmark::State& state)
{
    ndsp::LufsMeter m;
    m.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { m.process (block); });
}
BENCHMARK (LufsMeter);

static void TruePeakMeter (benchmark::State& state)
{
    ndsp::TruePeakMeter m;
    m.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { m.process (block); });
}
BENCHMARK (TruePeakMeter);

static void LoudnessMatcher (benchmark::State& state)
{
    ndsp::LoudnessMatcher m;
    m.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) {
        // No other stage runs between measuring and updating, so both calls are given the same
        // block.
        m.measureInput (block);
        m.updateRatio (block);
        m.applyBypass (block, true);
    });
}
BENCHMARK (LoudnessMatcher);
