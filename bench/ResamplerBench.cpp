// One channel of the stream resampler, as a real-time factor: × real time =
// seconds of input audio converted per second of CPU; the share of a block's
// deadline (its duration) one call takes is 100 / x_realtime percent. The
// polyphase bank and the interpolated table are in one table: the table rows
// run the same kernel at rates 1e-9 off the whole numbers, which forces the
// table path.

#include "StreamResampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double kOffGrid = 1.0 + 1.0e-9;

struct Conversion
{
    double inRate;
    double outRate;
    int halfLength;
    int block; // input samples per call
    bool table;
};

/** The chain's cutoff: 95.5 % of the lower Nyquist frequency of the host rate and 48 kHz. */
double cutoffFor(const Conversion& c)
{
    const double hostRate = c.inRate == 48000.0 ? c.outRate : c.inRate;
    return std::min(48000.0, hostRate) * 0.5 * 0.955;
}

void report(benchmark::State& state, double inputSeconds)
{
    const double total = static_cast<double>(state.iterations()) * inputSeconds;
    state.counters["x_realtime"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
}

void resampler(benchmark::State& state, Conversion c)
{
    const double scale = c.table ? kOffGrid : 1.0;
    vq6::StreamResampler r;
    r.prepare(c.inRate * scale, c.outRate * scale, c.halfLength, cutoffFor(c) * scale, c.block);
    if (r.isPolyphase() == c.table)
    {
        state.SkipWithError("unexpected path");
        return;
    }
    std::vector<float> in(static_cast<std::size_t>(c.block));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    std::vector<float> out(static_cast<std::size_t>(std::ceil(c.block / r.getRatio())) + 16);

    for (auto _ : state)
    {
        const int made = r.process(in.data(), c.block, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(made);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, c.block / c.inRate);
}

// Up to 48 kHz and back with nothing between, sized like a model stage's chain:
// the resampling cost of one channel of one model slot.
void chain(benchmark::State& state, double hostRate, int block)
{
    const double cutoff = std::min(48000.0, hostRate) * 0.5 * 0.955;
    const int upHalf = std::max(2, static_cast<int>(std::lround(0.001 * hostRate)));
    const int modelBlock = static_cast<int>(std::ceil(block * 48000.0 / hostRate)) + 8;
    vq6::StreamResampler up, down;
    up.prepare(hostRate, 48000.0, upHalf, cutoff, block);
    down.prepare(48000.0, hostRate, 48, cutoff, modelBlock);
    std::vector<float> in(static_cast<std::size_t>(block)), mid(static_cast<std::size_t>(modelBlock)),
        out(static_cast<std::size_t>(std::ceil(modelBlock * hostRate / 48000.0)) + 10);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));

    for (auto _ : state)
    {
        const int m = up.process(in.data(), block, mid.data(), modelBlock);
        const int k = down.process(mid.data(), m, out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(k);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, block / hostRate);
}
} // namespace

BENCHMARK_CAPTURE(resampler, up_44k1_to_48k_block512, Conversion{44100.0, 48000.0, 44, 512, false});
BENCHMARK_CAPTURE(resampler, up_44k1_to_48k_block512_table, Conversion{44100.0, 48000.0, 44, 512, true});
BENCHMARK_CAPTURE(resampler, up_44k1_to_48k_block64, Conversion{44100.0, 48000.0, 44, 64, false});
BENCHMARK_CAPTURE(resampler, up_44k1_to_48k_block64_table, Conversion{44100.0, 48000.0, 44, 64, true});
BENCHMARK_CAPTURE(resampler, down_48k_to_44k1_block512, Conversion{48000.0, 44100.0, 48, 512, false});
BENCHMARK_CAPTURE(resampler, down_48k_to_44k1_block512_table, Conversion{48000.0, 44100.0, 48, 512, true});
BENCHMARK_CAPTURE(resampler, down_48k_to_44k1_block64, Conversion{48000.0, 44100.0, 48, 64, false});
BENCHMARK_CAPTURE(resampler, down_48k_to_44k1_block64_table, Conversion{48000.0, 44100.0, 48, 64, true});
BENCHMARK_CAPTURE(resampler, up_96k_to_48k_block512, Conversion{96000.0, 48000.0, 96, 512, false});
BENCHMARK_CAPTURE(resampler, up_96k_to_48k_block512_table, Conversion{96000.0, 48000.0, 96, 512, true});
BENCHMARK_CAPTURE(resampler, down_48k_to_96k_block512, Conversion{48000.0, 96000.0, 48, 512, false});
BENCHMARK_CAPTURE(chain, chain_44k1_block512, 44100.0, 512);
BENCHMARK_CAPTURE(chain, chain_44k1_block64, 44100.0, 64);
BENCHMARK_CAPTURE(chain, chain_96k_block512, 96000.0, 512);

BENCHMARK_MAIN();
