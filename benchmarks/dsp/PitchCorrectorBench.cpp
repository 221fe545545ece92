#include "RealTime.h"
#include "dsp/PitchCorrector.h"

// Full correction on the bench programme: its noisy tone keeps the detector on
// its longest search, close to the worst case.
static void PitchCorrector (benchmark::State& state)
{
    const int channels = (int) state.range (1);
    ndsp::PitchCorrector pc;
    pc.prepare (bench::sampleRate, channels, bench::blockSize);
    pc.setLowLatency (state.range (0) != 0);
    pc.setCorrection (1.0f);
    pc.setRetuneSpeed (0.8f);
    pc.setFormant (0.7f);
    pc.setScale (1);
    bench::runRealTime (state, [&] (auto& block) { pc.process (block); }, channels);
}
// A mono voice is the usual insert; stereo analyses the mono sum.
BENCHMARK (PitchCorrector)->ArgNames ({ "lowLatency", "channels" })->Args ({ 0, 1 })->Args ({ 1, 1 })->Args ({ 0, 2 });
