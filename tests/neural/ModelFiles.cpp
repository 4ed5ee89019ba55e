/*
 * Builds whole model files as JSON in memory for the engine tests. Each builder writes a config
 * and produces a weight vector whose length follows from that same shape, and modelFile wraps the
 * two into a top-level object that always carries sample_rate 48000. The random helpers draw from
 * the caller's std::mt19937, so a seeded generator gives the same files only if the builders are
 * called in the same order with the same arguments.
 */
#include "ModelFiles.h"

#include <cmath>

namespace testmodels
{
namespace
{
// These two 23-entry tables are indexed by layer in both a2Config and a2WeightCount, so editing an
// entry changes the config and the expected weight count together.
const int kKernels[23] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
const int kDilations[23] = {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
} // namespace

nlohmann::json a2Config(int q)
{
    nlohmann::json activations = nlohmann::json::array();
    nlohmann::json kernels = nlohmann::json::array();
    nlohmann::json dilations = nlohmann::json::array();
    // Each layer gets its own LeakyReLU object, so the "activation" field is an array of 23
    // objects rather than one shared string.
    for (int l = 0; l < 23; ++l)
    {
        activations.push_back({{"type", "LeakyReLU"}, {"negative_slope", 0.01}});
        kernels.push_back(kKernels[l]);
        dilations.push_back(kDilations[l]);
    }
    nlohmann::json array = {
        {"input_size", 1},
        {"condition_size", 1},
        {"channels", q},
        {"bottleneck", q},
        {"kernel_sizes", kernels},
        {"dilations", dilations},
        {"activation", activations},
        {"layer1x1", {{"active", true}, {"groups", 1}}},
        {"head", {{"out_channels", 1}, {"kernel_size", 16}, {"bias", true}}},
    };
    // The single layer array is wrapped in a one-element "layers" list beside head_scale 0.02.
    return {{"layers", nlohmann::json::array({array})}, {"head_scale", 0.02}};
}

size_t a2WeightCount(int q)
{
    // Worked for q = 8: each layer adds 64·k + 88 and the kernels sum to 156, giving 9984 + 2024 =
    // 12008. Adding 8 here and 16·8 + 2 at the end gives 12146, the figure the header states.
    size_t count = q; // rechannel
    for (int l = 0; l < 23; ++l)
        count += static_cast<size_t>(kKernels[l] * q * q + q + q + q * q + q);
    return count + 16 * q + 1 + 1;
}

std::vector<float> randomWeights(size_t count, std::mt19937& rng, float scale)
{
    // Every call builds a fresh distribution but advances the shared rng by one draw per value.
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> w(count);
    for (auto& v : w)
        v = dist(rng);
    return w;
}

nlohmann::json modelFile(const nlohmann::json& config, const std::vector<float>& weights, const std::string& version,
                         const std::string& architecture)
{
    // Top-level keys are exactly version, architecture, config, weights and sample_rate, with no
    // metadata key. Tests add or erase keys on the result.
    return {{"version", version},
            {"architecture", architecture},
            {"config", config},
            {"weights", weights},
            {"sample_rate", 48000}};
}

nlohmann::json tinyConfig()
{
    nlohmann::json array = {
        {"input_size", 1}, {"condition_size", 1}, {"channels", 1},   {"kernel_size", 1},
        {"dilations", {1}}, {"activation", "ReLU"}, {"head_size", 1}, {"head_bias", true},
    };
    // Nine weights go with this config (kTinyWeightCount); the loader tests feed exactly that
    // many, or one fewer or more to trigger the mismatch errors.
    return {{"layers", nlohmann::json::array({array})}, {"head_scale", 1.0}};
}

std::vector<double> noise(size_t count, std::mt19937& rng, double amplitude)
{
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<double> x(count);
    for (auto& v : x)
        v = dist(rng);
    return x;
}

nlohmann::json lstmFile(int layers, int hidden, std::mt19937& rng, int out)
{
    size_t count = 0;
    for (int l = 0; l < layers; ++l)
        count += static_cast<size_t>(4 * hidden * ((l == 0 ? 1 : hidden) + hidden) + 6 * hidden);
    count += static_cast<size_t>(out * (hidden + 1));
    const nlohmann::json config = {{"num_layers", layers}, {"input_size", 1}, {"hidden_size", hidden},
                                   {"out_channels", out}};
    return modelFile(config, randomWeights(count, rng, 0.5f), "0.5.4", "LSTM");
}

nlohmann::json convnetFile(int channels, const std::vector<int>& dilations, bool batchnorm, std::mt19937& rng)
{
    std::vector<float> w;
    for (size_t b = 0; b < dilations.size(); ++b)
    {
        // The first block maps 1 input to channels outputs and later blocks map channels to
        // channels, with two taps each. For channels = 3 that is 6 values, then 18 values per
        // block.
        const auto conv = randomWeights(static_cast<size_t>(channels * (b == 0 ? 1 : channels) * 2), rng, 0.5f);
        w.insert(w.end(), conv.begin(), conv.end());
        if (!batchnorm)
        {
            const auto bias = randomWeights(static_cast<size_t>(channels), rng, 0.1f);
            w.insert(w.end(), bias.begin(), bias.end());
            continue;
        }
        // running mean, running variance (positive), weight, bias, eps
        for (int part = 0; part < 4; ++part)
            for (int c = 0; c < channels; ++c)
                w.push_back(part == 1 ? 1.0f + randomWeights(1, rng, 0.5f)[0] : randomWeights(1, rng, 0.5f)[0]);
        // Each block's batchnorm group ends with a single eps value, after the 4·channels values.
        w.push_back(1e-5f);
    }
    const auto head = randomWeights(static_cast<size_t>(channels + 1), rng, 0.5f);
    w.insert(w.end(), head.begin(), head.end());
    const nlohmann::json config = {
        {"channels", channels}, {"dilations", dilations}, {"batchnorm", batchnorm}, {"activation", "Tanh"}};
    return modelFile(config, w, "0.5.4", "ConvNet");
}

nlohmann::json linearFile(int rf, const std::string& implementation, std::mt19937& rng)
{
    std::vector<float> w = randomWeights(static_cast<size_t>(rf), rng, 1.0f);
    for (int i = 0; i < rf; ++i)
        w[static_cast<size_t>(i)] *= 0.5f * std::exp(-4.0f * static_cast<float>(i) / static_cast<float>(rf));
    w.push_back(0.01f);
    const nlohmann::json config = {
        {"receptive_field", rf}, {"bias", true}, {"implementation", implementation}};
    return modelFile(config, w, "0.5.4", "Linear");
}
} // namespace testmodels
