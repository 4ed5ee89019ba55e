// The portable build of the A2 kernels (baseline x86-64: SSE2 at most) and
// the run-time choice between the builds.

#include "neural/wavenet/a2/A2Kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
namespace
{
#include "neural/wavenet/a2/A2KernelsGeneric.inl"

#if defined(__SSE2__)
// Q = 8 on SSE2, which every x86-64 has: a frame is two registers. Four frames
// are computed together so each weight column, loaded once, feeds four frames,
// with the eight accumulators kept in registers across all taps (the compiler
// turns the plain-loop form into shuffles and spills instead).
constexpr int kSseGroup = 4;

inline void layer8_sse_group(const LayerArgs& a, int t0)
{
    __m128 lo[kSseGroup], hi[kSseGroup];
    const __m128 biasLo = _mm_loadu_ps(a.conv_bias), biasHi = _mm_loadu_ps(a.conv_bias + 4);
    const __m128 mixLo = _mm_loadu_ps(a.mixer), mixHi = _mm_loadu_ps(a.mixer + 4);
    for (int g = 0; g < kSseGroup; ++g)
    {
        const __m128 x = _mm_set1_ps(a.x[t0 + g]);
        lo[g] = _mm_add_ps(biasLo, _mm_mul_ps(mixLo, x));
        hi[g] = _mm_add_ps(biasHi, _mm_mul_ps(mixHi, x));
    }
    for (int k = 0; k < a.kernel_size; ++k)
    {
        const float* frames = a.ring + static_cast<long>(a.tap_start[k] + t0) * 8;
        const float* w = a.conv_weight + k * 64;
        for (int c = 0; c < 8; ++c)
        {
            const __m128 wLo = _mm_loadu_ps(w + c * 8), wHi = _mm_loadu_ps(w + c * 8 + 4);
            for (int g = 0; g < kSseGroup; ++g)
            {
                const __m128 v = _mm_set1_ps(frames[g * 8 + c]);
                lo[g] = _mm_add_ps(lo[g], _mm_mul_ps(wLo, v));
                hi[g] = _mm_add_ps(hi[g], _mm_mul_ps(wHi, v));
            }
        }
    }

    alignas(16) float activated[kSseGroup * 8];
    const __m128 slope = _mm_set1_ps(0.01f);
    const __m128 zero = _mm_setzero_ps();
    float* headAcc = a.head_acc + static_cast<long>(t0) * 8;
    for (int g = 0; g < kSseGroup; ++g)
    {
        // z > 0 ? z : 0.01 z, as a select on the comparison mask.
        const __m128 posLo = _mm_cmpgt_ps(lo[g], zero), posHi = _mm_cmpgt_ps(hi[g], zero);
        const __m128 yLo = _mm_or_ps(_mm_and_ps(posLo, lo[g]), _mm_andnot_ps(posLo, _mm_mul_ps(lo[g], slope)));
        const __m128 yHi = _mm_or_ps(_mm_and_ps(posHi, hi[g]), _mm_andnot_ps(posHi, _mm_mul_ps(hi[g], slope)));
        _mm_store_ps(activated + g * 8, yLo);
        _mm_store_ps(activated + g * 8 + 4, yHi);
        _mm_storeu_ps(headAcc + g * 8, _mm_add_ps(_mm_loadu_ps(headAcc + g * 8), yLo));
        _mm_storeu_ps(headAcc + g * 8 + 4, _mm_add_ps(_mm_loadu_ps(headAcc + g * 8 + 4), yHi));
    }

    const __m128 b1Lo = _mm_loadu_ps(a.b1x1), b1Hi = _mm_loadu_ps(a.b1x1 + 4);
    for (int g = 0; g < kSseGroup; ++g)
    {
        lo[g] = b1Lo;
        hi[g] = b1Hi;
    }
    for (int c = 0; c < 8; ++c)
    {
        const __m128 wLo = _mm_loadu_ps(a.w1x1 + c * 8), wHi = _mm_loadu_ps(a.w1x1 + c * 8 + 4);
        for (int g = 0; g < kSseGroup; ++g)
        {
            const __m128 v = _mm_set1_ps(activated[g * 8 + c]);
            lo[g] = _mm_add_ps(lo[g], _mm_mul_ps(wLo, v));
            hi[g] = _mm_add_ps(hi[g], _mm_mul_ps(wHi, v));
        }
    }
    float* h = a.h + static_cast<long>(t0) * 8;
    for (int g = 0; g < kSseGroup; ++g)
    {
        _mm_storeu_ps(h + g * 8, _mm_add_ps(_mm_loadu_ps(h + g * 8), lo[g]));
        _mm_storeu_ps(h + g * 8 + 4, _mm_add_ps(_mm_loadu_ps(h + g * 8 + 4), hi[g]));
    }
}

void layer8_sse(const LayerArgs& a)
{
    int t = 0;
    for (; t + kSseGroup <= a.n; t += kSseGroup)
        layer8_sse_group(a, t);
    layer_generic<8>(a, t, a.n);
}
#endif
} // namespace

KernelSet portable_kernels(int q)
{
    KernelSet set;
    if (q == 8)
    {
#if defined(__SSE2__)
        set.layer = &layer8_sse;
#else
        set.layer = &layer_generic_all<8>;
#endif
        set.head = &head_generic<8>;
    }
    else if (q == 3)
    {
        set.layer = &layer_generic_all<3>;
        set.head = &head_generic<3>;
    }
    return set;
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
