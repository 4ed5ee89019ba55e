/*
 * Applies the blended activation frame by frame, copying each frame's two halves into scratch
 * vectors sized once in the constructor.
 */
#include "neural/gating_activations/BlendingActivation.h"

#include <stdexcept>

namespace neural
{
namespace gating_activations
{
BlendingActivation::BlendingActivation(std::shared_ptr<activations::Activation> primary,
                                       std::shared_ptr<activations::Activation> secondary, int channels)
    : _primary(std::move(primary)), _secondary(std::move(secondary)), _channels(channels)
{
    if (channels < 1)
        throw std::invalid_argument("BlendingActivation: number of input channels must be positive");
    _raw = Eigen::VectorXf::Zero(channels);
    _activated = Eigen::VectorXf::Zero(channels);
    _alpha = Eigen::VectorXf::Zero(channels);
}

void BlendingActivation::apply(Eigen::MatrixXf& z, int num_frames)
{
    const int b = _channels;
    for (int t = 0; t < num_frames; ++t)
    {
        _raw = z.col(t).head(b);
        // The raw copy is kept because primary overwrites _activated in place.
        _activated = _raw;
        _alpha = z.col(t).segment(b, b);
        _primary->apply(_activated.data(), b);
        _secondary->apply(_alpha.data(), b);
        // Alpha 0.25, raw 2 and activated 1 give 0.75 * 2 + 0.25 * 1 = 1.75; the bottom half of z
        // is left as it was.
        z.col(t).head(b) = (1.0f - _alpha.array()) * _raw.array() + _alpha.array() * _activated.array();
    }
}
} // namespace gating_activations
} // namespace neural
