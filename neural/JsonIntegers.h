#pragma once
// Whole numbers read from a model file. Files come from users' disks, and the
// JSON library's own conversion to int is undefined for a value such as 1e47
// and silently wraps 4294967297 to 1. These readers accept what that
// conversion gets right (integers within int, floating values within int,
// truncated toward zero as before) and throw std::runtime_error for any
// other number, so a bad size reaches the user as a clear load error.
// Values that are not numbers throw the library's own type errors, as before.

#include <nlohmann/json.hpp>

#include <vector>

namespace neural
{
/** The value as an int; throws for numbers outside int or not finite. */
int json_int(const nlohmann::json& value);

/** object[key] as an int, or fallback when the key is absent (like json::value). */
int json_int_or(const nlohmann::json& object, const char* key, int fallback);

/** An array of ints, each read by json_int. */
std::vector<int> json_int_list(const nlohmann::json& value);
} // namespace neural
