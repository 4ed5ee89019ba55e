#pragma once
// The two checks every architecture's config parser starts with, so that their
// messages read the same for every architecture: the config is a JSON object,
// and a key it cannot do without is present.

#include <nlohmann/json.hpp>

namespace neural
{
/** Throws "<architecture> config must be a JSON object, but is <type>". */
void require_object(const nlohmann::json& config, const char* architecture);

/** config[key]; throws "<architecture> config is missing \"<key>\"" when absent. */
const nlohmann::json& required_key(const nlohmann::json& config, const char* architecture, const char* key);
} // namespace neural
