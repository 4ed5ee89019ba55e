/*
 * Builds the post-stack head as a chain of convolutions with bias and dilation 1, one per kernel
 * size, each preceded by an activation. weight_count sums the same convolution shapes the
 * constructor builds, and set_weights_ consumes weights in that convolution order.
 */
#include "neural/wavenet/Head.h"

#include "neural/LoadLimits.h"

#include <stdexcept>

namespace neural
{
namespace wavenet
{
namespace detail
{
namespace
{
int conv_in(const HeadParams& p, size_t j)
{
    return j == 0 ? p.in_channels : p.channels;
}
int conv_out(const HeadParams& p, size_t j)
{
    // With kernel sizes {3, 1}, conv 0 maps in_channels to channels and conv 1 maps channels to
    // out_channels. With a single size, conv 0 maps in_channels straight to out_channels.
    return j + 1 == p.kernel_sizes.size() ? p.out_channels : p.channels;
}
} // namespace

long long Head::weight_count(const HeadParams& p)
{
    long long count = 0;
    for (size_t j = 0; j < p.kernel_sizes.size(); ++j)
        count = sat_add(count, Conv1D::weight_count(conv_in(p, j), conv_out(p, j), p.kernel_sizes[j], true, 1));
    return count;
}

Head::Head(const HeadParams& p)
{
    _convs.reserve(p.kernel_sizes.size());
    for (size_t j = 0; j < p.kernel_sizes.size(); ++j)
    {
        _convs.emplace_back(conv_in(p, j), conv_out(p, j), p.kernel_sizes[j], true, 1, 1);
        _activations.push_back(activations::Activation::get_activation(p.activation_config));
    }
}

void Head::set_weights_(std::vector<float>::iterator& weights)
{
    for (auto& conv : _convs)
        conv.set_weights_(weights);
}

void Head::SetMaxBufferSize(int max_buffer_size)
{
    for (auto& conv : _convs)
        conv.SetMaxBufferSize(max_buffer_size);
}

void Head::Process(Eigen::MatrixXf& input, int n)
{
    // Starts on the caller's matrix, then follows each convolution's output, so every later
    // activation runs in place on the previous convolution's stored output.
    Eigen::MatrixXf* x = &input;
    for (size_t j = 0; j < _convs.size(); ++j)
    {
        _activations[j]->apply(x->leftCols(n));
        _convs[j].Process(*x, n);
        x = &_convs[j].GetOutput();
    }
}
} // namespace detail
} // namespace wavenet
} // namespace neural
