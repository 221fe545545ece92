// Replaces the global allocation functions for every test program; the
// counting only happens on a thread that has an AllocationGuard alive.
#include "AllocGuard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

// glibc's own entry points, so the C allocation functions below (which JUCE's
// HeapBlock uses) can be counted as well and still reach the real allocator.
extern "C"
{
// These take the work over once a call has been counted. Calling std::malloc from the replacements
// instead would land back in the malloc defined below and recurse without end.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// Each thread has its own set, so a guard never sees another thread's allocations and no lock is
// needed. A depth instead of a flag keeps counting on when an inner guard ends inside an outer
// one.
thread_local int guardDepth = 0;
thread_local size_t allocationCount = 0;
thread_local size_t freeCount = 0;
thread_local size_t largestSize = 0;

// Runs before the real allocator is asked, so a request that fails is counted too.
void countAllocation (size_t size) noexcept
{
    if (guardDepth > 0)
    {
        ++allocationCount;
        largestSize = size > largestSize ? size : largestSize;
    }
}

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    countAllocation (size);
    // C++ wants a non-null pointer from operator new even for zero bytes. The count above has
    // already seen the size as it was asked for.
    if (size == 0)
        size = 1;
    // Plain malloc already aligns for max_align_t. Where that is 16, a request for 16 takes the
    // malloc path and one for 32 goes to memalign.
    if (alignment > alignof (std::max_align_t))
        return __libc_memalign (alignment, size);
    return __libc_malloc (size);
}

void release (void* p) noexcept
{
    // Freeing null releases nothing, so it is not counted and leaves a guard clean.
    if (p == nullptr)
        return;
    if (guardDepth > 0)
        ++freeCount;
    __libc_free (p);
}
} // namespace

extern "C"
{
void* malloc (size_t size) { return allocate (size); }
void* calloc (size_t n, size_t size)
{
    countAllocation (n * size);
    // Both factors are passed on apart, which leaves the overflow check of their product to glibc.
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t size)
{
    // Counts as one allocation and no free, whether the block grows in place or moves.
    countAllocation (size);
    return __libc_realloc (p, size);
}
void* memalign (size_t alignment, size_t size)
{
    countAllocation (size);
    return __libc_memalign (alignment, size);
}
void* aligned_alloc (size_t alignment, size_t size) { return memalign (alignment, size); }
int posix_memalign (void** out, size_t alignment, size_t size)
{
    countAllocation (size);
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : 12; // ENOMEM
}
void free (void* p) { release (p); }
}

void* operator new (std::size_t size)
{
    // Goes to allocate directly, not through malloc, so one new counts once.
    if (auto* p = allocate (size))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size) { return operator new (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a)
{
    if (auto* p = allocate (size, (std::size_t) a))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (std::size_t size, std::align_val_t a) { return operator new (size, a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }

// Every form of delete can ignore size and alignment, because glibc's free takes blocks from
// malloc and memalign alike.
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }

namespace testsupport
{
// The counters are never reset; a guard remembers where they stood. If 5 allocations were counted
// before and 2 follow, allocations() gives 7 - 5 = 2.
AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart (allocationCount), freesAtStart (freeCount)
{
    ++guardDepth;
    largestSize = 0;
}

AllocationGuard::~AllocationGuard() { --guardDepth; }

size_t AllocationGuard::allocations() const noexcept { return allocationCount - allocationsAtStart; }
size_t AllocationGuard::frees() const noexcept { return freeCount - freesAtStart; }
size_t AllocationGuard::largestAllocation() const noexcept { return largestSize; }

const char* AllocationGuard::describe() const
{
    // The returned text needs no heap and stays readable after the guard is gone, but the next
    // describe() on this thread overwrites it.
    thread_local char text[96];
    std::snprintf (text, sizeof (text), "%zu allocation(s) and %zu free(s) on the audio thread", allocations(), frees());
    return text;
}
} // namespace testsupport
