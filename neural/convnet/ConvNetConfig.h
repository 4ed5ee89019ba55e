#pragma once
// Parsing a "ConvNet" model file's "config": "channels", "dilations",
// "batchnorm" (a boolean) and "activation" are required; "groups",
// "in_channels" and "out_channels" default to 1.

#include "neural/ModelConfig.h"
#include "neural/activations/ActivationConfig.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace neural
{
namespace convnet
{
class ConvNetConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int channels = 1;
    std::vector<int> dilations;
    bool batchnorm = false;
    activations::ActivationConfig activation;
    int groups = 1;
    int in_channels = 1;
    int out_channels = 1;
};

/** The registered parser of "ConvNet". Throws std::runtime_error naming a
    missing required key; the JSON library's type errors for mistyped values. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace convnet
} // namespace neural
