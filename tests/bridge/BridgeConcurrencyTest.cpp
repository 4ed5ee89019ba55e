// The host's two threads at once: the audio thread processes with parameter
// automation while the main thread runs the plug-in's timers (the bypass
// link writing to the outgoing event ring) and saves and loads state. Built
// with ThreadSanitizer in CI; here it must simply finish with sane output.

#include "ClapTestInstance.h"

#include <atomic>
#include <cstring>

using namespace testsupport;
using vq6::host::EventList;

TEST(ClapConcurrency, MainThreadWorkWhileTheAudioThreadProcesses)
{
    ClapInstance vq6;
    vq6.run(48000.0, 256);
    const auto* state = vq6.ext<clap_plugin_state_t>(CLAP_EXT_STATE);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<bool> nonFinite{false};
    // The audio thread keeps processing 256-frame blocks until the main thread sets stop, counting
    // blocks and flagging any non-finite output sample.
    std::thread audio([&] {
        std::vector<std::vector<float>> in(2, std::vector<float>(256)), out = in;
        EventList events, produced;
        events.reserve(16);
        produced.reserve(256);
        for (int block = 0; !stop; ++block)
        {
            for (auto& c : in)
                for (std::size_t i = 0; i < c.size(); ++i)
                    c[i] = 0.3f * std::sin(0.01f * static_cast<float>(block * 256 + static_cast<int>(i)));
            events.clear();
            produced.clear();
            // Rate is automated on every block, cycling through 0/17 up to 16/17.
            events.addParamValue(0, kRateId, (block % 17) / 17.0);
            if (block % 50 == 0)
                events.addParamValue(0, kBypassId, (block / 50) % 2 == 0 ? 1.0 : 0.0);
            vq6.process(in, out, events, produced);
            for (const auto& c : out)
                for (float x : c)
                    if (!std::isfinite(x))
                        nonFinite = true;
            ++blocks;
        }
    });

    std::vector<char> blob;
    // The writer appends every byte it is given and reports the whole count as written.
    clap_ostream_t writer{&blob, [](const clap_ostream_t* s, const void* d, std::uint64_t n) -> std::int64_t {
                              auto* b = static_cast<std::vector<char>*>(s->ctx);
                              b->insert(b->end(), static_cast<const char*>(d), static_cast<const char*>(d) + n);
                              return static_cast<std::int64_t>(n);
                          }};
    // The main thread works for 1.5 s, alternating timer idling with a save followed by a load of
    // the same bytes.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until)
    {
        vq6.idleFor(20);
        blob.clear();
        ASSERT_TRUE(state->save(vq6.plugin, &writer));
        std::size_t pos = 0;
        // The reader's context pairs the saved bytes with a cursor; each read is clamped to what
        // is left, so once everything is consumed it returns 0.
        std::pair<std::vector<char>*, std::size_t*> source{&blob, &pos};
        clap_istream_t reader{&source, [](const clap_istream_t* s, void* d, std::uint64_t n) -> std::int64_t {
                                  auto* src = static_cast<std::pair<std::vector<char>*, std::size_t*>*>(s->ctx);
                                  const auto count = std::min<std::uint64_t>(n, src->first->size() - *src->second);
                                  if (count > 0)
                                      std::memcpy(d, src->first->data() + *src->second, count);
                                  *src->second += count;
                                  return static_cast<std::int64_t>(count);
                              }};
        ASSERT_TRUE(state->load(vq6.plugin, &reader));
    }
    stop = true;
    audio.join();
    // More than 10 blocks shows the audio thread really ran during the main thread's work.
    EXPECT_GT(blocks.load(), 10);
    EXPECT_FALSE(nonFinite.load());
}
