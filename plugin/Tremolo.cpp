/*
 * Runs the tremolo sample by sample: process() steps a free-running phase, turns the LFO value at
 * the phase before the step into a gain, and passes that gain through two one-pole stages before
 * scaling every channel. prepare() must run first to set the coefficient. It calls reset(), which
 * arms primeSmoother so that the next sample seeds both stages with its own gain instead of
 * gliding from an old one.
 */
#include "Tremolo.h"

#include <cmath>

namespace vq6
{
namespace
{
constexpr float kTwoPi = 6.2831855f;
constexpr double kSmoothingSeconds = 0.001;
} // namespace

float Tremolo::triangle(float p) noexcept
{
    // At p = 0.25: floor(1.0) = 1, |0.25 − 1 + 0.25| = 0.5, and 4·0.5 − 1 = +1. At p = 0.75 the
    // inner term is 0, which gives −1.
    return 4.0f * std::fabs(p - std::floor(p + 0.75f) + 0.25f) - 1.0f;
}

float Tremolo::lfoValue(float p, float w) noexcept
{
    const float tri = triangle(p);
    if (w <= 0.5f)
    {
        // sinf only where the sine takes part in the blend.
        const float s = std::sin(p * kTwoPi);
        return s + (tri - s) * (2.0f * w);
    }
    const float sq = p < 0.5f ? 1.0f : -1.0f;
    return tri + (sq - tri) * (2.0f * (w - 0.5f));
}

void Tremolo::prepare(double newSampleRate) noexcept
{
    sampleRate = newSampleRate;
    // At 48 kHz, a = exp(−1/48) ≈ 0.979 per sample.
    smoothCoeff = static_cast<float>(std::exp(-1.0 / (kSmoothingSeconds * newSampleRate)));
    reset();
}

void Tremolo::reset() noexcept
{
    lfoPhase = 0.0f;
    primeSmoother = true;
}

void Tremolo::process(float* const* channels, int numChannels, int n, float rate, float wave,
                      float depth) noexcept
{
    rateNow = rate;
    waveNow = wave;
    depthNow = depth;

    // The increment is divided in double and accumulated in float.
    const auto increment = static_cast<float>(static_cast<double>(rateNow) / sampleRate);
    const float a = smoothCoeff;

    for (int i = 0; i < n; ++i)
    {
        const float p = lfoPhase;
        float q = p + increment;
        if (q >= 1.0f)
            q -= 1.0f;
        lfoPhase = q;

        const float g = 1.0f - depthNow * 0.5f * (1.0f - lfoValue(p, waveNow));

        if (primeSmoother)
        {
            primeSmoother = false;
            gainStage1 = g;
            gainStage2 = g;
        }
        gainStage1 = (gainStage1 - g) * a + g;
        gainStage2 = (gainStage2 - gainStage1) * a + gainStage1;

        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= gainStage2;
    }
}
} // namespace vq6
