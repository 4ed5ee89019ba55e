#pragma once
// Parsing a "SlimmableContainer" model file: "config"."submodels" is a
// non-empty array of objects with "max_value" (a number) and "model" (a
// complete model object loaded through neural::get_dsp), smallest first. The
// file's own "weights" are not read.

#include "neural/ModelConfig.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <vector>

namespace neural
{
namespace container
{
class ContainerConfig : public ModelConfig
{
public:
    ContainerConfig(nlohmann::json config, double sample_rate) : config(std::move(config)), sample_rate(sample_rate) {}
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    nlohmann::json config;
    double sample_rate;
};

/** The registered parser of "SlimmableContainer": keeps a copy of the config. */
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate);
} // namespace container
} // namespace neural
