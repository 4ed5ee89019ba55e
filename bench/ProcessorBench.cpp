// The whole processor's cost per host block, as a real-time factor:
// × real time = seconds of audio processed per second of CPU.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>

namespace
{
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
} // namespace

BENCHMARK_CAPTURE(processorBench, stereo_48k_block512, Setup{48000.0, 512, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_44k1_block512, Setup{44100.0, 512, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_48k_block64, Setup{48000.0, 64, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_44k1_block64, Setup{44100.0, 64, false})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_48k_block512_buffered, Setup{48000.0, 512, true})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(processorBench, stereo_44k1_block512_buffered, Setup{44100.0, 512, true})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
