#include "RealTime.h"
#include "dsp/PitchCorrector.h"

// Full correction on the bench programme: its noisy tone keeps the detector on
// its longest search, close to the worst case.
static void PitchCorrector (benchmark::State& state)
{
    ndsp::PitchCorrector pc;
    pc.prepare (bench::sampleRate, bench::numChannels, bench::blockSize);
    pc.setLowLatency (state.range (0) != 0);
    pc.setCorrection (1.0f);
    pc.setRetuneSpeed (0.8f);
    pc.setFormant (0.7f);
    pc.setScale (1);
    bench::runRealTime (state, [&] (auto& block) { pc.process (block); });
}
BENCHMARK (PitchCorrector)->ArgName ("lowLatency")->Arg (0)->Arg (1);
