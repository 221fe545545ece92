#pragma once

#include <cstddef>

// Counts heap allocations and frees made on the calling thread while a guard
// is alive. Audio-thread code runs inside one and must leave both counts at 0:
//
//     testsupport::AllocationGuard guard;
//     engine.process (buffer);
//     EXPECT_TRUE (guard.clean()) << guard.describe();
namespace testsupport
{
class AllocationGuard
{
public:
    AllocationGuard() noexcept;
    ~AllocationGuard();
    AllocationGuard (const AllocationGuard&) = delete;
    AllocationGuard& operator= (const AllocationGuard&) = delete;

    size_t allocations() const noexcept;
    size_t frees() const noexcept;
    // The largest single request in bytes since the guard was made (the
    // newest guard of the thread).
    size_t largestAllocation() const noexcept;
    bool clean() const noexcept { return allocations() == 0 && frees() == 0; }
    const char* describe() const;

private:
    size_t allocationsAtStart, freesAtStart;
};
} // namespace testsupport
