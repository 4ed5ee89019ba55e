#pragma once
// neural::FiLM — feature-wise linear modulation of a signal x (D channels) by
// a conditioning signal c:
//   [scale; offset] = W c + b          (a Conv1x1, always with bias)
//   y = x .* scale + offset            (without shift: y = x .* scale)
// Its weights are its Conv1x1's: (shift ? 2 : 1) * D outputs.

#include "neural/Conv1x1.h"

#include <Eigen/Dense>

namespace neural
{
class FiLM
{
public:
    FiLM(int condition_channels, int input_channels, bool shift, int groups = 1);

    static long long weight_count(int condition_channels, int input_channels, bool shift, int groups);

    void set_weights_(std::vector<float>::iterator& weights) { _cond_to_scale_shift.set_weights_(weights); }
    void SetMaxBufferSize(int max_buffer_size);

    /** Result in the first num_frames columns of GetOutput(). */
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 int num_frames);
    /** The same, written back over input. */
    void Process_(Eigen::Ref<Eigen::MatrixXf> input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                  int num_frames);

    Eigen::MatrixXf& GetOutput() { return _output; }

private:
    Conv1x1 _cond_to_scale_shift;
    Eigen::MatrixXf _output;
    bool _do_shift;
    int _input_channels;
};
} // namespace neural
