/*
 * Connects the host's prepare and process calls to the engine and can play a synthetic phrase
 * through it. The constructor resolves the parameter pointers once, and processing then reads live
 * values through them without a lookup.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"

// The base class builds the parameter tree before params is initialised from it. The start-up
// preset is then written over the layout's defaults, so Presence opens at 55, not 35.
QuorviTollenProcessor::QuorviTollenProcessor()
    : quorvi::EffectProcessor ("Quorvi Tollen", 0.5, tollen::createParameterLayout()),
      params (tollen::Params::fromTree (parameters))
{
    nui::applyFactoryPreset (parameters, tollen::presets::all(), tollen::presets::startUpName);
}

juce::AudioProcessorEditor* QuorviTollenProcessor::createEditor()
{
    return new QuorviTollenEditor (*this);
}

void QuorviTollenProcessor::prepareEngine (double sampleRate, int maxBlockSize, int numOutputChannels)
{
    // A restored state may hold "hq" off: design and report for what will run.
    if (params.hq != nullptr)
        engine.setHq (params.hq->load() > 0.5f);
    // The engine gets one or two channels: a count of 0 becomes 1, and 6 becomes 2.
    engine.prepare (sampleRate, maxBlockSize, numOutputChannels > 0 ? std::min (numOutputChannels, 2) : 1);
}

void QuorviTollenProcessor::processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int,
                                           bool hostBypassed) noexcept
{
    engine.setHostBypassed (hostBypassed);
    engine.process (block, params);
}

void QuorviTollenProcessor::renderSnapshotDemo (int blocks)
{
    if (blocks <= 0)
        return;

    const int channels = getTotalNumOutputChannels() >= 2 ? getTotalNumOutputChannels() : 1;
    const int n = getBlockSize() >= 2 ? getBlockSize() : 1;
    juce::AudioBuffer<float> buffer (channels, n);
    const double dt = getSampleRate() > 0.0 ? 1.0 / getSampleRate() : 1.0 / 48000.0;
    auto& random = juce::Random::getSystemRandom();
    constexpr float w280 = juce::MathConstants<float>::twoPi * 280.0f;
    constexpr float w820 = juce::MathConstants<float>::twoPi * 820.0f;
    constexpr float w1400 = juce::MathConstants<float>::twoPi * 1400.0f;
    constexpr float w2600 = juce::MathConstants<float>::twoPi * 2600.0f;

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            // Time carries on across blocks and calls, so a phrase split by a block edge continues
            // without a jump.
            demoTime += dt;
            const double t = demoTime;
            const double ph = std::fmod (t, 0.7);
            float x = 0.0f;
            if (ph < 0.55)
            {
                const auto tf = (float) t;
                const float u = random.nextFloat();
                x = 0.5f * std::sin (w280 * tf) + 0.45f * std::sin (w820 * tf) + 0.38f * std::sin (w1400 * tf)
                  + 0.28f * std::sin (w2600 * tf) + 0.12f * (2.0f * u - 1.0f);
                // Linear fades keep the phrase from clicking: 0.03 s in and 0.05 s out. At ph =
                // 0.525 the gain is (0.55 - 0.525) / 0.05 = 0.5.
                if (ph < 0.03)
                    x *= (float) (ph / 0.03);
                else if (ph > 0.5)
                    x *= (float) ((0.55 - ph) / 0.05);
                // The peaks can add up to 1.73, or about 1.64 after the 0.95 gain, so the sum has
                // to be clamped.
                x = std::clamp (0.95f * x, -1.0f, 1.0f);
            }
            buffer.setSample (0, i, x);
            // The other channels are slightly quieter copies, which makes the demo nearly mono.
            for (int ch = 1; ch < channels; ++ch)
                buffer.setSample (ch, i, 0.97f * x);
        }
        engine.process (buffer, params);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorviTollenProcessor();
}
