// Publishers, a collecting timer and an audio thread hammer one slot; every
// object the audio thread sees must be intact. Built with a sanitizer.
#include "dsp/RtSlot.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

namespace
{
// The 64 words of an object share one value, so an object seen half built or overwritten shows up
// as a mismatch. The destructor writes a marker that intact() rejects, which can also expose a
// read after destruction.
struct Payload
{
    explicit Payload (uint64_t v) { data.fill (v); }
    ~Payload() { data.fill (0xdeadbeef); }
    bool intact() const
    {
        for (auto x : data)
            if (x != data[0] || x == 0xdeadbeef)
                return false;
        return true;
    }
    std::array<uint64_t, 64> data;
};
} // namespace

TEST (RtSlotStress, ConcurrentPublishReadAndCollect)
{
    ndsp::RtPublisher publisher;
    ndsp::RtSlot<Payload> slot (publisher, std::make_shared<const Payload> (1));
    std::atomic<bool> stop { false };
    std::atomic<uint64_t> reads { 0 }, broken { 0 };

    std::thread audio ([&] {
        while (! stop.load())
        {
            // Declared before p, so p is destroyed first and no reference to the object outlives
            // the call.
            ndsp::RtPublisher::ProcessScope call (publisher);
            const auto p = slot.read();
            if (p == nullptr || ! p->intact())
                broken.fetch_add (1);
            reads.fetch_add (1);
        }
    });

    std::vector<std::thread> publishers;
    for (uint64_t t = 0; t < 2; ++t)
        publishers.emplace_back ([&, t] {
            for (uint64_t i = 0; i < 20000 && ! stop.load(); ++i)
                slot.publish (std::make_shared<const Payload> (2 + t * 1000000 + i));
        });

    std::thread timer ([&] {
        while (! stop.load())
        {
            publisher.collect();
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (auto& t : publishers)
        t.join();
    // Set only after the publishers have joined, so reading and collecting overlap the whole run
    // of publications.
    stop.store (true);
    audio.join();
    timer.join();

    // Without at least one read, zero broken objects would prove nothing.
    EXPECT_GT (reads.load(), 0u);
    EXPECT_EQ (broken.load(), 0u);
    publisher.collect();
    EXPECT_EQ (publisher.numRetired(), 0u);
    EXPECT_LE (publisher.numRetained(), 1u);   // only the current object
}
