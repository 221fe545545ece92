/*
 * Times oversampled saturation, convolution and a delayed dry path, all in stereo at 512 samples.
 * Each stage is prepared before the loop and keeps its state through it. The convolver also needs
 * its response loaded and a warm-up before timing starts.
 */
#include "RealTime.h"
#include "dsp/Oversampling.h"

#include <thread>

static void OverSamplerHqTanh (benchmark::State& state)
{
    ndsp::OverSampler os;
    os.prepare (bench::sampleRate, bench::blockSize, bench::numChannels);
    // Runs inside the oversampler on the block it passes in, so its tanh cost grows with that
    // block's length.
    const auto saturate = [] (juce::dsp::AudioBlock<float>& b) {
        for (size_t ch = 0; ch < b.getNumChannels(); ++ch)
        {
            auto* x = b.getChannelPointer (ch);
            for (size_t i = 0; i < b.getNumSamples(); ++i)
                x[i] = std::tanh (2.0f * x[i]);
        }
    };
    bench::runRealTime (state, [&] (auto& block) { os.process (block, saturate); });
}
BENCHMARK (OverSamplerHqTanh);

// A 0.2 s response, about the length of a microphone voicing response.
static void ConvolverTwoTenthsSecond (benchmark::State& state)
{
    ndsp::Convolver conv;
    conv.prepare (bench::sampleRate, bench::blockSize, bench::numChannels);
    // 0.2 s at 48 kHz is 9600 samples; by the end the envelope has fallen to exp(-4.8), under 1 %.
    juce::AudioBuffer<float> response (1, (int) (0.2 * bench::sampleRate));
    for (int i = 0; i < response.getNumSamples(); ++i)
        response.setSample (0, i, std::exp (-(float) i / 2000.0f) * std::sin (0.3f * (float) i));
    conv.load (std::move (response));

    // Let the loader thread install it before timing.
    auto warm = bench::programme();
    // 200 sleeps of 2 ms give the loader at least 0.4 s.
    for (int i = 0; i < 200; ++i)
    {
        conv.process (warm);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    bench::runRealTime (state, [&] (auto& block) { conv.process (block); });
}
BENCHMARK (ConvolverTwoTenthsSecond);

static void LatencyMatchedDryBypassed (benchmark::State& state)
{
    ndsp::LatencyMatchedDry dry;
    dry.prepare (bench::sampleRate, bench::numChannels);
    bench::runRealTime (state, [&] (auto& block) { dry.process (block, 1222, true); });
}
BENCHMARK (LatencyMatchedDryBypassed);
