#pragma once

#include "Engine.h"
#include "GraphNotes.h"
#include "Parameters.h"

#include "common/EffectProcessor.h"
#include "ui/SnapshotDemo.h"

#include <array>
#include <cstdint>
#include <vector>

// The pitch-correction plug-in: the shared effect skeleton plus MIDI input
// (held notes pick the targets), the host transport and the drawn notes that
// force the pitch under the play position.
class OmbrelLiteProcessor : public quorvi::EffectProcessor,
                            public nui::SnapshotDemoSource
{
public:
    using GraphNote = omb::GraphNote;

    OmbrelLiteProcessor();
    ~OmbrelLiteProcessor() override;

    bool acceptsMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    void renderSnapshotDemo (int blocks) override;

    // Message thread: the drawn notes. The writer sorts them by start, stores
    // them in the state's GRAPH child and hands them to the audio thread.
    std::vector<GraphNote> getGraphNotes() const;
    void setGraphNotes (std::vector<GraphNote> notes);
    void loadGraphNotesFromState();

    omb::Engine& getEngine() noexcept { return engine; }
    const omb::Params& getParams() const noexcept { return params; }
    // The audio thread's view of the last host block (for tests and the editor).
    float getForcedTarget() const noexcept { return forcedTarget; }
    std::array<uint64_t, 2> getHeldNotes() const noexcept { return heldNotes; }

private:
    void prepareEngine (double sampleRate, int blockSize, int numOutputChannels) override;
    void beginHostBlock (const juce::MidiBuffer& midi, int numSamples) noexcept override;
    void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int, bool hostBypassed) noexcept override;
    int currentLatency() const noexcept override { return engine.getLatencySamples(); }
    void followLatencySettings() noexcept override { engine.followLatencySettings (params); }
    void stateRestored() override { loadGraphNotesFromState(); }

    void installGraphNotes (std::vector<GraphNote> storedNotes);
    void readTransport() noexcept;
    void readMidi (const juce::MidiBuffer& midi) noexcept;

    omb::Engine engine;
    omb::Params params;
    double demoTime = 0.0;
    float demoPhase = 0.0f;
    std::array<uint64_t, 2> heldNotes {};
    float forcedTarget = -1.0f;

    // The drawn notes: written on the message thread under the lock, which the
    // audio thread only tries (keeping its previous window when it is busy).
    mutable juce::SpinLock graphLock;
    omb::GraphIndex graphNotes;
    omb::GraphWindow audioNotes;
    double lastPpq = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OmbrelLiteProcessor)
};
