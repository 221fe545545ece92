/*
 * Times the engine without a processor, with hq on and off. DrumsParams owns the atomic values,
 * and params() collects pointers to them that go to the engine with every block.
 */
#include "RealTime.h"
#include "Engine.h"

#include <array>

namespace
{
// The "Sorvane Drums" values, the start-up preset; the utilities at their defaults.
struct DrumsParams
{
    std::atomic<float> inGain { 0 }, outGain { 0 }, knock { 70 }, bounce { 25 }, dirt { 20 }, space { 10 },
        weight { 35 }, width { 30 }, clip { 50 }, hit { 0 }, satchar { 0 }, sdrive { 15 }, e808tune { 0 }, sync { 3 },
        bypass { 0 }, match { 0 }, monitor { 0 }, feel { 8 }, hq { 1 }, subsolo { 0 };

    // The pointers are matched by position and share one type, so swapping two would still
    // compile. They point into this object, which must outlive the result.
    snv::Params params()
    {
        return { &inGain, &outGain, &knock, &bounce, &dirt, &space, &weight, &width, &clip, &hit,
                 &satchar, &sdrive, &e808tune, &sync, &bypass, &match, &monitor, &feel, &hq, &subsolo };
    }
};
} // namespace

static void SorvaneEngine (benchmark::State& state)
{
    const bool hq = state.range (0) != 0;
    DrumsParams values;
    values.hq = hq ? 1.0f : 0.0f;
    const auto params = values.params();
    snv::Engine engine;
    engine.setHq (hq);
    engine.prepare (bench::sampleRate, bench::blockSize, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { engine.process (block, params); });
    state.SetLabel (hq ? "hq on" : "hq off");
}
BENCHMARK (SorvaneEngine)->Arg (1)->Arg (0);
