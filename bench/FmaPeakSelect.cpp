/*
 * Checks at run time whether the CPU has AVX2 and FMA; without them the peak reads zero.
 */
#include "FmaPeak.h"

namespace neuralbench
{
double fma_peak_flops_avx2();

bool fma_peak_available()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

double fma_peak_flops()
{
    // A zero peak makes the benchmarks skip their share-of-peak counter.
    return fma_peak_available() ? fma_peak_flops_avx2() : 0.0;
}
} // namespace neuralbench
