#pragma once
// The process-wide map from a model file's "architecture" name to the parser
// of its "config". Architectures register themselves from static initialisers
// through ConfigParserHelper; the registry is a function-local static, so the
// order in which translation units initialise does not matter. Lookups are
// exact and case-sensitive. Filled before main, read-only afterwards.

#include "neural/ModelConfig.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace neural
{
using ConfigParser = std::function<std::unique_ptr<ModelConfig>(const nlohmann::json& config, double sample_rate)>;

class ConfigParserRegistry
{
public:
    static ConfigParserRegistry& instance();

    /** Throws std::runtime_error "Config parser already registered for: name". */
    void add(const std::string& name, ConfigParser parser);
    /** nullptr when nothing is registered under exactly this name. */
    const ConfigParser* find(const std::string& name) const;

private:
    ConfigParserRegistry() = default;
    std::unordered_map<std::string, ConfigParser> mParsers;
};

struct ConfigParserHelper
{
    ConfigParserHelper(const std::string& name, ConfigParser parser);
};
} // namespace neural
