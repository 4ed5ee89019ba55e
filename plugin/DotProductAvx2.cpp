// Built with AVX2 and FMA enabled; reached only through selectDotProducts().
#include "DotProduct.h"

#include <immintrin.h>

namespace vq6
{
namespace
{
/** Loads lanes 0 .. remaining - 1 (remaining < 8); the others read as 0 and,
    being masked, are neither read nor able to fault. */
__m256 loadPartial(const float* p, int remaining) noexcept
{
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(remaining), lanes));
}

/** Four products at once: four independent accumulator chains keep the
    multiply-adds busy, and one horizontal reduction serves all four sums. */
void dotProducts4(const float* const* a, const float* const* b, int n, float* out) noexcept
{
    __m256 acc0 = _mm256_setzero_ps();
    __m256 acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps();
    __m256 acc3 = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a[0] + k), _mm256_loadu_ps(b[0] + k), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a[1] + k), _mm256_loadu_ps(b[1] + k), acc1);
        acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a[2] + k), _mm256_loadu_ps(b[2] + k), acc2);
        acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a[3] + k), _mm256_loadu_ps(b[3] + k), acc3);
    }
    if (const int remaining = n - k; remaining > 0)
    {
        acc0 = _mm256_fmadd_ps(loadPartial(a[0] + k, remaining), loadPartial(b[0] + k, remaining), acc0);
        acc1 = _mm256_fmadd_ps(loadPartial(a[1] + k, remaining), loadPartial(b[1] + k, remaining), acc1);
        acc2 = _mm256_fmadd_ps(loadPartial(a[2] + k, remaining), loadPartial(b[2] + k, remaining), acc2);
        acc3 = _mm256_fmadd_ps(loadPartial(a[3] + k, remaining), loadPartial(b[3] + k, remaining), acc3);
    }
    // After two pairwise adds, lane j of each half holds part of sum j; the
    // halves then add to the four sums in order.
    const __m256 pairs = _mm256_hadd_ps(_mm256_hadd_ps(acc0, acc1), _mm256_hadd_ps(acc2, acc3));
    _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(pairs), _mm256_extractf128_ps(pairs, 1)));
}

/** One product with exactly the arithmetic of a lane of dotProducts4, so an
    output does not depend on which batch the caller's block sizes put it in. */
float dotProduct(const float* a, const float* b, int n) noexcept
{
    __m256 acc = _mm256_setzero_ps();
    int k = 0;
    for (; k + 8 <= n; k += 8)
        acc = _mm256_fmadd_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k), acc);
    if (const int remaining = n - k; remaining > 0)
        acc = _mm256_fmadd_ps(loadPartial(a + k, remaining), loadPartial(b + k, remaining), acc);
    const __m256 pairs = _mm256_hadd_ps(_mm256_hadd_ps(acc, acc), _mm256_hadd_ps(acc, acc));
    return _mm_cvtss_f32(_mm_add_ss(_mm256_castps256_ps128(pairs), _mm256_extractf128_ps(pairs, 1)));
}
} // namespace

void dotProductsAvx2Fma(const float* const* rows, const float* const* runs, int count, int n,
                        float* out) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
        dotProducts4(rows + j, runs + j, n, out + j);
    for (; j < count; ++j)
        out[j] = dotProduct(rows[j], runs[j], n);
}
} // namespace vq6
