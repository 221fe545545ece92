/*
 * Tests the block handling of the shared processor base through a fake engine that records its
 * calls. A host block larger than the prepared size must reach the engine as consecutive views
 * into the same buffer, with no allocation on the way. Latency must be reported at prepare and
 * again once the engine's value changes during processing.
 */
#include "common/EffectProcessor.h"

#include "AllocGuard.h"

#include <gtest/gtest.h>

namespace
{
// Records what the skeleton hands its engine.
struct Recorder : quorvi::EffectProcessor
{
    struct Call
    {
        int start, length, midiEvents;
        const float* firstSample;
        bool hostBypassed;
    };

    // The space is reserved up front so that push_back in processEngine does not allocate while a
    // test's allocation guard is active.
    Recorder() : quorvi::EffectProcessor ("Recorder", 0.25, layout()) { calls.reserve (64); }

    // Static because it runs as an argument to the base constructor, before any member of Recorder
    // exists.
    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "bypass", 1 }, "Bypass", false));
        return l;
    }

    void prepareEngine (double, int, int) override {}
    void processEngine (juce::AudioBuffer<float>& block, const juce::MidiBuffer& midi, int start, bool hostBypassed) noexcept override
    {
        int events = 0;
        // The MIDI buffer keeps positions relative to the whole host block, so the engine has to
        // pick out the events in [start, start + length) itself.
        for (const auto m : midi)
            events += m.samplePosition >= start && m.samplePosition < start + block.getNumSamples() ? 1 : 0;
        calls.push_back ({ start, block.getNumSamples(), events, block.getReadPointer (0), hostBypassed });
    }
    int currentLatency() const noexcept override { return latency; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }

    std::vector<Call> calls;
    int latency = 10;
};
} // namespace

TEST (EffectProcessor, SplitsHostBlocksLargerThanPreparedIntoViews)
{
    juce::ScopedJuceInitialiser_GUI juce;
    struct Case
    {
        int prepared, host;
        std::vector<int> lengths;
    };
    // 1280 splits into two full pieces and a rest of 256. Prepared with 0, the host block must go
    // through whole, since pieces of length 0 would never advance.
    const Case cases[] = {
        { 512, 512, { 512 } },
        { 512, 100, { 100 } },
        { 512, 1280, { 512, 512, 256 } },
        { 0, 700, { 700 } },
    };
    for (const auto& c : cases)
    {
        Recorder r;
        r.prepareToPlay (48000.0, c.prepared);
        juce::AudioBuffer<float> audio (2, c.host);
        audio.clear();
        juce::MidiBuffer midi;
        for (int pos = 0; pos < c.host; pos += 100)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 1.0f), pos);

        {
            // Buffers and MIDI events are created before this scope, so just the processing is
            // guarded. The scope closes before the checks below do their own work.
            testsupport::AllocationGuard guard;
            r.processBlock (audio, midi);
            EXPECT_TRUE (guard.clean()) << guard.describe();
        }

        ASSERT_EQ (r.calls.size(), c.lengths.size()) << c.host;
        int start = 0;
        for (size_t i = 0; i < r.calls.size(); ++i)
        {
            const auto& call = r.calls[i];
            EXPECT_EQ (call.start, start);
            EXPECT_EQ (call.length, c.lengths[i]);
            EXPECT_EQ (call.firstSample, audio.getReadPointer (0, start)) << "a view, not a copy";
            const int end = start + call.length;
            // Counts the multiples of 100 in [start, end) as a difference of rounded-up quotients.
            // For 512 to 1024 that is 11 - 6 = 5: the notes at 600, 700, 800, 900 and 1000.
            EXPECT_EQ (call.midiEvents, (end + 99) / 100 - (start + 99) / 100) << "one note every 100 samples";
            EXPECT_FALSE (call.hostBypassed);
            start += call.length;
        }
    }
}

TEST (EffectProcessor, ReportsLatencyOnPrepareAndWhenItChanges)
{
    juce::ScopedJuceInitialiser_GUI juce;
    Recorder r;
    r.prepareToPlay (48000.0, 64);
    EXPECT_EQ (r.getLatencySamples(), 10);

    juce::AudioBuffer<float> audio (2, 64);
    juce::MidiBuffer midi;
    // Changed after prepare, so the new value can only get to the host if processBlock asks the
    // engine again.
    r.latency = 25;
    r.processBlock (audio, midi);
    EXPECT_EQ (r.getLatencySamples(), 25);

    // The host's own bypass call still goes through the engine, with the flag set.
    r.processBlockBypassed (audio, midi);
    EXPECT_TRUE (r.calls.back().hostBypassed);
}
