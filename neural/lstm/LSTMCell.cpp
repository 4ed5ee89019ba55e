/*
 * Reads one LSTM cell's weights, bias and starting states from a shared iterator, then steps the
 * cell one sample at a time. _xh holds the current input at its head and the hidden state at its
 * tail. One matrix product over _xh therefore gives all four gate blocks. The hidden state written
 * at the end of a step is the h that the next step reads.
 */
#include "neural/lstm/LSTMCell.h"

#include "neural/LoadLimits.h"

#include <cmath>

namespace neural
{
namespace lstm
{
namespace
{
inline float sigmoid(float v)
{
    return 1.0f / (std::exp(-v) + 1.0f);
}
} // namespace

long long LSTMCell::weight_count(int input_size, int hidden_size)
{
    const long long h = hidden_size;
    // Example: I = 1 and H = 2 give 8 × 3 + 12 = 36 values.
    return sat_add(sat_mul(4 * h, sat_add(input_size, h)), 6 * h);
}

LSTMCell::LSTMCell(int input_size, int hidden_size, std::vector<float>::const_iterator& weights)
    : _w(4 * hidden_size, input_size + hidden_size),
      _b(4 * hidden_size),
      _xh(Eigen::VectorXf::Zero(input_size + hidden_size)),
      _gates(Eigen::VectorXf::Zero(4 * hidden_size)),
      _c(hidden_size),
      _input_size(input_size),
      _hidden_size(hidden_size)
{
    for (Eigen::Index r = 0; r < _w.rows(); ++r)
        for (Eigen::Index k = 0; k < _w.cols(); ++k)
            _w(r, k) = *(weights++);
    for (Eigen::Index r = 0; r < _b.size(); ++r)
        _b(r) = *(weights++);
    // The initial h goes straight into _xh's tail, where the first process_ reads it as the
    // previous hidden state.
    for (int u = 0; u < hidden_size; ++u)
        _xh(input_size + u) = *(weights++);
    for (int u = 0; u < hidden_size; ++u)
        _c(u) = *(weights++);
}

void LSTMCell::process_(const Eigen::Ref<const Eigen::VectorXf>& x)
{
    const int h = _hidden_size;
    _xh.head(_input_size) = x;
    // Matrix times a plain contiguous vector: Eigen's GEMV kernel, no temporary.
    _gates.noalias() = _w * _xh;
    _gates += _b;
    for (int u = 0; u < h; ++u)
    {
        const float i = _gates(u);
        const float f = _gates(h + u);
        const float g = _gates(2 * h + u);
        _c(u) = sigmoid(f) * _c(u) + std::tanh(g) * sigmoid(i);
    }
    // The gates were already computed from the old h, so overwriting _xh's tail here only affects
    // the next step.
    for (int u = 0; u < h; ++u)
        _xh(_input_size + u) = sigmoid(_gates(3 * h + u)) * std::tanh(_c(u));
}
} // namespace lstm
} // namespace neural
