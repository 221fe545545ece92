// The body response's hand-over under a sanitizer: rebuilds run on their own
// thread while the host prepares again and again (changing the rate) and
// processes between prepares. A rebuild must never reach into a convolution
// that a prepare is replacing, and a response built for a rate the engine
// has left must never play.
#include "zorbel/engine/Engine.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace
{
// A parameter block over values the test owns (no processor needed).
struct OwnParams
{
    std::array<std::atomic<float>, zorbel::Params::numSlots> values {};
    zorbel::Params params;

    OwnParams()
    {
        int k = 0;
#define ZORBEL_TEST_SLOT(id, name, kind) params.id = &values[(size_t) k++];
#define ZORBEL_TEST_NO_SLOT(id, name, kind)
        ZORBEL_PARAMETERS (ZORBEL_TEST_SLOT, ZORBEL_TEST_NO_SLOT)
#undef ZORBEL_TEST_SLOT
#undef ZORBEL_TEST_NO_SLOT
        *params.hq = 1.0f;
        *params.engine = 2.0f;
        *params.hmBoard = 60.0f;
        *params.cutoff = 20000.0f;
        *params.env1S = 100.0f;
        *params.env1R = 100.0f;
    }
};
} // namespace

TEST (ZorbelBodyRace, PreparingWhileRebuildsRunIsSafe)
{
    OwnParams p;
    zorbel::Engine engine;
    engine.prepare (48000.0, 256, 2, &p.params);

    std::atomic<bool> stop { false };
    std::atomic<int> rebuilds { 0 };
    std::thread rebuilder ([&] {
        while (! stop.load())
        {
            *p.params.engine = (rebuilds.load() % 2) == 0 ? 1.0f : 2.0f;
            engine.rebuildBodyIr (p.params);
            engine.publisher.collect();
            ++rebuilds;
        }
    });

    juce::AudioBuffer<float> buffer (2, 256);
    for (int i = 0; i < 60; ++i)
    {
        engine.prepare (i % 2 == 0 ? 44100.0 : 48000.0, 256, 2, &p.params);
        for (int b = 0; b < 3; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
            engine.process (buffer, midi, p.params);
        }
    }
    while (rebuilds.load() < 4)
        std::this_thread::yield();
    stop = true;
    rebuilder.join();

    // Whatever the race left behind, a rebuild for the current rate plays.
    engine.rebuildBodyIr (p.params);
    juce::MidiBuffer none;
    engine.process (buffer, none, p.params);
    EXPECT_TRUE (engine.bodyIrReady.load());
    EXPECT_TRUE (buffer.getMagnitude (0, 256) >= 0.0f && std::isfinite (buffer.getMagnitude (0, 256)));
}
