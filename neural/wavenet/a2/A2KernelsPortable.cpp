// The portable build of the A2 kernels (baseline x86-64: SSE2 at most) and
// the run-time choice between the builds.

#include "neural/wavenet/a2/A2Kernels.h"

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
namespace
{
#include "neural/wavenet/a2/A2KernelsGeneric.inl"
} // namespace

KernelSet portable_kernels(int q)
{
    KernelSet set;
    if (q == 8)
    {
        set.layer = &layer_generic_all<8>;
        set.head = &head_generic<8>;
    }
    else if (q == 3)
    {
        set.layer = &layer_generic_all<3>;
        set.head = &head_generic<3>;
    }
    return set;
}

bool cpu_supports_avx2_fma()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return supported;
#else
    return false;
#endif
}

KernelSet select_kernels(int q, KernelChoice choice)
{
    if (choice != KernelChoice::Portable && cpu_supports_avx2_fma())
        return avx2_kernels(q);
    return portable_kernels(q);
}
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
