#pragma once
// neural::Conv1x1 — a per-frame linear map between channel sets:
//   y[:, t] = W x[:, t] + bias      (depthwise, in = out = groups: w .* x[:, t] + bias)
//
// Weight order: for each group g, each output channel j of the group, each
// input channel i of the group: the weight from g*in_g+i to g*out_g+j; then
// the bias. Depthwise: one weight per channel, then the bias. A grouped map is
// stored as a full matrix whose off-group blocks stay zero.

#include <Eigen/Dense>

#include <vector>

namespace neural
{
class Conv1x1
{
public:
    /** Throws std::runtime_error when in_channels or out_channels is not divisible by groups. */
    Conv1x1(int in_channels, int out_channels, bool bias, int groups = 1);

    static long long weight_count(int in_channels, int out_channels, bool bias, int groups);

    void set_weights_(std::vector<float>::iterator& weights);
    void SetMaxBufferSize(int max_buffer_size);

    /** input: in_channels x num_frames, may be a view with an outer stride (the
        top rows of a taller matrix). Result in the first num_frames columns of GetOutput(). */
    void process_(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    Eigen::MatrixXf& GetOutput() { return _output; }
    const Eigen::MatrixXf& GetOutput() const { return _output; }
    int get_in_channels() const { return _in_channels; }
    int get_out_channels() const { return _out_channels; }

private:
    Eigen::MatrixXf _weight;
    bool _is_depthwise = false;
    int _channels = 0;
    Eigen::VectorXf _depthwise_weight;
    Eigen::VectorXf _bias;
    int _groups = 1;
    Eigen::MatrixXf _output;
    bool _do_bias = false;

    int _in_channels = 0;
    int _out_channels = 0;
};
} // namespace neural
