#pragma once

#include "Signals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <random>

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
