#pragma once
// Blended non-linearity over a 2B-row pre-activation z, per frame t, with
// r = z[0:B, t] and alpha = secondary(z[B:2B, t]):
//   z[0:B, t] = (1 - alpha) .* r + alpha .* primary(r)
// alpha = 0 passes the raw top half, alpha = 1 the activated one.

#include "neural/activations/Activation.h"

#include <Eigen/Dense>

#include <memory>

namespace neural
{
namespace gating_activations
{
class BlendingActivation
{
public:
    /** Throws std::invalid_argument for fewer than one channel. */
    BlendingActivation(std::shared_ptr<activations::Activation> primary,
                       std::shared_ptr<activations::Activation> secondary, int channels);

    void apply(Eigen::MatrixXf& z, int num_frames);

private:
    std::shared_ptr<activations::Activation> _primary;
    std::shared_ptr<activations::Activation> _secondary;
    int _channels;
    Eigen::VectorXf _raw;
    Eigen::VectorXf _activated;
    Eigen::VectorXf _alpha;
};
} // namespace gating_activations
} // namespace neural
