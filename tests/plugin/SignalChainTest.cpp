// The chunk path: input clean-up, the silence gate and the calibration gain ramp.

#include "JuceTestEnvironment.h"
#include "ProcessorRig.h"

#include <cmath>
#include <limits>

using testsupport::Channels;
using testsupport::ProcessorRig;

namespace
{
/** A rig at 48 kHz with depth 0, where the effect path (no captures loaded)
    is the cleaned input delayed by the reported latency. */
struct TransparentRig : ProcessorRig
{
    TransparentRig() : ProcessorRig(1, 1)
    {
        set("depth", 0.0f);
        prepare(48000.0, 1000);
        latency = processor->getLatencySamples();
    }
    int latency = 0;
};
} // namespace

TEST(InputCleanUp, NaNBecomesZeroAndLargeValuesClampTo64)
{
    TransparentRig rig;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::pair<float, float>> cases = {
        {nan, 0.0f}, {1000.0f, 64.0f}, {-1000.0f, -64.0f}, {inf, 64.0f}, {-inf, -64.0f}, {64.0f, 64.0f}, {-0.25f, -0.25f},
    };
    Channels in(1, std::vector<float>(400, 0.01f));
    for (std::size_t k = 0; k < cases.size(); ++k)
        in[0][10 + 20 * k] = cases[k].first;
    const auto out = rig.run(in, 1000);
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(out[0][10 + 20 * k + static_cast<std::size_t>(rig.latency)], cases[k].second) << "case " << k;
}

// Digital silence for 0.75 s closes the gate: output all zeros, nothing
// computed. The count is per chunk, so with chunks of 1000 at 48 kHz the
// 36th silent chunk (36000 samples) is the first one gated.
TEST(SilenceGate, ClosesAfterExactly36000SilentSamplesAndReopensOnTheFirstLoudChunk)
{
    for (const float level : {1e-7f, 1.1e-7f})
    {
        SCOPED_TRACE(level);
        TransparentRig rig;
        Channels in(1, std::vector<float>(40000));
        for (std::size_t i = 0; i < in[0].size(); ++i)
            in[0][i] = (i % 2 == 0) ? level : -level;
        in[0][39500] = 0.5f; // a loud sample in the 40th chunk
        const auto out = rig.run(in, 1000);

        const auto chunkIsZero = [&](int chunk) {
            for (int i = chunk * 1000; i < (chunk + 1) * 1000; ++i)
                if (out[0][static_cast<std::size_t>(i)] != 0.0f)
                    return false;
            return true;
        };
        const bool silent = level <= 1e-7f; // compared in float
        EXPECT_FALSE(chunkIsZero(34));        // 35000 silent samples: still running
        EXPECT_EQ(chunkIsZero(35), silent);   // 36000: gated
        EXPECT_EQ(chunkIsZero(38), silent);
        // The loud chunk is processed normally, the delay line resuming where it stopped.
        EXPECT_FALSE(chunkIsZero(39));
        EXPECT_EQ(out[0][39500 + static_cast<std::size_t>(rig.latency)], 0.5f);
    }
}

TEST(GainRamp, MovesGeometricallyAndLandsExactlyOnTarget)
{
    struct Case
    {
        float current, target;
        int n;
        bool ramps;
    };
    const Case cases[] = {
        {1.0f, 2.0f, 5, true},   {0.5f, 0.125f, 9, true}, {-1.0f, 2.0f, 5, false}, // first call: jump
        {1.0f, 0.0f, 5, false},  {1.0f, 2.0f, 1, false},  {2.0f, 2.0f, 6, false},
        {1.0f, 1.0f + 1e-8f, 4, false}, // approximately equal: no ramp
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.current << " -> " << c.target << " over " << c.n);
        std::vector<float> left(static_cast<std::size_t>(c.n), 1.0f), right(left);
        float* channels[] = {left.data(), right.data()};
        juce::dsp::AudioBlock<float> block(channels, 2, static_cast<size_t>(c.n));
        float current = c.current;
        vq6::VQ6Processor::applyGainRamped(block, current, c.target);

        EXPECT_EQ(current, c.target);
        for (int i = 0; i < c.n; ++i)
        {
            double expected = c.target;
            if (c.ramps && i < c.n - 1)
                expected = c.current * std::pow(static_cast<double>(c.target) / c.current, static_cast<double>(i) / (c.n - 1));
            EXPECT_NEAR(left[static_cast<std::size_t>(i)], expected, 1e-5 * std::abs(expected) + 1e-9) << i;
            EXPECT_EQ(left[static_cast<std::size_t>(i)], right[static_cast<std::size_t>(i)]);
        }
        EXPECT_EQ(left.back(), c.target);
    }
}

TEST(GainRamp, EmptyBlockChangesNothing)
{
    float* channels[] = {nullptr};
    juce::dsp::AudioBlock<float> block(channels, 1, 0);
    float current = 0.5f;
    vq6::VQ6Processor::applyGainRamped(block, current, 2.0f);
    EXPECT_EQ(current, 0.5f);
}

TEST(Calibration, TargetIsLineLevelOrTheDiLevel)
{
    ProcessorRig rig;
    EXPECT_FLOAT_EQ(rig.processor->calibrationTargetDbu(), 4.0f);
    rig.set("calibrationSource", 1.0f);
    rig.set("calibrationLevel", 18.5f);
    EXPECT_FLOAT_EQ(rig.processor->calibrationTargetDbu(), 18.5f);
}
