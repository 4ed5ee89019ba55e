/*
 * Delays each channel by a fixed whole number of samples, with one circular line and its own
 * position per channel.
 */
#include "AlignDelay.h"

#include <algorithm>

namespace vq6
{
void AlignDelay::prepare(int numChannels, int delaySamples)
{
    delay = std::max(delaySamples, 0);
    const auto channels = static_cast<std::size_t>(std::max(numChannels, 0));
    lines.resize(channels);
    for (auto& line : lines)
    {
        // A zero delay still gets one sample, so no line is empty; process returns before using
        // it.
        line.resize(static_cast<std::size_t>(std::max(delaySamples, 1)));
        std::fill(line.begin(), line.end(), 0.0f);
    }
    positions.assign(channels, 0);
}

void AlignDelay::process(int channel, float* samples, int numSamples) noexcept
{
    if (delay == 0 || channel < 0 || static_cast<std::size_t>(channel) >= lines.size())
        return;

    auto& line = lines[static_cast<std::size_t>(channel)];
    const auto length = static_cast<std::int32_t>(line.size());
    auto pos = positions[static_cast<std::size_t>(channel)];

    for (int i = 0; i < numSamples; ++i)
    {
        const float in = samples[i];
        // Reading before writing the same slot returns the sample from delay samples ago: with
        // delay 3, input 1, 2, 3, 4 comes out 0, 0, 0, 1.
        samples[i] = line[static_cast<std::size_t>(pos)];
        line[static_cast<std::size_t>(pos)] = in;
        if (++pos == length)
            pos = 0;
    }
    positions[static_cast<std::size_t>(channel)] = pos;
}

void AlignDelay::clear() noexcept
{
    for (auto& line : lines)
        std::fill(line.begin(), line.end(), 0.0f);
    std::fill(positions.begin(), positions.end(), 0);
}
} // namespace vq6
