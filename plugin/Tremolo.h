#pragma once
// The pedal's tremolo: an LFO that morphs sine → triangle → square and a gain
// that dips by `depth` at the LFO's trough, smoothed by two cascaded 1 ms
// one-pole stages so that neither the square's edges nor a parameter jump
// ever step the gain.
//
//   g[n]  = 1 − depth · ½ · (1 − lfo(p[n]))        1 at the top, 1 − depth at the bottom
//   s1[n] = (s1[n−1] − g[n]) · a + g[n]             a = exp(−1 / (0.001 · fs))
//   s2[n] = (s2[n−1] − s1[n]) · a + s1[n]
//
// The phase runs freely across blocks and transport stops (the tremolo is not
// tempo-synced); reset() puts it back to 0 and primes the smoother.
// Contract: prepare() off the audio thread; process() never allocates.

#include <cstdint>

namespace vq6
{
class Tremolo
{
public:
    /** LFO value in [−1, 1] at phase p ∈ [0, 1) for the morph w ∈ [0, 1]:
        sine at 0, triangle at 0.5, square at 1, linear blends in between. */
    static float lfoValue(float p, float w) noexcept;

    /** Triangle in phase with the sine: 0 at p = 0, +1 at ¼, 0 at ½, −1 at ¾. */
    static float triangle(float p) noexcept;

    void prepare(double sampleRate) noexcept;
    void reset() noexcept;

    /** Multiplies n samples of every channel by the tremolo gain. The three
        parameter values are taken once, as a snapshot for the whole call. */
    void process(float* const* channels, int numChannels, int n, float rate, float wave,
                 float depth) noexcept;

    float getPhase() const noexcept { return lfoPhase; }
    float getGain() const noexcept { return gainStage2; }

    float lfoPhase = 0.0f;
    float rateNow = 0.5f;
    float depthNow = 0.5f;
    float waveNow = 0.0f;
    float smoothCoeff = 0.0f;
    float gainStage1 = 1.0f;
    float gainStage2 = 1.0f;
    bool primeSmoother = true;

private:
    double sampleRate = 44100.0;
};
} // namespace vq6
