#pragma once
// Parsing a "Linear" model file's "config": "receptive_field" and "bias" (a
// boolean) are required; "in_channels" and "out_channels" default to 1;
// "implementation" (compared lower-cased) is "auto" by default, "direct",
// "legacy" or "old" for direct convolution, "fft", "partitioned_fft" or
// "partitioned-fft" for the partitioned FFT convolution.

#include "neural/ModelConfig.h"
#include "neural/linear/Linear.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace neural
{
namespace linear
{
class LinearConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double expected_sample_rate) override;

    int receptive_field = 0;
    bool bias = false;
    int in_channels = 1;
    int out_channels = 1;
    Implementation implementation = Implementation::automatic;
};

/** The registered parser of "Linear". Throws std::runtime_error
    "Unsupported Linear implementation: " + the file's string, or naming a
    missing required key; the JSON library's type errors for mistyped values. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace linear
} // namespace neural
