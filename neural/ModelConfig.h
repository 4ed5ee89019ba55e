#pragma once
// neural::ModelConfig — an architecture's parsed "config", able to build the
// model once the weights are known. The loader creates one per load, calls
// create once and discards it.

#include "neural/DSP.h"

#include <memory>
#include <vector>

namespace neural
{
class ModelConfig
{
public:
    virtual ~ModelConfig() = default;
    /** Builds the model, consuming exactly all weights (each architecture names
        its own mismatch errors). sample_rate is the expected rate, -1.0 if unknown. */
    virtual std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) = 0;
};
} // namespace neural
