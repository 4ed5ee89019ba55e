#pragma once
// The configuration of a slimmable WaveNet: a "WaveNet" config (or its
// "model" member) in which a layer array carries a "slimmable" object with
// "method": "slice_channels_uniform" and optionally "kwargs"."allowed_channels".

#include "neural/ModelConfig.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace neural
{
namespace slimmable_wavenet
{
class SlimmableWavenetConfig : public ModelConfig
{
public:
    SlimmableWavenetConfig(nlohmann::json config, double sample_rate)
        : config(std::move(config)), sample_rate(sample_rate)
    {
    }
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    nlohmann::json config;
    double sample_rate;
};
} // namespace slimmable_wavenet
} // namespace neural
