/*
 * Registers a parser that reads a ConvNet model's config into a ConvNetConfig. Its create method
 * builds the ConvNet from the weights and the sample rate.
 */
#include "neural/convnet/ConvNetConfig.h"

#include "neural/ConfigKeys.h"
#include "neural/ConfigParserRegistry.h"
#include "neural/JsonIntegers.h"
#include "neural/convnet/ConvNet.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace convnet
{
// Referenced by the loader so that a static link keeps this unit.
extern const int registration_anchor;
const int registration_anchor = 1;

namespace
{
const nlohmann::json& required(const nlohmann::json& config, const char* key)
{
    return required_key(config, "ConvNet", key);
}

// The registration happens when this static object is initialised.
const ConfigParserHelper registerConvNet("ConvNet", create_config);
} // namespace

// Parsing does not need the sample rate, so its parameter is unnamed.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double)
{
    require_object(config, "ConvNet");
    auto result = std::make_unique<ConvNetConfig>();
    result->channels = json_int(required(config, "channels"));
    result->dilations = json_int_list(required(config, "dilations"));
    // The value is read as a strict JSON boolean, so a number here raises the library's type
    // error.
    result->batchnorm = required(config, "batchnorm").get<bool>();
    result->activation = activations::ActivationConfig::from_json(required(config, "activation"));
    // These optional keys fall back to 1 when absent.
    result->groups = json_int_or(config, "groups", 1);
    result->in_channels = json_int_or(config, "in_channels", 1);
    result->out_channels = json_int_or(config, "out_channels", 1);
    return result;
}

std::unique_ptr<DSP> ConvNetConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<ConvNet>(in_channels, out_channels, channels, dilations, batchnorm, activation, groups,
                                     std::move(weights), sample_rate);
}
} // namespace convnet
} // namespace neural
