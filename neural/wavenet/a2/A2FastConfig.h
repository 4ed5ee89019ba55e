#pragma once
// The parsed A2 config: only the channel count is left to know.

#include "neural/ModelConfig.h"

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
class A2FastConfig : public ModelConfig
{
public:
    explicit A2FastConfig(int channels) : channels(channels) {}
    /** A2FastModel<8> or <3>; throws std::runtime_error
        "A2FastConfig: unsupported channel count Q" otherwise. */
    std::unique_ptr<DSP> create(std::vector<float> weights, double sample_rate) override;

    int channels;
};
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
