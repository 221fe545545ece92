// Replaces the global allocation functions for every test program; the
// counting only happens on a thread that has an AllocationGuard alive.
#include "AllocGuard.h"

#include <cstdio>
#include <cstdlib>
#include <new>

// glibc's own allocator, under the C allocation functions replaced below.
extern "C" void* __libc_malloc (std::size_t);
extern "C" void* __libc_calloc (std::size_t, std::size_t);
extern "C" void* __libc_realloc (void*, std::size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local int guardDepth = 0;
thread_local size_t allocationCount = 0;
thread_local size_t freeCount = 0;

void* allocate (std::size_t size, std::size_t alignment = 0)
{
    if (guardDepth > 0)
        ++allocationCount;
    if (size == 0)
        size = 1;
    void* p = nullptr;
    if (alignment > alignof (std::max_align_t))
    {
        if (posix_memalign (&p, alignment, size) != 0)
            p = nullptr;
    }
    else
    {
        p = __libc_malloc (size);
    }
    return p;
}

void release (void* p) noexcept
{
    if (p == nullptr)
        return;
    if (guardDepth > 0)
        ++freeCount;
    __libc_free (p);
}
} // namespace

// JUCE's buffers and filters allocate through the C functions, not new.
extern "C" void* malloc (std::size_t size)
{
    if (guardDepth > 0)
        ++allocationCount;
    return __libc_malloc (size);
}
extern "C" void* calloc (std::size_t count, std::size_t size)
{
    if (guardDepth > 0)
        ++allocationCount;
    return __libc_calloc (count, size);
}
extern "C" void* realloc (void* p, std::size_t size)
{
    if (guardDepth > 0)
        ++allocationCount;
    return __libc_realloc (p, size);
}
extern "C" void free (void* p)
{
    if (p != nullptr && guardDepth > 0)
        ++freeCount;
    __libc_free (p);
}

void* operator new (std::size_t size)
{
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
AllocationGuard::AllocationGuard() noexcept
    : allocationsAtStart (allocationCount), freesAtStart (freeCount)
{
    ++guardDepth;
}

AllocationGuard::~AllocationGuard() { --guardDepth; }

size_t AllocationGuard::allocations() const noexcept { return allocationCount - allocationsAtStart; }
size_t AllocationGuard::frees() const noexcept { return freeCount - freesAtStart; }

const char* AllocationGuard::describe() const
{
    thread_local char text[96];
    std::snprintf (text, sizeof (text), "%zu allocation(s) and %zu free(s) on the audio thread", allocations(), frees());
    return text;
}
} // namespace testsupport
