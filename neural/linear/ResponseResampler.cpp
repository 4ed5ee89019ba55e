/*
 * Changes an impulse response to a new sample rate with Catmull-Rom interpolation.
 * resampled_length sizes the output first. Each output tap then maps back to a fractional position
 * in the original, blends the four taps around it (zero past either end) and is scaled by fs_train
 * / fs.
 */
#include "neural/linear/ResponseResampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace neural
{
namespace linear
{
long long resampled_length(std::size_t length, double fs_train, double fs)
{
    const double r = fs / fs_train;
    // Example: 100 taps from 48000 to 44100 Hz gives r = 0.91875 and ceil(91.875) = 92 taps.
    const double l = std::ceil(static_cast<double>(length) * r);
    if (!std::isfinite(l) || l > 2147483647.0)
        throw std::length_error("Resampled Linear impulse response is too large");
    // An empty response gives 0 here; it is raised to 1 so the output always has at least one tap.
    return std::max(1LL, static_cast<long long>(l));
}

std::vector<float> resample_response(const std::vector<float>& h, double fs_train, double fs)
{
    const double r = fs / fs_train;
    const double gain = fs_train / fs;
    const long long length = static_cast<long long>(h.size());
    const auto tap = [&](long long k) { return k >= 0 && k < length ? static_cast<double>(h[static_cast<size_t>(k)]) : 0.0; };

    std::vector<float> out(static_cast<size_t>(resampled_length(h.size(), fs_train, fs)));
    for (size_t i = 0; i < out.size(); ++i)
    {
        // With r = 2, i = 3 gives s = 1.5, k = 1 and w = 0.5, so h[0..3] are blended halfway
        // between h[1] and h[2]. At w = 0 the result is exactly a.
        const double s = static_cast<double>(i) / r;
        const double kf = std::floor(s);
        const double w = s - kf;
        const long long k = static_cast<long long>(kf);
        const double u = tap(k - 1), a = tap(k), b = tap(k + 1), v = tap(k + 2);
        const double y = a + 0.5 * w * ((b - u) + w * ((2.0 * u - 5.0 * a + 4.0 * b - v) + w * (3.0 * (a - b) + v - u)));
        out[i] = static_cast<float>(y * gain);
    }
    return out;
}
} // namespace linear
} // namespace neural
