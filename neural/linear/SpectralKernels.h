#pragma once
// The inner loops of the partitioned convolution's frequency domain, in two
// builds of the same arithmetic: a portable one (baseline x86-64: SSE2) and
// one for CPUs with AVX2 and FMA, which lives in its own translation unit
// compiled with -mavx2 -mfma. select_spectral_kernels picks one at run time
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
// The complex FFT is Stockham's self-sorting radix-4 on split real and
// imaginary arrays (natural order in and out, no bit reversal), with one
// radix-2 pass when log2 M is odd. Stage k works on sub-transforms of length
// n = M / 4^k at stride s = 4^k:
//   y[q + s(4p + r)] = W_n^{rp} sum_{l<4} x[q + s(p + l n/4)] (-i)^{lr}
// for p < n/4, q < s, r < 4.
//
// Spectra are interleaved complex floats (re, im), the layout of
// std::complex<float>.

namespace neural
{
namespace linear
{
/** Tables and scratch of one transform size, owned by RealFft. */
struct FftPlan
{
    int complex_size = 0;                 // M = N / 2
    const float* stage_twiddles = nullptr; // per radix-4 stage of length n: W_n^p, W_n^2p, W_n^3p for
                                           // p < n/4, as six runs (re, im of each power)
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

struct SpectralKernels
{
    ForwardTransform forward = nullptr;
    InverseTransform inverse = nullptr;
    MultiplyAccumulate multiply_accumulate = nullptr;
    /** Transforms with M below this go to the portable build. */
    int min_complex_size = 2;
    bool avx2 = false;
};

enum class SpectralKernelChoice
{
    Automatic, ///< AVX2 + FMA when this CPU has them, else portable
    Portable,
    Avx2, ///< falls back to portable on a CPU without AVX2 + FMA
};

bool cpu_supports_avx2_fma();
SpectralKernels select_spectral_kernels(SpectralKernelChoice choice);

// The two builds; call avx2_spectral_kernels only after cpu_supports_avx2_fma().
SpectralKernels portable_spectral_kernels();
SpectralKernels avx2_spectral_kernels();
} // namespace linear
} // namespace neural
