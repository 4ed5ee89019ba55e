#pragma once
// One LSTM cell with input size I and hidden size H, stepped one sample at a
// time. The 4H gate rows are ordered input i, forget f, candidate g, output o:
//   [i f g o] = W [x; h] + b
//   c = sigma(f) c + sigma(i) tanh(g)
//   h = sigma(o) tanh(c),      sigma(v) = 1 / (exp(-v) + 1)
//
// Weight order: W row by row (each row the I input columns, then the H hidden
// columns), b, the initial h, the initial c: 4H(I + H) + 6H values.

#include <Eigen/Dense>

#include <vector>

namespace neural
{
namespace lstm
{
class LSTMCell
{
public:
    /** Reads the cell's parameters and initial state from weights and advances
        past them. The caller has checked that weight_count(I, H) values remain. */
    LSTMCell(int input_size, int hidden_size, std::vector<float>::const_iterator& weights);

    /** Values a cell takes from the weight list (saturating, see LoadLimits.h). */
    static long long weight_count(int input_size, int hidden_size);

    /** One step with x (input_size floats). */
    void process_(const Eigen::Ref<const Eigen::VectorXf>& x);

    /** The hidden state h after the last step (H floats). */
    Eigen::Ref<const Eigen::VectorXf> get_hidden_state() const { return _xh.tail(_hidden_size); }
    const Eigen::VectorXf& get_cell_state() const { return _c; }

private:
    Eigen::MatrixXf _w;     // 4H x (I + H)
    Eigen::VectorXf _b;     // 4H
    Eigen::VectorXf _xh;    // current input, then h
    Eigen::VectorXf _gates; // 4H
    Eigen::VectorXf _c;     // H
    int _input_size;
    int _hidden_size;
};
} // namespace lstm
} // namespace neural
