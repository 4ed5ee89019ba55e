/*
 * Tests a per-channel delay line. prepare(channels, delay) sets up one zeroed line per channel.
 * process(channel, data, n) delays that channel's samples in place and carries the history across
 * calls. clear() zeroes the history and keeps the delay. Channel indices outside the prepared
 * range pass through unchanged.
 */
#include "AlignDelay.h"

#include <gtest/gtest.h>

#include <vector>

using vq6::AlignDelay;

TEST(AlignDelay, ImpulseComesOutDelaySamplesLater)
{
    for (int delay : {0, 1, 3, 9})
    {
        AlignDelay d;
        d.prepare(1, delay);
        std::vector<float> x(10, 0.0f);
        x[0] = 1.0f;
        d.process(0, x.data(), 10);
        // A delay of 0 leaves the impulse at index 0.
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(x[static_cast<std::size_t>(i)], i == delay ? 1.0f : 0.0f) << "delay " << delay << " at " << i;
    }
}

TEST(AlignDelay, KeepsContinuityAcrossChunks)
{
    AlignDelay d;
    d.prepare(2, 5);
    std::vector<float> ramp(40);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = static_cast<float>(i + 1);
    auto left = ramp, right = ramp;
    // Two-sample chunks alternate between channels, so each line's history must be kept per
    // channel.
    for (int start = 0; start < 40; start += 2)
    {
        d.process(0, left.data() + start, 2);
        d.process(1, right.data() + start, 2);
    }
    for (std::size_t i = 0; i < 40; ++i)
    {
        // With a delay of 5, output i holds input i-5, which is ramp value i-4.
        const float expected = i < 5 ? 0.0f : static_cast<float>(i - 4);
        EXPECT_EQ(left[i], expected) << i;
        EXPECT_EQ(right[i], expected) << i;
    }
}

TEST(AlignDelay, ChannelsWithoutALinePassUntouched)
{
    AlignDelay d;
    d.prepare(1, 4);
    std::vector<float> x{1, 2, 3, 4, 5};
    d.process(1, x.data(), 5);
    d.process(-1, x.data(), 5);
    EXPECT_EQ(x, (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(AlignDelay, ClearSilencesHistoryButKeepsTheDelay)
{
    AlignDelay d;
    d.prepare(1, 3);
    std::vector<float> x{1, 2, 3, 4};
    d.process(0, x.data(), 4);
    d.clear();
    std::vector<float> y{5, 6, 7, 8};
    d.process(0, y.data(), 4);
    // After clear, three zeros come out before the first new sample, 5.
    EXPECT_EQ(y, (std::vector<float>{0, 0, 0, 5}));
    EXPECT_EQ(d.getDelay(), 3);
}

TEST(AlignDelay, PrepareAgainResizesAndZeroes)
{
    AlignDelay d;
    d.prepare(3, 7);
    std::vector<float> x(7, 1.0f);
    d.process(2, x.data(), 7);
    d.prepare(2, -4); // below 0 counts as 0
    EXPECT_EQ(d.getNumChannels(), 2);
    EXPECT_EQ(d.getDelay(), 0);
    std::vector<float> y{1, 2};
    d.process(0, y.data(), 2);
    EXPECT_EQ(y, (std::vector<float>{1, 2}));
}
