#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vq6::render
{
namespace
{
struct Note
{
    double start;     // seconds
    double frequency; // Hz
    float velocity;   // 0..1
};

// An open E-minor strum, a walking line and a final chord that rings out.
constexpr Note kPhrase[] = {
    {0.00, 82.41, 0.9f},  {0.02, 123.47, 0.7f}, {0.04, 164.81, 0.7f}, {0.06, 196.00, 0.6f},
    {0.08, 246.94, 0.6f}, {0.10, 329.63, 0.5f}, {1.20, 196.00, 0.8f}, {1.55, 220.00, 0.8f},
    {1.90, 246.94, 0.8f}, {2.25, 293.66, 0.9f}, {2.60, 329.63, 0.9f}, {2.95, 293.66, 0.7f},
    {3.30, 246.94, 0.8f}, {3.80, 110.00, 0.9f}, {3.82, 164.81, 0.7f}, {3.84, 220.00, 0.7f},
    {3.86, 261.63, 0.6f}, {3.88, 329.63, 0.5f},
};
constexpr double kLengthSeconds = 6.5;
constexpr float kPeakLevel = 0.4f; // ≈ −8 dBFS

/** Small deterministic generator for the pluck's noise burst. */
struct Lcg
{
    std::uint32_t state;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    }
};

/** Karplus–Strong string: a delay line one period long, fed back through a
    two-point average (the string's frequency-dependent loss). */
void pluck(std::vector<float>& out, double sampleRate, const Note& note, std::uint32_t seed)
{
    const double period = sampleRate / note.frequency;
    const auto length = static_cast<std::size_t>(std::max(2.0, std::floor(period)));
    std::vector<float> line(length);
    Lcg rng{seed};
    // A softened burst: the pick's brightness falls with lower velocity.
    float previous = 0.0f;
    const float brightness = 0.35f + 0.5f * note.velocity;
    for (auto& v : line)
    {
        previous += brightness * (rng.next() - previous);
        v = previous * note.velocity;
    }

    // Loss per period so that the note decays by 60 dB in about 2.5 s (less for high notes).
    const double decaySeconds = 2.5 * std::sqrt(110.0 / note.frequency) + 0.6;
    const auto loss = static_cast<float>(std::pow(10.0, -3.0 / (decaySeconds * note.frequency)));

    auto start = static_cast<std::size_t>(note.start * sampleRate);
    std::size_t pos = 0;
    for (std::size_t i = start; i < out.size(); ++i)
    {
        const std::size_t nextPos = pos + 1 == length ? 0 : pos + 1;
        const float y = line[pos];
        line[pos] = loss * 0.5f * (line[pos] + line[nextPos]);
        pos = nextPos;
        out[i] += y;
    }
}
} // namespace

std::vector<float> makeDemoPhrase(double sampleRate)
{
    std::vector<float> out(static_cast<std::size_t>(kLengthSeconds * sampleRate), 0.0f);
    std::uint32_t seed = 0x5eed;
    for (const auto& note : kPhrase)
        pluck(out, sampleRate, note, seed++);

    // DC from the noise bursts would upset a later level check: a 10 Hz
    // one-pole high-pass, y[n] = x[n] − x[n−1] + a·y[n−1].
    const auto a = static_cast<float>(std::exp(-2.0 * 3.141592653589793 * 10.0 / sampleRate));
    float x1 = 0.0f, y1 = 0.0f;
    for (auto& v : out)
    {
        const float y = v - x1 + a * y1;
        x1 = v;
        y1 = y;
        v = y;
    }

    float peak = 0.0f;
    for (float v : out)
        peak = std::max(peak, std::abs(v));
    if (peak > 0.0f)
        for (auto& v : out)
            v *= kPeakLevel / peak;

    // A 20 ms fade-out so the file does not end on a step.
    const auto fade = static_cast<std::size_t>(0.02 * sampleRate);
    for (std::size_t i = 0; i < fade && i < out.size(); ++i)
        out[out.size() - 1 - i] *= static_cast<float>(i) / static_cast<float>(fade);
    return out;
}
} // namespace vq6::render
