#pragma once
// neural::lstm::LSTM — a stack of LSTM cells run one sample at a time,
// followed by a linear head:
//   h_0 = cell_0(x[t]),  h_k = cell_k(h_{k-1}),  y[t] = W_head h_last + b_head
// With no cells the input vector is copied to the output channels both have
// (zeros for the rest). Cell states carry over from sample to sample and
// block to block; Reset does not restore the initial states from the file, it
// only prewarms half a second of silence at the expected rate.
//
// Weight order: the cells first to last (see LSTMCell.h), then W_head row by
// row (H values per output channel) and the head bias. Values after the head
// bias are ignored.

#include "neural/DSP.h"
#include "neural/lstm/LSTMCell.h"

#include <Eigen/Dense>

#include <vector>

namespace neural
{
namespace lstm
{
class LSTM : public DSP
{
public:
    /** Throws std::runtime_error when the weight list is shorter than the
        sizes need (nothing is read then), or a size is out of range. */
    LSTM(int num_layers, int input_size, int hidden_size, int in_channels, int out_channels,
         const std::vector<float>& weights, double expected_sample_rate);

    /** Values the sizes need from the weight list (saturating). */
    static long long weight_count(int num_layers, int input_size, int hidden_size, int out_channels);

    void process(double** input, double** output, int num_frames) override;
    /** Half a second at the expected rate; 1 when the rate is unknown. */
    int GetPrewarmSamples() override;

private:
    void _process_sample();

    Eigen::MatrixXf _head_weight; // out_channels x H
    Eigen::VectorXf _head_bias;
    std::vector<LSTMCell> _layers;
    Eigen::VectorXf _input;
    Eigen::VectorXf _output;
};
} // namespace lstm
} // namespace neural
