#pragma once
// Resampling a stored impulse response to the host rate with a Catmull-Rom
// cubic: r = fs / fs_train, L' = ceil(L r), and for i = 0 ... L' - 1
//   s = i / r, k = floor(s), w = s - k, (u, a, b, v) = h[k-1 ... k+2] (0 outside)
//   h'[i] = gain (a + w/2 ((b - u) + w ((2u - 5a + 4b - v) + w (3(a - b) + v - u))))
// with gain = fs_train / fs, so that the response keeps its DC gain as the
// number of taps per second changes.

#include <cstddef>
#include <vector>

namespace neural
{
namespace linear
{
/** Length of h resampled from fs_train to fs: ceil(L fs / fs_train), at least 1.
    Throws std::length_error "Resampled Linear impulse response is too large"
    when that is not finite or exceeds 2147483647. */
long long resampled_length(std::size_t length, double fs_train, double fs);

/** h resampled from fs_train to fs (both finite and positive). */
std::vector<float> resample_response(const std::vector<float>& h, double fs_train, double fs);
} // namespace linear
} // namespace neural
