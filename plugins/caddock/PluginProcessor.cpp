/*
 * Connects the host to the engine. The constructor binds the parameters and loads the start-up
 * preset; prepareEngine sizes the engine; processEngine then handles a host block in one or more
 * pieces, passing the transport on before each and advancing it afterwards. The snapshot demo
 * drives the same engine with a synthetic voice instead of host audio.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"

#include "Presets.h"

CaddockProcessor::CaddockProcessor()
    : quorvi::EffectProcessor ("Caddock", 4.0, caddock::createParameterLayout()),
      params (caddock::Params::fromTree (parameters))
{
    // The host's own bypass (LV2) takes the engine's bypass path.
    hostBypassedParams = params;
    // The copy shares every other pointer with params, so host bypass still follows the user's
    // settings and leaves the user's own bypass parameter unchanged.
    hostBypassedParams.bypass = &bypassOn;
    nui::applyFactoryPreset (parameters, caddock::presets::all(), caddock::presets::startUpName);
}

juce::AudioProcessorEditor* CaddockProcessor::createEditor()
{
    return new CaddockEditor (*this);
}

void CaddockProcessor::prepareEngine (double sampleRate, int maxBlock, int numOutputChannels)
{
    // Limits the count to one or two channels: 0 becomes 1 and 6 becomes 2.
    engine.prepare (sampleRate, maxBlock, numOutputChannels > 0 ? std::min (numOutputChannels, 2) : 1);
}

void CaddockProcessor::processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int startSample,
                                      bool hostBypassed) noexcept
{
    // The host's position describes the start of its block. Reading it again for a later piece
    // would throw the position back, so those pieces rely on advance.
    if (startSample == 0)
    {
        auto* head = getPlayHead();
        transport.update (head != nullptr, head != nullptr ? head->getPosition() : juce::Optional<juce::AudioPlayHead::PositionInfo> {});
    }
    engine.bpm.store (transport.bpm, std::memory_order_relaxed);
    engine.ppq = transport.ppq;
    engine.playing = transport.playing;
    engine.process (block, hostBypassed ? hostBypassedParams : params);
    // This comes after process, which needs the position of the piece's first sample.
    transport.advance (block.getNumSamples(), engine.getSampleRate());
}

void CaddockProcessor::renderSnapshotDemo (int blocks)
{
    engine.bpm.store (120.0, std::memory_order_relaxed);
    // Before prepareToPlay the engine has no delay line or plates to run.
    if (blocks <= 0 || ! engine.isPrepared())
        return;

    const int channels = getTotalNumOutputChannels() >= 2 ? getTotalNumOutputChannels() : 1;
    const int n = getBlockSize() >= 2 ? getBlockSize() : 1;
    juce::AudioBuffer<float> buffer (channels, n);
    const double dt = getSampleRate() > 0.0 ? 1.0 / getSampleRate() : 1.0 / 48000.0;
    auto& random = juce::Random::getSystemRandom();

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        // At 120 BPM two quarter notes pass each second, so 0.05 s is 0.1. It is set before the
        // loop moves demoTime on.
        engine.ppq = 2.0 * demoTime;
        engine.playing = true;
        for (int i = 0; i < n; ++i)
        {
            demoTime += dt;
            const auto t32 = (float) demoTime;
            // One 0.45 s cycle holds 315 ms of tone at 220, 440 and 660 Hz, an 18 ms fading noise
            // burst, a 42 ms gap, a 15 ms fading 880 Hz blip, then silence.
            const double p = std::fmod (demoTime, 0.45);
            float s = 0.0f;
            if (p < 0.315)
                s = 0.92f * (0.55f * std::sin (1382.3008f * t32) + 0.28f * std::sin (2764.6016f * t32)
                             + 0.18f * std::sin (4146.9023f * t32));
            else if (const double q = p - 0.315; q < 0.018)
                s = 0.55f * (2.0f * std::min (random.nextFloat(), 0.9999999f) - 1.0f) * (float) (1.0 - q / 0.018);
            else if (q > 0.06 && q < 0.075)
                s = 0.22f * std::sin (5529.203f * t32) * (float) (1.0 - (q - 0.06) / 0.015);
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, s);
        }
        engine.process (buffer, params);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CaddockProcessor();
}
