#pragma once
// A real FFT of power-of-two size N with half spectra and a scaled inverse:
//   forward:  X[k] = sum_{n<N} x[n] e^{-2 pi i k n / N},   k = 0 ... N/2
//   inverse:  x[n] = (1/N) sum_{k<N} X[k] e^{2 pi i k n / N},
//             with X[N-k] = conj X[k] and Im X[0] = Im X[N/2] = 0,
// so inverse(forward(x)) = x. The algorithm is in FftKernels.h.
//
// The constructor builds every twiddle table and the scratch buffers and
// picks the AVX2 or the portable build; forward and inverse then only read
// the tables and write the scratch, so they allocate nothing and may run on
// the audio thread (one call at a time per object).

#include "neural/AlignedBuffer.h"
#include "neural/linear/FftKernels.h"

#include <complex>

namespace neural
{
namespace linear
{
class RealFft
{
public:
    RealFft() = default;
    /** Throws std::invalid_argument unless size is a power of two from 4 to 2^30. */
    explicit RealFft(int size, FftKernelChoice choice = FftKernelChoice::Automatic);

    RealFft(RealFft&&) noexcept = default;
    RealFft& operator=(RealFft&&) noexcept = default;
    // A copy would point into the original's tables.
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    /** time: size() floats; spectrum: bins() = size() / 2 + 1 values. */
    void forward(const float* time, std::complex<float>* spectrum)
    {
        _forward(_plan, time, reinterpret_cast<float*>(spectrum));
    }
    /** spectrum: bins() values; time: size() floats, scaled by 1 / size(). */
    void inverse(const std::complex<float>* spectrum, float* time)
    {
        _inverse(_plan, reinterpret_cast<const float*>(spectrum), time);
    }

    int size() const { return 2 * _plan.complex_size; }
    int bins() const { return _plan.complex_size + 1; }
    bool uses_avx2() const { return _avx2; }

private:
    FftPlan _plan;
    AlignedBuffer _tables;
    AlignedBuffer _work;
    ForwardTransform _forward = nullptr;
    InverseTransform _inverse = nullptr;
    bool _avx2 = false;
};
} // namespace linear
} // namespace neural
