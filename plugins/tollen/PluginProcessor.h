/*
 * Declares the processor that owns the engine and the parameter pointers it reads. The private
 * overrides are hooks the base class calls, and they pass the work on to the engine.
 */
#pragma once

#include "Engine.h"
#include "Parameters.h"

#include "common/EffectProcessor.h"
#include "ui/SnapshotDemo.h"

class QuorviTollenProcessor : public quorvi::EffectProcessor,
                              public nui::SnapshotDemoSource
{
public:
    QuorviTollenProcessor();
    ~QuorviTollenProcessor() override = default;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // A vocal-like test phrase (0.55 s of tones and noise, 0.15 s of silence)
    // through the engine. Never call it while the host processes this instance.
    void renderSnapshotDemo (int blocks) override;

    tollen::Engine& getEngine() noexcept { return engine; }
    const tollen::Params& getParams() const noexcept { return params; }
    double getDemoTime() const noexcept { return demoTime; }

private:
    void prepareEngine (double sampleRate, int blockSize, int numOutputChannels) override;
    void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int, bool hostBypassed) noexcept override;
    // Asks the engine each time, since the latency changes with the oversampler in use.
    int currentLatency() const noexcept override { return engine.latencySamples(); }
    void followLatencySettings() noexcept override { engine.followQuality (params); }

    tollen::Engine engine;
    // Points into the base class's parameter tree, which is destroyed after this member.
    tollen::Params params;
    // Starts past the 0.03 s fade-in, so the first demo sample is already at full level.
    double demoTime = 0.05;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorviTollenProcessor)
};
