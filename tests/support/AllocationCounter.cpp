/*
 * Counts heap allocations per thread by replacing the C allocation functions and the operator
 * new/delete forms. Each replaced allocating function bumps a thread-local total only while an
 * AllocationCounter on that thread is alive, then forwards to the glibc __libc_ entry points; free
 * is forwarded uncounted. A counter snapshots the total at construction and reports the
 * difference. Under address, thread or memory sanitizers the replacements are compiled out, so
 * counts stay at zero and isActive reports false.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VQ6_COUNTER_DISABLED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VQ6_COUNTER_DISABLED 1
#endif
#endif

namespace
{
// Plain integers in static TLS: reading them never allocates, which matters
// because they are read from inside malloc.
thread_local int armedDepth = 0;
thread_local std::size_t allocations = 0;

// Unused when the replacements are compiled out, hence maybe_unused.
[[maybe_unused]] inline void noteAllocation() noexcept
{
    if (armedDepth > 0)
        ++allocations;
}
} // namespace

#ifndef VQ6_COUNTER_DISABLED

extern "C"
{
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n)
{
    noteAllocation();
    return __libc_malloc(n);
}
void* calloc(std::size_t a, std::size_t b)
{
    noteAllocation();
    return __libc_calloc(a, b);
}
void* realloc(void* p, std::size_t n)
{
    noteAllocation();
    return __libc_realloc(p, n);
}
void free(void* p)
{
    __libc_free(p);
}
// aligned_alloc and memalign both forward to __libc_memalign.
void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    noteAllocation();
    return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n)
{
    noteAllocation();
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    noteAllocation();
    // On failure *out is left untouched and only the error code is returned.
    void* p = __libc_memalign(alignment, n);
    if (p == nullptr)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

// operator new goes through malloc above, so it is counted once.
void* operator new(std::size_t n)
{
    // A zero size is raised to 1 so each call still returns a distinct non-null pointer; the count
    // happens inside malloc.
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n)
{
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n, std::align_val_t a)
{
    void* p = nullptr;
    // Aligned new goes through the replaced posix_memalign, so it too is counted exactly once.
    if (posix_memalign(&p, static_cast<std::size_t>(a), n == 0 ? 1 : n) == 0)
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return operator new(n, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#endif

namespace testsupport
{
AllocationCounter::AllocationCounter()
{
    // armedDepth counts live counters on this thread, so nested counters keep counting until the
    // outermost one is destroyed.
    ++armedDepth;
    start = allocations;
}

AllocationCounter::~AllocationCounter()
{
    --armedDepth;
}

std::size_t AllocationCounter::count() const
{
    // Allocations on this thread since this counter's snapshot, including those seen by nested
    // counters.
    return allocations - start;
}

bool AllocationCounter::isActive()
{
#ifdef VQ6_COUNTER_DISABLED
    return false;
#else
    return true;
#endif
}
} // namespace testsupport
