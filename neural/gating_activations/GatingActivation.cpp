/*
 * Applies the gated activation frame by frame. z needs 2 * channels rows and num_frames columns,
 * and scratch vectors sized in the constructor hold each half.
 */
#include "neural/gating_activations/GatingActivation.h"

#include <stdexcept>

namespace neural
{
namespace gating_activations
{
GatingActivation::GatingActivation(std::shared_ptr<activations::Activation> primary,
                                   std::shared_ptr<activations::Activation> secondary, int channels)
    : _primary(std::move(primary)), _secondary(std::move(secondary)), _channels(channels)
{
    if (channels < 1)
        throw std::invalid_argument("GatingActivation: number of input channels must be positive");
    _activated = Eigen::VectorXf::Zero(channels);
    _gate = Eigen::VectorXf::Zero(channels);
}

void GatingActivation::apply(Eigen::MatrixXf& z, int num_frames)
{
    const int b = _channels;
    for (int t = 0; t < num_frames; ++t)
    {
        _activated = z.col(t).head(b);
        _gate = z.col(t).segment(b, b);
        // Both activations run on contiguous copies, so z is not touched until the product is
        // written.
        _primary->apply(_activated.data(), b);
        _secondary->apply(_gate.data(), b);
        // Activated 0.5 and gate 0.5 give 0.25; only the top rows are written.
        z.col(t).head(b) = _activated.cwiseProduct(_gate);
    }
}
} // namespace gating_activations
} // namespace neural
