// The AVX2 + FMA build of the A2 kernels. This unit alone is compiled with
// -mavx2 -mfma and is only entered after cpu_supports_avx2_fma(). It must not
// define anything with external linkage that another unit could also define
// (no Eigen, no standard library templates): the linker could otherwise keep
// this unit's AVX2 copy for a baseline caller.

#include "neural/wavenet/a2/A2Kernels.h"

#include <immintrin.h>

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
namespace
{
#include "neural/wavenet/a2/A2KernelsGeneric.inl"

// Q = 8: one frame is one register. Eight frames are computed together so
// each weight column, loaded once, feeds eight FMAs whose other operand is a
// broadcast load; the eight accumulators stay in registers across all taps.
constexpr int kGroup = 8;

inline void layer8_group(const LayerArgs& a, int t0)
{
    __m256 acc[kGroup];
    const __m256 bias = _mm256_loadu_ps(a.conv_bias);
    const __m256 mix = _mm256_loadu_ps(a.mixer);
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g)
        acc[g] = _mm256_fmadd_ps(mix, _mm256_set1_ps(a.x[t0 + g]), bias);

    for (int k = 0; k < a.kernel_size; ++k)
    {
        const float* frames = a.ring + static_cast<long>(a.tap_start[k] + t0) * 8;
        const float* w = a.conv_weight + k * 64;
#pragma GCC unroll 8
        for (int c = 0; c < 8; ++c)
        {
            const __m256 column = _mm256_loadu_ps(w + c * 8);
#pragma GCC unroll 8
            for (int g = 0; g < kGroup; ++g)
                acc[g] = _mm256_fmadd_ps(column, _mm256_broadcast_ss(frames + g * 8 + c), acc[g]);
        }
    }

    // LeakyReLU(0.01), then the head sum.
    alignas(32) float activated[kGroup * 8];
    const __m256 slope = _mm256_set1_ps(0.01f);
    const __m256 zero = _mm256_setzero_ps();
    float* headAcc = a.head_acc + static_cast<long>(t0) * 8;
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g)
    {
        const __m256 z = acc[g];
        const __m256 y = _mm256_blendv_ps(_mm256_mul_ps(z, slope), z, _mm256_cmp_ps(z, zero, _CMP_GT_OQ));
        _mm256_store_ps(activated + g * 8, y);
        _mm256_storeu_ps(headAcc + g * 8, _mm256_add_ps(_mm256_loadu_ps(headAcc + g * 8), y));
    }

    // Residual: h += W1 a + b1.
    const __m256 b1 = _mm256_loadu_ps(a.b1x1);
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g)
        acc[g] = b1;
#pragma GCC unroll 8
    for (int c = 0; c < 8; ++c)
    {
        const __m256 column = _mm256_loadu_ps(a.w1x1 + c * 8);
#pragma GCC unroll 8
        for (int g = 0; g < kGroup; ++g)
            acc[g] = _mm256_fmadd_ps(column, _mm256_broadcast_ss(activated + g * 8 + c), acc[g]);
    }
    float* h = a.h + static_cast<long>(t0) * 8;
#pragma GCC unroll 8
    for (int g = 0; g < kGroup; ++g)
        _mm256_storeu_ps(h + g * 8, _mm256_add_ps(_mm256_loadu_ps(h + g * 8), acc[g]));
}

void layer8(const LayerArgs& a)
{
    int t = 0;
    for (; t + kGroup <= a.n; t += kGroup)
        layer8_group(a, t);
    layer_generic<8>(a, t, a.n);
}

inline float horizontal_sum(__m256 v)
{
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
    return _mm_cvtss_f32(s);
}

// The 16 taps x 8 channels of one output frame are 16 contiguous frames.
void head8(const HeadArgs& a)
{
    for (int t = 0; t < a.n; ++t)
    {
        const float* window = a.ring + static_cast<long>(a.start + t) * 8;
        __m256 even = _mm256_setzero_ps();
        __m256 odd = _mm256_setzero_ps();
#pragma GCC unroll 8
        for (int k = 0; k < 16; k += 2)
        {
            even = _mm256_fmadd_ps(_mm256_loadu_ps(a.weight + k * 8), _mm256_loadu_ps(window + k * 8), even);
            odd = _mm256_fmadd_ps(_mm256_loadu_ps(a.weight + k * 8 + 8), _mm256_loadu_ps(window + k * 8 + 8), odd);
        }
        a.out[t] = (a.bias + horizontal_sum(_mm256_add_ps(even, odd))) * a.scale;
    }
}
} // namespace

KernelSet avx2_kernels(int q)
{
    KernelSet set;
    set.avx2 = true;
    if (q == 8)
    {
        set.layer = &layer8;
        set.head = &head8;
    }
    else if (q == 3)
    {
        set.layer = &layer_generic_all<3>;
        set.head = &head_generic<3>;
    }
    return set;
}
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
