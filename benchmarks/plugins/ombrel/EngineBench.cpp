/*
 * Times the engine alone, fed from a hand-filled parameter table instead of a processor. Preset
 * values go into an array of atomics, params points at them, and every process call receives
 * params. The hq choice travels both through its slot and through setHq, called before prepare.
 */
#include "RealTime.h"
#include "ombrel/Engine.h"

#include <map>
#include <memory>
#include <string>

// The engine at the start-up preset's values ("Rage Tune"), with and without
// the oversampled saturation.
static void OmbrelEngine (benchmark::State& state)
{
    const bool hq = state.range (0) != 0;
    const std::map<std::string, float> values {
        { "correct", 90.0f }, { "rspeed", 100.0f }, { "humanize", 0.0f }, { "scale", 2.0f }, { "key", 0.0f },
        { "flavor", 70.0f },  { "formant", 55.0f }, { "robot", 20.0f },   { "double", 40.0f }, { "width", 45.0f },
        { "smooth", 25.0f },  { "mix", 100.0f },    { "feel", 10.0f },    { "hq", hq ? 1.0f : 0.0f },
        { "midi", 1.0f },
    };
    std::array<std::atomic<float>, omb::Params::numSlots> slots {};
    omb::Params params;
    for (int i = 0; i < omb::Params::numSlots; ++i)
    {
        // params holds only the address, so slots must outlive its use.
        params.slot (i) = &slots[(size_t) i];
        const std::string id = omb::Params::ids[(size_t) i];
        const auto it = values.find (id);
        // Ids missing from the map get 1 if they begin with "note", otherwise 0.
        slots[(size_t) i].store (it != values.end() ? it->second : (id.rfind ("note", 0) == 0 ? 1.0f : 0.0f));
    }

    auto engine = std::make_unique<omb::Engine>();
    engine->setHq (hq);
    engine->prepare (bench::sampleRate, bench::blockSize, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { engine->process (block, params); });
    state.SetLabel (hq ? "hq on" : "hq off");
}
BENCHMARK (OmbrelEngine)->Arg (1)->Arg (0);
