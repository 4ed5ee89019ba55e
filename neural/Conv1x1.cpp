/*
 * Implements a per-frame linear map between channel sets with no history, so each output frame
 * depends only on the input frame at the same time. The constructor checks the shape and zeroes
 * the weights, set_weights_ reads them in file order and SetMaxBufferSize sizes the output.
 * process_ then overwrites the output's first columns.
 */
#include "neural/Conv1x1.h"

#include "neural/Conv1D.h"
#include "neural/LoadLimits.h"

#include <stdexcept>

namespace neural
{
long long Conv1x1::weight_count(int in_channels, int out_channels, bool bias, int groups)
{
    // A 1x1 map is a kernel of one tap, so the count follows Conv1D's formula with K=1. For
    // example, in=4, out=8, groups=2 with bias gives 2*(2*4)+8 = 24.
    return Conv1D::weight_count(in_channels, out_channels, 1, bias, groups);
}

Conv1x1::Conv1x1(int in_channels, int out_channels, bool bias, int groups)
{
    if (in_channels < 1 || out_channels < 1)
        throw std::runtime_error("Conv1x1: channel counts must be positive");
    Conv1D::check_groups(in_channels, out_channels, groups);
    _in_channels = in_channels;
    _out_channels = out_channels;
    _groups = groups;
    _is_depthwise = in_channels == out_channels && in_channels == groups;
    if (_is_depthwise)
    {
        _channels = in_channels;
        _depthwise_weight = Eigen::VectorXf::Zero(in_channels);
    }
    else
        _weight = Eigen::MatrixXf::Zero(out_channels, in_channels);
    _do_bias = bias;
    if (bias)
        _bias = Eigen::VectorXf::Zero(out_channels);
}

void Conv1x1::set_weights_(std::vector<float>::iterator& weights)
{
    if (_is_depthwise)
    {
        for (int c = 0; c < _channels; ++c)
            _depthwise_weight(c) = *(weights++);
    }
    else
    {
        const int inPerGroup = _in_channels / _groups;
        const int outPerGroup = _out_channels / _groups;
        for (int g = 0; g < _groups; ++g)
            for (int j = 0; j < outPerGroup; ++j)
                for (int i = 0; i < inPerGroup; ++i)
                    _weight(g * outPerGroup + j, g * inPerGroup + i) = *(weights++);
    }
    if (_do_bias)
        for (int j = 0; j < _out_channels; ++j)
            _bias(j) = *(weights++);
}

void Conv1x1::SetMaxBufferSize(int max_buffer_size)
{
    _output = Eigen::MatrixXf::Zero(_out_channels, max_buffer_size);
}

void Conv1x1::process_(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (num_frames <= 0)
        return;
    auto out = _output.leftCols(num_frames);
    if (_is_depthwise)
        out = input.leftCols(num_frames).array().colwise() * _depthwise_weight.array();
    else
        out.noalias() = _weight.lazyProduct(input.leftCols(num_frames));
    if (_do_bias)
        out.colwise() += _bias;
}
} // namespace neural
