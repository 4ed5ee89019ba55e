#pragma once
// Model file format versions: parsing "major.minor.patch" strings and deciding
// whether this engine supports a file's version.
//
// 0.5.0 up to 0.7.0 are fully supported, later 0.7.x partially (a warning on
// standard error, then loading continues), everything else is rejected.
// Support is decided by the checkers of a process-wide registry; the result is
// the highest level any checker grants.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace neural
{
inline constexpr const char* EARLIEST_SUPPORTED_MODEL_FILE_VERSION = "0.5.0";
inline constexpr const char* LATEST_FULLY_SUPPORTED_MODEL_FILE_VERSION = "0.7.0";

struct Version
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

enum VersionSupport : int
{
    Unsupported = 0,
    Partial = 1,
    Full = 2,
};

/** Splits at the first two dots and converts each part with std::stoi semantics.
    Throws std::invalid_argument "Invalid version string: s" for a non-numeric part,
    std::out_of_range "Version string out of range: s" beyond 32 bits and
    std::invalid_argument "Negative version component: s" for a negative part. */
Version ParseVersion(const std::string& s);

class IVersionSupportChecker
{
public:
    virtual ~IVersionSupportChecker() = default;
    /** A VersionSupport level as an int. */
    virtual int support(const std::string& version) const = 0;
};

/** The engine's own rule over the two version constants above. */
class CoreVersionSupportChecker : public IVersionSupportChecker
{
public:
    int support(const std::string& version) const override;
};

/** The checker registry (created on first use with the core checker) and the
    mutex that guards it. */
std::vector<std::shared_ptr<const IVersionSupportChecker>>& version_support_registry();
std::mutex& version_support_registry_mutex();

/** Returns for a fully or partially supported version (the latter after one
    warning line on standard error); throws std::runtime_error
    "Model config is an unsupported version V." otherwise. */
void verify_config_version(const std::string& version);
} // namespace neural
