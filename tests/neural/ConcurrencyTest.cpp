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

    std::atomic<bool> stop{false};
    std::atomic<long> switches{0};
    std::thread control([&] {
        auto rng = testsupport::seededRandom(1100);
        std::uniform_real_distribution<double> size(0.0, 1.0);
        while (!stop.load())
        {
            slimmable->SetSlimmableSize(size(rng));
            switches.fetch_add(1);
        }
    });

    std::vector<double> buffer(block);
    long blocks = 0, mixed = 0;
    std::set<float> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end || blocks < 200)
    {
        for (int t = 0; t < block; ++t)
            buffer[t] = std::sin(0.01 * (blocks * block + t));
        double* p = buffer.data();
        model->process(&p, &p, block); // in place, as the product calls it
        const float first = static_cast<float>(buffer[0]);
        seen.insert(first);
        for (int t = 1; t < block; ++t)
            if (static_cast<float>(buffer[t]) != first)
            {
                ++mixed;
                break;
            }
        ++blocks;
    }
    stop.store(true);
    control.join();

    EXPECT_EQ(mixed, 0) << "of " << blocks << " blocks";
    for (float v : seen)
        EXPECT_TRUE(v == biases[0] || v == biases[1] || v == biases[2]) << v;
    EXPECT_GT(switches.load(), 10);
    EXPECT_GE(seen.size(), 2u) << "the control thread never got a switch in";
}

TEST(SlimmableConcurrency, VariantHandOverWhileProcessing)
{
    auto rng = testsupport::seededRandom(1101);
    reference::Model m;
    reference::Array a;
    a.channels = 8;
    a.bottleneck = 8;
    reference::Layer gated;
    gated.gating = "gated";
    gated.kernel = 3;
    gated.dilation = 4;
    a.layers = {gated, reference::Layer{}};
    m.arrays.push_back(a);
    reference::randomize(m, rng, 0.3f);
    json file = reference::file(m);
    file["config"]["layers"][0]["slimmable"] = {{"method", "slice_channels_uniform"},
                                                {"kwargs", {{"allowed_channels", {2, 4, 8}}}}};
    auto model = neural::get_dsp(file);
    auto* slimmable = dynamic_cast<neural::SlimmableModel*>(model.get());
    ASSERT_NE(slimmable, nullptr);
    const int block = 64;
    model->Reset(48000.0, block);

    std::atomic<bool> stop{false};
    std::atomic<long> switches{0};
    std::thread control([&] {
        const double sizes[] = {0.1, 0.5, 0.9, 0.4, 0.0};
        for (long i = 0; !stop.load(); ++i)
        {
            slimmable->SetSlimmableSize(sizes[i % 5]);
            switches.fetch_add(1);
        }
    });
    std::vector<double> buffer(block);
    long blocks = 0, nonFinite = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < end || blocks < 200)
    {
        for (int t = 0; t < block; ++t)
            buffer[t] = 0.5 * std::sin(0.01 * (blocks * block + t));
        double* p = buffer.data();
        model->process(&p, &p, block);
        for (double v : buffer)
            nonFinite += std::isfinite(v) ? 0 : 1;
        ++blocks;
    }
    stop.store(true);
    control.join();
    EXPECT_EQ(nonFinite, 0);
    EXPECT_GT(switches.load(), 10);
}
} // namespace
