/*
 * Registers a parser under the name "LSTM" that turns a JSON object into an LSTMConfig. That
 * config's create builds the LSTM from a weight list and a sample rate. num_layers, input_size and
 * hidden_size are required; in_channels and out_channels default to 1.
 */
#include "neural/lstm/LSTMConfig.h"

#include "neural/ConfigKeys.h"
#include "neural/ConfigParserRegistry.h"
#include "neural/JsonIntegers.h"
#include "neural/lstm/LSTM.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace lstm
{
// Referenced by the loader so that a static link keeps this unit.
extern const int registration_anchor;
const int registration_anchor = 1;

namespace
{
int required(const nlohmann::json& config, const char* key)
{
    return json_int(required_key(config, "LSTM", key));
}

const ConfigParserHelper registerLSTM("LSTM", create_config);
} // namespace

// The sample rate argument is not used when parsing.
std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double)
{
    require_object(config, "LSTM");
    auto result = std::make_unique<LSTMConfig>();
    result->num_layers = required(config, "num_layers");
    result->input_size = required(config, "input_size");
    result->hidden_size = required(config, "hidden_size");
    result->in_channels = json_int_or(config, "in_channels", 1);
    result->out_channels = json_int_or(config, "out_channels", 1);
    return result;
}

// Size checks are made only by the LSTM constructor, which throws, for example, when input_size
// differs from in_channels.
std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<LSTM>(num_layers, input_size, hidden_size, in_channels, out_channels, weights,
                                  sample_rate);
}
} // namespace lstm
} // namespace neural
