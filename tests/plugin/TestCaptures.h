/*
 * Builds a two-entry capture table for tests. Both entries share one model description text and
 * one vector of normally distributed weights (mean 0, standard deviation 0.05), drawn from the
 * run's seeded generator. The salt varies the weights between instances within one run, while the
 * same seed and salt repeat them.
 */
#pragma once
// Captures for tests: the product's A2 model text with seeded random
// weights, and deliberately broken variants.

#include "ModelStage.h"
#include "TestSupport.h"

#include <random>
#include <string>
#include <vector>

namespace testsupport
{
inline const char* const kA2ModelText =
    R"({"version":"0.5.4","metadata":{"sample_rate":48000,"input_level_dbu":5.0,"output_level_dbu":4.8},)"
    R"("architecture":"WaveNet","config":{"layers":[{"input_size":1,"condition_size":1,"channels":8,)"
    R"("kernel_sizes":[6,6,6,6,6,6,6,6,6,6,6,6,6,6,15,15,6,6,6,6,6,6,6],)"
    R"("dilations":[1,3,7,17,41,101,239,1,3,7,17,41,101,239,1,13,1,3,7,17,41,101,239],)"
    R"("activation":"LeakyReLU","gated":false,"head":{"out_channels":1,"kernel_size":16,"bias":true}}],)"
    R"("head":null,"head_scale":0.01}})";

inline constexpr std::size_t kA2WeightCount = 12146;

struct TestCaptures
{
    explicit TestCaptures(std::uint32_t salt = 0)
    {
        auto rng = seededRandom(salt);
        std::normal_distribution<float> normal(0.0f, 0.05f);
        weights.resize(kA2WeightCount);
        for (auto& w : weights)
            w = normal(rng);
        // Both entries point into weights, so the table is valid only while this object lives and
        // its vector keeps its size.
        table[0] = {"Primary", kA2ModelText, weights.data(), weights.size()};
        table[1] = {"BufferedBypass", kA2ModelText, weights.data(), weights.size()};
    }
    std::vector<float> weights;
    vq6::EmbeddedCapture table[2];
};
} // namespace testsupport
