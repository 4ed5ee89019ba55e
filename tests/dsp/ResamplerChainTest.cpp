// Two stream resamplers around an identity model, sized the way a model
// stage's chain sizes them: host rate -> 48 kHz -> host rate with a 3-sample
// output FIFO. What a real model would add to this is its own latency only.

#include "ResamplerReference.h"
#include "StreamResampler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using vq6::StreamResampler;

namespace
{
constexpr double kModelRate = 48000.0;

class IdentityChain
{
public:
    IdentityChain(double hostRate, int hostBlockSize)
        : hostRate(hostRate),
          hostBlockSize(hostBlockSize),
          modelBlockSize(static_cast<int>(std::ceil(hostBlockSize * kModelRate / hostRate)) + 8),
          upHalfLength(dsptest::chainUpHalfLength(hostRate))
    {
        const double cutoff = dsptest::chainCutoff(hostRate);
        up.prepare(hostRate, kModelRate, upHalfLength, cutoff, hostBlockSize);
        down.prepare(kModelRate, hostRate, 48, cutoff, modelBlockSize);
        modelIn.assign(static_cast<std::size_t>(modelBlockSize), 0.0f);
        hostOut.assign(static_cast<std::size_t>(std::ceil(modelBlockSize * hostRate / kModelRate)) + 10, 0.0f);
        fifo.assign(static_cast<std::size_t>(2 * hostBlockSize + 256), 0.0f);
    }

    /** Chain latency in host samples: up half-length + 48 x host / 48 kHz + the FIFO's 3. */
    double formulaLatency() const { return upHalfLength + 48.0 * hostRate / kModelRate + 3.0; }

    /** One host block in place, n <= hostBlockSize. */
    void process(float* x, int n)
    {
        const int m = up.process(x, n, modelIn.data(), modelBlockSize);
        upInputs += n;
        upOutputs += m;
        upCapacityFull += m == modelBlockSize;
        if (m >= 1)
        {
            const int k = down.process(modelIn.data(), m, hostOut.data(), static_cast<int>(hostOut.size()));
            downInputs += m;
            downOutputs += k;
            downCapacityFull += k == static_cast<int>(hostOut.size());
            const int room = static_cast<int>(fifo.size()) - fifoFill;
            dropped += std::max(0, k - room);
            const int taken = std::min(k, room);
            std::copy(hostOut.begin(), hostOut.begin() + taken, fifo.begin() + fifoFill);
            fifoFill += taken;
        }
        const int w = std::min(fifoFill, n);
        std::copy(fifo.begin(), fifo.begin() + w, x);
        std::fill(x + w, x + n, 0.0f);
        underrun += w < n;
        std::copy(fifo.begin() + w, fifo.begin() + fifoFill, fifo.begin());
        fifoFill -= w;
    }

    /** Runs x through in blocks of the given size. */
    std::vector<float> run(std::vector<float> x, int block)
    {
        for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(block))
            process(x.data() + start, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - start)));
        return x;
    }

    StreamResampler up, down;
    double hostRate;
    int hostBlockSize;
    int modelBlockSize;
    int upHalfLength;
    std::vector<float> modelIn, hostOut, fifo;
    int fifoFill = 3;

    std::int64_t upInputs = 0, upOutputs = 0, downInputs = 0, downOutputs = 0;
    int upCapacityFull = 0, downCapacityFull = 0, underrun = 0, dropped = 0;
};

/** ceil(n x out/in) for whole rates, the outputs the polyphase path owes after n inputs. */
std::int64_t owed(std::int64_t n, const StreamResampler& r)
{
    return (n * r.getPhaseCount() + r.getPhaseStep() - 1) / r.getPhaseStep();
}
} // namespace

// Impulse in, peak out: the chain's delay is the sum of the two resamplers'
// half-lengths in host samples plus the FIFO's 3 samples (91.1 at 44.1 kHz).
// The output is band-limited below the host Nyquist frequency, so its sinc
// interpolant peaks at the true delay; 0.01 host samples covers the window's
// leakage.
TEST(ResamplerChain, ImpulseDelayMatchesTheLatencyFormula)
{
    for (const double rate : {44100.0, 88200.0, 96000.0, 192000.0, 22050.0})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        IdentityChain chain(rate, 512);
        std::vector<float> x(2048, 0.0f);
        x[0] = 1.0f;
        const auto y = chain.run(x, 512);
        const double measured = dsptest::bandLimitedPeak(y);
        EXPECT_NEAR(measured, chain.formulaLatency(), 0.01);
        if (std::abs(measured - chain.formulaLatency()) > 0.01)
            testsupport::writeEvidence("chain_impulse_" + std::to_string(static_cast<int>(rate)), y, rate);
    }
    EXPECT_DOUBLE_EQ(IdentityChain(44100.0, 512).formulaLatency(), 91.1);
}

// A full-scale 1 kHz sine up to 48 kHz and back. Every component other than
// the 1 kHz tone (images, aliases, noise) is what remains after removing the
// best-fitting 1 kHz sinusoid; over a whole number of cycles the fit is the
// two projections 2/N sum y sin and 2/N sum y cos. Its power relative to a
// full-scale sine (power 0.5) must be below -90 dBFS, and the tone's gain
// within 0.01 dB of unity.
TEST(ResamplerChain, SineRoundTripHasNoImagesOrAliasesAboveMinus90dBFS)
{
    for (const double rate : {44100.0, 96000.0, 88200.0, 192000.0})
    {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        IdentityChain chain(rate, 512);
        const auto fs = static_cast<std::size_t>(rate);
        const double w = 2.0 * dsptest::kPi * 1000.0 / rate;
        std::vector<float> x(fs + fs / 2);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<float>(std::sin(w * static_cast<double>(i)));
        const auto y = chain.run(x, 512);

        // Skip the first half second: the chain has settled long before.
        const std::size_t start = fs / 2, n = fs; // exactly 1000 cycles
        double a = 0.0, b = 0.0;
        for (std::size_t i = start; i < start + n; ++i)
        {
            a += y[i] * std::sin(w * static_cast<double>(i));
            b += y[i] * std::cos(w * static_cast<double>(i));
        }
        a *= 2.0 / static_cast<double>(n);
        b *= 2.0 / static_cast<double>(n);
        double residual = 0.0;
        std::vector<float> error(n);
        for (std::size_t i = start; i < start + n; ++i)
        {
            const double e = y[i] - (a * std::sin(w * static_cast<double>(i)) + b * std::cos(w * static_cast<double>(i)));
            error[i - start] = static_cast<float>(e);
            residual += e * e;
        }
        const double residualDbfs = 10.0 * std::log10(residual / static_cast<double>(n) / 0.5);
        const double gainDb = 20.0 * std::log10(std::hypot(a, b));
        EXPECT_LT(residualDbfs, -90.0);
        EXPECT_NEAR(gainDb, 0.0, 0.01);
        if (residualDbfs >= -90.0)
            testsupport::writeEvidence("chain_sine_residual_" + std::to_string(static_cast<int>(rate)), error, rate);
    }
}

// Sizes as the chain makes them, every host rate from 8 kHz to 384 kHz, largest
// host blocks from 1 to 8192 fed whole and in random sizes: neither resampler
// ever fills its output capacity (which would leave a backlog) or falls behind
// by a single output, so the overrun guard never acts; the FIFO never runs dry
// or overflows; every output is finite.
TEST(ResamplerChain, NeverOverrunsAtAnyRateOrBlockSize)
{
    const double rates[] = {8000.0,  11025.0, 16000.0,  22050.0,  32000.0,  44100.0,  44100.5,  44101.0,
                            47999.0, 50000.0, 64000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0};
    const int blocks[] = {1, 2, 3, 64, 511, 512, 513, 1024, 4095, 8192};
    auto rng = testsupport::seededRandom(31);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);

    for (const double rate : rates)
        for (const int block : blocks)
            for (const bool randomSizes : {false, true})
            {
                SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(block)
                             + (randomSizes ? " in random sizes" : ""));
                IdentityChain chain(rate, block);
                std::uniform_int_distribution<int> size(1, block);
                const std::int64_t total = std::max<std::int64_t>(20 * block, static_cast<std::int64_t>(rate / 4));
                std::vector<float> x(static_cast<std::size_t>(block));
                std::int64_t nonFinite = 0, upBehind = 0, downBehind = 0;
                double worstTableOffset = 0.0;
                for (std::int64_t done = 0; done < total;)
                {
                    const int n = randomSizes ? size(rng) : block;
                    for (int i = 0; i < n; ++i)
                        x[static_cast<std::size_t>(i)] = sample(rng);
                    chain.process(x.data(), n);
                    done += n;
                    for (int i = 0; i < n; ++i)
                        nonFinite += !std::isfinite(x[static_cast<std::size_t>(i)]);
                    if (chain.up.isPolyphase())
                        upBehind += chain.upOutputs != owed(chain.upInputs, chain.up);
                    if (chain.down.isPolyphase())
                        downBehind += chain.downOutputs != owed(chain.downInputs, chain.down);
                    worstTableOffset = std::max(
                        {worstTableOffset,
                         std::abs(static_cast<double>(chain.upOutputs) - static_cast<double>(chain.upInputs) / chain.up.getRatio()),
                         std::abs(static_cast<double>(chain.downOutputs) - static_cast<double>(chain.downInputs) / chain.down.getRatio())});
                }
                EXPECT_EQ(nonFinite, 0);
                EXPECT_EQ(upBehind, 0);
                EXPECT_EQ(downBehind, 0);
                EXPECT_LE(worstTableOffset, 2.0);
                EXPECT_EQ(chain.upCapacityFull, 0);
                EXPECT_EQ(chain.downCapacityFull, 0);
                EXPECT_EQ(chain.underrun, 0);
                EXPECT_EQ(chain.dropped, 0);
            }
}
