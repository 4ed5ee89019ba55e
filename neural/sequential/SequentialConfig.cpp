/*
 * Registers a parser for "Sequential" model files and turns their config into a SequentialModel.
 * The parser only stores the JSON. create checks that the top-level weights are empty and that
 * "models" is a non-empty array of complete model objects. It loads each child through get_dsp
 * inside a NestingGuard, then hands the children and the file's sample rate to SequentialModel,
 * which checks their rates and channel counts.
 */
#include "neural/sequential/SequentialConfig.h"

#include "neural/ConfigParserRegistry.h"
#include "neural/Loader.h"
#include "neural/NestingGuard.h"
#include "neural/sequential/SequentialModel.h"

#include <stdexcept>

namespace neural
{
namespace sequential
{
// Referenced by the loader so that a static link keeps this unit.
extern const int registration_anchor;
const int registration_anchor = 1;

namespace
{
// Built during static initialisation, so the parser is registered before any file is read.
const ConfigParserHelper registerSequential("Sequential", create_config);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double)
{
    return std::make_unique<SequentialConfig>(config);
}

std::unique_ptr<DSP> SequentialConfig::create(std::vector<float> weights, double sample_rate)
{
    if (!weights.empty())
        throw std::runtime_error("Sequential: top-level weights must be empty; weights belong to the child models");
    if (!config.is_object() || !config.contains("models"))
        throw std::runtime_error("Sequential: config must contain a 'models' array");
    const nlohmann::json& models = config.at("models");
    if (!models.is_array() || models.empty())
        throw std::runtime_error("Sequential: 'models' must be a non-empty array");

    // Held for the whole child loop and released on return or on any throw.
    const NestingGuard nest;
    std::vector<std::unique_ptr<DSP>> children;
    for (const auto& child : models)
    {
        if (!child.is_object() || !child.contains("version") || !child.contains("architecture")
            || !child.contains("config") || !child.contains("weights"))
            throw std::runtime_error(
                "Sequential: each child must be a complete model with version, architecture, config, and weights");
        children.push_back(get_dsp(child));
    }
    return std::make_unique<SequentialModel>(std::move(children), sample_rate);
}
} // namespace sequential
} // namespace neural
