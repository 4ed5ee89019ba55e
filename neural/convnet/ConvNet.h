#pragma once
// neural::convnet::ConvNet — a chain of ConvNetBlocks (kernel 2, one dilation
// each, optional folded batch norm, activation) and a linear head:
//   y[:, t] = W_head z_last[:, t] + b_head
// The receptive field is the largest dilation; prewarm runs 1 + sum of the
// dilations samples of silence. History lives in the blocks' convolutions.
//
// Weight order: the blocks in order (see ConvNetBlock.h), then W_head row by
// row (channels values per output channel) and the head bias. The list must
// be used up exactly.
//
// Every buffer, including the staging matrix of a block's input frames, is
// sized by SetMaxBufferSize; blocks longer than that are run in pieces.

#include "neural/Buffer.h"
#include "neural/activations/ActivationConfig.h"
#include "neural/convnet/ConvNetBlock.h"

#include <Eigen/Dense>

#include <vector>

namespace neural
{
namespace convnet
{
class _Head
{
public:
    _Head() = default;
    _Head(int in_channels, int out_channels, std::vector<float>::iterator& weights);
    void SetMaxBufferSize(int max_buffer_size);
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _output; }

private:
    Eigen::MatrixXf _weight;
    Eigen::VectorXf _bias;
    Eigen::MatrixXf _output;
};

class ConvNet : public Buffer
{
public:
    /** Throws std::runtime_error "Didn't touch all the weights when initializing
        ConvNet" when the list does not hold exactly what the sizes need
        (checked before anything is read), and for sizes out of range. */
    ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
            const activations::ActivationConfig& activation_config, int groups, std::vector<float> weights,
            double expected_sample_rate);

    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    void SetMaxBufferSize(int max_buffer_size) override;

private:
    void _process_block(double** input, double** output, int num_frames);

    std::vector<ConvNetBlock> _blocks;
    _Head _head;
    int _prewarm_samples = 0;
    Eigen::MatrixXf _block_input; // in_channels x max buffer size
};
} // namespace convnet
} // namespace neural
