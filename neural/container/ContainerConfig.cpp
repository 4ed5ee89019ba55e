/*
 * Registers the SlimmableContainer architecture. It builds the model by loading each submodel as a
 * complete model file through get_dsp, then hands the list to ContainerModel, which checks
 * ordering, channel counts and sample rates.
 */
#include "neural/container/ContainerConfig.h"

#include "neural/ConfigParserRegistry.h"
#include "neural/Loader.h"
#include "neural/NestingGuard.h"
#include "neural/container/ContainerModel.h"

#include <stdexcept>

namespace neural
{
namespace container
{
// Referenced by the loader so that a static link keeps this unit.
extern const int registration_anchor;
const int registration_anchor = 1;

namespace
{
// Constructed at static initialisation, which registers the parser before any load runs.
const ConfigParserHelper registerContainer("SlimmableContainer", create_config);
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double sample_rate)
{
    return std::make_unique<ContainerConfig>(config, sample_rate);
}

std::unique_ptr<DSP> ContainerConfig::create(std::vector<float>, double)
{
    const nlohmann::json& submodels = config.at("submodels");
    if (!submodels.is_array() || submodels.empty())
        throw std::runtime_error("SlimmableContainer: 'submodels' must be a non-empty array");
    // Held until every child is loaded, so each nested container adds one level and a file nested
    // too deeply throws before recursing further.
    const NestingGuard nest;
    std::vector<Submodel> loaded;
    for (const auto& entry : submodels)
    {
        Submodel s;
        s.max_value = entry.at("max_value").get<double>();
        // Each child runs through the full loader, version check included. A failure throws, and
        // the children already loaded are destroyed with the vector.
        s.model = get_dsp(entry.at("model"));
        loaded.push_back(std::move(s));
    }
    return std::make_unique<ContainerModel>(std::move(loaded), sample_rate);
}
} // namespace container
} // namespace neural
