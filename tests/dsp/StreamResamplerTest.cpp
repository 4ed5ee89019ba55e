// The stream resampler against independent expectations: the kernel evaluated
// directly, its unity gain, its latency, integer output counts, and the two
// computation paths against each other.

#include "ResamplerReference.h"
#include "StreamResampler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using dsptest::Conversion;
using vq6::StreamResampler;

namespace
{
// Scaling both rates and the cutoff by this factor keeps the ratio and the
// kernel but moves the rates off whole numbers, which forces the table path.
constexpr double kOffGrid = 1.0 + 1.0e-9;

Conversion offGrid(const Conversion& s) { return {s.inRate * kOffGrid, s.outRate * kOffGrid, s.halfLength, s.cutoff * kOffGrid}; }

void prepare(StreamResampler& r, const Conversion& s, int maxBlock)
{
    r.prepare(s.inRate, s.outRate, s.halfLength, s.cutoff, maxBlock);
}

std::vector<float> noise(std::size_t n, std::uint32_t salt, float amplitude = 0.5f)
{
    auto rng = testsupport::seededRandom(salt);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> x(n);
    for (auto& v : x)
        v = dist(rng);
    return x;
}

/** Outputs available after n inputs on the polyphase path: output k needs input
    floor(k * step / count), so exactly ceil(n * count / step) exist. */
std::int64_t exactOutputCount(std::int64_t n, std::int64_t step, std::int64_t count)
{
    return (n * count + step - 1) / step;
}

std::string describe(const Conversion& s)
{
    return std::to_string(s.inRate) + " Hz -> " + std::to_string(s.outRate) + " Hz, half-length "
         + std::to_string(s.halfLength);
}

// Both resamplers of a model chain at common host rates, with the chain's half-lengths and cutoff.
const Conversion kChainSetups[] = {
    dsptest::upSetup(44100.0),  dsptest::downSetup(44100.0), dsptest::upSetup(96000.0),
    dsptest::downSetup(96000.0), dsptest::upSetup(88200.0),  dsptest::downSetup(88200.0),
    dsptest::upSetup(22050.0),  dsptest::downSetup(22050.0), dsptest::upSetup(192000.0),
    dsptest::downSetup(192000.0),
};
} // namespace

TEST(StreamResampler, ChoosesThePolyphaseBankOnlyForSmallReducedRatios)
{
    struct Case
    {
        double in, out;
        bool polyphase;
        int step, count;
    };
    const Case cases[] = {
        {44100.0, 48000.0, true, 147, 160},
        {48000.0, 44100.0, true, 160, 147},
        {96000.0, 48000.0, true, 2, 1},
        {48000.0, 96000.0, true, 1, 2},
        {88200.0, 48000.0, true, 147, 80},
        {192000.0, 48000.0, true, 4, 1},
        {8000.0, 48000.0, true, 1, 6},
        {44100.0000004, 48000.0, true, 147, 160}, // within 1e-6 of a whole rate
        {44100.5, 48000.0, false, 1, 1},
        {48000.0, 44100.5, false, 1, 1},
        {48000.0, 44101.0, false, 1, 1}, // 44101 phases
        {44101.0, 48000.0, false, 1, 1}, // 48000 phases
        {48000.0, 47999.0, false, 1, 1},
        {3.0, 1024.0, true, 3, 1024},   // the most phases the bank takes
        {3.0, 1025.0, false, 1, 1},     // one more
        {48000.0, 1025.0, true, 1920, 41},
        {1000.0, 1024.0, true, 125, 128},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        StreamResampler r;
        r.prepare(c.in, c.out, 48, 20000.0, 512);
        EXPECT_EQ(r.isPolyphase(), c.polyphase);
        EXPECT_EQ(r.getPhaseStep(), c.step);
        EXPECT_EQ(r.getPhaseCount(), c.count);
        EXPECT_DOUBLE_EQ(r.getRatio(), c.in / c.out);
        EXPECT_EQ(r.getRingSize(), 2 * 512 + 4 * 48 + 64);
        EXPECT_DOUBLE_EQ(r.getLatencyInOutputSamples(), 48.0 * c.out / c.in);
    }
}

TEST(StreamResampler, PrepareAgainRebuildsForTheNewRates)
{
    StreamResampler r;
    r.prepare(44100.0, 48000.0, 44, 21000.0, 512);
    ASSERT_TRUE(r.isPolyphase());
    r.prepare(44100.5, 48000.0, 44, 21000.0, 64);
    EXPECT_FALSE(r.isPolyphase());
    EXPECT_EQ(r.getPhaseStep(), 1);
    EXPECT_EQ(r.getPhaseCount(), 1);
    EXPECT_EQ(r.getRingSize(), 2 * 64 + 4 * 44 + 64);
    // The new rate governs the output count: 1000 inputs give ceil(1000 / ratio).
    const auto y = dsptest::runStream(r, std::vector<float>(1000, 0.0f), 64);
    EXPECT_NEAR(static_cast<double>(y.size()), std::ceil(1000.0 * 48000.0 / 44100.5), 1.0);
}

// Every output against the kernel evaluated in double with the standard
// library's Bessel function at the exact output position. Both paths store
// float coefficients and the polyphase path sums in float: well under 1e-6 for
// inputs of amplitude 0.5. The table path interpolates the kernel linearly
// between 1/512-sample entries: the error (1/512)^2 / 8 x max|h''|, with |h''|
// at most g (pi g)^2 / 3 near the centre and falling as 1/t away from it, adds
// up to about 4e-6 over the taps; 1e-5 allows for it.
TEST(StreamResampler, EveryOutputMatchesTheKernelEvaluatedDirectly)
{
    struct Case
    {
        Conversion setup;
        bool polyphase;
        double tolerance;
    };
    const Case cases[] = {
        {dsptest::upSetup(44100.0), true, 1.0e-6},
        {dsptest::downSetup(44100.0), true, 1.0e-6},
        {dsptest::upSetup(96000.0), true, 1.0e-6},
        {dsptest::downSetup(96000.0), true, 1.0e-6},
        {dsptest::upSetup(8000.0), true, 1.0e-6},
        {dsptest::upSetup(22050.0), true, 1.0e-6}, // 44 taps: not a multiple of 8
        {{44100.5, 48000.0, 44, dsptest::chainCutoff(44100.5)}, false, 1.0e-5},
        {{48000.0, 44101.0, 48, dsptest::chainCutoff(44101.0)}, false, 1.0e-5},
        {offGrid(dsptest::upSetup(96000.0)), false, 1.0e-5},
        {offGrid(dsptest::downSetup(96000.0)), false, 1.0e-5},
    };
    const auto x = noise(3000, 11);
    for (const auto& c : cases)
    {
        const Conversion& s = c.setup;
        SCOPED_TRACE(describe(s));
        StreamResampler r;
        prepare(r, s, 512);
        ASSERT_EQ(r.isPolyphase(), c.polyphase);
        const auto y = dsptest::runStream(r, x, 512);

        std::vector<double> expected;
        if (c.polyphase)
        {
            const std::int64_t step = r.getPhaseStep(), count = r.getPhaseCount();
            ASSERT_EQ(static_cast<std::int64_t>(y.size()), exactOutputCount(3000, step, count));
            expected = dsptest::directEvaluation(x, s, y.size(), [&](std::size_t k) {
                const auto num = static_cast<std::int64_t>(k) * step;
                return static_cast<double>(num / count) + static_cast<double>(num % count) / static_cast<double>(count);
            });
        }
        else
        {
            ASSERT_NEAR(static_cast<double>(y.size()), std::ceil(3000.0 * s.outRate / s.inRate), 1.0);
            expected = dsptest::directEvaluation(x, s, y.size(),
                                                 [&](std::size_t k) { return static_cast<double>(k) * s.inRate / s.outRate; });
        }
        double worst = 0.0;
        for (std::size_t k = 0; k < y.size(); ++k)
            worst = std::max(worst, std::abs(y[k] - expected[k]));
        EXPECT_LE(worst, c.tolerance);
        if (worst > c.tolerance)
            testsupport::writeEvidence("resampler_direct_" + std::to_string(static_cast<int>(s.inRate)) + "_"
                                           + std::to_string(static_cast<int>(s.outRate)),
                                       y, s.outRate);
    }
}

// The same ratio and kernel through the bank and through the table give the
// same stream; the difference is the table's interpolation error (see above).
TEST(StreamResampler, PolyphaseAndTablePathsAgree)
{
    const auto x = noise(6000, 12);
    for (const auto& s : kChainSetups)
    {
        SCOPED_TRACE(describe(s));
        StreamResampler bank, table;
        prepare(bank, s, 256);
        prepare(table, offGrid(s), 256);
        ASSERT_TRUE(bank.isPolyphase());
        ASSERT_FALSE(table.isPolyphase());
        const auto a = dsptest::runStream(bank, x, 256);
        const auto b = dsptest::runStream(table, x, 256);
        ASSERT_NEAR(static_cast<double>(a.size()), static_cast<double>(b.size()), 1.0);
        double worst = 0.0;
        for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
            worst = std::max(worst, static_cast<double>(std::abs(a[k] - b[k])));
        EXPECT_LE(worst, 2.0e-5);
    }
}

// Over inputs spaced one apart the kernel sums to 1 within about 1e-5, so a
// constant input of 1 settles to 1 once all 2 x halfLength taps read real input.
TEST(StreamResampler, ConstantInputConvergesToOneOnBothPaths)
{
    const std::vector<float> ones(8000, 1.0f);
    for (const auto& chainSetup : kChainSetups)
        for (const bool table : {false, true})
        {
            const Conversion s = table ? offGrid(chainSetup) : chainSetup;
            SCOPED_TRACE(describe(s) + (table ? " (table)" : " (polyphase)"));
            StreamResampler r;
            prepare(r, s, 512);
            ASSERT_EQ(r.isPolyphase(), !table);
            const auto y = dsptest::runStream(r, ones, 512);

            // Output k reads inputs from k * in/out - 2 x halfLength + 1 on; skip those that reach before input 0.
            const auto settle = static_cast<std::size_t>(std::ceil(2.0 * s.halfLength * s.outRate / s.inRate)) + 1;
            ASSERT_GT(y.size(), settle + 1000);
            double worst = 0.0;
            for (std::size_t k = settle; k < y.size(); ++k)
                worst = std::max(worst, std::abs(static_cast<double>(y[k]) - 1.0));
            EXPECT_LE(worst, 1.0e-4);
            if (worst > 1.0e-4)
                testsupport::writeEvidence("resampler_constant_" + std::to_string(static_cast<int>(s.inRate)), y,
                                           s.outRate);
        }
}

// An impulse as the very first input comes out halfLength x out/in output
// samples later. The output is the kernel sampled on the output grid, which is
// band-limited below the output Nyquist frequency, so its sinc interpolant
// peaks at the true centre; 0.01 output samples allows for the window's
// leakage and the finite record.
TEST(StreamResampler, ImpulseComesOutHalfLengthTimesOutOverInLater)
{
    std::vector<Conversion> setups(std::begin(kChainSetups), std::end(kChainSetups));
    setups.push_back({44100.5, 48000.0, 44, dsptest::chainCutoff(44100.5)});
    setups.push_back({48000.0, 44101.0, 48, dsptest::chainCutoff(44101.0)});
    for (const auto& s : setups)
    {
        SCOPED_TRACE(describe(s));
        StreamResampler r;
        prepare(r, s, 512);

        // The first call with a single sample already yields output, silent at first.
        std::vector<float> out(64);
        const float impulse = 1.0f;
        const int first = r.process(&impulse, 1, out.data(), static_cast<int>(out.size()));
        ASSERT_GE(first, 1);
        EXPECT_LE(std::abs(out[0]), 1.0e-5f);
        std::vector<float> y(out.begin(), out.begin() + first);
        const auto rest = dsptest::runStream(r, std::vector<float>(static_cast<std::size_t>(8 * s.halfLength + 64), 0.0f), 64);
        y.insert(y.end(), rest.begin(), rest.end());

        const double expected = s.halfLength * s.outRate / s.inRate;
        EXPECT_DOUBLE_EQ(r.getLatencyInOutputSamples(), expected);
        const double measured = dsptest::bandLimitedPeak(y);
        EXPECT_NEAR(measured, expected, 0.01);
        if (std::abs(measured - expected) > 0.01)
            testsupport::writeEvidence("resampler_impulse_" + std::to_string(static_cast<int>(s.inRate)), y, s.outRate);
    }
}

// Integer phase stepping: after every call of a long run in blocks of random
// size, the outputs so far are exactly ceil(inputs x out/in). The table path
// steps a double position and may round one output early or late.
TEST(StreamResampler, OutputCountTracksTheExactRatioOverALongRun)
{
    struct Case
    {
        Conversion setup;
        bool polyphase;
    };
    std::vector<Case> cases;
    for (const auto& s : kChainSetups)
        cases.push_back({s, true});
    cases.push_back({{44100.5, 48000.0, 44, dsptest::chainCutoff(44100.5)}, false});
    cases.push_back({{48000.0, 44101.0, 48, dsptest::chainCutoff(44101.0)}, false});

    constexpr int kMaxBlock = 512;
    constexpr std::int64_t kTotal = 1 << 20;
    std::vector<float> in(kMaxBlock, 0.25f), out(4 * kMaxBlock + 64);
    for (const auto& c : cases)
    {
        const Conversion& s = c.setup;
        SCOPED_TRACE(describe(s));
        StreamResampler r;
        prepare(r, s, kMaxBlock);
        ASSERT_EQ(r.isPolyphase(), c.polyphase);
        auto rng = testsupport::seededRandom(13);
        std::uniform_int_distribution<int> blockSize(1, kMaxBlock);

        std::int64_t inputs = 0, outputs = 0, mismatches = 0;
        double worstTableOffset = 0.0;
        while (inputs < kTotal)
        {
            const int n = blockSize(rng);
            outputs += r.process(in.data(), n, out.data(), static_cast<int>(out.size()));
            inputs += n;
            if (c.polyphase)
                mismatches += outputs != exactOutputCount(inputs, r.getPhaseStep(), r.getPhaseCount());
            else
                worstTableOffset = std::max(worstTableOffset,
                                            std::abs(static_cast<double>(outputs) - std::ceil(static_cast<double>(inputs) / r.getRatio())));
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_LE(worstTableOffset, 1.0);
    }
}

// The stream is the same however the input is cut into blocks: the output of
// one sample at a time, of random blocks and of whole blocks is identical.
TEST(StreamResampler, OutputDoesNotDependOnTheBlockSizes)
{
    const auto x = noise(5000, 14);
    const Conversion setups[] = {dsptest::upSetup(44100.0), dsptest::downSetup(44100.0),
                            {44100.5, 48000.0, 44, dsptest::chainCutoff(44100.5)}};
    for (const auto& s : setups)
    {
        SCOPED_TRACE(describe(s));
        StreamResampler whole;
        prepare(whole, s, 512);
        const auto reference = dsptest::runStream(whole, x, 512);

        for (const int block : {1, 7, 64, 511})
        {
            SCOPED_TRACE("block " + std::to_string(block));
            StreamResampler r;
            prepare(r, s, 512);
            const auto y = dsptest::runStream(r, x, block);
            ASSERT_EQ(y.size(), reference.size());
            EXPECT_EQ(y, reference);
        }

        StreamResampler random;
        prepare(random, s, 512);
        auto rng = testsupport::seededRandom(15);
        std::uniform_int_distribution<int> blockSize(1, 512);
        std::vector<float> y, out(2048);
        for (std::size_t start = 0; start < x.size();)
        {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize(rng)), x.size() - start));
            const int made = random.process(x.data() + start, n, out.data(), static_cast<int>(out.size()));
            y.insert(y.end(), out.begin(), out.begin() + made);
            start += static_cast<std::size_t>(n);
        }
        ASSERT_EQ(y.size(), reference.size());
        EXPECT_EQ(y, reference);
    }
}

// A call with no output room (or a short one) stores its input; later calls
// hand out the backlog, so the stream is unchanged.
TEST(StreamResampler, ShortOutputCapacityKeepsTheRemainderForLater)
{
    const auto x = noise(4096, 16);
    for (const auto& s : {dsptest::upSetup(44100.0), offGrid(dsptest::downSetup(44100.0))})
    {
        SCOPED_TRACE(describe(s));
        StreamResampler whole;
        prepare(whole, s, 64);
        const auto reference = dsptest::runStream(whole, x, 64);

        StreamResampler r;
        prepare(r, s, 64);
        std::vector<float> y, out(512);
        int call = 0;
        for (std::size_t start = 0; start < x.size(); start += 64, ++call)
        {
            // Every third call has no room, every third room for 20 outputs.
            const int capacity = call % 3 == 0 ? 0 : call % 3 == 1 ? 20 : static_cast<int>(out.size());
            const int made = r.process(x.data() + start, 64, out.data(), capacity);
            ASSERT_GE(made, 0);
            ASSERT_LE(made, std::max(capacity, 0));
            y.insert(y.end(), out.begin(), out.begin() + made);
        }
        // A negative capacity is no room; then drain what is pending.
        EXPECT_EQ(r.process(nullptr, 0, out.data(), -5), 0);
        int made = 0;
        while ((made = r.process(nullptr, 0, out.data(), 16)) > 0)
            y.insert(y.end(), out.begin(), out.begin() + made);
        ASSERT_EQ(y.size(), reference.size());
        EXPECT_EQ(y, reference);
    }
}

// When the caller stops draining, the oldest position still readable is
// samplesWritten + 2 x halfLength - ringSize; the stream resumes there (with
// phase 0) and yields the ringSize - 3 x halfLength input samples' worth of
// outputs still in the ring. Input: a 300 Hz sine, well inside the passband,
// so each output must be that sine at its position, within the passband ripple
// and float rounding (1e-4).
TEST(StreamResampler, OverrunGuardResumesAtTheOldestReadableInput)
{
    constexpr int kBlock = 64;
    for (const auto& s : {dsptest::upSetup(44100.0), dsptest::downSetup(44100.0), offGrid(dsptest::upSetup(44100.0))})
    {
        SCOPED_TRACE(describe(s));
        StreamResampler r;
        prepare(r, s, kBlock);
        const int ringSize = r.getRingSize();
        const double w = 2.0 * dsptest::kPi * 300.0 / s.inRate;

        std::vector<float> in(kBlock), out(static_cast<std::size_t>(2 * ringSize));
        std::int64_t fed = 0;
        // Five outputs leave the position between input samples (a phase other
        // than 0); then twice the ring of input with no output room.
        for (int call = 0; call < 1 + 2 * ringSize / kBlock; ++call)
        {
            for (int i = 0; i < kBlock; ++i)
                in[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(w * static_cast<double>(fed + i)));
            ASSERT_EQ(r.process(in.data(), kBlock, out.data(), call == 0 ? 5 : 0), call == 0 ? 5 : 0);
            fed += kBlock;
        }
        const int made = r.process(nullptr, 0, out.data(), static_cast<int>(out.size()));

        // First readable position, counted in real input samples (without the silent history).
        const auto resume = static_cast<double>(fed - ringSize + 2 * s.halfLength);
        const double span = ringSize - 3.0 * s.halfLength; // input samples whose outputs are complete
        if (r.isPolyphase())
            EXPECT_EQ(made, exactOutputCount(static_cast<std::int64_t>(span), r.getPhaseStep(), r.getPhaseCount()));
        else
            EXPECT_NEAR(made, std::ceil(span / r.getRatio()), 1.0);

        double worst = 0.0;
        for (int k = 0; k < made; ++k)
        {
            const double position = resume + k * s.inRate / s.outRate;
            worst = std::max(worst, std::abs(out[static_cast<std::size_t>(k)] - std::sin(w * position)));
        }
        EXPECT_LE(worst, 1.0e-4);
    }
}

// After reset the next outputs are those of a freshly prepared resampler fed
// the same input, bit for bit, whatever state the stream was in (pending
// outputs included).
TEST(StreamResampler, ResetMatchesAFreshlyPreparedResampler)
{
    const auto history = noise(3000, 17);
    const auto x = noise(2000, 18);
    for (const auto& s : {dsptest::upSetup(44100.0), dsptest::downSetup(96000.0), offGrid(dsptest::upSetup(44100.0))})
    {
        SCOPED_TRACE(describe(s));
        StreamResampler fresh;
        prepare(fresh, s, 256);
        const auto expected = dsptest::runStream(fresh, x, 256);

        StreamResampler used;
        prepare(used, s, 256);
        std::vector<float> out(64);
        for (std::size_t start = 0; start + 256 <= history.size(); start += 256)
            used.process(history.data() + start, 256, out.data(), static_cast<int>(out.size())); // leaves a backlog
        used.reset();
        const auto y = dsptest::runStream(used, x, 256);
        ASSERT_EQ(y.size(), expected.size());
        EXPECT_EQ(y, expected);
    }
}

// Settings that would break the arithmetic give a safe stream instead: a
// half-length of 0 or less, or a cutoff that is not a finite number of at least
// 0 Hz, is silence at the output rate; rates that are not positive finite
// numbers are silence at the input rate; a negative largest block is 0.
TEST(StreamResampler, DegenerateSettingsGiveASafeStream)
{
    struct Case
    {
        const char* name;
        double in, out;
        int halfLength;
        double cutoff;
        int maxBlock;
        double outputsPerInput;
        bool silent;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double up = 48000.0 / 44100.0;
    const Case cases[] = {
        {"half-length 0", 44100.0, 48000.0, 0, 21000.0, 512, up, true},
        {"negative half-length", 44100.0, 48000.0, -7, 21000.0, 512, up, true},
        {"negative half-length, table", 44100.5, 48000.0, -7, 21000.0, 512, 48000.0 / 44100.5, true},
        {"negative largest block", 44100.0, 48000.0, 44, 21000.0, -100, up, false},
        {"cutoff NaN", 44100.0, 48000.0, 44, nan, 512, up, true},
        {"negative cutoff", 44100.0, 48000.0, 44, -21000.0, 512, up, true},
        {"infinite cutoff", 44100.5, 48000.0, 44, inf, 512, 48000.0 / 44100.5, true},
        {"input rate 0", 0.0, 48000.0, 44, 21000.0, 512, 1.0, true},
        {"negative output rate", 44100.0, -48000.0, 44, 21000.0, 512, 1.0, true},
        {"output rate NaN", 44100.0, nan, 44, 21000.0, 512, 1.0, true},
        {"infinite input rate", inf, 48000.0, 44, 21000.0, 512, 1.0, true},
        {"ratio overflows", 1.0e300, 1.0e-300, 44, 21000.0, 512, 1.0, true},
    };
    const auto x = noise(4000, 19);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        StreamResampler r;
        r.prepare(c.in, c.out, c.halfLength, c.cutoff, c.maxBlock);
        EXPECT_EQ(r.getHalfLength(), std::max(c.halfLength, 0));
        EXPECT_EQ(r.getMaxInputBlock(), std::max(c.maxBlock, 0));
        EXPECT_EQ(r.getRingSize(), 2 * r.getMaxInputBlock() + 4 * r.getHalfLength() + 64);
        EXPECT_TRUE(std::isfinite(r.getRatio()));
        const auto y = dsptest::runStream(r, x, std::max(1, std::min(64, r.getMaxInputBlock())));
        EXPECT_NEAR(static_cast<double>(y.size()), std::ceil(4000.0 * c.outputsPerInput), 1.0);
        std::size_t nonZero = 0, nonFinite = 0;
        for (float v : y)
        {
            nonZero += v != 0.0f;
            nonFinite += !std::isfinite(v);
        }
        EXPECT_EQ(nonFinite, 0u);
        if (c.silent)
            EXPECT_EQ(nonZero, 0u);
        else
            EXPECT_GT(nonZero, y.size() / 2);
    }
}

TEST(StreamResampler, ProcessBeforePrepareProducesNothing)
{
    StreamResampler r;
    std::vector<float> in(16, 1.0f), out(16, -1.0f);
    EXPECT_EQ(r.process(in.data(), 16, out.data(), 16), 0);
    EXPECT_EQ(out, std::vector<float>(16, -1.0f));
    r.reset(); // harmless before prepare
    EXPECT_EQ(r.process(in.data(), 16, out.data(), 16), 0);
}

// A block beyond the largest announced one breaks the contract; it must still
// stay inside the ring: the oldest input is dropped by the overrun guard and
// what is read out is finite and counted as from the guard's position.
TEST(StreamResampler, OversizedBlockIsDroppedNotReadOutOfBounds)
{
    for (const auto& s : {dsptest::upSetup(44100.0), offGrid(dsptest::downSetup(44100.0))})
    {
        SCOPED_TRACE(describe(s));
        StreamResampler r;
        prepare(r, s, 16);
        const auto x = noise(static_cast<std::size_t>(5 * r.getRingSize() + 3), 21);
        std::vector<float> out(static_cast<std::size_t>(8 * r.getRingSize()));
        const int made = r.process(x.data(), static_cast<int>(x.size()), out.data(), static_cast<int>(out.size()));
        const double span = r.getRingSize() - 3.0 * s.halfLength;
        EXPECT_NEAR(made, std::ceil(span * s.outRate / s.inRate), 1.0);
        for (int k = 0; k < made; ++k)
            ASSERT_TRUE(std::isfinite(out[static_cast<std::size_t>(k)])) << k;
        // Afterwards ordinary blocks stream on.
        const auto more = dsptest::runStream(r, noise(1000, 22), 16);
        EXPECT_NEAR(static_cast<double>(more.size()), 1000.0 * s.outRate / s.inRate, 2.0);
    }
}

// One channel's stream handed to another: from the copy on, both give the
// same outputs, whatever each was fed before and however many samples.
// A resampler prepared differently refuses and goes on as it was.
TEST(StreamResampler, ACopiedStreamContinuesLikeItsSource)
{
    const auto x = noise(3000, 19);
    for (const auto& s : {dsptest::upSetup(44100.0), dsptest::downSetup(44100.0), dsptest::upSetup(96000.0),
                          offGrid(dsptest::upSetup(44100.0))})
    {
        SCOPED_TRACE(describe(s));
        StreamResampler source, receiver, twin, other;
        prepare(source, s, 256);
        prepare(receiver, s, 256);
        prepare(twin, s, 256);
        prepare(other, s, 512);
        dsptest::runStream(source, noise(2900, 20), 256);
        dsptest::runStream(receiver, noise(1700, 21), 100);
        dsptest::runStream(twin, noise(1700, 21), 100);

        EXPECT_FALSE(receiver.copyStateFrom(other));
        EXPECT_EQ(dsptest::runStream(receiver, x, 64), dsptest::runStream(twin, x, 64));

        ASSERT_TRUE(receiver.copyStateFrom(source));
        const auto expected = dsptest::runStream(source, x, 64);
        const auto y = dsptest::runStream(receiver, x, 64);
        ASSERT_EQ(y.size(), expected.size());
        EXPECT_EQ(y, expected);
    }
}

// Two resamplers in step (fed the same block sizes) with different pasts:
// once their shared input reaches historyFor(k), the last k outputs and all
// later ones agree. The figure is the two kernel halves plus the k outputs'
// span of input, 2 halfLength + k x in/out, within a step of rounding.
TEST(StreamResampler, HistoryForCoversTheRecentOutputsAndEveryOneToCome)
{
    constexpr int kRecent = 20;
    for (const auto& s : {dsptest::upSetup(44100.0), dsptest::downSetup(44100.0), dsptest::upSetup(96000.0),
                          dsptest::downSetup(96000.0), offGrid(dsptest::downSetup(44100.0))})
    {
        SCOPED_TRACE(describe(s));
        StreamResampler a, b;
        prepare(a, s, 256);
        prepare(b, s, 256);
        dsptest::runStream(a, noise(3000, 22), 64);
        dsptest::runStream(b, noise(3000, 23), 64);

        const auto shared = noise(2048, 24); // whole blocks of 64
        std::vector<float> ya, yb, out(256);
        std::size_t from = 0;
        bool settled = false;
        for (std::size_t start = 0; start < shared.size(); start += 64)
        {
            const int made = a.process(shared.data() + start, 64, out.data(), 256);
            ya.insert(ya.end(), out.begin(), out.begin() + made);
            ASSERT_EQ(b.process(shared.data() + start, 64, out.data(), 256), made);
            yb.insert(yb.end(), out.begin(), out.begin() + made);

            const std::int64_t history = a.historyFor(kRecent);
            EXPECT_EQ(history, b.historyFor(kRecent));
            const double expected = 2.0 * s.halfLength + kRecent * a.getRatio();
            EXPECT_NEAR(static_cast<double>(history), expected, a.getRatio() + 2.0);
            if (!settled && static_cast<std::int64_t>(start + 64) >= history)
            {
                settled = true;
                from = ya.size() - kRecent;
            }
        }
        ASSERT_TRUE(settled);
        ASSERT_EQ(ya.size(), yb.size());
        EXPECT_EQ(std::vector<float>(ya.begin() + static_cast<long>(from), ya.end()),
                  std::vector<float>(yb.begin() + static_cast<long>(from), yb.end()));
        EXPECT_NE(ya, yb); // the pasts did differ
    }
}
