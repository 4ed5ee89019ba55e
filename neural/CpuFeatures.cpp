/*
 * Reports whether the processor has AVX2 and FMA, probing once on x86 and answering false on every
 * other target.
 */
#include "neural/CpuFeatures.h"

namespace neural
{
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
} // namespace neural
