#include "ModelFiles.h"

namespace testmodels
{
namespace
{
const int kKernels[23] = {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
const int kDilations[23] = {1, 3, 7, 17, 41, 101, 239, 1, 3, 7, 17, 41, 101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
} // namespace

nlohmann::json a2Config(int q)
{
    nlohmann::json activations = nlohmann::json::array();
    nlohmann::json kernels = nlohmann::json::array();
    nlohmann::json dilations = nlohmann::json::array();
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
    return {{"layers", nlohmann::json::array({array})}, {"head_scale", 0.02}};
}

size_t a2WeightCount(int q)
{
    size_t count = q; // rechannel
    for (int l = 0; l < 23; ++l)
        count += static_cast<size_t>(kKernels[l] * q * q + q + q + q * q + q);
    return count + 16 * q + 1 + 1;
}

std::vector<float> randomWeights(size_t count, std::mt19937& rng, float scale)
{
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> w(count);
    for (auto& v : w)
        v = dist(rng);
    return w;
}

nlohmann::json modelFile(const nlohmann::json& config, const std::vector<float>& weights, const std::string& version,
                         const std::string& architecture)
{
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
} // namespace testmodels
