/*
 * Converts JSON numbers to int with range checks, so a value outside int raises a runtime_error
 * that names the value and the allowed range. json_int checks a single value. json_int_or applies
 * the same check to an optional key, and json_int_list to each array element.
 */
#include "neural/JsonIntegers.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace neural
{
namespace
{
constexpr auto kMin = std::numeric_limits<int>::min();
constexpr auto kMax = std::numeric_limits<int>::max();

[[noreturn]] void out_of_range(const nlohmann::json& value)
{
    throw std::runtime_error("Expected a whole number from " + std::to_string(kMin) + " to " + std::to_string(kMax)
                             + ", got " + value.dump());
}
} // namespace

int json_int(const nlohmann::json& value)
{
    // Each branch first reads the number as the kind it is stored as, then compares, so the
    // comparison itself cannot wrap.
    if (value.is_number_unsigned())
    {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMax))
            out_of_range(value);
        return static_cast<int>(v);
    }
    if (value.is_number_integer())
    {
        const auto v = value.get<std::int64_t>();
        if (v < kMin || v > kMax)
            out_of_range(value);
        return static_cast<int>(v);
    }
    if (value.is_number_float())
    {
        // Truncation toward zero lands in range exactly for (kMin - 1, kMax + 1);
        // NaN fails both comparisons.
        const double v = value.get<double>();
        if (!(v > static_cast<double>(kMin) - 1.0 && v < static_cast<double>(kMax) + 1.0))
            out_of_range(value);
        // For example, 2147483647.9 passes and truncates to kMax and -2147483648.9 truncates to
        // kMin, while 2147483648.0 and 1e47 throw.
        return static_cast<int>(v);
    }
    // Only non-numbers reach this line, so the library throws its own type error.
    return value.get<int>();
}

int json_int_or(const nlohmann::json& object, const char* key, int fallback)
{
    if (!object.is_object())
        return object.value(key, fallback); // the library's error for value() on a non-object
    const auto it = object.find(key);
    return it == object.end() ? fallback : json_int(*it);
}

std::vector<int> json_int_list(const nlohmann::json& value)
{
    if (!value.is_array())
        return value.get<std::vector<int>>(); // the library's "must be array" error
    std::vector<int> list;
    list.reserve(value.size());
    for (const auto& e : value)
        list.push_back(json_int(e));
    return list;
}
} // namespace neural
