// The AVX2 + FMA build of the spectral kernels. This unit alone is compiled
// with -mavx2 -mfma and is only entered after cpu_supports_avx2_fma(). It
// must not define anything with external linkage that another unit could
// also define (no Eigen, no standard library templates): the linker could
// otherwise keep this unit's AVX2 copy for a baseline caller.

#include "neural/linear/FftKernels.h"

#include <immintrin.h>

namespace neural
{
namespace linear
{
namespace
{
#include "neural/linear/FftKernelsGeneric.inl"

struct Avx
{
    using R = __m256;
    static constexpr int W = 8;
    static R load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, R v) { _mm256_storeu_ps(p, v); }
    static R set1(float v) { return _mm256_set1_ps(v); }
    static R add(R a, R b) { return _mm256_add_ps(a, b); }
    static R sub(R a, R b) { return _mm256_sub_ps(a, b); }
    static R mul(R a, R b) { return _mm256_mul_ps(a, b); }
    static R mul_add(R a, R b, R c) { return _mm256_fmadd_ps(a, b, c); }
    static R mul_sub(R a, R b, R c) { return _mm256_fmsub_ps(a, b, c); }
    static R reverse(R v) { return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)); }
    static void load_deinterleave(const float* p, R& re, R& im)
    {
        const R a = _mm256_loadu_ps(p), b = _mm256_loadu_ps(p + 8);
        // Within each 128-bit half: (r0 r1 r4 r5 | r2 r3 r6 r7); the 64-bit
        // permute restores the order.
        const R even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const R odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        re = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0)));
        im = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), _MM_SHUFFLE(3, 1, 2, 0)));
    }
    static void store_interleave(float* p, R re, R im)
    {
        const R lo = _mm256_unpacklo_ps(re, im); // (0 1 | 4 5) as pairs
        const R hi = _mm256_unpackhi_ps(re, im); // (2 3 | 6 7)
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    template <int S>
    static R lanes(const float* t)
    {
        static_assert(S == 1 || S == 4, "narrow strides on eight lanes: 1 and 4");
        if constexpr (S == 1)
            return _mm256_loadu_ps(t);
        else
            return _mm256_setr_m128(_mm_set1_ps(t[0]), _mm_set1_ps(t[1]));
    }
    template <int S, int Radix>
    static void scatter(float* out, const R* v)
    {
        static_assert((S == 1 && Radix == 4) || (S == 4 && Radix == 8), "radix 4 at stride 1, radix 8 at stride 4");
        if constexpr (S == 1)
        {
            // A 4 x 4 transpose in each half: u0 = outputs of groups 0 | 4,
            // u1 = 1 | 5, u2 = 2 | 6, u3 = 3 | 7.
            const R t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpacklo_ps(v[2], v[3]);
            const R t2 = _mm256_unpackhi_ps(v[0], v[1]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
            const R u0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
            const R u1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
            const R u2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
            const R u3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
            _mm256_storeu_ps(out, _mm256_permute2f128_ps(u0, u1, 0x20));
            _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(u2, u3, 0x20));
            _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(u0, u1, 0x31));
            _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(u2, u3, 0x31));
        }
        else
        {
            // Each half is one group's four values: the low halves of the
            // eight outputs, then the high halves.
            for (int r = 0; r < 8; r += 2)
            {
                _mm256_storeu_ps(out + 4 * r, _mm256_permute2f128_ps(v[r], v[r + 1], 0x20));
                _mm256_storeu_ps(out + 32 + 4 * r, _mm256_permute2f128_ps(v[r], v[r + 1], 0x31));
            }
        }
    }
};

/** Two bins: with h duplicated as (hr, hr) and (hi, hi) and x swapped to
    (xi, xr), fmaddsub gives (hr xr - hi xi, hr xi + hi xr). */
inline __m128 product2(__m128 hv, __m128 xv)
{
    const __m128 cross = _mm_mul_ps(_mm_movehdup_ps(hv), _mm_permute_ps(xv, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_fmaddsub_ps(_mm_moveldup_ps(hv), xv, cross);
}

/** The same per bin on four bins. Every bin, wherever it falls in a run,
    gets the same operations, so the result does not depend on how a job's
    steps are split into calls. */
void multiply_accumulate(float* acc, const float* h, const float* x, int count)
{
    int b = 0;
    for (; b + 4 <= count; b += 4)
    {
        const __m256 hv = _mm256_loadu_ps(h + 2 * b), xv = _mm256_loadu_ps(x + 2 * b);
        const __m256 cross = _mm256_mul_ps(_mm256_movehdup_ps(hv), _mm256_permute_ps(xv, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m256 product = _mm256_fmaddsub_ps(_mm256_moveldup_ps(hv), xv, cross);
        _mm256_storeu_ps(acc + 2 * b, _mm256_add_ps(_mm256_loadu_ps(acc + 2 * b), product));
    }
    if (b + 2 <= count)
    {
        const __m128 product = product2(_mm_loadu_ps(h + 2 * b), _mm_loadu_ps(x + 2 * b));
        _mm_storeu_ps(acc + 2 * b, _mm_add_ps(_mm_loadu_ps(acc + 2 * b), product));
        b += 2;
    }
    if (b < count)
    {
        const __m128 zero = _mm_setzero_ps();
        const auto* h64 = reinterpret_cast<const __m64*>(h + 2 * b);
        const auto* x64 = reinterpret_cast<const __m64*>(x + 2 * b);
        auto* acc64 = reinterpret_cast<__m64*>(acc + 2 * b);
        const __m128 product = product2(_mm_loadl_pi(zero, h64), _mm_loadl_pi(zero, x64));
        _mm_storel_pi(acc64, _mm_add_ps(_mm_loadl_pi(zero, acc64), product));
    }
}

void forward(const FftPlan& plan, const float* time, float* spectrum)
{
    forward_transform<Avx>(plan, time, spectrum);
}

void inverse(const FftPlan& plan, const float* spectrum, float* time)
{
    inverse_transform<Avx>(plan, spectrum, time);
}
} // namespace

FftKernels avx2_fft_kernels()
{
    // Aggregate initialisation: no constructor of the shared struct is
    // emitted from this unit.
    return FftKernels{&forward, &inverse, &multiply_accumulate, 8 * Avx::W, 8, true};
}
} // namespace linear
} // namespace neural
