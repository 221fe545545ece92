#include "EffectProcessor.h"

namespace quorvi
{
void writeState (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest)
{
    const auto state = tree.copyState();
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
}

bool readState (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return false;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (tree.state.getType()))
        return false;

    tree.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}

EffectProcessor::EffectProcessor (const juce::String& name, double tail,
                                  juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor (stereoInOut()),
      parameters (*this, nullptr, "PARAMS", std::move (layout)),
      productName (name),
      tailSeconds (tail)
{
    latencyReporter.startTimer (20);
}

EffectProcessor::~EffectProcessor()
{
    latencyReporter.stopTimer();
}

juce::AudioProcessor::BusesProperties EffectProcessor::stereoInOut()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

void EffectProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    preparedBlockSize = samplesPerBlock;
    prepareEngine (sampleRate, samplesPerBlock, getTotalNumOutputChannels());
    prepared = true;
    const int latency = currentLatency();
    pendingLatency.store (latency);
    setLatencySamples (latency);
}

void EffectProcessor::reportPendingLatency()
{
    const int latency = pendingLatency.load();
    if (latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency);
}

void EffectProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    run (buffer, midi, false);
}

void EffectProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    run (buffer, midi, true);
}

void EffectProcessor::run (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, n);

    // Before the first prepare the engine holds no buffers: pass audio through.
    if (! prepared)
        return;

    const int b = preparedBlockSize;
    if (b > 0 && n > b)
    {
        for (int offset = 0; offset < n; offset += b)
        {
            // A view on the host's channel pointers: no sample data is copied.
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(),
                                           offset, std::min (n - offset, b));
            processEngine (view, midi, offset, hostBypassed);
        }
    }
    else
    {
        processEngine (buffer, midi, 0, hostBypassed);
    }

    // Reported from the message thread (off it, the timer passes it on): the
    // VST3 wrapper posts a message, which allocates. LV2 has the wrapper read
    // it back into its latency port after this very block, allocation-free.
    pendingLatency.store (currentLatency(), std::memory_order_relaxed);
    if (wrapperType == wrapperType_LV2 || juce::MessageManager::existsAndIsCurrentThread())
        reportPendingLatency();
}

juce::AudioProcessorParameter* EffectProcessor::getBypassParameter() const
{
    if (wrapperType == wrapperType_LV2)
        return nullptr;
    return parameters.getParameter ("bypass");
}

bool EffectProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void EffectProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    writeState (parameters, destData);
}

void EffectProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (readState (parameters, data, sizeInBytes))
        stateRestored();
}
} // namespace quorvi
