// Size switches on a control thread while the audio thread processes: the
// container's submodel choice and the slimmable WaveNet's variant hand-over.
// Every block must come from exactly one model, and ThreadSanitizer (this
// binary is labelled "concurrency") must see no race.

#include "ModelFiles.h"
#include "ReferenceWaveNet.h"

#include "neural/Loader.h"
#include "neural/SlimmableModel.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

namespace
{
using nlohmann::json;

/** A Linear model that outputs the constant `bias`: taps all zero, so the
    partitioned FFT state is rebuilt on every Reset but contributes nothing. */
json constantModel(float bias, int rf)
{
    std::vector<float> w(static_cast<size_t>(rf), 0.0f);
    w.push_back(bias);
    return testmodels::modelFile({{"receptive_field", rf}, {"bias", true}, {"implementation", "fft"}}, w, "0.5.4",
                                 "Linear");
}

/** Runs blocks of a sine through `model` in place, as the product calls it, for
    at least 600 ms and 200 blocks, while a control thread calls
    SetSlimmableSize(nextSize(i)) for i = 0, 1, ... Every processed block goes
    to `inspect`; returns how many switches the control thread made. */
template <typename NextSize, typename Inspect>
long processWhileSwitching(neural::DSP& model, neural::SlimmableModel& slimmable, int block, double amplitude,
                           NextSize nextSize, Inspect inspect)
{
    std::atomic<bool> stop{false};
    std::atomic<long> switches{0};
    std::thread control([&] {
        for (long i = 0; !stop.load(); ++i)
        {
            slimmable.SetSlimmableSize(nextSize(i));
            switches.fetch_add(1);
        }
    });

    std::vector<double> buffer(static_cast<size_t>(block));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    for (long blocks = 0; std::chrono::steady_clock::now() < end || blocks < 200; ++blocks)
    {
        for (int t = 0; t < block; ++t)
            buffer[static_cast<size_t>(t)] = amplitude * std::sin(0.01 * static_cast<double>(blocks * block + t));
        double* p = buffer.data();
        model.process(&p, &p, block);
        inspect(buffer);
    }
    stop.store(true);
    control.join();
    return switches.load();
}

TEST(ContainerConcurrency, SwitchingWhileProcessingNeverMixesSubmodelsInABlock)
{
    const std::vector<float> biases = {0.125f, 0.25f, 0.5f};
    json list = json::array();
    const std::vector<double> maxValues = {0.3, 0.6, 1.0};
    for (size_t i = 0; i < biases.size(); ++i)
        list.push_back({{"max_value", maxValues[i]}, {"model", constantModel(biases[i], 1500 + 700 * static_cast<int>(i))}});
    auto model = neural::get_dsp({{"version", "0.5.4"},
                                  {"architecture", "SlimmableContainer"},
                                  {"config", {{"submodels", list}}},
                                  {"weights", json::array()},
                                  {"sample_rate", 48000}});
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    const int block = 64;
    model->Reset(48000.0, block);

    auto rng = testsupport::seededRandom(1100);
    std::uniform_real_distribution<double> size(0.0, 1.0);
    long blocks = 0, mixed = 0;
    std::set<float> seen;
    const long switches = processWhileSwitching(*model, *slimmable, block, 1.0, [&](long) { return size(rng); },
                                                [&](const std::vector<double>& buffer) {
                                                    const float first = static_cast<float>(buffer[0]);
                                                    seen.insert(first);
                                                    for (double v : buffer)
                                                        if (static_cast<float>(v) != first)
                                                        {
                                                            ++mixed;
                                                            break;
                                                        }
                                                    ++blocks;
                                                });

    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
    for (float v : seen)
        EXPECT_TRUE(v == biases[0] || v == biases[1] || v == biases[2]) << v;
    EXPECT_GT(switches, 10);
    EXPECT_GE(seen.size(), 2u) << "the control thread never got a switch in";
}

TEST(SlimmableConcurrency, VariantHandOverWhileProcessing)
{
    auto rng = testsupport::seededRandom(1101);
    auto model = neural::get_dsp(reference::slimmableFile(rng, 8, 4));
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    const int block = 64;
    model->Reset(48000.0, block);

    const double sizes[] = {0.1, 0.5, 0.9, 0.4, 0.0};
    long nonFinite = 0;
    const long switches = processWhileSwitching(*model, *slimmable, block, 0.5, [&](long i) { return sizes[i % 5]; },
                                                [&](const std::vector<double>& buffer) {
                                                    for (double v : buffer)
                                                        nonFinite += std::isfinite(v) ? 0 : 1;
                                                });
    EXPECT_EQ(nonFinite, 0);
    EXPECT_GT(switches, 10);
}
} // namespace
