/*
 * Checks when a slot and its publisher free the objects that pass through them, by counting live
 * instances after each step. Objects enter through publish() and are seen through read() on the
 * audio side or current() on the message side. Replaced ones wait in the shared publisher while a
 * ProcessScope is open, and collect() later releases those that nobody else holds. Most steps run
 * on one thread so that the counts are exact; the last test adds a real writer thread.
 */
#include "dsp/RtSlot.h"

#include "AllocGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace
{
// Counts live instances, so a test sees exactly when an object is freed.
struct Tracked
{
    explicit Tracked (int v, int& live) : value (v), liveCount (live) { ++liveCount; }
    ~Tracked() { --liveCount; }
    int value;
    int& liveCount;
};

struct SlotFixture : ::testing::Test
{
    // Declared before the publisher and the slot, because members are destroyed in reverse order
    // and objects released by those two still decrement this counter.
    int live = 0;
    ndsp::RtPublisher publisher;
    // Optional, so that a test can destroy or replace the slot while the publisher lives on.
    std::optional<ndsp::RtSlot<Tracked>> slot;

    void SetUp() override { slot.emplace (publisher); }
    std::shared_ptr<const Tracked> make (int v) { return std::make_shared<const Tracked> (v, live); }
};
} // namespace

TEST_F (SlotFixture, PublishWhileIdleFreesTheReplacedObjectAtOnce)
{
    EXPECT_EQ (slot->read(), nullptr);   // the initial value may be empty
    slot->publish (make (1));
    slot->publish (make (2));
    // No ProcessScope is open, so publishing 2 already freed 1 without a collect().
    EXPECT_EQ (live, 1);
    EXPECT_EQ (publisher.numRetired(), 0u);
    EXPECT_EQ (slot->read()->value, 2);
    // The version counts the two publications; the empty initial value does not add to it.
    EXPECT_EQ (slot->getVersion(), 2u);
}

TEST_F (SlotFixture, ObjectReadDuringACallOutlivesThatCall)
{
    slot->publish (make (1));
    {
        ndsp::RtPublisher::ProcessScope call (publisher);
        const auto seen = slot->read();

        // Objects 1 and 2 are both replaced while the scope is open, so both are retired and 3 is
        // current, although only 1 was ever read.
        slot->publish (make (2));   // from another thread, while the call runs
        slot->publish (make (3));
        EXPECT_EQ (seen->value, 1);
        EXPECT_EQ (publisher.numRetired(), 2u);
    }
    EXPECT_EQ (live, 3);   // nothing is freed on the audio side
    publisher.collect();   // the owner's timer
    EXPECT_EQ (publisher.numRetired(), 0u);
    EXPECT_EQ (live, 1);
    EXPECT_EQ (slot->read()->value, 3);
}

TEST_F (SlotFixture, SameObjectTwiceIsRetainedOnce)
{
    const auto object = make (7);
    slot->publish (object);
    slot->publish (object);
    EXPECT_EQ (publisher.numRetained(), 1u);
    EXPECT_EQ (slot->read().get(), object.get());
}

TEST_F (SlotFixture, RetainedObjectsAreReleasedWhenOnlyTheListHoldsThem)
{
    auto part = make (5);
    publisher.retain (part);
    publisher.retain (part);
    EXPECT_EQ (publisher.numRetained(), 1u);
    // The list becomes the last owner here, but the object stays alive until collect() looks at
    // it.
    part.reset();
    EXPECT_EQ (live, 1);
    publisher.collect();
    EXPECT_EQ (live, 0);
}

TEST_F (SlotFixture, AudioSideNeverAllocatesOrFrees)
{
    slot->publish (make (1));
    // Created after the publication, which allocates, so that only opening the scope, reading and
    // closing the scope are watched.
    testsupport::AllocationGuard guard;
    {
        ndsp::RtPublisher::ProcessScope call (publisher);
        const auto seen = slot->read();
        EXPECT_EQ (seen->value, 1);
    }
    EXPECT_TRUE (guard.clean()) << guard.describe();
}

TEST_F (SlotFixture, DestroyingTheSlotFreesWhatItHolds)
{
    // emplace() destroys the fixture's empty slot first and then builds the new one on the same
    // publisher.
    slot.emplace (publisher, make (1));   // replaces the fixture's slot
    slot->publish (make (2));
    slot.reset();
    EXPECT_EQ (live, 1);   // the initial value goes with the slot; the publisher retains the other
    publisher.collect();
    EXPECT_EQ (live, 0);
}

TEST_F (SlotFixture, MessageSideCopyOutlivesTheObjectsRetirement)
{
    EXPECT_EQ (slot->current(), nullptr);
    slot->publish (make (1));
    // Shares ownership, so the first collect() has to leave object 1 alone; the second frees it
    // once held is reset.
    auto held = slot->current();
    slot->publish (make (2));
    publisher.collect();
    EXPECT_EQ (held->value, 1);
    EXPECT_EQ (live, 2);
    held.reset();
    publisher.collect();
    EXPECT_EQ (live, 1);
    EXPECT_EQ (slot->current()->value, 2);
}

TEST (RtSlotMessageSide, CopiesWhileAnotherThreadPublishesAreWhole)
{
    ndsp::RtPublisher publisher;
    ndsp::RtSlot<std::vector<int>> slot (publisher);
    std::atomic<bool> done { false };
    std::thread writer ([&] {
        // Each vector holds 64 copies of its publication number, so mixed contents reveal a
        // damaged object and a falling number reveals an older one.
        for (int i = 1; i <= 3000; ++i)
            slot.publish (std::make_shared<const std::vector<int>> (64, i));
        done = true;
    });

    int last = 0;
    while (! done.load())
    {
        const auto seen = slot.current();
        // The slot starts empty, so the reader may get here before the first publication.
        if (seen == nullptr)
            continue;
        const int first = seen->front();
        ASSERT_GE (first, last) << "publications arrive in order";
        ASSERT_EQ (std::count (seen->begin(), seen->end(), first), 64) << "a whole object, never a freed one";
        last = first;
    }
    writer.join();
    EXPECT_EQ (slot.current()->front(), 3000);
}
