/*
 * Connects the host to the engine: it declares the buses, passes on tempo and position, and splits
 * each block into main and sidechain views before processing. Parameter values reach the engine
 * through the raw pointers gathered at construction. The demo path feeds the same engine a
 * synthetic beat without a host block, sharing its running state with normal processing.
 */
#include "PluginProcessor.h"

#include "PluginEditor.h"
#include "Presets.h"

// The base class is built first, so its tree exists when fromTree looks up the pointers. buses()
// is static because it runs before the object is complete.
SorvaneProcessor::SorvaneProcessor()
    : quorvi::EffectProcessor (buses(), "Sorvane", 3.0, snv::createParameterLayout()),
      params (snv::Params::fromTree (parameters))
{
    nui::applyFactoryPreset (parameters, snv::presets::all(), snv::presets::startUpName);
}

SorvaneProcessor::~SorvaneProcessor() = default;

juce::AudioProcessor::BusesProperties SorvaneProcessor::buses()
{
    auto b = BusesProperties()
                 .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                 .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    if (juce::PluginHostType::getPluginLoadedAs() != wrapperType_LV2)
        b = b.withInput ("Sidechain", juce::AudioChannelSet::stereo(), false);
    return b;
}

juce::AudioProcessorEditor* SorvaneProcessor::createEditor()
{
    return new SorvaneEditor (*this);
}

bool SorvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (! quorvi::EffectProcessor::isBusesLayoutSupported (layouts))
        return false;
    // With no second input bus there is no sidechain to check, as under LV2.
    if (layouts.inputBuses.size() < 2)
        return true;
    const auto sc = layouts.getChannelSet (true, 1);
    return sc.isDisabled() || sc == juce::AudioChannelSet::mono() || sc == juce::AudioChannelSet::stereo();
}

void SorvaneProcessor::prepareEngine (double sampleRate, int maxBlockSize, int numOutputChannels)
{
    // A restored state may hold "hq" off: design and report for what will run.
    if (params.hq != nullptr)
        engine.setHq (params.hq->load() > 0.5f);
    engine.prepare (sampleRate, maxBlockSize, numOutputChannels);
}

void SorvaneProcessor::readTransport() noexcept
{
    auto* host = getPlayHead();
    if (host == nullptr)
    {
        // Reporting "not playing" lets Bounce run free at the last known tempo, which stays
        // unchanged here.
        engine.setHostPosition (0.0, false);
        return;
    }
    const auto position = host->getPosition();
    if (! position.hasValue())
    {
        engine.setHostPosition (0.0, false);
        return;
    }
    // A reported tempo of 1 BPM or less becomes 120; when none is reported, the previous value
    // stays.
    if (const auto bpm = position->getBpm())
        engine.bpm = *bpm > 1.0 ? *bpm : 120.0;
    // The pump locks to the host's beats while it plays from a known position.
    const auto ppq = position->getPpqPosition();
    // Playing without a known position also counts as free running, since there is no beat to lock
    // to.
    engine.setHostPosition (ppq.hasValue() ? *ppq : 0.0, position->getIsPlaying() && ppq.hasValue());
}

void SorvaneProcessor::processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int startSample,
                                      bool hostBypassed) noexcept
{
    // The play head describes the start of the host's block, so later parts of that block do not
    // read it again.
    if (startSample == 0)
        readTransport();

    // Views over the host's channel pointers (room for 32 on the stack inside
    // the buffer object): main channels first, then the sidechain's.
    const int mainChannels = std::min (getMainBusNumInputChannels(), block.getNumChannels());
    const int n = block.getNumSamples();
    auto* const* channels = block.getArrayOfWritePointers();
    const auto* sidechainBus = getBusCount (true) > 1 ? getBus (true, 1) : nullptr;
    // Limited to the channels really present after the main ones: a four-channel block with a
    // stereo main bus leaves two, starting at channel 2.
    const int sidechainChannels = sidechainBus != nullptr && sidechainBus->isEnabled()
                                    ? std::min (sidechainBus->getNumberOfChannels(), block.getNumChannels() - mainChannels)
                                    : 0;
    if (sidechainChannels > 0)
        engine.setSidechain (juce::AudioBuffer<float> (channels + mainChannels, sidechainChannels, n), true);
    else
        engine.setSidechain (juce::AudioBuffer<float>(), false);

    // This view owns no samples, so the engine writes straight into the host's memory.
    juce::AudioBuffer<float> main (channels, mainChannels, n);
    engine.setHostBypassed (hostBypassed);
    engine.process (main, params);
}

void SorvaneProcessor::renderSnapshotDemo (int blocks)
{
    if (blocks <= 0)
        return;

    // The minimums keep the buffer valid even before the host has set channels or a block size.
    const int channels = std::max (1, getTotalNumOutputChannels());
    const int n = std::max (1, getBlockSize());
    juce::AudioBuffer<float> buffer (channels, n);
    engine.setSidechain (juce::AudioBuffer<float>(), false);
    const double dt = getSampleRate() > 0.0 ? 1.0 / getSampleRate() : 1.0 / 48000.0;
    auto& random = juce::Random::getSystemRandom();

    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int i = 0; i < n; ++i)
        {
            demoTime += dt;
            // demoTime and demoKickEnv are members, so a second call continues the beat instead of
            // restarting it.
            const float s = nui::demoBeatSample (demoTime, demoKickEnv, random);
            buffer.setSample (0, i, s);
            for (int ch = 1; ch < channels; ++ch)
                buffer.setSample (ch, i, std::clamp (0.98f * s, -1.0f, 1.0f));
        }
        engine.process (buffer, params);
    }
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new SorvaneProcessor();
}
