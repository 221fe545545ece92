#pragma once

#include "song/Song.h"

#include <memory>

namespace zorbel
{
// Plays the zone whose root lies nearest the note once from its start,
// resampled to the note's pitch with four-point (Catmull-Rom) interpolation.
class SamplePlayer
{
public:
    void prepare (double newSampleRate) noexcept;
    // Picks the zone for the note; a set without zones, or a zone of 7
    // samples or fewer, plays nothing.
    void start (int note, std::shared_ptr<const SampleSet> newSet) noexcept;
    // Adds len samples to both work buffers (a mono zone to each).
    void render (float* left, float* right, int len) noexcept;
    // A zone is playing and has more than four samples left.
    bool sounding() const noexcept;

    std::shared_ptr<const SampleSet> set;
    const SampleZone* zone = nullptr;
    double sampleRate = 48000.0;
    double position = 0.0;
    double step = 1.0;
    float gain = 1.0f;
};
} // namespace zorbel
