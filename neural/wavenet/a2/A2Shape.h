#pragma once
// The "A2" WaveNet shape: one layer array of 23 ungated LeakyReLU(0.01)
// layers with the fixed kernel sizes and dilations below, Q = 8 or 3 channels
// (bottleneck = channels), mono in and out, a layer 1x1 in every layer and a
// 16-tap head with bias. Configs of this shape run on A2FastModel.

#include <nlohmann/json.hpp>

#include <array>

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
inline constexpr int kLayers = 23;
inline constexpr std::array<int, kLayers> kKernelSizes{6, 6, 6, 6, 6, 6, 6, 6, 6,  6, 6, 6,
                                                       6, 6, 15, 15, 6, 6, 6, 6, 6, 6, 6};
inline constexpr std::array<int, kLayers> kDilations{1, 3, 7, 17, 41, 101, 239, 1, 3,  7,   17, 41,
                                                     101, 239, 1, 13, 1, 3, 7, 17, 41, 101, 239};
inline constexpr int kHeadKernelSize = 16;

/** True when config has the A2 shape; channels then holds Q. A value of the
    wrong JSON kind where an object's value is asked for throws the library's
    type error, as the general parser would. */
bool is_a2_shape(const nlohmann::json& config, int& channels);
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
