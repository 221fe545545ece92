#pragma once

#include "tollen/PluginProcessor.h"
#include "tollen/Presets.h"

#include "EffectHost.h"

// Tollen's own addition to the shared effect host.
namespace tollentest
{
using namespace effecthost;

// Latency of a 4x (hq) or 2x polyphase IIR oversampler prepared as the engine's
// are, as the framework object reports it.
inline int oversamplerLatency (bool hq, double sampleRate = fs)
{
    ndsp::OverSampler os;
    os.prepare (sampleRate, 512, 2, ndsp::OverSampler::Oversampling::filterHalfBandPolyphaseIIR, 2);
    os.setHq (hq);
    return os.latencySamples();
}
} // namespace tollentest
