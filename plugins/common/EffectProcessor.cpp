#include "EffectProcessor.h"

#include "StopTimers.h"

#include "dsp/Guard.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvi
{
void writeState (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& dest)
{
    const auto state = tree.copyState();
    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, dest);
}

namespace
{
// JUCE's XML-to-tree conversion turns an attribute named "base64:..." into a
// binary block, allocating the size its text states ("N.data") whatever the
// text holds: "2000000000.A" asks for 2 GB, "-1.A" throws. Such an attribute
// must state a plain size its characters can hold (6 bits each).
bool binaryAttributeIsHonest (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    const auto size = text.substring (0, dot);
    if (dot <= 0 || dot > 9 || ! size.containsOnly ("0123456789"))
        return false;
    return size.getLargeIntValue() * 8 <= (juce::int64) (text.length() - dot - 1) * 6;
}

// JUCE's XML parser and tree conversion recurse once per level; a state is
// two levels deep, so anything much deeper is refused before parsing rather
// than risking the stack. Attribute values, comments and CDATA cannot fake
// a closing tag.
bool xmlNestingWithin (const juce::String& text, int maxDepth)
{
    auto p = text.getCharPointer();
    const auto at = [&p] (const char* s)
    {
        auto q = p;
        for (; *s != 0; ++s, ++q)
            if (*q != (juce::juce_wchar) (unsigned char) *s)
                return false;
        return true;
    };
    const auto skipPast = [&] (const char* end)
    {
        while (! p.isEmpty() && ! at (end))
            ++p;
        for (auto n = std::strlen (end); n > 0 && ! p.isEmpty(); --n)
            ++p;
    };

    int depth = 0;
    while (! p.isEmpty())
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (at ("<!--"))
            skipPast ("-->");
        else if (at ("<![CDATA["))
            skipPast ("]]>");
        else if (at ("<?") || at ("<!"))
            skipPast (">");
        else
        {
            const bool closing = at ("</");
            juce::juce_wchar quote = 0, last = 0;
            for (++p; ! p.isEmpty(); ++p)
            {
                const auto c = *p;
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0, last = c;
                    continue;
                }
                if (c == '>')
                    break;
                if (c == '"' || c == '\'')
                    quote = c;
                last = c;
            }
            if (! p.isEmpty())
                ++p;
            if (closing)
                --depth;
            else if (last != '/' && ++depth > maxDepth)
                return false;
        }
    }
    return true;
}

// The whole text as a number a float parameter can hold.
bool isFiniteNumber (const juce::String& text)
{
    const auto t = text.trim().toStdString();
    char* end = nullptr;
    const auto v = std::strtod (t.c_str(), &end);
    return ! t.empty() && end == t.c_str() + t.size() && std::isfinite ((float) v);
}
} // namespace

bool removeDishonestBinaryAttributes (juce::XmlElement& root)
{
    bool removed = false;
    std::vector<juce::XmlElement*> pending { &root };
    while (! pending.empty())
    {
        auto* e = pending.back();
        pending.pop_back();
        for (int i = e->getNumAttributes(); --i >= 0;)
        {
            const auto name = e->getAttributeName (i);
            if (name.startsWith ("base64:") && ! binaryAttributeIsHonest (e->getAttributeValue (i)))
            {
                e->removeAttribute (name);
                removed = true;
            }
        }
        for (auto* child : e->getChildIterator())
            pending.push_back (child);
    }
    return removed;
}

std::unique_ptr<juce::XmlElement> readStateXml (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;

    // JUCE's binary wrapper, read as getXmlFromBinary reads it, with the
    // nesting checked before the text is parsed.
    const auto* bytes = static_cast<const char*> (data);
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356 || length <= 0)
        return nullptr;
    const auto text = juce::String::fromUTF8 (bytes + 8, std::min (sizeInBytes - 8, length));
    if (! xmlNestingWithin (text, 32))
        return nullptr;

    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (tree.state.getType()))
        return nullptr;

    // A value that is no finite number leaves its parameter as it was.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute ("value") && ! isFiniteNumber (child->getStringAttribute ("value")))
            if (auto* param = tree.getParameter (child->getStringAttribute ("id")))
                child->setAttribute ("value", (double) param->convertFrom0to1 (param->getValue()));
    return xml;
}

bool readState (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes)
{
    const auto xml = readStateXml (tree, data, sizeInBytes);
    if (xml == nullptr || removeDishonestBinaryAttributes (*xml))
        return false;
    tree.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}

void announceValuesToLv2Host (juce::AudioProcessor& processor)
{
    // The LV2 client passes on only values that change once it listens, and
    // the start-up preset was applied before. The client prepares right after
    // it starts listening; what is announced here reaches the host's controls
    // when the editor next opens.
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_LV2)
        for (auto* parameter : processor.getParameters())
            parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

EffectProcessor::EffectProcessor (const juce::String& name, double tail,
                                  juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : EffectProcessor (stereoInOut(), name, tail, std::move (layout))
{
}

EffectProcessor::EffectProcessor (const BusesProperties& buses, const juce::String& name, double tail,
                                  juce::AudioProcessorValueTreeState::ParameterLayout layout)
    : juce::AudioProcessor (buses),
      parameters (*this, nullptr, "PARAMS", std::move (layout)),
      productName (name),
      tailSeconds (tail)
{
    latencyReporter.startTimer (20);
}

EffectProcessor::~EffectProcessor()
{
    stopTimersBeforeDeletion ({ &latencyReporter, &treeTimer (parameters) });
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
    heardSound = false;
    hostStopped = true;
    prepareEngine (sampleRate, samplesPerBlock, getTotalNumOutputChannels());
    prepared = true;
    const int latency = currentLatency();
    pendingLatency.store (latency);
    {
        const juce::ScopedLock lock (latencyLock);
        setLatencySamples (latency);
    }
    announceValuesToLv2Host (*this);
}

void EffectProcessor::reportPendingLatency()
{
    const juce::ScopedLock lock (latencyLock);
    reportLatencyUnlocked();
}

void EffectProcessor::reportLatencyUnlocked() noexcept
{
    const int latency = pendingLatency.load();
    if (latency >= 0 && latency != getLatencySamples())
        setLatencySamples (latency);
}

void EffectProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    beginHostBlock (midi, buffer.getNumSamples());
    run (buffer, midi, false);
    if (! producesMidi())
        midi.clear();
}

void EffectProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    beginHostBlock (midi, buffer.getNumSamples());
    run (buffer, midi, true);
    if (! producesMidi())
        midi.clear();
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

    // A non-finite input sample is silence before it reaches any engine state.
    ndsp::silenceNonFinite (buffer);

    if (heardSound || ! holdsPreparedState (buffer, midi))
    {
        heardSound = true;
        runEngine (buffer, midi, hostBypassed);
    }
    else
    {
        followLatencySettings();
    }

    // Reported from the message thread (off it, the timer passes it on): the
    // VST3 wrapper posts a message, which allocates. LV2 has the wrapper read
    // it back into its latency port after this very block, allocation-free
    // and without the lock: an LV2 host never activates beside a run, and
    // the timer leaves LV2 to this thread.
    pendingLatency.store (currentLatency(), std::memory_order_relaxed);
    if (wrapperType == wrapperType_LV2)
        reportLatencyUnlocked();
    else if (juce::MessageManager::existsAndIsCurrentThread())
        reportPendingLatency();
}

void EffectProcessor::runEngine (juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool hostBypassed) noexcept
{
    const int n = buffer.getNumSamples();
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
}

bool EffectProcessor::holdsPreparedState (const juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    // Without a play head there is no transport to wait for: the engine runs
    // from the start. An LV2 host tells the transport only when it changes
    // (Ardour first when it starts to play): until it does, it is stopped.
    auto* head = getPlayHead();
    if (head == nullptr)
        return false;
    if (const auto position = head->getPosition())
        hostStopped = ! position->getIsPlaying();
    if (! hostStopped || ! midi.isEmpty())
        return false;
    const int channels = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    for (int ch = 0; ch < channels; ++ch)
        if (buffer.findMinMax (ch, 0, buffer.getNumSamples()) != juce::Range<float>())
            return false;
    return true;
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
    const juce::ScopedLock lock (stateLock);
    writeState (parameters, destData);
}

void EffectProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const juce::ScopedLock lock (stateLock);
    if (readState (parameters, data, sizeInBytes))
        stateRestored();
}
} // namespace quorvi
