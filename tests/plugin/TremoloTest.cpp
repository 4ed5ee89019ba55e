// The tremolo against its formula: LFO shapes, gain, smoothing and phase.

#include "Tremolo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using vq6::Tremolo;

namespace
{
constexpr double kPi = 3.14159265358979323846;

std::vector<float> gainTrace(Tremolo& t, int n, float rate, float wave, float depth)
{
    std::vector<float> ones(static_cast<std::size_t>(n), 1.0f);
    float* channels[] = {ones.data()};
    t.process(channels, 1, n, rate, wave, depth);
    return ones;
}
} // namespace

TEST(TremoloLfo, ShapesAtChosenPhases)
{
    struct Case
    {
        float phase, wave, expected;
    };
    const float s45 = static_cast<float>(std::sin(kPi / 4));
    const Case cases[] = {
        // sine
        {0.0f, 0.0f, 0.0f}, {0.125f, 0.0f, s45}, {0.25f, 0.0f, 1.0f}, {0.75f, 0.0f, -1.0f},
        // triangle, in phase with the sine
        {0.0f, 0.5f, 0.0f}, {0.125f, 0.5f, 0.5f}, {0.25f, 0.5f, 1.0f}, {0.5f, 0.5f, 0.0f},
        {0.75f, 0.5f, -1.0f}, {0.9f, 0.5f, -0.4f},
        // square
        {0.1f, 1.0f, 1.0f}, {0.49f, 1.0f, 1.0f}, {0.5f, 1.0f, -1.0f}, {0.99f, 1.0f, -1.0f},
        // halfway blends
        {0.125f, 0.25f, 0.5f * (s45 + 0.5f)}, {0.125f, 0.75f, 0.5f * (0.5f + 1.0f)},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Tremolo::lfoValue(c.phase, c.wave), c.expected, 2e-6f) << c.phase << " / " << c.wave;
}

TEST(TremoloGain, FollowsTheFormulaOnceSettled)
{
    // With a slow LFO the two 1 ms stages lag by ~2 ms; compare the output
    // against 1 − depth·½·(1 − lfo) evaluated 2 ms earlier. The phase is a
    // float accumulator (its rounding is part of the pedal's timing), so the
    // expected phase accumulates the same float increment.
    constexpr double fs = 48000.0;
    constexpr float rate = 0.5f, depth = 0.8f;
    const auto increment = static_cast<float>(rate / fs);
    std::vector<float> phase(96000);
    float acc = 0.0f;
    for (auto& p : phase)
    {
        p = acc;
        acc += increment;
        if (acc >= 1.0f)
            acc -= 1.0f;
    }

    for (float wave : {0.0f, 0.5f})
    {
        Tremolo t;
        t.prepare(fs);
        const auto g = gainTrace(t, 96000, rate, wave, depth);
        const int lag = 96; // 2 ms
        for (int k = 1000; k < 96000; k += 997)
        {
            const float p = phase[static_cast<std::size_t>(k - lag)];
            const double expected = 1.0 - depth * 0.5 * (1.0 - Tremolo::lfoValue(p, wave));
            EXPECT_NEAR(g[static_cast<std::size_t>(k)], expected, 1e-3) << "wave " << wave << " at " << k;
        }
    }
}

TEST(TremoloGain, DepthZeroIsExactlyUnity)
{
    Tremolo t;
    t.prepare(44100.0);
    for (float wave : {0.0f, 0.3f, 1.0f})
        for (float g : gainTrace(t, 5000, 7.0f, wave, 0.0f))
            ASSERT_EQ(g, 1.0f);
}

TEST(TremoloGain, SquareAlternatesBetweenOneAndOneMinusDepthWithoutSteps)
{
    constexpr double fs = 44100.0;
    Tremolo t;
    t.prepare(fs);
    const auto g = gainTrace(t, 44100, 4.0f, 1.0f, 1.0f);

    // Plateaus: full level in the first half of each period, silence in the second.
    const int period = static_cast<int>(fs / 4.0);
    EXPECT_NEAR(g[static_cast<std::size_t>(period / 4)], 1.0f, 1e-5f);
    EXPECT_NEAR(g[static_cast<std::size_t>(3 * period / 4)], 0.0f, 1e-5f);

    // A unit step through two cascaded one-pole stages moves per sample by
    // the cascade's impulse response (1 − a)²·(n + 1)·aⁿ, at most ≈ (1 − a)/e:
    // the edges are ramps of ~2 ms, not steps.
    const double a = std::exp(-1.0 / (0.001 * fs));
    double steepest = 0.0;
    for (int n = 0; n < 1000; ++n)
        steepest = std::max(steepest, (1.0 - a) * (1.0 - a) * (n + 1) * std::pow(a, n));
    float biggest = 0.0f;
    for (std::size_t i = 1; i < g.size(); ++i)
        biggest = std::max(biggest, std::abs(g[i] - g[i - 1]));
    EXPECT_NEAR(biggest, steepest, 0.01 * steepest);
}

TEST(TremoloPhase, TenHertzWrapsEvery4410SamplesAt44100)
{
    Tremolo t;
    t.prepare(44100.0);
    std::vector<int> wraps;
    float previous = t.getPhase();
    std::vector<float> one(1, 1.0f);
    float* channels[] = {one.data()};
    for (int i = 1; i <= 44100 * 3; ++i)
    {
        t.process(channels, 1, 1, 10.0f, 0.0f, 0.5f);
        if (t.getPhase() < previous)
            wraps.push_back(i);
        previous = t.getPhase();
    }
    ASSERT_GE(wraps.size(), 29u);
    // The increment 10/44100 accumulates in float, so a period is now and then one sample longer.
    for (std::size_t k = 1; k < wraps.size(); ++k)
    {
        const int period = wraps[k] - wraps[k - 1];
        EXPECT_TRUE(period == 4410 || period == 4411) << period;
    }
}

TEST(TremoloPhase, ResetReturnsToPhaseZeroAndPrimesTheSmoother)
{
    Tremolo t;
    t.prepare(48000.0);
    gainTrace(t, 1234, 3.0f, 1.0f, 1.0f);
    EXPECT_GT(t.getPhase(), 0.0f);
    t.reset();
    EXPECT_EQ(t.getPhase(), 0.0f);
    // Primed: the first sample takes the target gain directly (phase 0 of a square = 1).
    const auto g = gainTrace(t, 1, 3.0f, 1.0f, 1.0f);
    EXPECT_EQ(g[0], 1.0f);
}
