/*
 * Scales, and optionally shifts, each channel of a signal by values computed per frame from a
 * conditioning signal through one Conv1x1 with bias. The convolution's output holds the scale in
 * its first D rows and the shift in the next D rows. SetMaxBufferSize must size both that output
 * and the result before Process runs.
 */
#include "neural/FiLM.h"

namespace neural
{
FiLM::FiLM(int condition_channels, int input_channels, bool shift, int groups)
    : _cond_to_scale_shift(condition_channels, (shift ? 2 : 1) * input_channels, true, groups),
      _do_shift(shift),
      _input_channels(input_channels)
{
}

long long FiLM::weight_count(int condition_channels, int input_channels, bool shift, int groups)
{
    return Conv1x1::weight_count(condition_channels, (shift ? 2 : 1) * input_channels, true, groups);
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
    _cond_to_scale_shift.SetMaxBufferSize(max_buffer_size);
    _output = Eigen::MatrixXf::Zero(_input_channels, max_buffer_size);
}

void FiLM::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                   int num_frames)
{
    if (num_frames <= 0)
        return;
    _cond_to_scale_shift.process_(condition, num_frames);
    const auto& ss = _cond_to_scale_shift.GetOutput();
    // Only the first D rows are the scale; with shift on, rows D..2D-1 are added after the
    // product.
    const auto scale = ss.topRows(_input_channels).leftCols(num_frames);
    auto out = _output.leftCols(num_frames);
    if (_do_shift)
        out = input.leftCols(num_frames).cwiseProduct(scale) + ss.middleRows(_input_channels, _input_channels).leftCols(num_frames);
    else
        out = input.leftCols(num_frames).cwiseProduct(scale);
}

void FiLM::Process_(Eigen::Ref<Eigen::MatrixXf> input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                    int num_frames)
{
    if (num_frames <= 0)
        return;
    Process(input, condition, num_frames);
    // Process only reads input and writes _output, so copying back afterwards lets the caller's
    // buffer serve as both source and destination.
    input.leftCols(num_frames) = _output.leftCols(num_frames);
}
} // namespace neural
