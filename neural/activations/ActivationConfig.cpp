/*
 * Reads an activation entry from a model file into an ActivationConfig. A bare string yields just
 * the type; an object yields the type plus the parameters that type uses, with defaults filled in.
 * Keys meant for other types are ignored.
 */
#include "neural/activations/ActivationConfig.h"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace neural
{
namespace activations
{
namespace
{
ActivationType type_from_name(const std::string& name)
{
    // Both LeakyHardtanh capitalisations map to the same type; any other spelling, including case
    // variants of the other names, is rejected.
    static const std::unordered_map<std::string, ActivationType> names{
        {"Tanh", ActivationType::Tanh},
        {"Hardtanh", ActivationType::Hardtanh},
        {"Fasttanh", ActivationType::Fasttanh},
        {"ReLU", ActivationType::ReLU},
        {"LeakyReLU", ActivationType::LeakyReLU},
        {"PReLU", ActivationType::PReLU},
        {"Sigmoid", ActivationType::Sigmoid},
        {"SiLU", ActivationType::SiLU},
        {"Hardswish", ActivationType::Hardswish},
        {"LeakyHardtanh", ActivationType::LeakyHardtanh},
        {"LeakyHardTanh", ActivationType::LeakyHardtanh},
        {"Softsign", ActivationType::Softsign},
    };
    const auto it = names.find(name);
    if (it == names.end())
        throw std::runtime_error("Unknown activation type: " + name);
    return it->second;
}
} // namespace

ActivationConfig ActivationConfig::from_json(const nlohmann::json& j)
{
    ActivationConfig config;
    if (j.is_string())
    {
        config.type = type_from_name(j.get<std::string>());
        // Parameters stay unset here, so get_activation falls back to its own defaults, which for
        // LeakyReLU means the shared singleton.
        return config;
    }
    if (!j.is_object())
        throw std::runtime_error("Invalid activation config: expected string or object");

    config.type = type_from_name(j.at("type").get<std::string>());
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        // value() supplies the default only when the key is absent; a present non-number makes the
        // library throw.
        config.negative_slope = j.value("negative_slope", 0.01f);
        break;
    case ActivationType::LeakyHardtanh:
        config.min_val = j.value("min_val", -1.0f);
        config.max_val = j.value("max_val", 1.0f);
        config.min_slope = j.value("min_slope", 0.01f);
        config.max_slope = j.value("max_slope", 0.01f);
        break;
    case ActivationType::PReLU:
        // A single negative_slope wins when both keys are given. With neither key, no slope is
        // stored and the default is applied later.
        if (j.contains("negative_slope"))
            config.negative_slope = static_cast<float>(j.at("negative_slope").get<double>());
        else if (j.contains("negative_slopes"))
        {
            std::vector<float> slopes;
            // Converting through a vector of json makes a non-array throw, and each element must
            // itself be a number.
            for (const auto& s : j.at("negative_slopes").get<std::vector<nlohmann::json>>())
                slopes.push_back(static_cast<float>(s.get<double>()));
            // Slopes are picked per channel as slope[channel mod count]: none would divide by zero.
            if (slopes.empty())
                throw std::runtime_error("PReLU: negative_slopes must not be empty");
            config.negative_slopes = std::move(slopes);
        }
        break;
    default:
        break;
    }
    return config;
}
} // namespace activations
} // namespace neural
