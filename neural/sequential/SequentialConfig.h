#pragma once
// Parsing a "Sequential" model file: "config"."models" is a non-empty array of
// complete model objects ("version", "architecture", "config", "weights"),
// each loaded through neural::get_dsp; the file's own "weights" must be empty.

#include "neural/ModelConfig.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace neural
{
namespace sequential
{
class SequentialConfig : public ModelConfig
{
public:
    explicit SequentialConfig(nlohmann::json config) : config(std::move(config)) {}
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    nlohmann::json config;
};

/** The registered parser of "Sequential": keeps a copy of the config. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace sequential
} // namespace neural
