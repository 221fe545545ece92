#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <vector>

// The instrument's shared assets: built on the message thread or a worker,
// never changed once shared, handed to the audio thread through publish slots.
namespace zorbel
{
// A mip-mapped stack of single-cycle frames: frame f, level l starts at
// f * floatsPerFrame + l * levelLength (2048 samples plus one wrap sample).
struct Wavetable
{
    static constexpr int frameLength = 2048;
    static constexpr int levelLength = frameLength + 1;
    static constexpr int numLevels = 10;
    static constexpr int floatsPerFrame = numLevels * levelLength;
    static constexpr int maxFrames = 256;

    std::vector<float> samples;
    int numFrames = 0;
    juce::String name;

    // Band-limits each frame (at most maxFrames, at least one) into the ten
    // levels, without DC, all scaled so the largest level-0 magnitude is 1.
    // Allocates: never on the audio thread.
    void build (const std::vector<std::array<float, frameLength>>& frames);

    const float* level (int frame, int levelIndex) const noexcept
    {
        return samples.data() + (size_t) (frame * numLevels + levelIndex) * levelLength;
    }

    // The saved form (AssetBlob.cpp): frame count, name, level 0 of each
    // frame. readFrom, on a fresh table, builds it and returns false on any
    // violation.
    bool readFrom (juce::MemoryInputStream& in);
    void writeTo (juce::OutputStream& out) const;
};

// One recorded note of the Sample engine.
struct SampleZone
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 48000.0;
    int rootNote = 60;
    float gain = 1.0f;
};

struct SampleSet
{
    std::vector<SampleZone> zones;
    juce::String name;
};

struct SongNote
{
    double start = 0.0;    // seconds from the song start
    double length = 0.25;  // seconds
    int pitch = 60;
    float velocity = 0.8f; // 0..1
};

// A lane's own patch; the float fields carry the front-panel parameters of
// the same id, in those parameters' units.
struct LaneInstrument
{
    int kind = 0; // "engine": 0 Wavetable, 1 Pluck, 2 Hammer, 3 Sample
    std::shared_ptr<const Wavetable> wavetable;
    std::shared_ptr<const SampleSet> sampleSet;
    float posScan = 2.0f; // seconds to scan the table from first to last frame
    float env1A = 3.0f, env1D = 600.0f, env1S = 75.0f, env1R = 250.0f;
    float env2A = 5.0f, env2D = 250.0f, env2S = 0.0f, env2R = 150.0f;
    int fltMode = 0;
    float cutoff = 20000.0f, res = 0.0f, fltDrive = 0.0f, fltKey = 0.0f, fltEnv = 0.0f;
    float pkPos = 20.0f, pkHard = 60.0f, pkDamp = 35.0f, pkMute = 0.0f;
    float hmHard = 60.0f, hmDetune = 30.0f, hmInharm = 20.0f;
    bool hmUna = false;
};

struct SongLane
{
    SongLane() = default;

    juce::String name { "LANE" };
    std::vector<SongNote> notes;
    int colour = (int) 0xff20e6ffu; // ARGB
    std::shared_ptr<const LaneInstrument> instrument; // null: the front-panel patch plays the lane
};

// Source audio a song carries: immutable once shared, so every song an edit
// publishes shares the capture's buffers (minutes of stereo audio) instead of
// copying them. Null is no audio.
using SourceAudio = std::shared_ptr<const juce::AudioBuffer<float>>;

struct Song
{
    std::vector<SongLane> lanes;
    double bpm = 120.0;
    SourceAudio mixAudio;  // the song minus the stems its lanes came from
    SourceAudio stemAudio; // the stem a one-lane song came from, or the whole song
    double sourceRate = 48000.0;

    static int samplesIn (const SourceAudio& audio) noexcept
    {
        return audio != nullptr && audio->getNumChannels() > 0 ? audio->getNumSamples() : 0;
    }

    // Adds one lane to a MIDI sequence: its name at tick 0, then each note as a
    // matched note-on/note-off pair on channel 1..16 (other values: 16), keys
    // 0..127 for any pitch, note-on velocities 1..127. Times in ticks are
    // seconds times ticksPerSecond.
    static void toMidiFile (juce::MidiMessageSequence& sequence, const SongLane& lane, int channel,
                            double ticksPerSecond);

    // The saved form (AssetBlob.cpp); null on any violation.
    static std::shared_ptr<const Song> readFrom (juce::MemoryInputStream& in);
    void writeTo (juce::OutputStream& out) const;
};

// A sample set's saved form; null on any violation or without zones.
std::shared_ptr<const SampleSet> readSampleSet (juce::MemoryInputStream& in);
void writeSampleSet (const SampleSet& set, juce::OutputStream& out);

// Limits enforced where songs and assets are read back.
namespace limits
{
inline constexpr int maxZones = 64;
inline constexpr int maxZoneSamples = 2880000;
inline constexpr int maxLanes = 64;
inline constexpr int maxNotesPerLane = 200000;
inline constexpr int maxSourceSamples = 345600000;
} // namespace limits
} // namespace zorbel
