/*
 * Builds and runs a stack of LSTM cells followed by a linear head, one frame at a time. The
 * constructor checks the sizes and the weight list's length before anything is read. It then
 * passes one shared iterator through the cells, the head weights and the head bias, in that order.
 * process copies each frame into _input, _process_sample pushes it through the cells and the head,
 * and the result is written to each output channel.
 */
#include "neural/lstm/LSTM.h"

#include "neural/LoadLimits.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace lstm
{
long long LSTM::weight_count(int num_layers, int input_size, int hidden_size, int out_channels)
{
    long long count = 0;
    // Stops adding layers once the count reaches kSaturated, so a huge num_layers ends the loop
    // early.
    for (int l = 0; l < num_layers && count < kSaturated; ++l)
        count = sat_add(count, LSTMCell::weight_count(l == 0 ? input_size : hidden_size, hidden_size));
    // The head takes hidden_size weights plus one bias per output. For example, 2 outputs with H =
    // 8 need 18 values.
    return sat_add(count, sat_mul(out_channels, sat_add(hidden_size, 1)));
}

LSTM::LSTM(int num_layers, int input_size, int hidden_size, int in_channels, int out_channels,
           const std::vector<float>& weights, double expected_sample_rate)
    : DSP(in_channels, out_channels, expected_sample_rate)
{
    if (num_layers < 0 || hidden_size < 1)
        throw std::runtime_error("LSTM: num_layers (" + std::to_string(num_layers)
                                 + ") must not be negative and hidden_size (" + std::to_string(hidden_size)
                                 + ") must be positive");
    // The input vector is filled from the input channels, one value each.
    if (input_size != in_channels)
        throw std::runtime_error("LSTM: input_size (" + std::to_string(input_size) + ") must equal in_channels ("
                                 + std::to_string(in_channels) + ")");
    const long long needed = weight_count(num_layers, input_size, hidden_size, out_channels);
    // This check must come first, because the cells and the head dereference the iterator without
    // bounds checks.
    if (needed > static_cast<long long>(weights.size()))
        throw std::runtime_error("LSTM: the weight list holds " + std::to_string(weights.size())
                                 + " values, but the configured sizes need "
                                 + (needed >= kSaturated ? std::string("more than 2^62") : std::to_string(needed)));

    auto it = weights.cbegin();
    _layers.reserve(static_cast<size_t>(num_layers));
    for (int l = 0; l < num_layers; ++l)
        _layers.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, it);
    // Head weights are read row by row, directly after the last cell's values.
    _head_weight.resize(out_channels, hidden_size);
    for (int r = 0; r < out_channels; ++r)
        for (int k = 0; k < hidden_size; ++k)
            _head_weight(r, k) = *(it++);
    _head_bias.resize(out_channels);
    for (int r = 0; r < out_channels; ++r)
        _head_bias(r) = *(it++);
    _input = Eigen::VectorXf::Zero(input_size);
    _output = Eigen::VectorXf::Zero(out_channels);
}

int LSTM::GetPrewarmSamples()
{
    // For example, 48000 Hz gives 24000 prewarm samples.
    const double half = GetExpectedSampleRate() * 0.5;
    // Unknown (-1) or absurd rates: one sample.
    if (!(half >= 2.0))
        return 1;
    // Clamped so that the conversion to int cannot overflow.
    if (half >= 2147483647.0)
        return 2147483647;
    return static_cast<int>(half);
}

void LSTM::_process_sample()
{
    if (_layers.empty())
    {
        // With no layers, 2 inputs and 3 outputs, the output is (x0, x1, 0).
        _output.setZero();
        const Eigen::Index shared = std::min(_input.size(), _output.size());
        _output.head(shared) = _input.head(shared);
        return;
    }
    // The first cell takes the frame, and each later cell takes the hidden state its predecessor
    // has just computed.
    _layers.front().process_(_input);
    for (size_t l = 1; l < _layers.size(); ++l)
        _layers[l].process_(_layers[l - 1].get_hidden_state());
    _output.noalias() = _head_weight * _layers.back().get_hidden_state();
    _output += _head_bias;
}

void LSTM::process(double** input, double** output, int num_frames)
{
    const int in = NumInputChannels();
    const int out = NumOutputChannels();
    for (int t = 0; t < num_frames; ++t)
    {
        // The whole frame is read before any output is written: in place is safe.
        for (int c = 0; c < in; ++c)
            _input(c) = static_cast<float>(input[c][t]);
        _process_sample();
        for (int c = 0; c < out; ++c)
            output[c][t] = static_cast<double>(_output(c));
    }
}
} // namespace lstm
} // namespace neural
