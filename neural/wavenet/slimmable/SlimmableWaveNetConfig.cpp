/*
 * Reads a slimmable WaveNet config, the general WaveNet parse plus one allowed channel list per
 * layer array, and builds a SlimmableWavenet from them.
 */
#include "neural/wavenet/slimmable/SlimmableWaveNetConfig.h"

#include "neural/JsonIntegers.h"
#include "neural/wavenet/WaveNetConfig.h"
#include "neural/wavenet/slimmable/SlimmableWaveNet.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace slimmable_wavenet
{
std::unique_ptr<DSP> SlimmableWavenetConfig::create(std::vector<float> weights, double rate)
{
    // Either a wrapper whose "model" member holds the WaveNet config, or that config itself.
    const nlohmann::json& wavenetConfig = config.is_object() && config.contains("model") ? config.at("model") : config;
    const auto parsed = wavenet::parse_config_json(wavenetConfig, rate);

    std::vector<std::vector<int>> allowed;
    // Lists follow the "layers" entries in order; an entry without a "slimmable" object gets an
    // empty list and stays full width.
    for (const auto& entry : wavenetConfig.at("layers"))
    {
        std::vector<int> list;
        if (entry.contains("slimmable") && entry.at("slimmable").is_object())
        {
            const nlohmann::json& slimmable = entry.at("slimmable");
            // A missing method reads as an empty string and is rejected like any other name.
            const std::string method = slimmable.value("method", std::string());
            if (method != "slice_channels_uniform")
                throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            if (slimmable.contains("kwargs") && slimmable.at("kwargs").contains("allowed_channels"))
            {
                for (const auto& value : slimmable.at("kwargs").at("allowed_channels"))
                    list.push_back(json_int(value));
            }
            else
                for (int c = 1; c <= json_int(entry.at("channels")); ++c)
                    list.push_back(c);
        }
        allowed.push_back(std::move(list));
    }
    nlohmann::json condition;
    if (wavenetConfig.contains("condition_dsp") && !wavenetConfig.at("condition_dsp").is_null())
        condition = wavenetConfig.at("condition_dsp");
    // with_head is passed on, and the constructor throws when it is set.
    return std::make_unique<SlimmableWavenet>(parsed->in_channels, parsed->layer_array_params, std::move(allowed),
                                              parsed->head_scale, parsed->with_head, std::move(condition),
                                              std::move(weights), rate);
}
} // namespace slimmable_wavenet
} // namespace neural
