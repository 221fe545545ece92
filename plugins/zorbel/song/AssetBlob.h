#pragma once

#include "Song.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// The asset blob of the instrument's saved state: magic "LBRZ", a version,
// then a flag and a section for each of the captured table, the sample set
// and the song. Readers take nothing on trust: every count is checked
// against its limit and against the bytes that remain before anything is
// allocated, and non-finite numbers or non-positive rates reject the blob.
namespace zorbel::assetblob
{
inline constexpr int magic = 0x5A52424C;  // "LBRZ" in the file
inline constexpr int version = 5; // 5: recorded audio coded without loss
inline constexpr int laneTag = 0x4c414e32;    // "LAN2": the full lane-instrument record
inline constexpr int oldLaneTag = 0x4c414e49; // "LANI": without envelope 2 and filter

struct Assets
{
    std::shared_ptr<const Wavetable> table;
    std::shared_ptr<const SampleSet> sampleSet;
    std::shared_ptr<const Song> song;
};

// Whether there is anything to save: a table with frames, a set with zones
// or a song with lanes.
bool hasAsset (const Assets& assets);

// Writes the blob. A table without frames or a set without zones is written
// as absent (a reader rejects them), as are a lane's own.
juce::MemoryBlock write (const Assets& assets);

// Reads a blob in place; nothing on any violation.
std::optional<Assets> read (const void* data, size_t size);
} // namespace zorbel::assetblob
