#pragma once
// One ConvNet block: a kernel-2 dilated convolution, an optional batch
// normalisation folded into a per-channel affine map, and an activation:
//   z = conv_d(x)                       (with bias only without batch norm)
//   z = z * scale + offset              (batch norm; per channel)
//   y = activation(z)
// Folding: scale = weight / sqrt(running_var + eps), offset = bias - scale * running_mean.
//
// Weight order: the convolution (for each group, output, input, the two taps),
// its biases without batch norm; with batch norm: running means, running
// variances, weights, biases (channels each), then eps.

#include "neural/Conv1D.h"
#include "neural/activations/Activation.h"
#include "neural/activations/ActivationConfig.h"

#include <Eigen/Dense>

#include <memory>
#include <optional>
#include <vector>

namespace neural
{
namespace convnet
{
class ConvNetBlock
{
public:
    /** Values a block takes from the weight list (saturating). Throws the
        convolution's group-divisibility errors. */
    static long long weight_count(int in_channels, int out_channels, bool batchnorm, int groups);

    /** Sizes the block and reads its parameters; the caller has checked that
        weight_count values remain. */
    void set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                      const activations::ActivationConfig& activation_config, int groups,
                      std::vector<float>::iterator& weights);

    /** Zeroes the convolution history and sizes the output for max_buffer_size frames. */
    void SetMaxBufferSize(int max_buffer_size);
    /** input: in_channels x num_frames. Result in the first num_frames columns of GetOutput(). */
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _output; }

private:
    std::optional<Conv1D> _conv;
    Eigen::VectorXf _scale;
    Eigen::VectorXf _offset;
    bool _batchnorm = false;
    std::shared_ptr<activations::Activation> _activation;
    Eigen::MatrixXf _output;
};
} // namespace convnet
} // namespace neural
