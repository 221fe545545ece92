/*
 * Times three stages on the stereo programme. Fixed settings are made once, while the amount is
 * set again before every block and so counts in the result.
 */
#include "RealTime.h"
#include "dsp/Tone.h"

static void DynamicBandCut (benchmark::State& state)
{
    ndsp::DynamicBandCut b;
    b.prepare (bench::sampleRate, bench::numChannels);
    // The programme's sine sits near 382 Hz (0.05 x 48000 / 2 pi), far below 3600.
    b.setBand (3600.0f, 1.3f);
    b.setThreshold (0.1f);
    bench::runRealTime (state, [&] (auto& block) {
        b.setAmount (0.5f);
        b.process (block);
    });
}
BENCHMARK (DynamicBandCut);

static void DeEsser (benchmark::State& state)
{
    ndsp::DeEsser d;
    d.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) {
        d.setAmount (0.5f);
        d.process (block);
    });
}
BENCHMARK (DeEsser);

static void Exciter (benchmark::State& state)
{
    ndsp::Exciter e;
    e.prepare (bench::sampleRate, bench::numChannels);
    e.setFrequency (9000.0f);
    bench::runRealTime (state, [&] (auto& block) {
        e.setAmount (0.5f);
        e.process (block);
    });
}
BENCHMARK (Exciter);
