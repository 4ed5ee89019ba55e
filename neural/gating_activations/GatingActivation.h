#pragma once
// Gated non-linearity over a 2B-row pre-activation z, per frame t:
//   z[0:B, t] = primary(z[0:B, t]) .* secondary(z[B:2B, t])
// The B-row result stays in the top half of z; the bottom half is spent. Each
// frame is copied to contiguous scratch so the activations run on plain runs
// of B floats (a per-channel PReLU then sees channel c at index c).

#include "neural/activations/Activation.h"

#include <Eigen/Dense>

#include <memory>

namespace neural
{
namespace gating_activations
{
class GatingActivation
{
public:
    /** Throws std::invalid_argument "GatingActivation: number of input channels must be positive". */
    GatingActivation(std::shared_ptr<activations::Activation> primary,
                     std::shared_ptr<activations::Activation> secondary, int channels);

    void apply(Eigen::MatrixXf& z, int num_frames);

private:
    std::shared_ptr<activations::Activation> _primary;
    std::shared_ptr<activations::Activation> _secondary;
    int _channels;
    Eigen::VectorXf _activated;
    Eigen::VectorXf _gate;
};
} // namespace gating_activations
} // namespace neural
