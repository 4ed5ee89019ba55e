#pragma once
// Shared by the benchmarks: timing on a shared machine, and test signals.

#include <ctime>
#include <random>
#include <vector>

namespace benchsupport
{
/** The models' rate: x real time is measured against 48 kHz. */
inline constexpr double kRate = 48000.0;

/** Thread CPU time, like the library's own CPU-time columns: on a shared
    machine, the time this thread actually ran. */
inline double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

/** Deterministic white noise in [-0.5, 0.5). */
inline std::vector<double> noise(std::size_t n, unsigned seed = 99)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-0.5, 0.5);
    std::vector<double> x(n);
    for (auto& v : x)
        v = d(rng);
    return x;
}
} // namespace benchsupport
