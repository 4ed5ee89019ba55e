#pragma once
// How a model file names a non-linearity: a bare string ("Tanh") or an object
// with "type" and parameters ({"type": "LeakyReLU", "negative_slope": 0.2}).
// Names are matched exactly.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace neural
{
namespace activations
{
enum class ActivationType : std::int32_t
{
    Tanh = 0,
    Hardtanh = 1,
    Fasttanh = 2,
    ReLU = 3,
    LeakyReLU = 4,
    PReLU = 5,
    Sigmoid = 6,
    SiLU = 7,
    Hardswish = 8,
    LeakyHardtanh = 9,
    Softsign = 10,
};

struct ActivationConfig
{
    ActivationType type = ActivationType::Tanh;
    std::optional<float> negative_slope;
    std::optional<std::vector<float>> negative_slopes;
    std::optional<float> min_val;
    std::optional<float> max_val;
    std::optional<float> min_slope;
    std::optional<float> max_slope;

    /** Throws std::runtime_error "Unknown activation type: name" or
        "Invalid activation config: expected string or object", or the JSON
        library's error for a missing or mistyped "type" or parameter. */
    static ActivationConfig from_json(const nlohmann::json& j);
};
} // namespace activations
} // namespace neural
