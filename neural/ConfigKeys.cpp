/*
 * Validation helpers for model configs; each failure throws std::runtime_error naming the
 * architecture.
 */
#include "neural/ConfigKeys.h"

#include <stdexcept>
#include <string>

namespace neural
{
void require_object(const nlohmann::json& config, const char* architecture)
{
    if (!config.is_object())
        throw std::runtime_error(std::string(architecture) + " config must be a JSON object, but is "
                                 + config.type_name());
}

const nlohmann::json& required_key(const nlohmann::json& config, const char* architecture, const char* key)
{
    const auto it = config.find(key);
    // nlohmann's find also returns end() on a non-object, so a non-object reports a missing key.
    if (it == config.end())
        throw std::runtime_error(std::string(architecture) + " config is missing \"" + key + "\"");
    return *it;
}
} // namespace neural
