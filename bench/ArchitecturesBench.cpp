// Cost of the engine's other architectures at 48 kHz, blocks of 64 and 512,
// in x real time, and the Linear model's two methods side by side.
//
//   build-engine/bench/architectures_bench
//
// Architectures/<name>/<block>: x_realtime = seconds of audio per second of
// this thread's CPU time.
//
// Container_on_ConvNet and SlimmableWaveNet_4ch switch to a smaller size after
// Reset; the first block takes the variant over.
//
// LinearDirectVsFft/<rf>/<block>: the direct and the partitioned FFT model of
// the same response processed on the same blocks, timed interleaved;
// fft_speedup = direct time / FFT time; fft_worst_block_pct = the slowest
// single FFT process() call as a share of its block's duration (block / 48 kHz),
// measured after two periods of the largest partition (steady state) over at
// least four more, so every transform of every tier falls into the sample. Times are thread CPU time,
// so time slices given to other processes on a busy machine do not count.
// The work of a block repeats with its position in the period (the phase);
// fft_worst_phase_pct takes each phase's fastest repeat and reports the
// slowest phase: the worst block the code itself costs, without the one-off
// stalls a shared or virtual machine adds to any block (which the plain
// maximum above includes).

#include "BenchSupport.h"

#include "neural/Loader.h"
#include "neural/SlimmableModel.h"
#include "neural/linear/Linear.h"
#include "neural/linear/PartitionedConvolution.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <time.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using benchsupport::kRate;
using benchsupport::noise;
using benchsupport::threadSeconds;
using nlohmann::json;


std::vector<float> random(size_t n, std::mt19937& rng, float scale)
{
    std::uniform_real_distribution<float> d(-scale, scale);
    std::vector<float> w(n);
    for (auto& v : w)
        v = d(rng);
    return w;
}

json file(const std::string& architecture, const json& config, const std::vector<float>& weights)
{
    return {{"version", "0.5.4"},
            {"architecture", architecture},
            {"config", config},
            {"weights", weights},
            {"sample_rate", kRate}};
}

/** One layer of 24 hidden units, mono. */
json lstmFile()
{
    std::mt19937 rng(1);
    const int h = 24;
    return file("LSTM", {{"num_layers", 1}, {"input_size", 1}, {"hidden_size", h}},
                random(static_cast<size_t>(4 * h * (1 + h) + 6 * h + h + 1), rng, 0.3f));
}

/** 16 channels, dilations 1 ... 256 twice (20 blocks), batch norm, tanh. */
json convnetFile()
{
    std::mt19937 rng(2);
    const int c = 16;
    std::vector<int> dilations;
    for (int rep = 0; rep < 2; ++rep)
        for (int d = 1; d <= 512; d *= 2)
            dilations.push_back(d);
    std::vector<float> w;
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        auto conv = random(static_cast<size_t>(c * (b == 0 ? 1 : c) * 2), rng, 0.3f);
        w.insert(w.end(), conv.begin(), conv.end());
        for (int part = 0; part < 4; ++part)
            for (int k = 0; k < c; ++k)
                w.push_back(part == 1 ? 1.0f : random(1, rng, 0.2f)[0]);
        w.push_back(1e-5f);
    }
    auto head = random(static_cast<size_t>(c + 1), rng, 0.3f);
    w.insert(w.end(), head.begin(), head.end());
    return file("ConvNet", {{"channels", c}, {"dilations", dilations}, {"batchnorm", true}, {"activation", "Tanh"}},
                w);
}

json linearFile(int rf, const std::string& implementation)
{
    std::mt19937 rng(3);
    auto w = random(static_cast<size_t>(rf), rng, 0.5f);
    w.push_back(0.0f);
    return file("Linear", {{"receptive_field", rf}, {"bias", true}, {"implementation", implementation}}, w);
}

/** One array of Q = 16, kernel 3, dilations 1 ... 512, allowed 4, 8, 16. */
json slimmableWaveNetFile()
{
    std::mt19937 rng(4);
    const int q = 16, k = 3;
    std::vector<int> dilations;
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back(d);
    const size_t perLayer = static_cast<size_t>(q * q * k + q + q + q * q + q);
    const size_t count = static_cast<size_t>(q) + dilations.size() * perLayer + static_cast<size_t>(q + 1) + 1;
    json array = {{"input_size", 1},    {"condition_size", 1}, {"channels", q},
                  {"kernel_size", k},   {"dilations", dilations}, {"activation", "Tanh"},
                  {"head_size", 1},     {"head_bias", true},
                  {"slimmable", {{"method", "slice_channels_uniform"}, {"kwargs", {{"allowed_channels", {4, 8, 16}}}}}}};
    return file("WaveNet", {{"layers", {array}}, {"head_scale", 0.1}}, random(count, rng, 0.1f));
}

json sequentialFile()
{
    return {{"version", "0.5.4"},
            {"architecture", "Sequential"},
            {"config", {{"models", {lstmFile(), linearFile(4096, "auto")}}}},
            {"weights", json::array()}};
}

json containerFile()
{
    return {{"version", "0.5.4"},
            {"architecture", "SlimmableContainer"},
            {"config",
             {{"submodels", {{{"max_value", 0.5}, {"model", convnetFile()}}, {{"max_value", 1.0}, {"model", lstmFile()}}}}}},
            {"weights", json::array()},
            {"sample_rate", kRate}};
}

void BM_Architecture(benchmark::State& state, std::function<json()> make, double slimmableSize)
{
    const int block = static_cast<int>(state.range(0));
    auto model = neural::get_dsp(make());
    model->Reset(kRate, block);
    if (slimmableSize >= 0.0)
        dynamic_cast<neural::SlimmableModel&>(*model).SetSlimmableSize(slimmableSize);
    auto in = noise(static_cast<size_t>(block));
    std::vector<double> out(static_cast<size_t>(block));
    double* inPtr = in.data();
    double* outPtr = out.data();
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double t0 = threadSeconds();
        model->process(&inPtr, &outPtr, block);
        seconds += threadSeconds() - t0;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["x_realtime"] = samples / kRate / seconds;
}

void BM_LinearDirectVsFft(benchmark::State& state)
{
    const int rf = static_cast<int>(state.range(0));
    const int block = static_cast<int>(state.range(1));
    auto direct = neural::get_dsp(linearFile(rf, "direct"));
    auto fft = neural::get_dsp(linearFile(rf, "fft"));
    direct->Reset(kRate, block);
    fft->Reset(kRate, block);
    auto in = noise(static_cast<size_t>(block));
    std::vector<double> out(static_cast<size_t>(block));
    double* inPtr = in.data();
    double* outPtr = out.data();
    // Steady state first: every tier has completed blocks and jobs in flight.
    const int largest = neural::linear::dispatch_row(rf).largest_partition;
    for (int done = 0; done < 2 * largest + rf % (2 * largest); done += block)
        fft->process(&inPtr, &outPtr, block);
    double directSeconds = 0.0, fftSeconds = 0.0, worst = 0.0;
    const int phases = std::max(1, 2 * largest / block);
    std::vector<double> phaseFastest(static_cast<size_t>(phases), 1e30);
    size_t iteration = 0;
    benchsupport::timeAlternately(
        state, [&] { direct->process(&inPtr, &outPtr, block); },
        [&] {
            fft->process(&inPtr, &outPtr, block);
            benchmark::DoNotOptimize(out.data());
        },
        [&](double directTime, double fftTime) {
            directSeconds += directTime;
            fftSeconds += fftTime;
            worst = std::max(worst, fftTime);
            double& fastest = phaseFastest[iteration++ % phaseFastest.size()];
            fastest = std::min(fastest, fftTime);
        });
    double worstPhase = 0.0;
    for (size_t p = 0; p < std::min(iteration, phaseFastest.size()); ++p)
        worstPhase = std::max(worstPhase, phaseFastest[p]);
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["direct_x_realtime"] = samples / kRate / directSeconds;
    state.counters["fft_x_realtime"] = samples / kRate / fftSeconds;
    state.counters["fft_speedup"] = directSeconds / fftSeconds;
    state.counters["fft_worst_block_pct"] = 100.0 * worst / (block / kRate);
    state.counters["fft_worst_phase_pct"] = 100.0 * worstPhase / (block / kRate);
    const auto* linear = dynamic_cast<neural::Linear*>(fft.get());
    const auto* layout = linear != nullptr ? linear->GetFFTState() : nullptr;
    if (layout != nullptr)
        state.SetLabel("head " + std::to_string(layout->head_length()) + ", " + std::to_string(layout->tiers().size())
                       + " tiers, largest " + std::to_string(layout->tiers().empty() ? 0 : layout->tiers().back().partition));
}
} // namespace

int main(int argc, char** argv)
{
    struct Entry
    {
        std::string name;
        std::function<json()> make;
        double slimmableSize; // < 0: not switched
    };
    for (const Entry& e : std::vector<Entry>{
             {"LSTM_1x24", lstmFile, -1.0},
             {"ConvNet_16ch_20blocks", convnetFile, -1.0},
             {"Linear_auto_rf4096", [] { return linearFile(4096, "auto"); }, -1.0},
             {"Linear_auto_rf48000", [] { return linearFile(48000, "auto"); }, -1.0},
             {"Sequential_LSTM_Linear4096", sequentialFile, -1.0},
             {"Container_on_LSTM", containerFile, -1.0},
             {"Container_on_ConvNet", containerFile, 0.2},
             {"SlimmableWaveNet_16ch_full", slimmableWaveNetFile, -1.0},
             {"SlimmableWaveNet_4ch", slimmableWaveNetFile, 0.1},
         })
        benchmark::RegisterBenchmark(("Architectures/" + e.name).c_str(), BM_Architecture, e.make, e.slimmableSize)
            ->Arg(64)
            ->Arg(512);

    for (int rf : {1024, 2048, 4096, 8192, 16384, 48000, 96000, 240000})
        for (int block : {64, 512})
        {
            // Four periods of the largest partition, so the worst sample is in.
            const int largest = neural::linear::dispatch_row(rf).largest_partition;
            const int iterations = std::max(64, 4 * 2 * largest / block);
            benchmark::RegisterBenchmark("LinearDirectVsFft", BM_LinearDirectVsFft)
                ->Args({rf, block})
                ->Iterations(iterations)
                ->Unit(benchmark::kMicrosecond);
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
