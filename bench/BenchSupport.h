#pragma once
// Shared by the benchmarks: timing on a shared machine, and test signals.

#include <benchmark/benchmark.h>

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

/** Per benchmark iteration runs first() then second(), timing each on the
    thread's CPU clock, and hands both durations to record(). Two costs timed
    in one loop share the machine's load, so their ratio holds on a machine
    whose speed drifts between runs. */
template <typename First, typename Second, typename Record>
void timeAlternately(benchmark::State& state, First first, Second second, Record record)
{
    for (auto _ : state)
    {
        const double t0 = threadSeconds();
        first();
        const double t1 = threadSeconds();
        second();
        const double t2 = threadSeconds();
        record(t1 - t0, t2 - t1);
    }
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
