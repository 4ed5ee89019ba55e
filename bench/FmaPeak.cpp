// Compiled with -mavx2 -mfma; entered only after the CPU check.

#include "FmaPeak.h"

#include <immintrin.h>

#include <time.h>

namespace neuralbench
{
namespace
{
// 12 independent chains cover the FMA latency (4 cycles) at two issues per
// cycle; 12 x 8 lanes x 2 FLOP per step.
__attribute__((noinline)) float fma_chains(long steps)
{
    // Separate variables, not an array: the chains must live in registers.
    __m256 c0 = _mm256_set1_ps(0.0f), c1 = _mm256_set1_ps(0.1f), c2 = _mm256_set1_ps(0.2f),
           c3 = _mm256_set1_ps(0.3f), c4 = _mm256_set1_ps(0.4f), c5 = _mm256_set1_ps(0.5f),
           c6 = _mm256_set1_ps(0.6f), c7 = _mm256_set1_ps(0.7f), c8 = _mm256_set1_ps(0.8f),
           c9 = _mm256_set1_ps(0.9f), c10 = _mm256_set1_ps(1.0f), c11 = _mm256_set1_ps(1.1f);
    const __m256 a = _mm256_set1_ps(0.999999f);
    const __m256 b = _mm256_set1_ps(1e-7f);
    for (long s = 0; s < steps; ++s)
    {
        c0 = _mm256_fmadd_ps(c0, a, b);
        c1 = _mm256_fmadd_ps(c1, a, b);
        c2 = _mm256_fmadd_ps(c2, a, b);
        c3 = _mm256_fmadd_ps(c3, a, b);
        c4 = _mm256_fmadd_ps(c4, a, b);
        c5 = _mm256_fmadd_ps(c5, a, b);
        c6 = _mm256_fmadd_ps(c6, a, b);
        c7 = _mm256_fmadd_ps(c7, a, b);
        c8 = _mm256_fmadd_ps(c8, a, b);
        c9 = _mm256_fmadd_ps(c9, a, b);
        c10 = _mm256_fmadd_ps(c10, a, b);
        c11 = _mm256_fmadd_ps(c11, a, b);
    }
    const __m256 sum = _mm256_add_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(c0, c1), _mm256_add_ps(c2, c3)),
                      _mm256_add_ps(_mm256_add_ps(c4, c5), _mm256_add_ps(c6, c7))),
        _mm256_add_ps(_mm256_add_ps(c8, c9), _mm256_add_ps(c10, c11)));
    return _mm256_cvtss_f32(sum);
}
} // namespace

namespace
{
// Thread CPU time: on a shared machine, time this thread actually ran.
double thread_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}
} // namespace

double fma_peak_flops_avx2()
{
    // Many short runs, best kept: on a core shared with other work (or a busy
    // hyperthread sibling) the quiet moments show the core's own peak.
    constexpr long steps = 1'000'000;
    double best = 0.0;
    volatile float sink = 0.0f;
    for (int run = 0; run < 200; ++run)
    {
        const double start = thread_seconds();
        sink = sink + fma_chains(steps);
        const double seconds = thread_seconds() - start;
        const double flops = static_cast<double>(steps) * 12 * 8 * 2 / seconds;
        if (flops > best)
            best = flops;
    }
    return best;
}
} // namespace neuralbench
