#pragma once
// Independent expectations for the stream resampler: the kernel evaluated
// directly in double with the standard library's Bessel function, a direct
// (non-streaming) evaluation of every output, and a band-limited peak finder.

#include "StreamResampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dsptest
{
constexpr double kPi = 3.14159265358979323846;

/** h(t) = g sinc(g t) I0(8.6 sqrt(1 - r^2)) / I0(8.6), r = |t| / halfLength, 0 beyond r = 1. */
inline double referenceKernel(double g, int halfLength, double t)
{
    if (halfLength <= 0)
        return 0.0;
    const double r = std::abs(t) / halfLength;
    if (r > 1.0)
        return 0.0;
    static const double i0Beta = std::cyl_bessel_i(0.0, 8.6);
    const double w = std::cyl_bessel_i(0.0, 8.6 * std::sqrt(1.0 - r * r)) / i0Beta;
    const double x = g * t;
    const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
    return g * sinc * w;
}

/** Rates, half-length and cutoff of one resampler. */
struct Conversion
{
    double inRate;
    double outRate;
    int halfLength;
    double cutoff;
};

/** The chain's cutoff: 95.5 % of the lower Nyquist frequency of host and 48 kHz. */
inline double chainCutoff(double hostRate) { return std::min(48000.0, hostRate) * 0.5 * 0.955; }
/** About one millisecond of host samples, at least 2. */
inline int chainUpHalfLength(double hostRate) { return std::max(2, static_cast<int>(std::lround(0.001 * hostRate))); }
inline Conversion upSetup(double hostRate) { return {hostRate, 48000.0, chainUpHalfLength(hostRate), chainCutoff(hostRate)}; }
inline Conversion downSetup(double hostRate) { return {48000.0, hostRate, 48, chainCutoff(hostRate)}; }

/** Output k of a resampler fed x from its first call: the kernel centred at
    input position k * in/out - halfLength, over the 2 x halfLength inputs
    around it (inputs before the stream are silent). position(k) supplies the
    exact position in input samples. */
template <typename Position>
std::vector<double> directEvaluation(const std::vector<float>& x, const Conversion& s, std::size_t outputs,
                                     Position position)
{
    const double g = 2.0 * s.cutoff / s.inRate;
    std::vector<double> y(outputs, 0.0);
    for (std::size_t k = 0; k < outputs; ++k)
    {
        const double q = position(k) - s.halfLength;
        const auto base = static_cast<std::int64_t>(std::floor(q));
        double sum = 0.0;
        for (std::int64_t n = base - s.halfLength + 1; n <= base + s.halfLength; ++n)
            if (n >= 0 && n < static_cast<std::int64_t>(x.size()))
                sum += referenceKernel(g, s.halfLength, q - static_cast<double>(n)) * x[static_cast<std::size_t>(n)];
        y[k] = sum;
    }
    return y;
}

/** Feeds x in blocks of blockSize (the last may be shorter) and collects every
    output, draining each call completely. */
inline std::vector<float> runStream(vq6::StreamResampler& r, const std::vector<float>& x, int blockSize)
{
    std::vector<float> y;
    std::vector<float> out(static_cast<std::size_t>(std::ceil(blockSize / r.getRatio())) + 64);
    const int capacity = static_cast<int>(out.size());
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), x.size() - start));
        int made = r.process(x.data() + start, n, out.data(), capacity);
        y.insert(y.end(), out.begin(), out.begin() + made);
        while (made == capacity)
        {
            made = r.process(nullptr, 0, out.data(), capacity);
            y.insert(y.end(), out.begin(), out.begin() + made);
        }
    }
    return y;
}

/** Position of the largest peak of a band-limited sequence, in samples, found
    by maximising its sinc interpolant sum_n y[n] sinc(t - n) near the largest
    sample. Exact for a sequence band-limited below half its sample rate. */
inline double bandLimitedPeak(const std::vector<float>& y)
{
    if (y.empty())
        return -1.0;
    std::size_t best = 0;
    for (std::size_t i = 1; i < y.size(); ++i)
        if (std::abs(y[i]) > std::abs(y[best]))
            best = i;
    const double sign = y[best] < 0.0f ? -1.0 : 1.0;
    const auto interpolant = [&](double t) {
        double sum = 0.0;
        for (std::size_t n = 0; n < y.size(); ++n)
        {
            const double d = t - static_cast<double>(n);
            sum += y[n] * (d == 0.0 ? 1.0 : std::sin(kPi * d) / (kPi * d));
        }
        return sign * sum;
    };
    double lo = static_cast<double>(best) - 1.0, hi = static_cast<double>(best) + 1.0;
    for (double step : {1.0e-2, 1.0e-4, 1.0e-6})
    {
        double arg = lo, peak = interpolant(lo);
        for (double t = lo; t <= hi; t += step)
            if (const double v = interpolant(t); v > peak)
            {
                peak = v;
                arg = t;
            }
        lo = arg - step;
        hi = arg + step;
    }
    return 0.5 * (lo + hi);
}
} // namespace dsptest
