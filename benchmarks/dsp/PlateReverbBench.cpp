/*
 * Times the reverb in mono and stereo, then in stereo with shimmer. The plain stereo run is the
 * baseline for the shimmer's extra cost.
 */
#include "RealTime.h"
#include "dsp/PlateReverb.h"

// Arg: channels.
static void PlateReverb (benchmark::State& state)
{
    // One count feeds both prepare and the block buffer, so they agree.
    const int channels = (int) state.range (0);
    ndsp::PlateReverb r;
    r.prepare (bench::sampleRate, channels, bench::blockSize);
    bench::runRealTime (state, [&] (auto& block) { r.process (block); }, channels);
}
BENCHMARK (PlateReverb)->ArgName ("channels")->Arg (1)->Arg (2);

static void PlateReverbShimmer (benchmark::State& state)
{
    ndsp::PlateReverb r;
    r.prepare (bench::sampleRate, bench::numChannels, bench::blockSize);
    r.setShimmer (0.6f);
    bench::runRealTime (state, [&] (auto& block) { r.process (block); });
}
BENCHMARK (PlateReverbShimmer);
