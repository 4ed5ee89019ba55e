// The model stage: resampling chains around each model, the FIFO, loading
// rules and per-channel instances.

#include "JuceTestEnvironment.h"
#include "ModelStage.h"
#include "TestCaptures.h"

#include <gtest/gtest.h>

#include <cmath>

using vq6::ModelStage;

namespace
{
constexpr double kPi = 3.141592653589793;

/** The engine's base model copies input to output: an identity model. */
neural::DSP& identityModel()
{
    // A function-local static shared by every ChainRig. Its processing copies input to output, so
    // only the chain's own filtering shows in what is measured.
    static neural::DSP identity(1, 1, 48000.0);
    return identity;
}

struct ChainRig
{
    ChainRig(double rate, int hostBlock) : hostBlock(hostBlock)
    {
        // The model-side block must hold one host block after conversion to 48 kHz, plus slack. At
        // 44100 Hz and 512: ceil(512·48000/44100) = ceil(557.3) = 558, plus 8 gives 566, the model
        // block the ModelStage test expects; at 96000 Hz, 256 + 8 = 264.
        modelBlock = static_cast<int>(std::ceil(hostBlock * 48000.0 / rate)) + 8;
        chain.prepare(rate, hostBlock, modelBlock);
        scratch.resize(static_cast<std::size_t>(modelBlock));
    }
    std::vector<float> run(std::vector<float> x)
    {
        // Feeds x in host-sized slices, the last possibly shorter, and processes them in place, so
        // the returned copy holds the chain's output.
        for (std::size_t pos = 0; pos < x.size(); pos += static_cast<std::size_t>(hostBlock))
        {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(hostBlock), x.size() - pos));
            chain.process(x.data() + pos, n, identityModel(), scratch.data(), modelBlock);
        }
        return x;
    }
    ModelStage::ResampleChain chain;
    std::vector<double> scratch;
    int hostBlock, modelBlock;
};
} // namespace

TEST(ResampleChain, ImpulseDelayEqualsTheLatencyFormula)
{
    for (double rate : {44100.0, 88200.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE(rate);
        ChainRig rig(rate, 512);
        // Expected latency in input samples. At 44100 Hz: max(2, round(44.1)) = 44, plus
        // 48·44100/48000 = 44.1, plus 3, gives 91.1, the same figure the ModelStage test checks.
        const double formula = std::max(2.0, std::round(0.001 * rate)) + 48.0 * rate / 48000.0 + 3.0;
        EXPECT_NEAR(rig.chain.latency(), formula, 1e-9);

        std::vector<float> x(8192, 0.0f);
        x[1000] = 1.0f;
        const auto y = rig.run(x);
        const auto peak = static_cast<std::size_t>(
            std::max_element(y.begin(), y.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }) - y.begin());
        // A peak at index 0 would make y[peak - 1] read before the start.
        ASSERT_GT(peak, 0u);
        // Parabolic interpolation of the band-limited peak.
        const double a = y[peak - 1], b = y[peak], c = y[peak + 1];
        // The vertex of the parabola through the three samples around the peak gives a sub-sample
        // position, so a fractional latency such as 91.1 can be compared within 0.15.
        const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
        EXPECT_NEAR(static_cast<double>(peak) + offset - 1000.0, formula, 0.15);
    }
}

// A full-scale 1 kHz sine up to 48 kHz and back: everything but the tone
// (aliasing, imaging, the kernel's ripple) stays below −90 dBFS.
TEST(ResampleChain, RoundTripOfA1kHzSineIsCleanBelowMinus90dBFS)
{
    for (double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        ChainRig rig(rate, 512);
        const std::size_t n = static_cast<std::size_t>(rate);
        std::vector<float> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(std::sin(2.0 * kPi * 1000.0 * static_cast<double>(i) / rate));
        const auto y = rig.run(x);

        // Fit a·sin + b·cos at 1 kHz over the settled part, then measure what is left.
        const std::size_t start = n / 4, end = n - 1000;
        // Sums for the normal equations of a least-squares fit of y to a·sin + b·cos at 1 kHz.
        // Skipping the first quarter and the last 1000 samples keeps the start-up transient and
        // the tail out of the fit.
        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (std::size_t i = start; i < end; ++i)
        {
            const double w = 2.0 * kPi * 1000.0 * static_cast<double>(i) / rate;
            const double s = std::sin(w), c = std::cos(w);
            ss += s * s;
            sc += s * c;
            cc += c * c;
            ys += y[i] * s;
            yc += y[i] * c;
        }
        const double det = ss * cc - sc * sc;
        // Cramer's rule applied to the 2×2 normal equations.
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        double residual = 0.0;
        std::vector<float> rest;
        for (std::size_t i = start; i < end; ++i)
        {
            const double w = 2.0 * kPi * 1000.0 * static_cast<double>(i) / rate;
            const double e = y[i] - (a * std::sin(w) + b * std::cos(w));
            residual += e * e;
            rest.push_back(static_cast<float>(e));
        }
        // Mean residual power relative to the 0.5 mean power of a full-scale sine, so a residual
        // as loud as the tone would read 0 dB.
        const double residualDbfs = 10.0 * std::log10(residual / static_cast<double>(end - start) / 0.5);
        // The recovered amplitude is hypot(a, b); an error of 0.002 on 1 is about 0.017 dB.
        EXPECT_NEAR(std::hypot(a, b), 1.0, 0.002); // within 0.02 dB
        EXPECT_LT(residualDbfs, -90.0);
        // Only a failing rate writes its residual out for inspection.
        if (residualDbfs >= -90.0)
            testsupport::writeEvidence("chain-residual-" + std::to_string(static_cast<int>(rate)), rest, rate);
    }
}

TEST(ModelStage, PreparationDecidesTheDirectOrResampledPath)
{
    testsupport::TestCaptures captures;
    struct Case
    {
        double rate;
        bool resampling;
        int modelBlock;
    };
    // 48000.4 still takes the direct path, so a rate a fraction away from 48 kHz does not switch
    // on resampling; on the direct path the model block equals the host block of 512.
    for (const Case c : {Case{48000.0, false, 512}, Case{48000.4, false, 512}, Case{44100.0, true, 566},
                         Case{96000.0, true, 264}})
    {
        SCOPED_TRACE(c.rate);
        ModelStage stage;
        stage.setCaptureTable(captures.table, 2);
        stage.prepare(c.rate, 512, 2);
        stage.loadEmbedded(ModelStage::Primary, "Primary");
        EXPECT_EQ(stage.isResampling(), c.resampling);
        EXPECT_EQ(stage.getModelBlockSize(), c.modelBlock);
        // Two models, one per channel passed to prepare.
        EXPECT_EQ(stage.numModels(ModelStage::Primary), 2u);
        const auto* chain = stage.firstChain(ModelStage::Primary);
        // A chain exists only on the resampled path; this assertion guards the chain dereferences
        // below.
        ASSERT_EQ(chain != nullptr, c.resampling);
        if (c.rate == 44100.0)
        {
            EXPECT_EQ(chain->fifo.size(), 1280u);
            EXPECT_NEAR(chain->latency(), 91.1, 1e-9);
        }
        if (c.rate == 96000.0)
        {
            EXPECT_TRUE(chain->up.isPolyphase());
            EXPECT_EQ(chain->up.getPhaseCount(), 1);
            EXPECT_EQ(chain->up.getPhaseStep(), 2);
            EXPECT_EQ(chain->up.getHalfLength(), 96);
        }
    }
}

TEST(ModelStage, CapturesThatDoNotLoadLeaveTheSlotPassingAudioThrough)
{
    testsupport::TestCaptures good;
    std::vector<float> shortWeights(100, 0.1f);
    // Each entry fails at a different stage: truncated JSON, too few weights, a version that is
    // too new, and no architecture. NoSuchCapture in the loop below is absent from the table.
    const vq6::EmbeddedCapture broken[] = {
        {"NotJson", "{\"version\": \"0.5.4\", ", good.weights.data(), good.weights.size()},
        {"ShortWeights", testsupport::kA2ModelText, shortWeights.data(), shortWeights.size()},
        {"TooNew", R"({"version":"9.0.0","architecture":"WaveNet","config":{}})", good.weights.data(), good.weights.size()},
        {"NoArchitecture", R"({"version":"0.5.4","config":{}})", good.weights.data(), good.weights.size()},
    };
    for (const char* name : {"NotJson", "ShortWeights", "TooNew", "NoArchitecture", "NoSuchCapture"})
    {
        SCOPED_TRACE(name);
        ModelStage stage;
        stage.setCaptureTable(broken, std::size(broken));
        stage.prepare(44100.0, 512, 2);
        stage.loadEmbedded(ModelStage::Primary, name);
        // A failed load leaves the slot with no model.
        EXPECT_EQ(stage.firstModel(ModelStage::Primary), nullptr);

        std::vector<float> left(512), right(512);
        for (std::size_t i = 0; i < 512; ++i)
            left[i] = right[i] = std::sin(0.1f * static_cast<float>(i));
        const auto original = left;
        float* channels[] = {left.data(), right.data()};
        juce::dsp::AudioBlock<float> block(channels, 2, 512);
        stage.process(ModelStage::Primary, block);
        // Exact equality: with no model, the block comes back untouched, with no resampling delay
        // even at 44.1 kHz.
        EXPECT_EQ(left, original);
    }
}

TEST(ModelStage, EachChannelHasItsOwnModelAndAMonoBlockRunsOnlyTheFirst)
{
    testsupport::TestCaptures captures;
    // Runs a fresh stage over copies of the given channels in 256-sample blocks, in place, and
    // returns the processed copies.
    const auto run = [&](int stageChannels, std::vector<std::vector<float>> audio) {
        ModelStage stage;
        stage.setCaptureTable(captures.table, 2);
        stage.prepare(44100.0, 256, stageChannels);
        stage.loadEmbedded(ModelStage::Primary, "Primary");
        std::vector<float*> ptrs;
        for (auto& a : audio)
            ptrs.push_back(a.data());
        for (std::size_t pos = 0; pos < audio[0].size(); pos += 256)
        {
            std::vector<float*> at;
            for (auto* p : ptrs)
                at.push_back(p + pos);
            juce::dsp::AudioBlock<float> block(at.data(), at.size(), 256);
            stage.process(ModelStage::Primary, block);
        }
        return audio;
    };
    std::vector<float> a(4096), b(4096);
    auto rng = testsupport::seededRandom(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        a[i] = uniform(rng);
        b[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
    }
    const auto stereo = run(2, {a, b});
    const auto left = run(1, {a});
    const auto right = run(1, {b});
    // Bit-exact: each channel of a stereo stage matches its own mono stage, so the channels share
    // no model state.
    EXPECT_EQ(stereo[0], left[0]);
    EXPECT_EQ(stereo[1], right[0]);
    // A one-channel block on a two-channel stage runs only the first model and gives the mono
    // result.
    const auto monoBlockOnStereoStage = run(2, {a});
    EXPECT_EQ(monoBlockOnStereoStage[0], left[0]);
}

TEST(ModelStage, TheFirstResampledBlockAfterResetStartsWithThreeSilentSamples)
{
    testsupport::TestCaptures captures;
    ModelStage stage;
    stage.setCaptureTable(captures.table, 2);
    stage.prepare(44100.0, 512, 1);
    stage.loadEmbedded(ModelStage::Primary, "Primary");
    std::vector<float> x(512, 0.25f);
    float* channels[] = {x.data()};
    juce::dsp::AudioBlock<float> block(channels, 1, 512);
    stage.process(ModelStage::Primary, block);
    // After reset, the next block's first three samples come out as zero, the chain's restart
    // silence, and the fourth already carries signal.
    stage.reset();
    // The first call overwrote x in place, so it is refilled with the same input.
    std::fill(x.begin(), x.end(), 0.25f);
    stage.process(ModelStage::Primary, block);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[2], 0.0f);
    EXPECT_NE(x[3], 0.0f);
}
