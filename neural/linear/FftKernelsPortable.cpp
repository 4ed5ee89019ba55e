// The portable build of the spectral kernels (baseline x86-64: SSE2 at
// most) and the run-time choice between the builds.

#include "neural/linear/FftKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace neural
{
namespace linear
{
namespace
{
#include "neural/linear/FftKernelsGeneric.inl"

#if defined(__SSE2__)
struct Sse
{
    using R = __m128;
    static constexpr int W = 4;
    static R load(const float* p) { return _mm_loadu_ps(p); }
    static void store(float* p, R v) { _mm_storeu_ps(p, v); }
    static R set1(float v) { return _mm_set1_ps(v); }
    static R add(R a, R b) { return _mm_add_ps(a, b); }
    static R sub(R a, R b) { return _mm_sub_ps(a, b); }
    static R mul(R a, R b) { return _mm_mul_ps(a, b); }
    static R mul_add(R a, R b, R c) { return _mm_add_ps(_mm_mul_ps(a, b), c); }
    static R mul_sub(R a, R b, R c) { return _mm_sub_ps(_mm_mul_ps(a, b), c); }
    static R reverse(R v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
    static void load_deinterleave(const float* p, R& re, R& im)
    {
        const R a = _mm_loadu_ps(p), b = _mm_loadu_ps(p + 4);
        re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    static void store_interleave(float* p, R re, R im)
    {
        _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
        _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
    }
    template <int S>
    static R lanes(const float* t)
    {
        static_assert(S == 1, "four lanes: only the first pass is narrow");
        return _mm_loadu_ps(t);
    }
    /** The radix-4 first pass: a 4 x 4 transpose makes each group's four
        outputs contiguous. */
    template <int S, int Radix>
    static void scatter(float* out, const R* v)
    {
        static_assert(S == 1 && Radix == 4, "four lanes: only the first pass is narrow");
        R v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        _mm_storeu_ps(out, v0);
        _mm_storeu_ps(out + 4, v1);
        _mm_storeu_ps(out + 8, v2);
        _mm_storeu_ps(out + 12, v3);
    }
};
using Vector = Sse;

/** Two bins per register: acc += Re(h) x + (-Im(h) Im(x), Im(h) Re(x)),
    which rounds exactly like the scalar form used for an odd last bin, so
    the result does not depend on how a job's steps are split into calls. */
void multiply_accumulate(float* acc, const float* h, const float* x, int count)
{
    const __m128 evenSign = _mm_castsi128_ps(_mm_setr_epi32(static_cast<int>(0x80000000u), 0,
                                                           static_cast<int>(0x80000000u), 0));
    int b = 0;
    for (; b + 2 <= count; b += 2)
    {
        const __m128 hv = _mm_loadu_ps(h + 2 * b), xv = _mm_loadu_ps(x + 2 * b);
        const __m128 hre = _mm_shuffle_ps(hv, hv, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 him = _mm_shuffle_ps(hv, hv, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128 xswap = _mm_shuffle_ps(xv, xv, _MM_SHUFFLE(2, 3, 0, 1));
        const __m128 product = _mm_add_ps(_mm_mul_ps(hre, xv), _mm_xor_ps(_mm_mul_ps(him, xswap), evenSign));
        _mm_storeu_ps(acc + 2 * b, _mm_add_ps(_mm_loadu_ps(acc + 2 * b), product));
    }
    multiply_accumulate_scalar(acc + 2 * b, h + 2 * b, x + 2 * b, count - b);
}
#else
using Vector = Scalar;

void multiply_accumulate(float* acc, const float* h, const float* x, int count)
{
    multiply_accumulate_scalar(acc, h, x, count);
}
#endif

void forward(const FftPlan& plan, const float* time, float* spectrum)
{
    if (plan.complex_size >= 4 * Vector::W)
        forward_transform<Vector>(plan, time, spectrum);
    else
        forward_transform<Scalar>(plan, time, spectrum);
}

void inverse(const FftPlan& plan, const float* spectrum, float* time)
{
    if (plan.complex_size >= 4 * Vector::W)
        inverse_transform<Vector>(plan, spectrum, time);
    else
        inverse_transform<Scalar>(plan, spectrum, time);
}
} // namespace

FftKernels portable_fft_kernels()
{
    return FftKernels{&forward, &inverse, &multiply_accumulate, 2, 4, false};
}


FftKernels select_fft_kernels(FftKernelChoice choice)
{
    if (choice != FftKernelChoice::Portable && cpu_supports_avx2_fma())
        return avx2_fft_kernels();
    return portable_fft_kernels();
}
} // namespace linear
} // namespace neural
