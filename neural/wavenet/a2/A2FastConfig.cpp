/*
 * Builds the A2 fast model from its channel count: the count is a template argument, so each
 * supported value needs its own instantiation and branch here.
 */
#include "neural/wavenet/a2/A2FastConfig.h"

#include "neural/wavenet/a2/A2FastModel.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
std::unique_ptr<DSP> A2FastConfig::create(std::vector<float> weights, double sample_rate)
{
    if (channels == 8)
        return std::make_unique<A2FastModel<8>>(weights, sample_rate);
    if (channels == 3)
        return std::make_unique<A2FastModel<3>>(weights, sample_rate);
    // Any other count, such as 4, ends here.
    throw std::runtime_error("A2FastConfig: unsupported channel count " + std::to_string(channels));
}
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
