/*
 * Turns a "Linear" JSON config into a LinearConfig, whose create then builds the Linear model from
 * the weights. The parser is registered under "Linear" by a static object while the program
 * starts.
 */
#include "neural/linear/LinearConfig.h"

#include "neural/ConfigKeys.h"
#include "neural/ConfigParserRegistry.h"
#include "neural/JsonIntegers.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

namespace neural
{
namespace linear
{
// Referenced by the loader so that a static link keeps this unit.
extern const int registration_anchor;
// A defined, externally visible symbol the loader can refer to, so a static link keeps this unit
// and its registration.
const int registration_anchor = 1;

namespace
{
const nlohmann::json& required(const nlohmann::json& config, const char* key)
{
    return required_key(config, "Linear", key);
}

Implementation parse_implementation(const std::string& text)
{
    // Each char passes through unsigned char, so tolower never receives a negative value.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "auto")
        return Implementation::automatic;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return Implementation::direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return Implementation::fft;
    throw std::runtime_error("Unsupported Linear implementation: " + text);
}

// Constructed during static initialisation, which adds create_config to the registry before any
// file is parsed.
const ConfigParserHelper registerLinear("Linear", create_config);
} // namespace

// The sample-rate argument is unnamed and ignored; the rate reaches the model through create
// instead.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double)
{
    require_object(config, "Linear");
    auto result = std::make_unique<LinearConfig>();
    result->receptive_field = json_int(required(config, "receptive_field"));
    result->bias = required(config, "bias").get<bool>();
    result->in_channels = json_int_or(config, "in_channels", 1);
    result->out_channels = json_int_or(config, "out_channels", 1);
    // The "auto" default applies only when the key is absent; a present non-string value makes
    // nlohmann's value throw a type error.
    result->implementation = parse_implementation(config.value("implementation", std::string("auto")));
    return result;
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double expected_sample_rate)
{
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, implementation, weights,
                                    expected_sample_rate);
}
} // namespace linear
} // namespace neural
