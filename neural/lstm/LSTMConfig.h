#pragma once
// Parsing an "LSTM" model file's "config": "num_layers", "input_size" and
// "hidden_size" are required; "in_channels" and "out_channels" default to 1.

#include "neural/ModelConfig.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace neural
{
namespace lstm
{
class LSTMConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int num_layers = 0;
    int input_size = 1;
    int hidden_size = 1;
    int in_channels = 1;
    int out_channels = 1;
};

/** The registered parser of "LSTM". Throws std::runtime_error naming a missing
    required key; the JSON library's type errors for mistyped values. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace lstm
} // namespace neural
