#include "DotProduct.h"

#include "neural/CpuFeatures.h"

namespace vq6
{
namespace
{
float dotProduct(const float* a, const float* b, int n) noexcept
{
    // Eight independent partial sums break the dependency chain so the
    // compiler can keep them in vector lanes.
    float partial[8]{};
    int k = 0;
    for (; k + 8 <= n; k += 8)
        for (int lane = 0; lane < 8; ++lane)
            partial[lane] += a[k + lane] * b[k + lane];
    float tail = 0.0f;
    for (; k < n; ++k)
        tail += a[k] * b[k];
    return ((partial[0] + partial[4]) + (partial[1] + partial[5]))
         + ((partial[2] + partial[6]) + (partial[3] + partial[7])) + tail;
}
} // namespace

void dotProductsPortable(const float* const* rows, const float* const* runs, int count, int n,
                         float* out) noexcept
{
    for (int j = 0; j < count; ++j)
        out[j] = dotProduct(rows[j], runs[j], n);
}

DotProductsFunction selectDotProducts() noexcept
{
    return neural::cpu_supports_avx2_fma() ? dotProductsAvx2Fma : dotProductsPortable;
}
} // namespace vq6
