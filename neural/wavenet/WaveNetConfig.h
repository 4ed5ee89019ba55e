#pragma once
// Parsing a "WaveNet" model file's "config" and choosing the implementation:
// a config of the fixed A2 shape runs on the specialised fast model, any other
// on the general WaveNet. Every problem in the config throws with a message
// naming the layer array and the key.

#include "neural/DSP.h"
#include "neural/ModelConfig.h"
#include "neural/wavenet/Params.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <vector>

namespace neural
{
namespace wavenet
{
class WaveNetConfig : public ModelConfig
{
public:
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int in_channels = 1;
    std::vector<LayerArrayParams> layer_array_params;
    float head_scale = 1.0f;
    bool with_head = false;
    std::optional<HeadParams> head_params;
    std::unique_ptr<DSP> condition_dsp;
};

/** The registered parser of "WaveNet": the A2 fast model for that shape, else
    the general WaveNet. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);

/** Always the general WaveNet, whatever the shape (the reference the fast
    model is compared against). */
std::unique_ptr<WaveNetConfig> parse_config_json(const nlohmann::json& config, double sample_rate);
} // namespace wavenet
} // namespace neural
