// The processor with its embedded captures: the reported latency is the true
// delay of the effect path, every rate and block size runs cleanly, a capture
// that fails to load degrades to pass-through, and the captures keep the
// level of the dry signal (no jump when the footswitch is clicked).

#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"
#include "TestCaptures.h"
#include "TestSupport.h"

#include <cmath>
#include <limits>
#include <random>

using testsupport::Captures;
using testsupport::Channels;
using testsupport::ProcessorRig;

namespace
{
/** A guitar-like test signal: decaying plucked partials at about −18 dBFS RMS. */
std::vector<float> guitarLike(double rate, double seconds, std::uint32_t salt = 0)
{
    auto rng = testsupport::seededRandom(salt);
    std::uniform_real_distribution<double> pitch(80.0, 700.0);
    std::vector<float> x(static_cast<std::size_t>(rate * seconds), 0.0f);
    for (double start = 0.0; start < seconds; start += 0.25)
    {
        const double f0 = pitch(rng);
        for (int h = 1; h <= 8; ++h)
        {
            const double amp = 1.0 / h;
            for (std::size_t i = static_cast<std::size_t>(start * rate); i < x.size(); ++i)
            {
                const double t = static_cast<double>(i) / rate - start;
                x[i] += static_cast<float>(amp * std::exp(-t * (2.0 + h)) * std::sin(2.0 * 3.141592653589793 * f0 * h * t));
            }
        }
    }
    double sum = 0.0;
    for (float v : x)
        sum += static_cast<double>(v) * v;
    const double target = std::pow(10.0, -18.0 / 20.0);
    const auto gain = static_cast<float>(target / std::sqrt(sum / static_cast<double>(x.size())));
    for (auto& v : x)
        v *= gain;
    return x;
}

double rmsDb(const std::vector<float>& x, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(x.size() - from));
}

/** The lag (0..maxLag) at which y best matches x. */
int bestLag(const std::vector<float>& x, const std::vector<float>& y, int maxLag)
{
    int best = 0;
    double bestScore = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double s = 0.0;
        for (std::size_t i = 0; i + static_cast<std::size_t>(lag) < y.size(); ++i)
            s += static_cast<double>(x[i]) * y[i + static_cast<std::size_t>(lag)];
        if (s > bestScore)
        {
            bestScore = s;
            best = lag;
        }
    }
    return best;
}
} // namespace

// The wet path lags the dry input by the reported latency plus the pedal's
// own group delay (its treble roll-off, about one 48 kHz sample), which is a
// fixed time: measured at 48 kHz, it must scale with the rate elsewhere.
TEST(ProcessorWithCaptures, ReportsTheLatencyOfItsEffectPath)
{
    struct Case
    {
        double rate;
        int latency;
    };
    double circuitSeconds = 0.0;
    for (const auto c : {Case{48000.0, 16}, Case{44100.0, 106}, Case{96000.0, 227}})
    {
        SCOPED_TRACE(c.rate);
        ProcessorRig rig(1, 1, Captures::embedded);
        rig.set("depth", 0.0f);
        rig.prepare(c.rate, 512);
        ASSERT_EQ(rig.processor->getLatencySamples(), c.latency);
        const auto in = guitarLike(c.rate, 1.0, 3);
        const int lag = bestLag(in, rig.run({in}, 512)[0], 400);
        std::printf("[lag] %.0f Hz: wet path %d samples behind the input, latency %d\n", c.rate, lag, c.latency);
        if (c.rate == 48000.0)
        {
            EXPECT_NEAR(lag, c.latency, 1);
            circuitSeconds = (lag - c.latency) / c.rate;
        }
        EXPECT_NEAR(lag, c.latency + circuitSeconds * c.rate, 1.0);
    }
}

TEST(ProcessorWithCaptures, EveryRateAndBlockSizeRunsCleanly)
{
    for (double rate : {8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0})
        for (int block : {1, 7, 64, 511, 4096, 8192})
        {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, block " << block);
            ProcessorRig rig(1, 2, Captures::embedded);
            rig.set("depth", 0.6f);
            rig.prepare(rate, block);
            auto rng = testsupport::seededRandom(static_cast<std::uint32_t>(block));
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            Channels in(1, std::vector<float>(static_cast<std::size_t>(std::min(rate * 0.05, 16384.0))));
            for (auto& v : in[0])
                v = noise(rng);
            const auto out = rig.run(in, block);
            ASSERT_EQ(out.size(), 2u);
            for (float v : out[0])
                ASSERT_TRUE(std::isfinite(v));
            EXPECT_EQ(out[0], out[1]); // a mono input feeds both channels' models alike
        }
}

TEST(ProcessorWithCaptures, ACaptureThatFailsToLoadPassesAudioAndLeavesTheLatencyRules)
{
    testsupport::TestCaptures good;
    const vq6::EmbeddedCapture broken[] = {
        {"Primary", testsupport::kA2ModelText, good.weights.data(), good.weights.size()},
        {"BufferedBypass", "{ corrupt", good.weights.data(), good.weights.size()},
    };
    ProcessorRig rig(1, 1);
    rig.processor->getModelStage().setCaptureTable(broken, 2);
    rig.set("bufferedBypass", 1.0f);
    rig.set("footswitch", 1.0f); // the BufferedBypass path is what is heard
    rig.prepare(44100.0, 512);
    // Only the Primary path counts: 14.7 + 91.1 rounds to 106; the empty path is padded by all of it.
    EXPECT_EQ(rig.processor->getLatencySamples(), 106);
    EXPECT_EQ(rig.processor->getBufferedPathDelay(), 106);
    EXPECT_EQ(rig.processor->getPrimaryPathDelay(), 0);
    Channels in(1, std::vector<float>(2048, 0.0f));
    in[0][100] = 0.5f;
    const auto out = rig.run(in, 512)[0];
    EXPECT_EQ(out[100 + 106], 0.5f);
}

// Clicking the footswitch must not change the loudness: engaged at depth 0 and
// the buffered bypass each match the dry signal within 0.5 dB in "Line" mode.
TEST(ProcessorWithCaptures, EngagedAndBufferedBypassMatchTheDryLoudness)
{
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        const auto in = guitarLike(rate, 3.0, 11);
        const double dry = rmsDb(in, 0);
        const auto settle = static_cast<std::size_t>(0.1 * rate);

        ProcessorRig engaged(1, 1, Captures::embedded);
        engaged.set("depth", 0.0f);
        engaged.prepare(rate, 512);
        const double engagedDb = rmsDb(engaged.run({in}, 512)[0], settle);

        ProcessorRig buffered(1, 1, Captures::embedded);
        buffered.set("bufferedBypass", 1.0f);
        buffered.set("footswitch", 1.0f);
        buffered.prepare(rate, 512);
        const double bufferedDb = rmsDb(buffered.run({in}, 512)[0], settle);

        std::printf("[loudness] %.0f Hz: dry %.2f dBFS, engaged %+.2f dB, buffered bypass %+.2f dB\n", rate, dry,
                    engagedDb - dry, bufferedDb - dry);
        EXPECT_NEAR(engagedDb, dry, 0.5);
        EXPECT_NEAR(bufferedDb, dry, 0.5);
    }
}

// A hostile host (or a feedback loop in a session) feeds huge, infinite, NaN
// and denormal blocks between normal audio. The models extrapolate far beyond
// their training; the output is still finite and never beyond the ±64 the
// input is held to, while full-scale audio passes untouched.
TEST(ProcessorWithCaptures, GarbageInputNeverDrivesTheOutputBeyond64)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float garbage[] = {1e6f, -1e6f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 1e-40f, 64.0f};
    const struct
    {
        double rate;
        int block;
    } cases[] = {{22050.0, 1}, {48000.0, 64}, {96000.0, 4096}, {192000.0, 511}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        ProcessorRig rig(2, 2, Captures::embedded);
        rig.set("depth", 0.0f);
        rig.prepare(c.rate, c.block);
        auto random = testsupport::seededRandom(static_cast<std::uint32_t>(c.rate));
        std::uniform_real_distribution<float> audio(-1.0f, 1.0f);
        const std::size_t n = static_cast<std::size_t>(c.rate * 0.25);
        Channels in(2, std::vector<float>(n));
        for (std::size_t i = 0; i < n; ++i)
        {
            // Alternate garbage and normal audio every 300 samples.
            const bool bad = (i / 300) % 2 == 1;
            for (auto& ch : in)
                ch[i] = bad ? garbage[(i / 600) % std::size(garbage)] : audio(random);
        }
        const auto out = rig.run(in, c.block);
        float peak = 0.0f;
        for (const auto& ch : out)
            for (float v : ch)
            {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::abs(v));
            }
        EXPECT_LE(peak, 64.0f);
        EXPECT_GT(peak, 1.0f); // the garbage did drive the models hard
    }
}
