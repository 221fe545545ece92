#pragma once

#include "song/Song.h"
#include "Worker.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// Song capture: stems of a song, the notes transcribed from them, the
// instruments fitted to them, and the engine that runs that work one job at a
// time on its own worker thread.
namespace zorbel::capture
{
class ModelManager;

// One separated part of the song, or the whole mix.
struct Stem
{
    juce::String name;
    juce::AudioBuffer<float> buffer;
    double sampleRate = 48000.0;
    bool neural = false;
};

struct TranscribedNote
{
    double start = 0.0;  // seconds from the start of the song
    double length = 0.0; // seconds
    int note = 0;        // MIDI note (drums: 36 kick, 38 snare, 42 hat)
    float velocity = 0.0f;
};

// The note model's activations: per frame the onset and note likelihood of
// the 88 piano keys (A0 up, key-minor within a frame) and the frame's time
// in seconds from the start of the song.
struct NoteGrid
{
    static constexpr int keys = 88;
    std::vector<float> note, onset;
    std::vector<double> time;
    int frames = 0;
};

// An instrument fitted to one stem.
struct FitResult
{
    bool valid = false;
    int kind = 0; // 0 Wavetable, 1 Pluck, 2 Hammer, 3 Sample
    std::shared_ptr<zorbel::Wavetable> table;
    std::shared_ptr<const zorbel::SampleSet> samples;
    std::vector<std::pair<juce::String, float>> patch;
    juce::String summary;
};

struct LaneCapture
{
    juce::String name;
    int stemIndex = -1;
    bool drum = false;
    std::vector<TranscribedNote> notes;
    FitResult fit;
    int fidelity = -1; // 0..100, -1 not measured
    juce::String notesBy; // what transcribed it: "basicpitch", "yin" (+"peaks"), "drums"; empty unknown
};

namespace detail
{
// Sum over the channels of each channel's RMS (squares summed in double);
// 0 for an empty or cleared buffer.
double summedChannelRms (const juce::AudioBuffer<float>& buffer);
// 0.5 x (channel 0 + channel 1); a one-channel buffer gives 0.5 x channel 0.
std::vector<float> halfSumMono (const juce::AudioBuffer<float>& buffer);
// The same values read in place (a cleared buffer reads as silence): a stage
// that only indexes the mono mix of a full-rate stem saves a copy as large as
// one of its channels (69 MB at six minutes).
class HalfSumMonoView
{
public:
    explicit HalfSumMonoView (const juce::AudioBuffer<float>& buffer)
        : count (buffer.getNumChannels() > 0 ? (size_t) std::max (0, buffer.getNumSamples()) : 0),
          a (count > 0 && ! buffer.hasBeenCleared() ? buffer.getReadPointer (0) : nullptr),
          b (a != nullptr && buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : nullptr)
    {
    }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    float operator[] (size_t j) const
    {
        if (a == nullptr)
            return 0.0f;
        return 0.5f * a[j] + (b != nullptr ? 0.5f * b[j] : 0.0f);
    }

private:
    size_t count;
    const float* a;
    const float* b;
};
// Adds gain x the stem to `to`, which runs at `rate`, over the samples both
// have, channel by channel (a missing second channel stands in for by the
// first). A stem made at an integer fraction of that rate is interpolated up
// (windowed sinc, 32 taps of its own rate); any other rate adds nothing.
void addStem (juce::AudioBuffer<float>& to, double rate, const Stem& stem, float gain);
// Whether a stem name marks a drum stem.
bool isDrumStemName (const juce::String& name);
// The write-back of measureLaneFidelities: lane i of `lanes` takes
// fidelities[i] when it still has the name and note count of measured[i];
// nothing when the list changed length.
void storeFidelities (std::vector<LaneCapture>& lanes, const std::vector<LaneCapture>& measured,
                      const std::vector<int>& fidelities);

// One stem a whole-song capture will capture.
struct PlanItem
{
    int stemIndex = -1;
    bool drum = false;
    juce::String name;
};
// Whether a drum-named stem sounds like drums: hits over little held bass.
// False under 4096 samples or below 1 kHz.
bool passesDrumCheck (const juce::AudioBuffer<float>& buffer, double sampleRate);
// The stems worth capturing, pitched ones first: not "FULL MIX" (unless it is
// the only stem), not near silent, vocals and drums with their share of the
// stems and of the song, drums only when they pass the drum check.
std::vector<PlanItem> planCapture (const std::vector<Stem>& stems, const juce::AudioBuffer<float>& song);
// Whether a lane goes into the song buildSong makes: a playable fit with
// notes that measured well enough, or with many notes (everything with notes
// and a sound when forced).
inline constexpr int manyNotes = 24;
bool lanePublishes (const LaneCapture& lane, bool forced);
// The song's tempo from the pulse of its onsets (60..200 BPM, to 0.1); 0
// for a song under six seconds, a silent one, or once `stop` turns true.
double tempoOfSong (const juce::AudioBuffer<float>& song, double sampleRate, const std::atomic<bool>* stop = nullptr);
// Notes sorted by start with each same-pitch note that starts under 90 ms
// after another folded into it (the longer end, the louder velocity).
std::vector<TranscribedNote> mergeRestrikes (std::vector<TranscribedNote> notes);
// The notes of the note model's grid: an onset peak above its threshold
// starts a note, frames above a lower one hold it; notes too short for a
// player's note go.
std::vector<TranscribedNote> notesFromGrid (const NoteGrid& grid);
// The lowest pitch above a song's bass line: the emptiest pitches between
// E2 and C4 with at least 8 notes (and a tenth of them) on each side, the
// low side's median an octave or more under the other's; 0 when the notes
// have no such low part.
int bassSplit (const std::vector<TranscribedNote>& notes);
// The share of the notes (sorted by start) struck within 50 ms of another
// note that is neither at their pitch nor one of its overtones: near 0 for a
// melody, however long its notes ring into the next, and large for chords.
double struckTogether (const std::vector<TranscribedNote>& notes);
// The share of the notes' time that sounds together with another note
// neither at its pitch nor a harmonic away: 0 for one line, however its
// overtones were heard.
double unrelatedOverlap (const std::vector<TranscribedNote>& notes);
// Which of two parts each note (sorted by start) belongs to, 0 or 1, split
// by what plays them: register, how many notes are struck with it, its
// length and loudness. Every note is 0 when the notes are one line, too few,
// or no two parts of a fair share, rhythms of their own and registers a
// fifth apart stand out. The higher of the two is 1.
std::vector<int> partsOfNotes (const std::vector<TranscribedNote>& notes);
// The notes of one line without the overtones the network heard as notes:
// a note a partial (an octave, a twelfth, two octaves, two octaves and a
// third or a fifth) over a louder note struck within 50 ms goes. Notes that
// are not one line (more than 30 % struck with an unrelated note) stay.
std::vector<TranscribedNote> withoutLineOvertones (std::vector<TranscribedNote> notes);
// The lane name of one line: "Bass register" when most of it lies under
// C3, else "Melody".
juce::String lineName (const std::vector<TranscribedNote>& notes);
// How a whole-song capture ends: "2 instruments ready: A, B." and so on.
// A file that stopped decoding after `damagedAfter` seconds (-1: it did
// not) says so.
juce::String captureResultText (const juce::StringArray& laneNames, bool truncated, double damagedAfter = -1.0);
} // namespace detail

// 0..100: how well the notes explain the stem they came from (onsets for
// drums, pitch and audibility otherwise); 0 when nothing can be measured.
int measureLaneFidelity (const juce::AudioBuffer<float>& buffer, double sampleRate,
                         const std::vector<TranscribedNote>& notes, bool drums);
// 0..100: estimated from the fit while the lane is unmeasured, else its
// measured fidelity (at most 40 without a playable instrument).
int computeLaneFitScore (const LaneCapture& lane);

// Every member between `lock` and `pool` is read and written under `lock`;
// the atomics are read and written without it. Long work runs on copies taken
// under the lock, so a locked read from the message thread never waits for it.
class CaptureEngine : public juce::ChangeBroadcaster
{
public:
    explicit CaptureEngine (ModelManager* registry);
    ~CaptureEngine() override;

    // Jobs, from the message thread. A job asked for while one is queued or
    // running is dropped.
    void runJob (std::function<void()> job);
    void transcribeStem (int stemIndex);
    void fitInstrument (int stemIndex);
    // The whole-song capture of the file.
    void autoCapture (const juce::File& file);

    // Reporting, from any thread.
    void setStage (const juce::String& text, float newProgress);
    juce::String getStageText() const;
    FitResult getFit() const;
    std::vector<LaneCapture> getLaneCaptures() const;
    // Cuts the most prominent note of the selected stem (velocity x length)
    // with short fades, for auditioning; false, touching nothing, without one.
    bool getReferenceNote (juce::AudioBuffer<float>& out, double& sampleRate, int& note, double& seconds) const;

    // Work routines, on the capture worker.
    // The whole-song job: reads at most six minutes of the file, separates,
    // plans, transcribes, fits and measures each planned stem, cleans the
    // register lanes up and scores; stops at its checkpoints once cancelled.
    void captureSong (const juce::File& file);
    // With the note model and the built-in split, the pitched lanes of the
    // plan come from one transcription of the whole song, split at its bass
    // line (or one "Melody" lane for one line); true when they were made,
    // false (nothing changed) when the per-stem transcription should run.
    bool captureLanesFromSongNotes (const std::vector<detail::PlanItem>& plan);
    // Neural separation when the model runtime is loaded; true when it made
    // the stems. Otherwise the built-in split runs.
    bool separateNeuralFirst();
    void pipelineTranscribe (int stemIndex);
    // Harmonic/percussive split of the song into "Bass register", "Mid
    // register", "High register" and "Drums"; no stems for a song shorter than
    // 8192 samples.
    void separateHpss();
    // Separation with installed networks; true when it appended stems. On
    // false nothing was appended and the built-in split should follow.
    bool separateNeural();
    std::vector<TranscribedNote> transcribeDrums (const Stem& stem, float mixLevel);
    static double bpmFromNotes (const std::vector<TranscribedNote>& notes);
    // The note model's notes, else the pitch tracker's; `notesBy` (when
    // given) names which, as LaneCapture::notesBy does.
    std::vector<TranscribedNote> transcribeAuto (const Stem& stem, juce::String* notesBy = nullptr);
    std::vector<TranscribedNote> transcribeYin (const juce::AudioBuffer<float>& buffer, double sampleRate);
    std::vector<TranscribedNote> transcribeNeural (const juce::AudioBuffer<float>& buffer, double sampleRate);
    // The installed note model's grid of the buffer; false (grid empty) when
    // the model or its runtime is missing or fails.
    bool noteModelGrid (const juce::AudioBuffer<float>& buffer, double sampleRate, NoteGrid& grid);
    // Whether the note model and its runtime are installed and ready.
    bool noteModelReady() const;

    // Instrument fitting, lane splitting and scoring.
    FitResult fit (const Stem& stem, const std::vector<TranscribedNote>& stemNotes);
    FitResult fitDrums (const Stem& stem, const std::vector<TranscribedNote>& stemNotes);
    // The lane instrument a song plays for a fit: its sampled zones whenever
    // it has any, else its modelled engine; null when nothing can play.
    static std::shared_ptr<const zorbel::LaneInstrument> instrumentFromFit (const FitResult& fitted);
    // Register lanes ("Bass/Mid/High register") lose the notes outside their
    // register and the notes another register lane holds at the same pitch
    // or a harmonic above; lanes left empty go. Holds the lock throughout.
    void pruneRegisterEchoes();
    // When the register lanes hold one line between them (no drums, hardly
    // any two unrelated notes at once), they give way to one "Melody" lane
    // transcribed and fitted from the whole song.
    void captureSingleMelody();
    // Splits a busy "Other", mid or high register lane (8 notes or more) into
    // "<name> / Low", "/ Mid", "/ High" lanes, each fitted anew, when at least
    // two bands fit.
    void expandInstrumentLanes();
    // Measures every lane without a fidelity (outside the lock); a cancel
    // discards the run, and lanes changed meanwhile keep what they had.
    void measureLaneFidelities();
    // A new song of the lane captures that pass the publish gate (or, with
    // forcePublish, that have notes and something to play), or, for
    // stemIndex >= 0, of that stem's lanes; null when no lane was made.
    // Message thread; holds the lock throughout and changes nothing.
    std::shared_ptr<zorbel::Song> buildSong (int stemIndex) const;
    // The song as a built song's source: songSource while songBuffer still
    // refers to it, else a copy of songBuffer (one a test or a tool set).
    // Under the lock.
    zorbel::SourceAudio sharedSong() const;
    // fitScore = the lanes' scores weighted by the root of their note counts;
    // -1 without lanes.
    void refreshFitScoreAtomic();

    // True once the engine is being destroyed: long loops stop and give nothing.
    bool isClosing() const noexcept { return closing.load (std::memory_order_relaxed); }

    ModelManager* modelManager = nullptr;
    std::atomic<bool> forcePublish { false };
    std::atomic<int> fitScore { -1 };
    std::atomic<int> publishState { 0 };
    std::atomic<bool> busy { false };
    std::atomic<bool> cancel { false };
    std::atomic<float> progress { 0.0f };

    juce::CriticalSection lock; // recursive
    juce::String stageText;
    juce::AudioBuffer<float> songBuffer;
    // After a whole-song capture, owns the samples songBuffer refers to, so
    // the songs built from it share the song instead of copying it.
    zorbel::SourceAudio songSource;
    double songRate = 48000.0;
    std::vector<Stem> stems;
    std::vector<TranscribedNote> notes;
    int selectedStem = -1;
    // The instrument of the selected stem ("fit" names the fitting routine).
    FitResult selectedFit;
    std::vector<LaneCapture> laneCaptures;
    bool truncated = false;
    double damagedAfter = -1.0; // seconds of a file that stopped decoding; -1 whole
    double songBpm = 0.0; // the whole-song capture's tempo; 0 unknown

private:
    std::atomic<bool> closing { false };

public:
    Worker pool;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaptureEngine)
};
} // namespace zorbel::capture
