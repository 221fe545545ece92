#pragma once

#include "Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <random>
#include <vector>

// Drives any processor with a parameter tree the way a host does; each
// product's test header names its own processor type on top of these.
namespace testsupport
{
template <typename Processor>
void setPlain (Processor& p, const char* id, float plainValue)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

template <typename Processor>
float getPlain (Processor& p, const char* id)
{
    return p.getParameterTree().getRawParameterValue (id)->load();
}

// Runs the buffer through processBlock in host blocks of hostBlock samples.
template <typename Processor>
void runInHostBlocks (Processor& p, juce::AudioBuffer<float>& audio, int hostBlock)
{
    juce::MidiBuffer midi;
    forEachBlock (audio, hostBlock, [&] (auto& block) { p.processBlock (block, midi); });
}
// The host's transport as a processor reads it: a position in beats, playing
// or stopped, a tempo when the host gives one; no position at all when it has
// none.
struct HostPlayHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        info.setPpqPosition (ppq);
        info.setIsPlaying (playing);
        if (bpm)
            info.setBpm (*bpm);
        return info;
    }

    double ppq = 0.0;
    bool playing = false;
    std::optional<double> bpm;
    bool hasPosition = true;
};

// Whether the processor takes one input and one output bus of these layouts.
inline bool acceptsLayout (juce::AudioProcessor& p, const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (in);
    layout.outputBuses.add (out);
    return p.checkBusesLayoutSupported (layout);
}

// What a host saves of the processor.
inline juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

// A state in the framework's binary form: magic, text length, the text and
// its terminating zero; magic and length can be made wrong on purpose.
inline juce::MemoryBlock stateBlob (const juce::String& xml, uint32_t magic = 0x21324356, int lengthOverride = -1)
{
    juce::MemoryBlock m;
    juce::MemoryOutputStream out (m, false);
    out.writeInt ((int) magic);
    out.writeInt (lengthOverride >= 0 ? lengthOverride : (int) xml.getNumBytesAsUTF8());
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8());
    out.writeByte (0);
    return m;
}
// The XML text inside a state in the framework's binary form.
inline juce::String stateText (const juce::MemoryBlock& state)
{
    return juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (state.getData()) + 8), state.getSize() - 9);
}

struct NamedState
{
    const char* name;
    juce::MemoryBlock data;
};

// A good state spoiled in each way a processor must refuse whole: cut to its
// header, the wrong magic, a zero text length, XML cut short (brokenXml),
// another root element, nothing at all.
inline std::vector<NamedState> refusedStates (const juce::MemoryBlock& good, const juce::String& brokenXml)
{
    const auto xml = stateText (good);
    return {
        { "8 bytes", juce::MemoryBlock (good.getData(), 8) },
        { "wrong magic", stateBlob (xml, 0x21324357) },
        { "zero length", stateBlob (xml, 0x21324356, 0) },
        { "bad xml", stateBlob (brokenXml) },
        { "other root", stateBlob (xml.replace ("PARAMS", "OTHER")) },
        { "empty", juce::MemoryBlock() },
    };
}

// The state cut to a random length and, every other round, four of what is
// left replaced at random.
inline juce::MemoryBlock cutAndScrambled (const juce::MemoryBlock& good, std::mt19937& random, int round)
{
    juce::MemoryBlock m (good);
    const auto size = std::uniform_int_distribution<size_t> (0, m.getSize()) (random);
    m.setSize (size);
    if (round % 2 == 1)
        for (int k = 0; k < 4 && size > 0; ++k)
            static_cast<char*> (m.getData())[std::uniform_int_distribution<size_t> (0, size - 1) (random)] = (char) random();
    return m;
}

// A copy of the bytes with one to eight of them replaced at random and, every
// third round, cut short at a random length: a saved state as disks and
// transfers damage it.
inline juce::MemoryBlock damagedCopy (const juce::MemoryBlock& bytes, std::mt19937& random, int round)
{
    juce::MemoryBlock bad = bytes;
    if (bad.getSize() == 0)
        return bad;
    auto* data = static_cast<unsigned char*> (bad.getData());
    const int edits = 1 + (int) (random() % 8);
    for (int e = 0; e < edits; ++e)
        data[random() % bad.getSize()] = (unsigned char) random();
    if (round % 3 == 0)
        bad.setSize (random() % bad.getSize());
    return bad;
}
} // namespace testsupport
