#pragma once

#include "Engine.h"
#include "Parameters.h"

#include "common/EffectProcessor.h"
#include "ui/SnapshotDemo.h"

// The beat and 808 finisher on the shared effect skeleton, widened by an
// optional stereo sidechain (off by default) that can key Bounce.
class SorvaneProcessor : public quorvi::EffectProcessor,
                         public nui::SnapshotDemoSource
{
public:
    SorvaneProcessor();
    ~SorvaneProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void renderSnapshotDemo (int blocks) override;

    snv::Engine& getEngine() noexcept { return engine; }
    const snv::Params& getParams() const noexcept { return params; }

    // The buses the format can host safely: JUCE 7.0.5's LV2 client copies
    // every input port without a null check while it marks the sidechain
    // ports optional, so under LV2 there is no sidechain (Bounce pumps there).
    static BusesProperties buses();

private:
    void prepareEngine (double sampleRate, int blockSize, int numOutputChannels) override;
    void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int startSample,
                        bool hostBypassed) noexcept override;
    int currentLatency() const noexcept override { return engine.latencySamples(); }
    // The clip stage follows "hq" from its block's start: the same choice.
    void followLatencySettings() noexcept override { engine.setHq (params.hq == nullptr || params.hq->load() > 0.5f); }

    void readTransport() noexcept;

    snv::Engine engine;
    snv::Params params;
    double demoTime = 0.02;
    double demoKickEnv = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorvaneProcessor)
};
