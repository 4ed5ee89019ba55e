/*
 * Sizes one block from its share of the weight list and folds the batch-norm statistics into a
 * per-channel scale and offset. For each piece, it runs the convolution, then the affine map and
 * the activation in place on the block's output.
 */
#include "neural/convnet/ConvNetBlock.h"

#include "neural/LoadLimits.h"

#include <cmath>
#include <stdexcept>

namespace neural
{
namespace convnet
{
long long ConvNetBlock::weight_count(int in_channels, int out_channels, bool batchnorm, int groups)
{
    Conv1D::check_groups(in_channels, out_channels, groups);
    const long long conv = Conv1D::weight_count(in_channels, out_channels, 2, !batchnorm, groups);
    // Batch norm adds a mean, variance, weight and bias per channel, plus one eps: 8 channels add
    // 33 values.
    return batchnorm ? sat_add(conv, sat_add(sat_mul(4, out_channels), 1)) : conv;
}

void ConvNetBlock::set_weights_(int in_channels, int out_channels, int dilation, bool batchnorm,
                                const activations::ActivationConfig& activation_config, int groups,
                                std::vector<float>::iterator& weights)
{
    _activation = activations::Activation::get_activation(activation_config);
    if (!_activation)
        throw std::runtime_error("ConvNet: unsupported activation");
    _conv.emplace(in_channels, out_channels, 2, !batchnorm, dilation, groups);
    _conv->set_weights_(weights);
    _batchnorm = batchnorm;
    if (!batchnorm)
        return;
    Eigen::VectorXf mean(out_channels), variance(out_channels), weight(out_channels), bias(out_channels);
    // The loop order fixes the reading order: all the means, then all the variances, weights and
    // biases.
    for (Eigen::VectorXf* v : {&mean, &variance, &weight, &bias})
        for (int c = 0; c < out_channels; ++c)
            (*v)(c) = *(weights++);
    const float eps = *(weights++);
    _scale.resize(out_channels);
    _offset.resize(out_channels);
    for (int c = 0; c < out_channels; ++c)
    {
        // Weight 2, variance 3 and eps 1 give scale 2 / sqrt(4) = 1; with mean 0.5 and bias 1, the
        // offset is 0.5.
        _scale(c) = weight(c) / std::sqrt(variance(c) + eps);
        _offset(c) = bias(c) - _scale(c) * mean(c);
    }
}

void ConvNetBlock::SetMaxBufferSize(int max_buffer_size)
{
    _conv->SetMaxBufferSize(max_buffer_size);
    _output = Eigen::MatrixXf::Zero(_conv->get_out_channels(), max_buffer_size);
}

void ConvNetBlock::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    _conv->Process(input, num_frames);
    auto out = _output.leftCols(num_frames);
    // The convolution's result is copied into the block's own output before the affine map and the
    // activation change it in place.
    out = _conv->GetOutput().leftCols(num_frames);
    if (_batchnorm)
    {
        out.array().colwise() *= _scale.array();
        out.colwise() += _offset;
    }
    _activation->apply(out);
}
} // namespace convnet
} // namespace neural
