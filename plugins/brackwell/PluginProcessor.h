/*
 * Declares the processor that owns the engine and the parameter pointers it reads. The base class
 * drives it through the private overrides, which mostly forward to the engine, while the editor
 * reaches the engine through getEngine.
 */
#pragma once

#include "Engine.h"
#include "Parameters.h"

#include "common/EffectProcessor.h"
#include "ui/SnapshotDemo.h"

class BrackwellProcessor : public quorvi::EffectProcessor,
                           public nui::SnapshotDemoSource,
                           private juce::Timer
{
public:
    BrackwellProcessor();
    ~BrackwellProcessor() override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    void renderSnapshotDemo (int blocks) override;

    bkw::Engine& getEngine() noexcept { return engine; }
    const bkw::Params& getParams() const noexcept { return params; }

private:
    void prepareEngine (double sampleRate, int blockSize, int numOutputChannels) override;
    void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int, bool hostBypassed) noexcept override;
    int currentLatency() const noexcept override { return engine.latencySamples(); }
    void followLatencySettings() noexcept override { engine.followQuality (params); }
    void timerCallback() override { engine.refillTargetResponses(); }

    bkw::Engine engine;
    /* Points into the base class's parameter tree, which is built before this member and outlives
       it. */
    bkw::Params params;
    /* Seconds of demo signal so far, kept between calls so that the tones carry on in phase. */
    double demoClock = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrackwellProcessor)
};
