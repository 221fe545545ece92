#pragma once

#include "engine/Engine.h"
#include "Parameters.h"
#include "song/Song.h"
#include "capture/Capture.h"
#include "capture/ModelManager.h"
#include "Worker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

// The instrument the host loads: parameter tree, engine, on-screen keyboard
// state, the six oscillator tables, the song capture (after its model
// registry, which it reads) and a job thread for slow rebuilds. A
// 125 ms timer republishes tables, frees what the audio thread has let go of,
// queues body rebuilds (live; a host's offline render builds the body on its
// own thread) and reports latency changes.
class ZorbelProcessor : public juce::AudioProcessor, public juce::Timer
{
public:
    ZorbelProcessor();
    // An offline instance (the bounce's) starts no timers: their callbacks
    // would run on the message thread while its job configures and renders it.
    explicit ZorbelProcessor (bool offlineInstance);
    ~ZorbelProcessor() override;

    const juce::String getName() const override { return "Quorvi Zorbel"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override { return 6.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The editor's open tab ("uiTab" in the state tree), clamped to 0..5. The
    // editor writes it on the message thread while a host may save or restore
    // the state on another; all three hold stateLock, so a tree is never
    // copied while a property is being added to it.
    void setUiTab (int tab);
    int getUiTab() const;

    // "bypass" under VST3, so the host's bypass button drives the fade instead
    // of the wrapper adding its own parameter; none under LV2, whose client
    // would write the host's enable state into it every block (the host's
    // bypass arrives through processBlockBypassed there).
    juce::AudioProcessorParameter* getBypassParameter() const override;

    void timerCallback() override;

    // Publishes the tables "aTable" and "bTable" select, when the selection changed.
    void refreshTables();
    // Comma-separated stage ids, first stage first; bad, repeated or missing
    // ids never give an invalid order.
    void setFxOrder (const juce::String& text);
    juce::String getFxOrder() const;
    // A null table keeps slot 5; both oscillators are republished either way.
    void setCapturedTable (std::shared_ptr<const zorbel::Wavetable> table);
    void setSampleSet (std::shared_ptr<const zorbel::SampleSet> set);

    // Message thread: renders lane `lane` of the current song (any negative
    // value: the whole song with its lane mutes and solos) to a stereo 24-bit
    // WAV on the job thread; done (ok, message) runs on the message thread,
    // at once for an absent song or lane. Returns at once.
    void bounceSongLane (int lane, const juce::File& target, std::function<void (bool, juce::String)> done);

    // What a host-facing latency query gives for the current settings.
    int latencyForCurrentSettings() const noexcept;

    // Runs process(view, viewMidi) over the block, split into consecutive
    // sub-blocks of at most preparedSize samples (views on the host's channel
    // pointers) with their events moved into slice; unsplit when preparedSize
    // is 0 or the block fits.
    template <typename Process>
    static void splitBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::MidiBuffer& slice,
                            int preparedSize, Process&& process)
    {
        const int n = buffer.getNumSamples();
        if (preparedSize <= 0 || n <= preparedSize)
        {
            process (buffer, midi);
            return;
        }
        for (int start = 0; start < n; start += preparedSize)
        {
            const int length = std::min (preparedSize, n - start);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
            slice.clear();
            slice.addEvents (midi, start, length, -start);
            process (view, slice);
        }
    }

    juce::AudioProcessorValueTreeState apvts;
    const bool offline;
    zorbel::Engine engine;
    juce::MidiKeyboardState keyboardState;
    zorbel::Params params;
    std::array<std::shared_ptr<const zorbel::Wavetable>, 6> tables;
    zorbel::capture::ModelManager modelManager;
    zorbel::capture::CaptureEngine captureEngine { &modelManager };
    std::atomic<bool> bodyIrPending { false };
    std::atomic<bool> shuttingDown { false };
    zorbel::Worker jobPool;
    // Host threads restore state while the timer refreshes tables: both go
    // through refreshTables under tableLock.
    std::atomic<int> lastTableA { -1 }, lastTableB { -1 };
    int reportedLatency = -1;
    int preparedBlockSize = 0;

    // The read-only cache of assets older states name by "assetId":
    // user application data / Quorvi / Zorbel / Cache.
    static juce::File legacyCacheFolder();

    // Makes the next refreshTables publish both oscillators' tables.
    void forgetPublishedTables();

private:
    void processSplit (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);
    // A DAW runs its plug-ins from the moment a session opens, transport
    // stopped, for however long the user takes. Until the first note, play
    // or song started in the editor, the engine does not run, so its LFOs,
    // effects and random sources start from where prepare left them whenever
    // that comes, as in a reopened session.
    bool holdsPreparedState (const juce::MidiBuffer& midi) noexcept;

    juce::MidiBuffer midiSlice;
    bool started = false;
    bool hostStopped = true;
    std::mutex tableLock;
    juce::CriticalSection stateLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZorbelProcessor)
};
