// The partitioned Linear convolution's real FFT against Eigen's FFT module
// (kissfft back end, half spectra), which it replaced.
//
//   build-engine/bench/realfft_bench
//
// RealFft/<N>: forward plus inverse transforms of N points by each of
// RealFft's builds (the AVX2 one where the CPU has it, and the portable one)
// and by Eigen::FFT<float>, timed in turns on the same data. Counters are
// microseconds per forward + inverse pair; eigen_over_ours = Eigen's time over
// ours (the automatic build). Times are thread CPU time.

#include "BenchSupport.h"

#include "neural/linear/RealFft.h"

#include <benchmark/benchmark.h>
#include <unsupported/Eigen/FFT>

#include <time.h>
#include <algorithm>
#include <complex>
#include <random>
#include <vector>

namespace
{
using benchsupport::threadSeconds;
using neural::linear::RealFft;
using neural::linear::FftKernelChoice;

void BM_RealFft(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    RealFft ours(n, FftKernelChoice::Automatic);
    RealFft portable(n, FftKernelChoice::Portable);
    Eigen::FFT<float> eigen;
    eigen.SetFlag(Eigen::FFT<float>::HalfSpectrum);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n)), y(x.size());
    for (auto& v : x)
        v = dist(rng);
    std::vector<std::complex<float>> spectrum(static_cast<size_t>(n / 2 + 1));
    // Eigen builds its tables on first use of a size.
    eigen.fwd(spectrum.data(), x.data(), n);
    eigen.inv(y.data(), spectrum.data(), n);

    // Enough pairs per reading that the clock's own cost does not count.
    const int repeats = std::max(1, 65536 / n);
    double oursSeconds = 0.0, portableSeconds = 0.0, eigenSeconds = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadSeconds();
        for (int i = 0; i < repeats; ++i)
        {
            ours.forward(x.data(), spectrum.data());
            ours.inverse(spectrum.data(), y.data());
        }
        const double t1 = threadSeconds();
        for (int i = 0; i < repeats; ++i)
        {
            portable.forward(x.data(), spectrum.data());
            portable.inverse(spectrum.data(), y.data());
        }
        const double t2 = threadSeconds();
        for (int i = 0; i < repeats; ++i)
        {
            eigen.fwd(spectrum.data(), x.data(), n);
            eigen.inv(y.data(), spectrum.data(), n);
        }
        const double t3 = threadSeconds();
        oursSeconds += t1 - t0;
        portableSeconds += t2 - t1;
        eigenSeconds += t3 - t2;
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    const double pairs = static_cast<double>(state.iterations()) * repeats;
    state.counters["ours_us"] = 1e6 * oursSeconds / pairs;
    state.counters["portable_us"] = 1e6 * portableSeconds / pairs;
    state.counters["eigen_us"] = 1e6 * eigenSeconds / pairs;
    state.counters["eigen_over_ours"] = eigenSeconds / oursSeconds;
    state.SetLabel(ours.uses_avx2() ? "ours: AVX2 + FMA" : "ours: portable");
}
} // namespace

BENCHMARK(BM_RealFft)->Name("RealFft")->RangeMultiplier(2)->Range(256, 32768)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
