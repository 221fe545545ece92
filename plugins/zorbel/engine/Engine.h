#pragma once

#include "FxRack.h"
#include "OutputStage.h"
#include "Parameters.h"
#include "song/Song.h"
#include "Voice.h"

#include "dsp/Oversampling.h"
#include "dsp/RtSlot.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace zorbel
{
// One row of the modulation matrix, as read for a block.
struct ModSlot
{
    int source = 0;      // 0 "Off" .. 13 "Mod wheel"
    int destination = 0; // 0 "Off" .. 15 "Reverb mix"
    float amount = 0.0f; // -1..1
};

// What every note start and voice render of one block reads.
struct ModContext
{
    const Params* params = nullptr;
    float lfo[4] {};
    float macro1 = 0.0f, macro2 = 0.0f;
    float modWheel = 0.0f;
    float pitchBend = 0.0f; // semitones
    ModSlot slots[12] {};
    int slotCount = 12;
    std::shared_ptr<const Wavetable> tableA, tableB;
    std::shared_ptr<const SampleSet> sampleSet;
    double bpm = 120.0;
};

// The matrix rows that act on the whole output (drive, delay mix, reverb
// mix), summed per destination from the block's engine-level sources: the
// LFOs, macros and mod wheel. Envelopes, velocity and key track exist only
// per voice and count 0 here.
std::array<float, 16> engineModulation (const ModContext& context) noexcept;

// One LFO, advanced once per block by the whole block.
struct LfoState
{
    // Moves the phase by n samples and returns the value (-1..1) for the block.
    float advance (int n, float rateHz, int sync, int shapeIndex, double bpm) noexcept;

    double sampleRate = 48000.0;
    float phase = 0.0f;
    float increment = 0.001f;
    float held = 0.0f;
    int shape = 0;
    bool wrapped = true;
    juce::Random random;
};

// A note event of the song sequencer, at a sample offset in the block.
struct SequencerEvent
{
    int offset = 0;
    bool noteOn = true;
    int lane = 0;
    int pitch = 60;
    float velocity = 0.8f;
    int noteId = 0;
};

// Walks a block's MIDI events and sequencer events (each list in time order)
// as one timeline: before each event the voices render up to its position
// (clamped to 0..n), so notes start sample-accurately; a sequencer event goes
// first when both fall on the same sample. MIDI is read in place, so a long
// message costs no copy.
template <typename Render, typename OnSequencer, typename OnMidi>
void renderSegments (const juce::MidiBuffer& midi, const SequencerEvent* sequencer, int numSequencer, int n,
                     Render&& render, OnSequencer&& onSequencer, OnMidi&& onMidi)
{
    auto m = midi.cbegin();
    const auto end = midi.cend();
    int s = 0;
    int rendered = 0;
    for (;;)
    {
        const bool haveSequencer = s < numSequencer;
        const bool haveMidi = m != end;
        if (! haveSequencer && ! haveMidi)
            break;

        const bool takeSequencer = haveSequencer && (! haveMidi || sequencer[s].offset <= (*m).samplePosition);
        const int position = juce::jlimit (0, n, takeSequencer ? sequencer[s].offset : (*m).samplePosition);
        if (position > rendered)
        {
            render (rendered, position - rendered);
            rendered = position;
        }

        if (takeSequencer)
        {
            onSequencer (sequencer[s++]);
        }
        else
        {
            const auto event = *m;
            onMidi (event.data, event.numBytes);
            ++m;
        }
    }
    if (rendered < n)
        render (rendered, n - rendered);
}

// What a body response is built from: "engine" (1 Pluck, 2 Hammer) and the
// body parameters of that engine.
struct BodySettings
{
    int kind = -1;
    float body = 0.0f, wood = 0.0f, board = 0.0f;

    static BodySettings of (const Params& params) noexcept;
    // Another response is due: the engine differs, or a value it reads moved
    // by more than half a step.
    bool differsFrom (const BodySettings& other) const noexcept;
    juce::AudioBuffer<float> build (double sampleRate) const;
};

// A body response of the Pluck or Hammer engine, the rate and settings it was
// built for.
struct BodyResponse
{
    juce::AudioBuffer<float> ir;
    double sampleRate = 0.0;
    BodySettings settings;
};

// The instrument's audio engine: voices, LFOs, the song sequencer, the
// effects rack and the output stage, fed with tables, sample sets and songs
// through publish slots.
class Engine
{
public:
    Engine();

    // With params, "hq" is read first, so the latency is right from here on
    // (not only after the first block).
    void prepare (double newSampleRate, int samplesPerBlock, int numOutputChannels, const Params* params = nullptr);

    // The latency of the distortion's oversampler that hqActive selects.
    int latencySamples() const noexcept { return rack.latencySamples (hqActive.load()); }

    // Audio thread. Renders buffer.getNumSamples() samples into buffer
    // (overwriting it) and consumes the block's MIDI.
    void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, const Params& params);

    // Message thread: publishes the tables of oscillators A and B.
    void setTables (std::shared_ptr<const Wavetable> a, std::shared_ptr<const Wavetable> b);

    // Message thread: hands a song (or none) to the audio thread. Voices keep
    // their own references to lane instruments and replace them on the audio
    // thread, so the publisher holds each instrument, table and sample set
    // until no voice does: the last reference is never dropped there.
    void setSong (std::shared_ptr<const Song> song);

    // The processor's job thread: builds the body response of the Pluck or
    // Hammer engine, publishes it and records what it was built for. It never
    // touches the convolution: the audio thread loads a published response,
    // so a prepare on any thread cannot pull the convolution from under a
    // rebuild.
    void rebuildBodyIr (const Params& params);

    // The id of notes played through the keyboard play lane.
    static constexpr int keyboardNoteId = 0x6B620001;

    // The voice a new note takes: a free one, else the oldest released one,
    // else the one rendered most often.
    Voice* findFreeVoice() noexcept;

    // The host bypasses the plug-in without a bypass parameter (LV2): the
    // output fades as with "bypass".
    void setHostBypassed (bool bypassed) noexcept { hostBypassed = bypassed; }

    // The host renders offline (non-realtime): the body response is built on
    // the processing thread before the samples it colours, and the first
    // block after a prepare seeds every random source from a fixed value, so
    // a render repeats to the bit. Live playback keeps its random seeds and
    // the body rebuilds of the processor's job thread.
    void setOffline (bool isOffline) noexcept { offline = isOffline; }
    bool isOffline() const noexcept { return offline; }

    // The value every random source is seeded from offline.
    static constexpr juce::int64 offlineSeed = 0x5a6f7262;

    std::atomic<bool> songPlaying { false };
    std::atomic<bool> songLoop { true };
    std::atomic<double> seekRequest { -1.0 };
    std::atomic<double> songPositionOut { 0.0 };
    std::atomic<float> mixAudioLevel { 0.8f };
    std::atomic<float> stemAudioLevel { 0.0f };
    std::atomic<bool> followHost { false };
    std::atomic<bool> hostPlaying { false };
    std::atomic<uint64_t> muteMask { 0 }, soloMask { 0 };
    std::atomic<uint32_t> fxOrderPacked { 0x76543210u };
    std::atomic<float> voicePeak { 0.0f };
    std::atomic<float> outputPeak { 0.0f };
    std::atomic<int> activeVoices { 0 };
    std::array<std::atomic<float>, 4> lfoValues {};
    std::atomic<float> lastNoteHz { 0.0f };

    ndsp::RtPublisher publisher;
    ndsp::RtSlot<Wavetable> tableSlotA { publisher };
    ndsp::RtSlot<Wavetable> tableSlotB { publisher };
    ndsp::RtSlot<SampleSet> sampleSetSlot { publisher };
    ndsp::RtSlot<Song> songSlot { publisher };
    std::atomic<int> keyboardLane { -1 };
    ndsp::RtSlot<juce::AudioBuffer<float>> auditionSlot { publisher };
    std::atomic<double> auditionRate { 48000.0 };
    std::atomic<bool> auditionStart { false };
    ndsp::RtSlot<BodyResponse> bodySlot { publisher };

    // Set on every block from "hq": the distortion's oversampler it selects.
    std::atomic<bool> hqActive { true };

    std::atomic<bool> bodyIrReady { false };
    std::atomic<float> lastPkBody { -1.0f }, lastPkWood { -1.0f }, lastHmBoard { -1.0f }, bodyIrStale { -1.0f };
    std::atomic<int> lastBodyKind { -1 };

    OutputStage output;

    std::atomic<double> hostBpm { 120.0 };
    std::atomic<double> hostTimeSeconds { 0.0 };
    std::atomic<double> hostPpq { -1.0 };

    float getPitchBend() const noexcept { return pitchBend; }
    float getModWheel() const noexcept { return modWheel; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getBlockSize() const noexcept { return blockSize; }
    int getNumChannels() const noexcept { return numChannels; }

private:
    void buildContext (ModContext& context, const Params& params) const;
    void advanceLfos (int n, ModContext& context, const Params& params) noexcept;
    void advanceSequencer (int numSamples, const ModContext& context, const Params& params) noexcept;
    void noteOn (int note, float velocity, const ModContext& context, const Params& params) noexcept;
    void noteOff (int note, const ModContext& context, const Params& params) noexcept;
    void noteOnLane (int lane, int note, float velocity, int noteId, const ModContext& context, const Params& params) noexcept;
    void noteOffLane (int lane, int note, int noteId, const ModContext& context, const Params& params) noexcept;
    void handleMidi (const juce::uint8* data, int numBytes, const ModContext& context) noexcept;
    void releaseKey (int note, const ModContext& context) noexcept;
    void allNotesOff() noexcept;
    const LaneInstrument* laneInstrument (int lane) const noexcept;
    void renderVoices (int start, int count, const ModContext& context) noexcept;
    void processFxRack (juce::AudioBuffer<float>& audio, const Params& params, const std::array<float, 16>& fxMod) noexcept;
    void mixSourceAudio (int n) noexcept;
    void takeBodyResponse() noexcept;
    void buildBodyOffline (const BodySettings& wanted);
    void seedRandomSources() noexcept;
    bool songRunning() const noexcept;

    // Song sequencer helpers (Sequencer.cpp).
    void resetSequencer() noexcept;
    void releaseSoundingNotes (const ModContext& context, const Params& params) noexcept;
    void recomputeCursors (const Song* song, double position) noexcept;
    int nextNoteId() noexcept;
    bool startLaneNote (int offset, int lane, const SongNote& note) noexcept;

    double sampleRate = 48000.0;
    int blockSize = 512;
    int numChannels = 2;

public:
    std::array<Voice, 32> voices;

private:
    std::array<LfoState, 4> lfos;
    int monoStack[16] {};
    int monoCount = 0;
    Voice* monoVoice = nullptr;
    bool sustainDown = false;
    uint64_t sustainedNotes[2] {};
    float pitchBend = 0.0f, modWheel = 0.0f;
    std::shared_ptr<const Song> blockSong; // the block's song, read inside the epoch

    // The song sequencer (audio thread only). Fixed arrays: a block never allocates.
    struct SoundingLaneNote
    {
        int lane = 0;
        int pitch = 60;
        int noteId = 0;
        double endSeconds = 0.0;
    };
    static constexpr int maxSequencerEvents = 2048;
    static constexpr int maxSoundingNotes = 1024;
    static constexpr int sequencedLanes = 64;
    std::array<SequencerEvent, maxSequencerEvents> sequencerEvents {};
    int numSequencerEvents = 0;
    std::array<SoundingLaneNote, maxSoundingNotes> soundingNotes {};
    int soundingCount = 0;
    std::array<size_t, sequencedLanes> laneCursor {};
    uint64_t blockSongVersion = 0;
    uint64_t lastSongVersion = ~(uint64_t) 0;
    double songLength = 4.0; // of the song lastSongVersion names
    int noteIdCounter = 0;
    uint64_t lastMuteMask = 0, lastSoloMask = 0;
    double songPosition = 0.0;
    double sourceClock = 0.0;
    bool sequencerRunning = false;
    double auditionPosition = 0.0;
    bool auditionPlaying = false;

    bool hostBypassed = false;
    bool offline = false;
    bool seedPending = false; // the first block after a prepare seeds (offline)
    bool splitLanes = false, laneVoicesRendered = false; // this block's

    FxRack rack;
    ndsp::Convolver bodyConvolver;
    BodySettings bodyLoaded; // what the convolver holds (audio thread)
    uint64_t bodyVersionSeen = ~uint64_t {};
    std::atomic<double> bodyRate { 48000.0 }; // the rate rebuilds build for

    juce::AudioBuffer<float> scratch;
    // Voices of lanes with instruments of their own: the front panel's body
    // never colours them.
    juce::AudioBuffer<float> laneBus;
};
} // namespace zorbel
