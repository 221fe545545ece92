/*
 * Declares the processor that owns the engine, its parameter bindings and the followed transport,
 * and that hands them to the editor and the snapshot demo.
 */
#pragma once

#include "Engine.h"
#include "Parameters.h"
#include "Transport.h"

#include "common/EffectProcessor.h"
#include "ui/SnapshotDemo.h"

class CaddockProcessor : public quorvi::EffectProcessor,
                         public nui::SnapshotDemoSource
{
public:
    CaddockProcessor();

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    void renderSnapshotDemo (int blocks) override;

    caddock::Engine& getEngine() noexcept { return engine; }
    const caddock::Params& getParams() const noexcept { return params; }

private:
    void prepareEngine (double sampleRate, int blockSize, int numOutputChannels) override;
    void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer&, int startSample,
                        bool hostBypassed) noexcept override;
    int currentLatency() const noexcept override { return 0; }

    caddock::Engine engine;
    caddock::Params params;
    /* Same bindings as params, except that bypass points at bypassOn, which therefore has to stay
       at 1. */
    caddock::Params hostBypassedParams;
    std::atomic<float> bypassOn { 1.0f };
    caddock::Transport transport;
    /* Seconds into the demo signal, kept between calls so that the next one continues the sound. */
    double demoTime = 0.05;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CaddockProcessor)
};
