/*
 * Validates, sizes and runs a WaveNet layer array. check_and_count and the two static estimates
 * read only the parameters and allocate nothing. ProcessInner rechannels the input and passes each
 * layer's next-layer output on as the following layer's input. Meanwhile every layer adds its head
 * output to the shared accumulator, and the head convolution then runs over that accumulator.
 */
#include "neural/wavenet/LayerArray.h"

#include "neural/LoadLimits.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace wavenet
{
namespace detail
{
long long LayerArray::check_and_count(const LayerArrayParams& p, size_t array)
{
    const std::string where = "Layer array " + std::to_string(array) + ": ";
    p.check();
    for (const auto& [name, value] : {std::pair<const char*, int>{"input_size", p.input_size},
                                      {"condition_size", p.condition_size},
                                      {"channels", p.channels},
                                      {"bottleneck", p.bottleneck},
                                      {"head_size", p.head_size},
                                      {"head1x1.out_channels", p.head1x1_params.out_channels}})
        if (value < 1)
            throw std::runtime_error(where + name + " (" + std::to_string(value) + ") must be positive");
    if (p.head_dilation < 0)
        throw std::runtime_error(where + "head_dilation (" + std::to_string(p.head_dilation) + ") must not be negative");

    long long count = Conv1x1::weight_count(p.input_size, p.channels, false, 1);
    for (size_t l = 0; l < p.dilations.size(); ++l)
        count = sat_add(count, Layer::check_and_count(p, l, array));
    // The head convolution takes head_input_size() channels and carries a bias only when head_bias
    // is set; the rechannel above never does.
    return sat_add(count, Conv1D::weight_count(p.head_input_size(), p.head_size, p.head_kernel_size, p.head_bias, 1));
}

long long LayerArray::receptive_span(const LayerArrayParams& p)
{
    // For dilations {1, 2, 4} with kernel 3 and a head of kernel 1, this gives 0 + 2 + 4 + 8 = 14
    // samples.
    long long span = sat_mul(p.head_dilation, p.head_kernel_size - 1);
    for (size_t l = 0; l < p.dilations.size(); ++l)
        span = sat_add(span, sat_mul(p.dilations[l], p.kernel_sizes[l] - 1));
    return span;
}

long long LayerArray::history_floats(const LayerArrayParams& p)
{
    // Each convolution counts its channel count times twice its span; with 16 channels, the same
    // three layers give 16 x 2 x (2 + 4 + 8) = 448 floats.
    long long floats = sat_mul(p.head_input_size(), sat_mul(2, sat_mul(p.head_dilation, p.head_kernel_size - 1)));
    for (size_t l = 0; l < p.dilations.size(); ++l)
        floats = sat_add(floats, sat_mul(p.channels, sat_mul(2, sat_mul(p.dilations[l], p.kernel_sizes[l] - 1))));
    return floats;
}

LayerArray::LayerArray(const LayerArrayParams& p)
    : _rechannel(p.input_size, p.channels, false, 1),
      _head_input_size(p.head_input_size()),
      _head(p.head_input_size(), p.head_size, p.head_kernel_size, p.head_bias, p.head_dilation, 1)
{
    // Reserved first so the layers are built once in place.
    _layers.reserve(p.dilations.size());
    for (size_t l = 0; l < p.dilations.size(); ++l)
        _layers.emplace_back(p, l);
}

void LayerArray::set_weights_(std::vector<float>::iterator& weights)
{
    _rechannel.set_weights_(weights);
    for (auto& layer : _layers)
        layer.set_weights_(weights);
    _head.set_weights_(weights);
}

void LayerArray::SetMaxBufferSize(int max_buffer_size)
{
    _rechannel.SetMaxBufferSize(max_buffer_size);
    for (auto& layer : _layers)
        layer.SetMaxBufferSize(max_buffer_size);
    // Resizing zeroes the accumulator, so seeds written before a resize are lost.
    _head_accumulator = Eigen::MatrixXf::Zero(_head_input_size, max_buffer_size);
    _head.SetMaxBufferSize(max_buffer_size);
}

void LayerArray::ProcessInner(const Eigen::Ref<const Eigen::MatrixXf>& input,
                              const Eigen::Ref<const Eigen::MatrixXf>& condition, int n)
{
    _rechannel.process_(input, n);
    // Each step reads the matrix the previous layer owns, so no input is copied between layers.
    const Eigen::MatrixXf* h = &_rechannel.GetOutput();
    for (auto& layer : _layers)
    {
        layer.Process(*h, condition, n);
        layer.AccumulateHead(_head_accumulator, n);
        h = &layer.GetOutputNextLayer();
    }
    // The accumulator now holds the seed plus every layer's head output; it is not cleared here.
    _head.Process(_head_accumulator, n);
}
} // namespace detail
} // namespace wavenet
} // namespace neural
