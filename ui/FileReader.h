#pragma once

#include <juce_core/juce_core.h>

// The one way the suite reads a file it did not write this session: presets,
// favourites, settings, models, songs. Only regular files are read (links are
// followed), a FIFO, device, socket or folder is refused without blocking,
// and the size is checked before a byte is read, so a file handed over by a
// careless or hostile source can neither hang nor exhaust memory.
namespace nui
{
struct FileRead
{
    juce::MemoryBlock data;
    juce::String error;   // why the file was refused, as the end of a sentence; empty when read

    bool ok() const noexcept { return error.isEmpty(); }
};

// Reads the whole file when it is a regular file of at most maxBytes.
FileRead readRegularFile (const juce::File& file, juce::int64 maxBytes);

// Why the file cannot be read as a regular file (empty when it can), without
// reading it: for readers that stream what they open (audio files).
juce::String whyNotRegularFile (const juce::File& file);
} // namespace nui
