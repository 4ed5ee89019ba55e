/*
 * Keeps one parser registry per process, filled by ConfigParserHelper objects during static
 * initialisation and searched by architecture name; each name can be registered only once.
 */
#include "neural/ConfigParserRegistry.h"

#include <stdexcept>

namespace neural
{
ConfigParserRegistry& ConfigParserRegistry::instance()
{
    static ConfigParserRegistry registry;
    return registry;
}

void ConfigParserRegistry::add(const std::string& name, ConfigParser parser)
{
    if (mParsers.count(name) != 0)
        throw std::runtime_error("Config parser already registered for: " + name);
    mParsers.emplace(name, std::move(parser));
}

const ConfigParser* ConfigParserRegistry::find(const std::string& name) const
{
    const auto it = mParsers.find(name);
    // The pointer refers to the parser stored in the map, not to a copy; nullptr means there is no
    // exact match for the name.
    return it == mParsers.end() ? nullptr : &it->second;
}

ConfigParserHelper::ConfigParserHelper(const std::string& name, ConfigParser parser)
{
    ConfigParserRegistry::instance().add(name, std::move(parser));
}
} // namespace neural
