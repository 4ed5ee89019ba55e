#pragma once
// The inner loop of the stream resampler: every output is the dot product of a
// kernel row and a contiguous run of the input ring. Outputs are handed over a
// few at a time, so a vector build can run several products side by side and
// share their final sums. Two builds exist: a portable one for any x86-64 and
// one for AVX2 with FMA, which the host CPU must have before it is called.
// selectDotProducts() makes that choice once, in prepare(), so the audio
// thread calls through a plain function pointer.
//
// Contract: out[j] = sum over k < n of rows[j][k] * runs[j][k], j < count; no
// allocation, no reads outside those ranges (n of 0 or less gives zeros);
// single-precision sums in an order of the build's own, so two builds agree to
// rounding, not bit for bit.

namespace vq6
{
using DotProductsFunction = void (*)(const float* const* rows, const float* const* runs, int count, int n,
                                     float* out) noexcept;

void dotProductsPortable(const float* const* rows, const float* const* runs, int count, int n,
                         float* out) noexcept;

/** Only on a CPU with AVX2 and FMA. */
void dotProductsAvx2Fma(const float* const* rows, const float* const* runs, int count, int n,
                        float* out) noexcept;

/** The fastest build this CPU can run. */
DotProductsFunction selectDotProducts() noexcept;
} // namespace vq6
