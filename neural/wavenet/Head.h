#pragma once
// The optional post-stack head: for each kernel size in order,
//   x = conv_j(activation(x))
// conv_0 maps in_channels -> channels (out_channels when it is the only one),
// the middle ones channels -> channels, the last channels -> out_channels;
// all with bias, dilation 1. Weight order: the convolutions in order.

#include "neural/Conv1D.h"
#include "neural/activations/Activation.h"
#include "neural/wavenet/Params.h"

#include <Eigen/Dense>

#include <memory>
#include <vector>

namespace neural
{
namespace wavenet
{
namespace detail
{
class Head
{
public:
    explicit Head(const HeadParams& params);

    static long long weight_count(const HeadParams& params);

    void set_weights_(std::vector<float>::iterator& weights);
    void SetMaxBufferSize(int max_buffer_size);
    /** input is changed: the first activation runs on it in place. */
    void Process(Eigen::MatrixXf& input, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return _convs.back().GetOutput(); }

    std::vector<Conv1D>& GetConvs() { return _convs; }
    const std::vector<Conv1D>& GetConvs() const { return _convs; }

private:
    std::vector<Conv1D> _convs;
    std::vector<std::shared_ptr<activations::Activation>> _activations;
};
} // namespace detail
} // namespace wavenet
} // namespace neural
