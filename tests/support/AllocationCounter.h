#pragma once
// Counts heap allocations made by the current thread while armed.
//
// The test binary that links allocation_counter replaces operator new/delete
// and malloc/calloc/realloc/aligned_alloc/posix_memalign, so allocations from
// Eigen, the standard library and the framework are all seen. Only the arming
// thread is counted: other threads (a message loop, a host's main thread) may
// allocate freely while an audio call is measured.
//
//   testsupport::AllocationCounter counter;   // armed from here ...
//   processor.processBlock(buffer, midi);
//   EXPECT_EQ(counter.count(), 0);            // ... to here

#include <cstddef>

namespace testsupport
{
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    /** Allocations seen on this thread since construction. */
    std::size_t count() const;

    /** True when the binary really replaces the allocator (false under ASan). */
    static bool isActive();

private:
    std::size_t start = 0;
};
} // namespace testsupport
