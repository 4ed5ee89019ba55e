#include "neural/linear/RealFft.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace neural
{
namespace linear
{
namespace
{
constexpr double kTwoPi = 6.283185307179586476925286766559;

/** Work arrays are this many floats apart beyond M + kWorkPadding, so that the
    four arrays do not start at multiples of 4 KiB from each other and the
    streams of one pass do not compete for the same cache sets. */
constexpr int kWorkSkew = 16;
} // namespace

RealFft::RealFft(int size, FftKernelChoice choice)
{
    if (size < 4 || size > (1 << 30) || (size & (size - 1)) != 0)
        throw std::invalid_argument("Real FFT size must be a power of two from 4 to 2^30, got "
                                    + std::to_string(size));
    const int m = size / 2;

    FftKernels kernels = select_fft_kernels(choice);
    if (m < kernels.min_complex_size)
        kernels = portable_fft_kernels();
    _forward = kernels.forward;
    _inverse = kernels.inverse;
    _avx2 = kernels.avx2;

    // Passes: radix 4, the middle radix while that many points are left,
    // then the rest (4 or 2).
    const int middle = kernels.middle_radix;
    int passes = 0;
    for (int n = m; n > 1; ++passes)
    {
        const int radix = passes == 0 ? (n >= 4 ? 4 : 2) : (n >= middle ? middle : n);
        _plan.radix[passes] = radix;
        n /= radix;
    }
    _plan.passes = passes;

    size_t stageFloats = 0;
    for (int pass = 0, n = m; pass < passes; n /= _plan.radix[pass++])
        stageFloats += 2 * static_cast<size_t>(_plan.radix[pass] - 1) * static_cast<size_t>(n / _plan.radix[pass]);
    const size_t half = static_cast<size_t>(m / 2);
    _tables.resize(stageFloats + 4 * half);

    float* t = _tables.data();
    for (int pass = 0, n = m; pass < passes; n /= _plan.radix[pass++])
    {
        // W_n^{jp} = e^{-2 pi i j p / n}, j = 1 ... R-1.
        const int radix = _plan.radix[pass];
        const int groups = n / radix;
        for (int j = 1; j < radix; ++j)
        {
            float* re = t + 2 * (j - 1) * groups;
            float* im = re + groups;
            for (int p = 0; p < groups; ++p)
            {
                const double angle = kTwoPi * static_cast<double>(j * p) / static_cast<double>(n);
                re[p] = static_cast<float>(std::cos(angle));
                im[p] = static_cast<float>(-std::sin(angle));
            }
        }
        t += 2 * (radix - 1) * groups;
    }
    float* forwardTwist = t;
    float* inverseTwist = t + 2 * half;
    for (size_t k = 0; k < half; ++k)
    {
        const double angle = kTwoPi * static_cast<double>(k) / static_cast<double>(size);
        const double c = std::cos(angle), s = std::sin(angle);
        forwardTwist[k] = static_cast<float>(0.5 * c);
        forwardTwist[half + k] = static_cast<float>(0.5 * s);
        inverseTwist[k] = static_cast<float>(c / size);
        inverseTwist[half + k] = static_cast<float>(s / size);
    }

    const size_t stride = static_cast<size_t>(m) + kWorkPadding + kWorkSkew;
    _work.resize(4 * stride);

    _plan.complex_size = m;
    _plan.stage_twiddles = _tables.data();
    _plan.forward_twist = forwardTwist;
    _plan.inverse_twist = inverseTwist;
    for (int i = 0; i < 4; ++i)
        _plan.work[i] = _work.data() + static_cast<size_t>(i) * stride;
}
} // namespace linear
} // namespace neural
