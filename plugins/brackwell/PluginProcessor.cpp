/*
 * Connects the host to the engine. Construction builds the parameters, loads the start-up preset
 * and starts the timer that refills the engine's target responses. Before playback, prepareEngine
 * passes quality and offline state on ahead of engine.prepare; processEngine then forwards each
 * block with the current flags. A separate demo path feeds the same engine a synthetic signal.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "Presets.h"

#include "common/StopTimers.h"

BrackwellProcessor::BrackwellProcessor()
    : quorvi::EffectProcessor ("Brackwell", 0.5, bkw::createParameterLayout()),
      params (bkw::Params::fromTree (parameters))
{
    nui::applyFactoryPreset (parameters, bkw::presets::all(), bkw::presets::startUpName);
    startTimer (100);
}

BrackwellProcessor::~BrackwellProcessor()
{
    // The timer callback uses the engine, a member destroyed before the Timer base class is, so
    // the timer has to be stopped here.
    quorvi::stopTimersBeforeDeletion ({ this });
}

juce::AudioProcessorEditor* BrackwellProcessor::createEditor()
{
    return new BrackwellEditor (*this);
}

void BrackwellProcessor::prepareEngine (double sampleRate, int blockSize, int numOutputChannels)
{
    // A restored state may hold "hq" off: design and report for what will run.
    if (params.hq != nullptr)
        engine.setHq (params.hq->load() > 0.5f);
    engine.setOffline (isNonRealtime());
    const float target = params.target != nullptr ? params.target->load() : 0.0f;
    // Converting NaN or infinity to int is undefined, so such a value becomes 0, "Off". Others are
    // clamped to the three choices: 5.0 becomes 2.
    engine.prepare (sampleRate, blockSize, numOutputChannels, std::isfinite (target) ? (int) std::clamp (target, 0.0f, 2.0f) : 0);
}

void BrackwellProcessor::processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int, bool hostBypassed) noexcept
{
    engine.setHostBypassed (hostBypassed);
    // Refreshed for each block, since a host can switch between live playback and rendering after
    // prepare.
    engine.setOffline (isNonRealtime());
    engine.process (block, params);
}

void BrackwellProcessor::renderSnapshotDemo (int blocks)
{
    if (blocks <= 0)
        return;

    // A block size of 0, as before the first prepare, still gives a buffer of one sample.
    const int n = getBlockSize() < 2 ? 1 : getBlockSize();
    const int channels = getTotalNumOutputChannels() < 2 ? 1 : getTotalNumOutputChannels();
    juce::AudioBuffer<float> buffer (channels, n);
    const double dt = getSampleRate() > 0.0 ? 1.0 / getSampleRate() : 1.0 / 48000.0;
    auto& random = juce::Random::getSystemRandom();
    constexpr float twoPi = juce::MathConstants<float>::twoPi;

    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < n; ++i)
        {
            demoClock += dt;
            const auto t = (float) demoClock;
            const float r = random.nextFloat();
            float s = 0.18f * std::sin (twoPi * 180.0f * t) + 0.55f * std::sin (twoPi * 3600.0f * t)
                    + 0.55f * (2.0f * r - 1.0f) + 0.55f * std::sin (twoPi * 10500.0f * t)
                    + 0.95f * std::sin (twoPi * 7800.0f * t) + 0.7f * std::sin (twoPi * 6200.0f * t);
            // The amplitudes add up to 3.48 at worst, so the sum is clamped to full scale.
            s = std::clamp (s, -1.0f, 1.0f);
            buffer.setSample (0, i, s);
            for (int ch = 1; ch < channels; ++ch)
                buffer.setSample (ch, i, 0.96f * s);
        }
        engine.process (buffer, params);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new BrackwellProcessor();
}
