// The whole processor's cost per host block, as a real-time factor:
// × real time = seconds of audio processed per second of CPU. The
// resamplers' share of a resampled model stage, and the diagnostics' share of
// the whole chain, each timed against its whole in the same run. And stereo
// at mono cost: identical channels against different ones, in one loop.

#include "AudioDiagnostics.h"
#include "BenchSupport.h"
#include "ModelStage.h"
#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <memory>
#include <vector>

namespace
{
/** Every processor logs its preparation: the benchmark's go to a scratch
    state folder, not into the user's diagnostics log. */
struct ScratchStateFolder
{
    ScratchStateFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vq6-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
        {
            folder = pattern;
            setenv("XDG_STATE_HOME", folder.c_str(), 1);
        }
    }
    ~ScratchStateFolder()
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
};
const ScratchStateFolder scratchStateFolder;

struct Setup
{
    double rate;
    int block;
    bool bufferedAudible;
};

void processorBench(benchmark::State& state, Setup setup)
{
    juce::ScopedJuceInitialiser_GUI framework;
    vq6::VQ6Processor processor;
    if (setup.bufferedAudible)
    {
        for (const char* id : {"bufferedBypass", "footswitch"})
            processor.parameters.getParameter(id)->setValueNotifyingHost(1.0f);
    }
    processor.setRateAndBufferSizeDetails(setup.rate, setup.block);
    processor.prepareToPlay(setup.rate, setup.block);

    juce::AudioBuffer<float> input(2, setup.block), buffer(2, setup.block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < setup.block; ++i)
            input.setSample(c, i, 0.2f * std::sin(0.031f * static_cast<float>(i + 7 * c)));
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        buffer.makeCopyOf(input, true);
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    const double frames = static_cast<double>(state.iterations()) * setup.block;
    state.counters["x_realtime"] = benchmark::Counter(frames / setup.rate, benchmark::Counter::kIsRate);
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
}

// One channel of the Primary slot at a resampled host rate, block by block: the
// whole stage (resamplers, model, FIFO), then the same block through a pair of
// resamplers prepared exactly like the stage's chain, with no model between.
// Alternating the two inside one loop exposes both to the same machine load.
void resamplerShare(benchmark::State& state, double hostRate, int block)
{
    juce::ScopedJuceInitialiser_GUI framework;
    vq6::ModelStage stage;
    stage.prepare(hostRate, block, 1);
    stage.loadEmbedded(vq6::ModelStage::Primary, "Primary");
    const int modelBlock = stage.getModelBlockSize();
    vq6::ModelStage::ResampleChain chain;
    chain.prepare(hostRate, block, modelBlock);

    juce::AudioBuffer<float> input(1, block), buffer(1, block);
    for (int i = 0; i < block; ++i)
        input.setSample(0, i, 0.2f * std::sin(0.031f * static_cast<float>(i)));
    std::vector<float> mid(static_cast<std::size_t>(modelBlock)), out(static_cast<std::size_t>(block) + 16);

    double stageSeconds = 0.0, resamplerSeconds = 0.0;
    benchsupport::timeAlternately(
        state,
        [&] {
            // The copy is part of neither cost, but keeps the stage's input
            // the same sine every block; it takes well under 1 % of a block.
            buffer.makeCopyOf(input, true);
            juce::dsp::AudioBlock<float> audio(buffer);
            stage.process(vq6::ModelStage::Primary, audio);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        },
        [&] {
            const int m = chain.up.process(input.getReadPointer(0), block, mid.data(), modelBlock);
            const int k = chain.down.process(mid.data(), m, out.data(), static_cast<int>(out.size()));
            benchmark::DoNotOptimize(k);
            benchmark::DoNotOptimize(out.data());
        },
        [&](double stageTime, double resamplerTime) {
            stageSeconds += stageTime;
            resamplerSeconds += resamplerTime;
        });
    const double audioSeconds = static_cast<double>(state.iterations()) * block / hostRate;
    state.counters["stage_x_realtime"] = audioSeconds / stageSeconds;
    state.counters["resamplers_x_realtime"] = audioSeconds / resamplerSeconds;
    state.counters["pct_of_stage"] = 100.0 * resamplerSeconds / stageSeconds;
    // What is left of the stage once the resamplers are taken out is the model
    // (and the FIFO's copies, a few percent of nothing).
    state.counters["pct_of_model"] = 100.0 * resamplerSeconds / (stageSeconds - resamplerSeconds);
}


// The diagnostics' share of the whole chain, stereo, as a host drives it: the
// processor's processBlock (its diagnostics included), then, in the same
// loop, a second logger prepared like the processor's measuring the same
// block in and out. The chain without diagnostics is the difference.
void diagnosticsShare(benchmark::State& state, double rate, int block)
{
    juce::ScopedJuceInitialiser_GUI framework;
    vq6::VQ6Processor processor;
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);
    vq6::AudioDiagnostics diagnostics("VQ-6-bench");
    diagnostics.prepare(rate, block, 2, 2, processor.getLatencySamples(), "benchmark");

    juce::AudioBuffer<float> input(2, block), buffer(2, block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.setSample(c, i, 0.2f * std::sin(0.031f * static_cast<float>(i + 7 * c)));
    juce::MidiBuffer midi;

    double chainSeconds = 0.0, diagnosticsSeconds = 0.0;
    benchsupport::timeAlternately(
        state,
        [&] {
            buffer.makeCopyOf(input, true);
            processor.processBlock(buffer, midi);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        },
        [&] {
            diagnostics.input(input);
            diagnostics.output(buffer, 1e-5);
        },
        [&](double chainTime, double diagnosticsTime) {
            chainSeconds += chainTime;
            diagnosticsSeconds += diagnosticsTime;
        });
    const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
    state.counters["chain_x_realtime"] = audioSeconds / chainSeconds;
    state.counters["without_diag_x_realtime"] = audioSeconds / (chainSeconds - diagnosticsSeconds);
    state.counters["diag_x_realtime"] = audioSeconds / diagnosticsSeconds;
    state.counters["pct_of_chain"] = 100.0 * diagnosticsSeconds / chainSeconds;
}

// Four processors timed in turn inside one loop, so that they share the
// machine's load: a stereo track whose channels carry the same audio (a mono
// source), the mono-to-stereo layout, a stereo track with different channels,
// and that last one again with channel linking off, the path as it was before
// identical channels shared a model run. Goal: identical channels at least
// 1.9 x the real-time factor of different ones; different channels as fast
// with linking as without.
void stereoAtMonoCost(benchmark::State& state, double rate, int block)
{
    juce::ScopedJuceInitialiser_GUI framework;
    struct Variant
    {
        const char* counter;
        int inChannels;
        bool differ;
        bool linking;
        std::unique_ptr<vq6::VQ6Processor> processor;
        juce::AudioBuffer<float> input, buffer;
        double seconds = 0.0;
    };
    Variant variants[] = {
        {"identical_x_realtime", 2, false, true, nullptr, {}, {}},
        {"mono_to_stereo_x_realtime", 1, false, true, nullptr, {}, {}},
        {"different_x_realtime", 2, true, true, nullptr, {}, {}},
        {"different_unlinked_x_realtime", 2, true, false, nullptr, {}, {}},
    };
    for (auto& v : variants)
    {
        v.processor = std::make_unique<vq6::VQ6Processor>();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(v.inChannels));
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        v.processor->setBusesLayout(layout);
        v.processor->getModelStage().setChannelLinking(v.linking);
        v.processor->setRateAndBufferSizeDetails(rate, block);
        v.processor->prepareToPlay(rate, block);
        v.input.setSize(2, block);
        v.input.clear();
        for (int c = 0; c < v.inChannels; ++c)
            for (int i = 0; i < block; ++i)
                v.input.setSample(c, i, 0.2f * std::sin(0.031f * static_cast<float>(i + (v.differ ? 7 * c : 0))));
        v.buffer.setSize(2, block);
    }
    juce::MidiBuffer midi;

    for (auto _ : state)
        for (auto& v : variants)
        {
            v.buffer.makeCopyOf(v.input, true);
            const double t0 = benchsupport::threadSeconds();
            v.processor->processBlock(v.buffer, midi);
            v.seconds += benchsupport::threadSeconds() - t0;
            benchmark::DoNotOptimize(v.buffer.getReadPointer(1));
        }

    const double audioSeconds = static_cast<double>(state.iterations()) * block / rate;
    for (const auto& v : variants)
        state.counters[v.counter] = audioSeconds / v.seconds;
    const double identical = variants[0].seconds, monoToStereo = variants[1].seconds, different = variants[2].seconds,
                 unlinked = variants[3].seconds;
    state.counters["identical_vs_different"] = different / identical;
    state.counters["mono_to_stereo_vs_different"] = different / monoToStereo;
    state.counters["different_vs_unlinked"] = unlinked / different;
}
} // namespace

BENCHMARK_CAPTURE(processorBench, stereo_48k_block512, Setup{48000.0, 512, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_44k1_block512, Setup{44100.0, 512, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_48k_block64, Setup{48000.0, 64, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_44k1_block64, Setup{44100.0, 64, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_48k_block512_buffered, Setup{48000.0, 512, true})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_44k1_block512_buffered, Setup{44100.0, 512, true})->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(resamplerShare, mono_44k1_block512, 44100.0, 512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(resamplerShare, mono_44k1_block64, 44100.0, 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(resamplerShare, mono_96k_block512, 96000.0, 512)->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(diagnosticsShare, stereo_48k_block512, 48000.0, 512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(diagnosticsShare, stereo_48k_block64, 48000.0, 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stereoAtMonoCost, at_44k1_block64, 44100.0, 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stereoAtMonoCost, at_44k1_block512, 44100.0, 512)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stereoAtMonoCost, at_48k_block64, 48000.0, 64)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(stereoAtMonoCost, at_48k_block512, 48000.0, 512)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
