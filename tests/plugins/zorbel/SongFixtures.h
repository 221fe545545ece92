#pragma once

#include "zorbel/song/Song.h"

#include <memory>
#include <vector>

// Small songs for the roll, Song tab and drag-out tests.
namespace zorbeltest
{
inline zorbel::SongLane laneOf (const juce::String& name, std::vector<zorbel::SongNote> notes = { { 0.0, 0.5, 60, 0.8f } })
{
    zorbel::SongLane lane;
    lane.name = name;
    lane.notes = std::move (notes);
    return lane;
}

inline std::shared_ptr<zorbel::Song> songOf (std::vector<zorbel::SongLane> lanes, double bpm = 120.0)
{
    auto song = std::make_shared<zorbel::Song>();
    song->lanes = std::move (lanes);
    song->bpm = bpm;
    return song;
}
} // namespace zorbeltest
