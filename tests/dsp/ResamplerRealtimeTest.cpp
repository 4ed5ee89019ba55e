// process() and reset() never allocate, on either path, whatever the caller
// does: short or no output room, the overrun guard acting, oversized blocks.

#include "AllocationCounter.h"
#include "StreamResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using testsupport::AllocationCounter;
using vq6::StreamResampler;

TEST(ResamplerRealtime, ProcessAndResetNeverAllocate)
{
    if (!AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is unavailable under sanitizers";

    struct Case
    {
        double in, out;
        int halfLength;
    };
    const Case cases[] = {
        {44100.0, 48000.0, 44},  // polyphase, 160 phases
        {48000.0, 44100.0, 48},  // polyphase, 147 phases
        {96000.0, 48000.0, 96},  // polyphase, 1 phase
        {44100.5, 48000.0, 44},  // table
        {48000.0, 44101.0, 48},  // table
        {44100.0, 48000.0, 0},   // silent
    };
    constexpr int kBlock = 512;
    std::vector<float> in(8 * kBlock), out(8 * kBlock);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        StreamResampler r;
        r.prepare(c.in, c.out, c.halfLength, 0.5 * 0.955 * std::min(c.in, c.out), kBlock);

        AllocationCounter counter;
        int produced = 0;
        for (int call = 0; call < 400; ++call)
        {
            // Mostly whole drains, sometimes none (the guard acts later), one oversized block.
            const int n = call == 200 ? static_cast<int>(in.size()) : 1 + (call * 37) % kBlock;
            const int capacity = (call / 50) % 4 == 3 ? 0 : (call % 7 == 0 ? 3 : static_cast<int>(out.size()));
            produced += r.process(in.data(), n, out.data(), capacity);
            if (call % 97 == 0)
                r.reset();
        }
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_GT(produced, 0);
    }
}
