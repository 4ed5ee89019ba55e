/*
 * Parses dotted version strings and decides whether the loader accepts a file's version. Each
 * registered checker rates the string, and verify_config_version keeps the highest rating and
 * turns it into a return, a warning or an exception. The registry and its mutex are function-local
 * statics, so they exist on first use; code that adds checkers must take the same mutex.
 */
#include "neural/Version.h"

#include <algorithm>
#include <iostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace neural
{
Version ParseVersion(const std::string& s)
{
    std::istringstream in(s);
    std::string parts[3];
    std::getline(in, parts[0], '.');
    std::getline(in, parts[1], '.');
    std::getline(in, parts[2]);

    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
    {
        try
        {
            values[i] = std::stoi(parts[i]);
        }
        catch (const std::invalid_argument&)
        {
            throw std::invalid_argument("Invalid version string: " + s);
        }
        catch (const std::out_of_range&)
        {
            throw std::out_of_range("Version string out of range: " + s);
        }
        if (values[i] < 0)
            throw std::invalid_argument("Negative version component: " + s);
    }
    return Version{values[0], values[1], values[2]};
}

int CoreVersionSupportChecker::support(const std::string& version) const
{
    static const std::regex pattern(R"(^\d+\.\d+\.\d+$)", std::regex::ECMAScript);
    if (!std::regex_match(version, pattern))
        return Unsupported;

    // The regex keeps signs and extra dots out, but a digit run too long for int still makes
    // ParseVersion throw out_of_range here.
    const Version v = ParseVersion(version);
    const Version earliest = ParseVersion(EARLIEST_SUPPORTED_MODEL_FILE_VERSION);
    const Version latest = ParseVersion(LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION);

    // This is a lexicographic compare: 0.4.9 is below 0.5.0 and rejected, while 0.6.9 passes on to
    // the upper checks.
    if (std::tie(v.major, v.minor, v.patch) < std::tie(earliest.major, earliest.minor, earliest.patch))
        return Unsupported;
    if (v.major > latest.major)
        return Unsupported;
    if (v.minor > latest.minor)
        return Unsupported;
    // With latest 0.7.0, version 0.7.3 is Partial, 0.8.0 was already rejected above, and 0.6.9
    // falls through to Full.
    if (v.major == latest.major && v.minor == latest.minor && v.patch > latest.patch)
        return Partial;
    return Full;
}

std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry()
{
    static std::vector<std::shared_ptr<const IVersionSupportChecker>> registry{
        std::make_shared<const CoreVersionSupportChecker>()};
    return registry;
}

std::mutex& version_support_registry_mutex()
{
    static std::mutex mutex;
    return mutex;
}

void verify_config_version(const std::string& version)
{
    int level = Unsupported;
    {
        std::lock_guard<std::mutex> lock(version_support_registry_mutex());
        for (const auto& checker : version_support_registry())
            level = std::max(level, checker->support(version));
    }

    if (level == Partial)
    {
        std::cerr << "Model config is a partially-supported version " << version
                  << ". Continuing with partial support." << std::endl;
        return;
    }
    if (level <= Unsupported)
        throw std::runtime_error("Model config is an unsupported version " + version + ".");
}
} // namespace neural
