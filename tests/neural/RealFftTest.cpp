// RealFft and the spectral multiply-accumulate, both builds (portable and
// AVX2 + FMA), against independent expectations: a plain O(N^2) DFT and
// inverse DFT in double up to 4096 points; for longer transforms single bins
// evaluated directly in double, the round trip and Parseval's identity.
//
// Errors are measured relative to the reference's RMS: a float FFT of N
// points has an RMS error near 1e-7 sqrt(log2 N), so 1e-6 leaves headroom
// without hiding a wrong twiddle (which is off by O(1)).

#include "neural/linear/RealFft.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using neural::linear::RealFft;
using neural::linear::FftKernelChoice;
using Complex = std::complex<float>;
using ComplexD = std::complex<double>;

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kRelativeRms = 1e-6;

struct Path
{
    FftKernelChoice choice;
    const char* name;
};
const Path kPaths[] = {{FftKernelChoice::Portable, "portable"}, {FftKernelChoice::Avx2, "avx2"}};

std::vector<float> noise(size_t count, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(count);
    for (auto& v : x)
        v = dist(rng);
    return x;
}

/** A random half spectrum of a real signal: bins 0 and N/2 real. */
std::vector<Complex> randomHalfSpectrum(int n, std::mt19937& rng)
{
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<Complex> spectrum(static_cast<size_t>(n / 2 + 1));
    for (auto& v : spectrum)
        v = Complex(dist(rng), dist(rng));
    spectrum.front().imag(0.0f);
    spectrum.back().imag(0.0f);
    return spectrum;
}

/** e^{-2 pi i j / n} for j < n, in double. */
std::vector<ComplexD> unitRoots(int n)
{
    std::vector<ComplexD> w(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        w[static_cast<size_t>(j)] = std::polar(1.0, -kTwoPi * j / n);
    return w;
}

/** X[k] = sum_n x[n] e^{-2 pi i k n / N}. */
ComplexD dftBin(const std::vector<float>& x, const std::vector<ComplexD>& w, int k)
{
    const size_t n = x.size();
    ComplexD sum = 0.0;
    for (size_t t = 0; t < n; ++t)
        sum += static_cast<double>(x[t]) * w[(static_cast<size_t>(k) * t) % n];
    return sum;
}

/** x[t] = (1/N) sum_{k<N} X[k] e^{2 pi i k t / N} with X[N-k] = conj X[k]. */
double inverseDftSample(const std::vector<Complex>& spectrum, const std::vector<ComplexD>& w, int t)
{
    const size_t n = w.size();
    const size_t half = n / 2;
    double sum = spectrum[0].real() + spectrum[half].real() * ((t % 2) == 0 ? 1.0 : -1.0);
    for (size_t k = 1; k < half; ++k)
        sum += 2.0 * (ComplexD(spectrum[k]) * std::conj(w[(k * static_cast<size_t>(t)) % n])).real();
    return sum / static_cast<double>(n);
}

/** RMS of (actual - expected) over RMS of expected; writes both as evidence
    when above kRelativeRms. */
template <class A, class E>
double relativeRmsError(const std::vector<A>& actual, const std::vector<E>& expected, const std::string& name)
{
    double err = 0.0, ref = 0.0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        err += std::norm(static_cast<ComplexD>(actual[i]) - static_cast<ComplexD>(expected[i]));
        ref += std::norm(static_cast<ComplexD>(expected[i]));
    }
    const double relative = std::sqrt(err / ref);
    if (!(relative <= kRelativeRms))
    {
        std::vector<float> a, e;
        for (size_t i = 0; i < expected.size(); ++i)
        {
            a.push_back(static_cast<float>(std::abs(static_cast<ComplexD>(actual[i]))));
            e.push_back(static_cast<float>(std::abs(static_cast<ComplexD>(expected[i]))));
        }
        testsupport::writeEvidence(name + "-actual-magnitude", a, 48000.0);
        testsupport::writeEvidence(name + "-expected-magnitude", e, 48000.0);
    }
    return relative;
}

std::string label(const Path& path, int n)
{
    return std::string("realfft-") + path.name + "-n" + std::to_string(n);
}

TEST(RealFft, TheAvx2BuildIsUsedWhereTheCpuHasIt)
{
    EXPECT_FALSE(RealFft(1024, FftKernelChoice::Portable).uses_avx2());
    EXPECT_EQ(RealFft(1024, FftKernelChoice::Avx2).uses_avx2(), neural::cpu_supports_avx2_fma());
    // Below 128 points (64 complex) the eight-lane passes do not fit: portable.
    EXPECT_EQ(RealFft(128, FftKernelChoice::Avx2).uses_avx2(), neural::cpu_supports_avx2_fma());
    EXPECT_FALSE(RealFft(64, FftKernelChoice::Avx2).uses_avx2());
}

TEST(RealFft, ForwardAndInverseMatchTheDftInDouble)
{
    for (const Path& path : kPaths)
        for (int n : {4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096})
        {
            const std::string name = label(path, n);
            auto rng = testsupport::seededRandom(40 + static_cast<std::uint32_t>(n));
            RealFft fft(n, path.choice);
            ASSERT_EQ(fft.size(), n);
            ASSERT_EQ(fft.bins(), n / 2 + 1);
            const auto w = unitRoots(n);

            const auto x = noise(static_cast<size_t>(n), rng);
            std::vector<Complex> spectrum(static_cast<size_t>(fft.bins()));
            fft.forward(x.data(), spectrum.data());
            std::vector<ComplexD> expected(spectrum.size());
            for (int k = 0; k < fft.bins(); ++k)
                expected[static_cast<size_t>(k)] = dftBin(x, w, k);
            EXPECT_LE(relativeRmsError(spectrum, expected, name + "-forward"), kRelativeRms) << name;

            const auto given = randomHalfSpectrum(n, rng);
            std::vector<float> time(static_cast<size_t>(n));
            fft.inverse(given.data(), time.data());
            std::vector<double> expectedTime(time.size());
            for (int t = 0; t < n; ++t)
                expectedTime[static_cast<size_t>(t)] = inverseDftSample(given, w, t);
            EXPECT_LE(relativeRmsError(time, expectedTime, name + "-inverse"), kRelativeRms) << name;
        }
}

TEST(RealFft, LongTransformsMatchSingleBinsRoundTripAndParseval)
{
    for (const Path& path : kPaths)
        for (int n : {8192, 16384, 32768, 65536})
        {
            const std::string name = label(path, n);
            auto rng = testsupport::seededRandom(60 + static_cast<std::uint32_t>(n));
            RealFft fft(n, path.choice);
            const auto w = unitRoots(n);
            const auto x = noise(static_cast<size_t>(n), rng);
            std::vector<Complex> spectrum(static_cast<size_t>(fft.bins()));
            fft.forward(x.data(), spectrum.data());

            // The ends, the middle and bins spread over the spectrum with
            // every residue mod 8, evaluated directly in double.
            std::vector<Complex> got;
            std::vector<ComplexD> expected;
            for (int k : {0, 1, 2, 3, n / 4, n / 2 - 1, n / 2})
            {
                got.push_back(spectrum[static_cast<size_t>(k)]);
                expected.push_back(dftBin(x, w, k));
            }
            for (int i = 0; i < 40; ++i)
            {
                const int k = (i * 9973 + 5) % (n / 2);
                got.push_back(spectrum[static_cast<size_t>(k)]);
                expected.push_back(dftBin(x, w, k));
            }
            EXPECT_LE(relativeRmsError(got, expected, name + "-bins"), kRelativeRms) << name;

            // sum x^2 = (1/N) (|X0|^2 + |X_{N/2}|^2 + 2 sum_{0<k<N/2} |Xk|^2)
            double energy = 0.0, spectral = 0.0;
            for (float v : x)
                energy += static_cast<double>(v) * v;
            for (size_t k = 0; k < spectrum.size(); ++k)
                spectral += (k == 0 || k + 1 == spectrum.size() ? 1.0 : 2.0) * std::norm(ComplexD(spectrum[k]));
            EXPECT_NEAR(spectral / n / energy, 1.0, 2 * kRelativeRms) << name;

            std::vector<float> back(x.size());
            fft.inverse(spectrum.data(), back.data());
            EXPECT_LE(relativeRmsError(back, x, name + "-round-trip"), kRelativeRms) << name;
        }
}

TEST(RealFft, BothBuildsAgreeWithinFloatRounding)
{
    if (!neural::cpu_supports_avx2_fma())
        GTEST_SKIP() << "this CPU has no AVX2 + FMA: only the portable build runs";
    for (int n = 128; n <= 32768; n *= 2)
    {
        auto rng = testsupport::seededRandom(80 + static_cast<std::uint32_t>(n));
        RealFft portable(n, FftKernelChoice::Portable), avx2(n, FftKernelChoice::Avx2);
        ASSERT_TRUE(avx2.uses_avx2());
        const auto x = noise(static_cast<size_t>(n), rng);
        std::vector<Complex> a(static_cast<size_t>(portable.bins())), b(a.size());
        portable.forward(x.data(), a.data());
        avx2.forward(x.data(), b.data());
        EXPECT_LE(relativeRmsError(b, a, "realfft-builds-forward-n" + std::to_string(n)), kRelativeRms) << n;
        std::vector<float> ta(x.size()), tb(x.size());
        portable.inverse(a.data(), ta.data());
        avx2.inverse(a.data(), tb.data());
        EXPECT_LE(relativeRmsError(tb, ta, "realfft-builds-inverse-n" + std::to_string(n)), kRelativeRms) << n;
    }
}

TEST(RealFft, RejectsSizesThatAreNotPowersOfTwoFromFour)
{
    for (int n : {-8, 0, 1, 2, 3, 6, 1000, 3 << 10})
    {
        try
        {
            RealFft fft(n);
            ADD_FAILURE() << "size " << n << " was accepted";
        }
        catch (const std::invalid_argument& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "Real FFT size must be a power of two from 4 to 2^30, got " + std::to_string(n));
        }
    }
}

TEST(FftKernels, MultiplyAccumulateIsTheComplexProductSum)
{
    for (const Path& path : kPaths)
    {
        const auto kernels = neural::linear::select_fft_kernels(path.choice);
        for (int count = 0; count <= 19; ++count)
        {
            auto rng = testsupport::seededRandom(100 + static_cast<std::uint32_t>(count));
            // One guard bin past the end must stay untouched.
            const auto h = noise(2 * static_cast<size_t>(count + 1), rng);
            const auto x = noise(h.size(), rng);
            auto acc = noise(h.size(), rng);
            std::vector<double> expected(acc.begin(), acc.end());
            for (int b = 0; b < count; ++b)
            {
                const ComplexD p = ComplexD(h[2 * b], h[2 * b + 1]) * ComplexD(x[2 * b], x[2 * b + 1]);
                expected[2 * b] += p.real();
                expected[2 * b + 1] += p.imag();
            }
            kernels.multiply_accumulate(acc.data(), h.data(), x.data(), count);
            for (size_t i = 0; i < acc.size(); ++i)
                EXPECT_NEAR(acc[i], expected[i], 1e-6) << path.name << " count " << count << " float " << i;
        }
    }
}
// A job's steps are split into calls differently by different host block
// sizes; each bin must round the same wherever it falls in a call.
TEST(FftKernels, MultiplyAccumulateGivesTheSameBitsHoweverARunIsSplit)
{
    constexpr int kBins = 37;
    for (const Path& path : kPaths)
    {
        const auto kernels = neural::linear::select_fft_kernels(path.choice);
        auto rng = testsupport::seededRandom(120);
        const auto h = noise(2 * kBins, rng);
        const auto x = noise(h.size(), rng);
        const auto start = noise(h.size(), rng);
        auto whole = start;
        kernels.multiply_accumulate(whole.data(), h.data(), x.data(), kBins);
        for (int piece : {1, 2, 3, 5, 7})
        {
            auto split = start;
            for (int b = 0; b < kBins; b += piece)
                kernels.multiply_accumulate(split.data() + 2 * b, h.data() + 2 * b, x.data() + 2 * b,
                                            std::min(piece, kBins - b));
            EXPECT_EQ(split, whole) << path.name << ", pieces of " << piece;
        }
    }
}
} // namespace
