// The neural engine's cost on the product's model shape: the A2 fast path
// (8 and 3 channels) and the general WaveNet on the same A2 file, at blocks of
// 64 and 512, reported as samples/s, x real time at 48 kHz, the fast/general
// ratio and the share of this core's FMA peak the fast path reaches.
//
//   build-engine/bench/neural_bench
//
// Columns: items_per_second = samples/s; x_realtime = samples/s / 48000;
// pct_fma_peak = 100 * samples/s * FLOP per sample / peak FLOP/s, with FLOP
// per sample = 2 x the multiply-adds of the convolutions, 1x1s, mixers and
// head (23.5 k for Q = 8); fast_over_general = general time / fast time for
// the same blocks, measured interleaved. Rates are per CPU second of the
// benchmark thread (the CPU column), so a busy machine skews them less.

#include "BenchSupport.h"

#include "FmaPeak.h"

#include "neural/Loader.h"
#include "neural/wavenet/WaveNetConfig.h"
#include "neural/wavenet/a2/A2FastModel.h"
#include "neural/wavenet/a2/A2Shape.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <time.h>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using benchsupport::kRate;
using benchsupport::noise;
using nlohmann::json;
namespace a2 = neural::wavenet::a2_fast;

double gPeakFlops = 0.0;

json a2Config(int q)
{
    json activations = json::array(), kernels = json::array(), dilations = json::array();
    for (int l = 0; l < a2::kLayers; ++l)
    {
        activations.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        kernels.push_back(a2::kKernelSizes[l]);
        dilations.push_back(a2::kDilations[l]);
    }
    json array = {{"input_size", 1},         {"condition_size", 1},
                  {"channels", q},           {"bottleneck", q},
                  {"kernel_sizes", kernels}, {"dilations", dilations},
                  {"activation", activations},
                  {"layer1x1", {{"active", true}, {"groups", 1}}},
                  {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}}};
    return {{"layers", json::array({array})}, {"head_scale", 0.02}};
}

std::vector<float> weights(int q)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> d(-0.15f, 0.15f);
    std::vector<float> w(static_cast<size_t>(a2::a2_weight_count(q)));
    for (auto& v : w)
        v = d(rng);
    return w;
}

/** Multiply-adds per sample x 2: convolutions, 1x1s, mixers and the head. */
double flopsPerSample(int q)
{
    double macs = 0.0;
    for (int l = 0; l < a2::kLayers; ++l)
        macs += a2::kKernelSizes[l] * q * q + q * q + q;
    return 2.0 * (macs + a2::kHeadKernelSize * q);
}

enum class Path
{
    FastAvx2,
    FastPortable,
    General,
};

std::unique_ptr<neural::DSP> makeModel(int q, Path path)
{
    if (path == Path::General)
        return neural::wavenet::parse_config_json(a2Config(q), kRate)->create(weights(q), kRate);
    json file = {{"version", "0.5.4"},
                 {"architecture", "WaveNet"},
                 {"config", a2Config(q)},
                 {"weights", weights(q)},
                 {"sample_rate", kRate}};
    auto model = neural::get_dsp(file);
    const auto choice = path == Path::FastPortable ? a2::KernelChoice::Portable : a2::KernelChoice::Automatic;
    if (auto* m = dynamic_cast<a2::A2FastModel<8>*>(model.get()))
        m->SetKernelChoice(choice);
    if (auto* m = dynamic_cast<a2::A2FastModel<3>*>(model.get()))
        m->SetKernelChoice(choice);
    return model;
}

std::string kernelsOf(neural::DSP& model)
{
    if (auto* m = dynamic_cast<a2::A2FastModel<8>*>(&model))
        return m->UsesAvx2Kernels() ? "avx2" : "portable";
    if (auto* m = dynamic_cast<a2::A2FastModel<3>*>(&model))
        return m->UsesAvx2Kernels() ? "avx2" : "portable";
    return "general";
}

void report(benchmark::State& state, int q, double samples)
{
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["x_realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
    if (gPeakFlops > 0.0)
        state.counters["pct_fma_peak"] =
            benchmark::Counter(100.0 * samples * flopsPerSample(q) / gPeakFlops, benchmark::Counter::kIsRate);
}

void BM_Model(benchmark::State& state, int q, Path path)
{
    const int block = static_cast<int>(state.range(0));
    auto model = makeModel(q, path);
    model->Reset(kRate, block);
    auto in = noise(static_cast<size_t>(block));
    std::vector<double> out(static_cast<size_t>(block));
    double* inPtr = in.data();
    double* outPtr = out.data();
    for (auto _ : state)
    {
        model->process(&inPtr, &outPtr, block);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report(state, q, static_cast<double>(state.iterations()) * block);
    state.SetLabel("Q=" + std::to_string(q) + " " + kernelsOf(*model));
}

/** Fast and general on the same blocks, timed interleaved: general time / fast time. */
void BM_FastOverGeneral(benchmark::State& state, int q)
{
    const int block = static_cast<int>(state.range(0));
    auto fast = makeModel(q, Path::FastAvx2);
    auto general = makeModel(q, Path::General);
    fast->Reset(kRate, block);
    general->Reset(kRate, block);
    auto in = noise(static_cast<size_t>(block));
    std::vector<double> out(static_cast<size_t>(block));
    double* inPtr = in.data();
    double* outPtr = out.data();
    double fastSeconds = 0.0, generalSeconds = 0.0;
    benchsupport::timeAlternately(
        state, [&] { fast->process(&inPtr, &outPtr, block); },
        [&] {
            general->process(&inPtr, &outPtr, block);
            benchmark::DoNotOptimize(out.data());
        },
        [&](double fastTime, double generalTime) {
            fastSeconds += fastTime;
            generalSeconds += generalTime;
        });
    const double samples = static_cast<double>(state.iterations()) * block;
    state.counters["fast_x_realtime"] = samples / kRate / fastSeconds;
    state.counters["general_x_realtime"] = samples / kRate / generalSeconds;
    state.counters["fast_over_general"] = generalSeconds / fastSeconds;
    state.SetLabel("Q=" + std::to_string(q) + " " + kernelsOf(*fast) + " vs general");
}

void BM_FmaPeak(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(gPeakFlops);
    state.counters["peak_GFLOPs"] = gPeakFlops / 1e9;
    state.counters["peak_x_realtime_Q8"] = gPeakFlops / flopsPerSample(8) / kRate;
    state.SetLabel(neuralbench::fma_peak_available() ? "8-wide FMA chains, measured at start"
                                                     : "no AVX2/FMA on this CPU");
}
} // namespace

int main(int argc, char** argv)
{
    gPeakFlops = neuralbench::fma_peak_flops();

    benchmark::RegisterBenchmark("FmaPeak", BM_FmaPeak)->Iterations(1);
    for (int q : {8, 3})
    {
        const std::string Q = "Q" + std::to_string(q);
        benchmark::RegisterBenchmark(("A2Fast/" + Q).c_str(), BM_Model, q, Path::FastAvx2)->Arg(64)->Arg(512);
        benchmark::RegisterBenchmark(("A2FastPortable/" + Q).c_str(), BM_Model, q, Path::FastPortable)
            ->Arg(64)
            ->Arg(512);
        benchmark::RegisterBenchmark(("GeneralWaveNet/" + Q).c_str(), BM_Model, q, Path::General)->Arg(64)->Arg(512);
        benchmark::RegisterBenchmark(("FastOverGeneral/" + Q).c_str(), BM_FastOverGeneral, q)->Arg(64)->Arg(512);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
