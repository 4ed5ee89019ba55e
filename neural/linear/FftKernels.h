#pragma once
// The inner loops of the partitioned convolution's frequency domain, in two
// builds of the same arithmetic: a portable one (baseline x86-64: SSE2) and
// one for CPUs with AVX2 and FMA, which lives in its own translation unit
// compiled with -mavx2 -mfma. select_fft_kernels picks one at run time
// with a CPU check; both give the same results within float rounding.
//
// The real FFT of size N = 2M (M a power of two, M >= 2) runs as a complex
// FFT of size M on z[n] = x[2n] + i x[2n+1] followed by a twist that splits
// the even and odd halves apart:
//   E[k] = (Z[k] + conj Z[M-k]) / 2,   O[k] = (Z[k] - conj Z[M-k]) / 2i,
//   X[k] = E[k] + e^{-2 pi i k / N} O[k],   k = 0 ... M   (Z[M] = Z[0]).
// The inverse undoes the twist and runs the same complex FFT with the real
// and imaginary parts exchanged, which is the inverse transform:
//   swap(FFT(swap(Z))) = M IFFT(Z),   swap(a + ib) = b + ia.
// The complex FFT is Stockham's self-sorting algorithm on split real and
// imaginary arrays (natural order in and out, no bit reversal): a radix-4
// pass, passes of the build's middle radix (8 or 4) while that many points
// are left, then one radix-4 or radix-2 pass for the rest. A radix-R pass on
// sub-transforms of length n at stride s (n s = M) computes
//   y[q + s(Rp + r)] = W_n^{rp} sum_{l<R} x[q + s(p + l n/R)] W_R^{lr}
// for p < n/R, q < s, r < R, with W_n = e^{-2 pi i / n}.
//
// Spectra are interleaved complex floats (re, im), the layout of
// std::complex<float>.

#include "neural/CpuFeatures.h"

namespace neural
{
namespace linear
{
constexpr int kMaxFftPasses = 32;

/** Tables and scratch of one transform size, owned by RealFft. */
struct FftPlan
{
    int complex_size = 0;                 // M = N / 2
    int passes = 0;
    int radix[kMaxFftPasses] = {};         // 4, the middle radix ..., then 4 or 2
    const float* stage_twiddles = nullptr; // per pass of radix R and length n: W_n^{jp} for j = 1 ... R-1,
                                           // p < n/R, as 2 (R - 1) runs (re, im of each power)
    const float* forward_twist = nullptr;  // cos(2 pi k / N) / 2 and sin(2 pi k / N) / 2 for k < M/2
    const float* inverse_twist = nullptr;  // cos(2 pi k / N) / N and sin(2 pi k / N) / N for k < M/2
    float* work[4] = {};                   // re and im of two buffers, M + kWorkPadding floats each
};

/** Floats past M in each work array: the twist reads Z[M] (= Z[0]) and
    writes Z[M] (discarded) through whole vectors ending at index M. */
constexpr int kWorkPadding = 16;

/** time: N floats; spectrum: M + 1 interleaved complex bins. */
using ForwardTransform = void (*)(const FftPlan& plan, const float* time, float* spectrum);
/** spectrum: M + 1 bins (the imaginary parts of bins 0 and M are taken as
    zero); time: N floats, scaled by 1 / N so that inverse(forward(x)) = x. */
using InverseTransform = void (*)(const FftPlan& plan, const float* spectrum, float* time);
/** acc[b] += h[b] x[b] for b < count, all interleaved complex. */
using MultiplyAccumulate = void (*)(float* acc, const float* h, const float* x, int count);

struct FftKernels
{
    ForwardTransform forward = nullptr;
    InverseTransform inverse = nullptr;
    MultiplyAccumulate multiply_accumulate = nullptr;
    /** Transforms with M below this go to the portable build. */
    int min_complex_size = 2;
    /** Radix of the middle passes: 8 on eight lanes, where fewer passes over
        data beyond the L1 cache pay; 4 on four lanes, where the radix-8
        butterfly spills registers and measured slower. */
    int middle_radix = 4;
    bool avx2 = false;
};

enum class FftKernelChoice
{
    Automatic, ///< AVX2 + FMA when this CPU has them, else portable
    Portable,
    Avx2, ///< falls back to portable on a CPU without AVX2 + FMA
};

FftKernels select_fft_kernels(FftKernelChoice choice);

// The two builds; call avx2_fft_kernels only after cpu_supports_avx2_fma().
FftKernels portable_fft_kernels();
FftKernels avx2_fft_kernels();
} // namespace linear
} // namespace neural
