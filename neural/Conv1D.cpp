/*
 * Implements a dilated causal convolution that keeps its own input history, so feeding a signal in
 * blocks gives the same result as one long call. The constructor fixes the shape and zeroes the
 * weights, and set_weights_ fills them from the model's flat list. SetMaxBufferSize must size the
 * history and output before Process is called. Process appends each block to the history, adds one
 * product per tap over shifted windows of it, and rewinds the history when the next block would
 * not fit.
 */
#include "neural/Conv1D.h"

#include "neural/LoadLimits.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace neural
{
void Conv1D::check_groups(int in_channels, int out_channels, int groups)
{
    if (groups < 1)
        throw std::runtime_error("numGroups (" + std::to_string(groups) + ") must be positive");
    if (in_channels % groups != 0)
        throw std::runtime_error("in_channels (" + std::to_string(in_channels) + ") must be divisible by numGroups ("
                                 + std::to_string(groups) + ")");
    if (out_channels % groups != 0)
        throw std::runtime_error("out_channels (" + std::to_string(out_channels)
                                 + ") must be divisible by numGroups (" + std::to_string(groups) + ")");
}

// Counts in the order set_weights_ reads. Depthwise takes in*K weights plus the biases; otherwise
// there are groups blocks of (in/groups)*(out/groups)*K weights plus the biases. For example,
// in=4, out=8, groups=2, K=3 with bias gives 2*(2*4*3)+8 = 56.
long long Conv1D::weight_count(int in_channels, int out_channels, int kernel_size, bool bias, int groups)
{
    const long long biases = bias ? out_channels : 0;
    if (in_channels == out_channels && in_channels == groups)
        return sat_add(sat_mul(in_channels, kernel_size), biases);
    const long long perGroup = sat_mul(sat_mul(in_channels / groups, out_channels / groups), kernel_size);
    return sat_add(sat_mul(groups, perGroup), biases);
}

Conv1D::Conv1D(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups)
{
    if (in_channels < 1 || out_channels < 1 || kernel_size < 1 || dilation < 0)
        throw std::runtime_error("Conv1D: channel counts and kernel size must be positive and dilation non-negative");
    check_groups(in_channels, out_channels, groups);
    _in_channels = in_channels;
    _out_channels = out_channels;
    _kernel_size = kernel_size;
    _dilation = dilation;
    _groups = groups;
    // L is how far back tap 0 reaches, so K=3, d=2 gives L=4. A dilation of 0 makes every tap read
    // the current frame.
    _lookback = static_cast<long long>(kernel_size - 1) * dilation;

    // The depthwise path stores one vector per tap instead of a mostly zero matrix; _channels is
    // used only on this path.
    _is_depthwise = in_channels == out_channels && in_channels == groups;
    if (_is_depthwise)
    {
        _channels = in_channels;
        _depthwise_weight.assign(kernel_size, Eigen::VectorXf::Zero(in_channels));
    }
    else
    {
        _channels = 0;
        _weight.assign(kernel_size, Eigen::MatrixXf::Zero(out_channels, in_channels));
    }
    if (bias)
        _bias = Eigen::VectorXf::Zero(out_channels);
    _prewarm_cache = Eigen::VectorXf::Zero(in_channels);
}

void Conv1D::set_weights_(std::vector<float>::iterator& weights)
{
    if (_is_depthwise)
    {
        for (int c = 0; c < _channels; ++c)
            for (int k = 0; k < _kernel_size; ++k)
                _depthwise_weight[k](c) = *(weights++);
    }
    else
    {
        const int inPerGroup = _in_channels / _groups;
        const int outPerGroup = _out_channels / _groups;
        for (int g = 0; g < _groups; ++g)
            for (int j = 0; j < outPerGroup; ++j)
                for (int i = 0; i < inPerGroup; ++i)
                    for (int k = 0; k < _kernel_size; ++k)
                        _weight[k](g * outPerGroup + j, g * inPerGroup + i) = *(weights++);
    }
    for (Eigen::Index j = 0; j < _bias.size(); ++j)
        _bias(j) = *(weights++);
}

void Conv1D::SetMaxBufferSize(int max_buffer_size)
{
    _max_buffer_size = max_buffer_size;
    // Leaves room for L past columns, one block and L more columns of slack; K=3, d=2, M=64 gives
    // 72 columns. Writing starts at column L, so the taps for the first frame read zeros.
    _input_history = Eigen::MatrixXf::Zero(_in_channels, 2 * _lookback + max_buffer_size);
    _write_pos = _lookback;
    _output = Eigen::MatrixXf::Zero(_out_channels, max_buffer_size);
}

void Conv1D::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    if (num_frames <= 0)
        return;
    // Rewinds only when the block would run past the end. For example, after one 64-frame block
    // the write position is 68; the next block would need 132 > 72 columns, so columns 64..67 move
    // to 0..3 and writing restarts at 4.
    if (_write_pos + num_frames > _input_history.cols())
    {
        // Keep the L columns the next block's taps reach back to. Columns are
        // contiguous, and the destination lies below the source.
        std::memmove(_input_history.data(), _input_history.data() + (_write_pos - _lookback) * _in_channels,
                     sizeof(float) * static_cast<size_t>(_lookback * _in_channels));
        _write_pos = _lookback;
    }
    _input_history.middleCols(_write_pos, num_frames) = input.leftCols(num_frames);

    auto out = _output.leftCols(num_frames);
    out.setZero();
    for (int k = 0; k < _kernel_size; ++k)
    {
        // Tap K-1 reads the block itself and tap 0 the columns L earlier; the write position never
        // drops below L, so the offset is never negative.
        const long long offset = _write_pos - static_cast<long long>(_kernel_size - 1 - k) * _dilation;
        const auto window = _input_history.middleCols(offset, num_frames);
        // Lazy products: coefficient-wise, so no blocking buffers are ever allocated.
        if (_is_depthwise)
            out.array() += window.array().colwise() * _depthwise_weight[k].array();
        else
            out.noalias() += _weight[k].lazyProduct(window);
    }
    if (_bias.size() > 0)
        out.colwise() += _bias;
    _write_pos += num_frames;
}

void Conv1D::CacheStateAsPrewarmed()
{
    // The latest input frame is the column just before the write position; a history that was
    // never sized leaves the cache at zero.
    if (_write_pos >= 1 && _write_pos <= _input_history.cols())
        _prewarm_cache = _input_history.col(_write_pos - 1);
    else
        _prewarm_cache.setZero();
    _has_prewarm_cache = true;
}

bool Conv1D::HasSameStateShape(const Conv1D& other) const
{
    return _in_channels == other._in_channels && _lookback == other._lookback
           && _input_history.rows() == other._input_history.rows()
           && _input_history.cols() == other._input_history.cols();
}

void Conv1D::CopyStateFrom(const Conv1D& other)
{
    // The whole history, not only the L columns the taps reach: the two are
    // then one state, with nothing left to argue about.
    std::copy_n(other._input_history.data(), other._input_history.size(), _input_history.data());
    _write_pos = other._write_pos;
}

void Conv1D::PrewarmFromCache()
{
    // Every column, slack included, becomes the cached frame, and writing restarts at L, just as
    // after SetMaxBufferSize.
    _input_history.colwise() = _prewarm_cache;
    _write_pos = _lookback;
}
} // namespace neural
