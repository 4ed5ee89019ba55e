// Real-time safety through the bridge: process() allocates nothing, with
// parameter events coming in and plug-in-side events going out, for host
// buffers of up to 31 channels. The counting allocator in this binary also
// serves the dlopened plug-in (the executable's malloc interposes).

#include "AllocationCounter.h"
#include "ClapTestInstance.h"

#include <cstring>

using namespace testsupport;
using vq6::host::EventList;

TEST(ClapRealtime, ProcessNeverAllocates)
{
    if (!AllocationCounter::isActive())
        GTEST_SKIP() << "allocation counting is unavailable under sanitizers";

    {
        // The counter must see the plug-in's own allocations, or the check below proves nothing.
        ClapInstance vq6;
        static char sink[1 << 16];
        static std::size_t used = 0;
        clap_ostream_t stream{nullptr, [](const clap_ostream_t*, const void* d, std::uint64_t n) -> std::int64_t {
                                  const auto count = std::min<std::uint64_t>(n, sizeof(sink) - used);
                                  if (count > 0)
                                      std::memcpy(sink + used, d, count);
                                  used += count;
                                  return static_cast<std::int64_t>(count);
                              }};
        AllocationCounter counter;
        EXPECT_TRUE(vq6.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->save(vq6.plugin, &stream));
        EXPECT_GT(counter.count(), 0u);
    }

    for (std::uint32_t channels : {2u, 31u})
    {
        SCOPED_TRACE(::testing::Message() << channels << " channels");
        ClapInstance vq6;
        vq6.run(44100.0, 512);
        std::vector<std::vector<float>> in(channels, std::vector<float>(512)), out = in;
        EventList events, produced;
        events.reserve(64);
        produced.reserve(64);

        for (int block = 0; block < 60; ++block)
        {
            for (auto& c : in)
                for (std::size_t i = 0; i < c.size(); ++i)
                    c[i] = 0.3f * std::sin(0.02f * static_cast<float>(block * 512 + static_cast<int>(i)));
            events.clear();
            produced.clear();
            events.addParamValue(3, kDepthId, (block % 10) / 10.0);
            if (block % 20 == 5)
                events.addParamValue(0, kBypassId, (block / 20) % 2 == 0 ? 1.0 : 0.0);

            std::size_t allocations = 0;
            std::thread audio([&] {
                AllocationCounter counter;
                vq6.process(in, out, events, produced);
                allocations = counter.count();
            });
            audio.join();
            EXPECT_EQ(allocations, 0u) << "block " << block;
            // The main thread links footswitch and bypass meanwhile; its events go out next block.
            vq6.idleFor(block % 20 == 5 ? 70 : 1);
        }
    }
}
