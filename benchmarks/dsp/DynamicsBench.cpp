#include "RealTime.h"
#include "dsp/Dynamics.h"

// The leveller's use: a curve per block, the threshold under the tracked level.
static void KneeCompressor (benchmark::State& state)
{
    ndsp::KneeCompressor c;
    ndsp::WindowPeakTracker level;
    c.prepare (bench::sampleRate, 6.0f, 160.0f);
    level.prepare (bench::sampleRate, 512.0 / 48000.0, 0.3, 1.5, -60.0f, -30.0f);
    bench::runRealTime (state, [&] (auto& block) {
        c.setCurve (0.0f, 3.0f, 10.0f, 3.0f);
        c.processFollowing (block, level, 7.5f, -45.0f, -6.0f);
    });
}
BENCHMARK (KneeCompressor);
