#pragma once
// Integer-sample delay for every channel of a signal.
//
// The processor mixes three paths at its output (dry, Primary, BufferedBypass);
// each must arrive delayed by exactly the latency reported to the host or the
// bypass crossfades would mix misaligned copies. One AlignDelay per path pads
// it up to that latency. There is no fractional part: the fraction of a sample
// by which a path's true latency differs from its integer is left as it is.
//
// Contract: prepare() allocates and runs off the audio thread; process() and
// clear() never allocate. After prepare() or clear() the first `delay` output
// samples are 0.

#include <cstdint>
#include <vector>

namespace vq6
{
class AlignDelay
{
public:
    AlignDelay() = default;
    // A copied delay line shares nothing with the original yet looks identical;
    // copying one by accident is a glitch that is hard to find.
    AlignDelay(const AlignDelay&) = delete;
    AlignDelay& operator=(const AlignDelay&) = delete;

    /** delaySamples below 0 count as 0. Existing lines are reused. */
    void prepare(int numChannels, int delaySamples);

    /** Delays channel c of a buffer in place. Channels without a line pass unchanged. */
    void process(int channel, float* samples, int numSamples) noexcept;

    /** Zeroes every line and rewinds every position; the delay stays. */
    void clear() noexcept;

    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return static_cast<int>(lines.size()); }

private:
    std::int32_t delay = 0;
    // Each line is exactly `delay` samples long (1 when delay is 0, never used),
    // so the sample read before each write is the one from `delay` samples ago.
    std::vector<std::vector<float>> lines;
    std::vector<std::int32_t> positions;
};
} // namespace vq6
