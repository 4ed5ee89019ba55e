#pragma once
// neural::Conv1D — dilated causal convolution over time, with its own history.
//
//   y[:, t] = bias + sum_{k=0}^{K-1} W_k x[:, t - (K-1-k) d]
//
// so the tap with the highest index sees the current frame and tap 0 the frame
// L = (K-1) d samples back. Signals are float matrices, one row per channel
// and one column per frame. The history holds 2L + M columns (M = max block):
// a rewind copies only L columns and happens between blocks, never inside one.
//
// Weight order in the model's flat list: for each group g, each output channel
// j of the group, each input channel i of the group, each tap k (fastest): the
// weight of tap k from input g*in_g+i to output g*out_g+j; then the bias.
// Depthwise (in = out = groups): for each channel, each tap; then the bias.

#include <Eigen/Dense>

#include <vector>

namespace neural
{
class Conv1D
{
public:
    /** Throws std::runtime_error when in_channels or out_channels is not divisible by groups. */
    Conv1D(int in_channels, int out_channels, int kernel_size, bool bias, int dilation, int groups = 1);

    /** The divisibility checks of the constructor, without building anything. */
    static void check_groups(int in_channels, int out_channels, int groups);
    /** Number of weights set_weights_ takes (saturating, see LoadLimits.h). */
    static long long weight_count(int in_channels, int out_channels, int kernel_size, bool bias, int groups);

    /** Takes this convolution's parameters from the weight list and advances past
        them. The caller has checked that enough remain. */
    void set_weights_(std::vector<float>::iterator& weights);

    /** Sizes history and output for blocks of up to max_buffer_size frames and zeroes them. */
    void SetMaxBufferSize(int max_buffer_size);

    /** input: in_channels x num_frames (num_frames <= max buffer size). Result in
        the first num_frames columns of GetOutput(). */
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames);

    Eigen::MatrixXf& GetOutput() { return _output; }
    const Eigen::MatrixXf& GetOutput() const { return _output; }

    /** Remembers the most recent input frame as the settled state. */
    void CacheStateAsPrewarmed();
    /** Fills the whole history with the remembered frame. After a prewarm on
        silence every layer's input is constant, so this equals the settled
        state and costs one copy instead of thousands of samples. */
    void PrewarmFromCache();
    bool HasPrewarmCache() const { return _has_prewarm_cache; }
    /** True when other's history has this one's size (same input channels,
        kernel reach and max buffer size), so CopyStateFrom can take it. */
    bool HasSameStateShape(const Conv1D& other) const;
    /** Takes other's history and write position; requires HasSameStateShape. No allocation. */
    void CopyStateFrom(const Conv1D& other);

    int get_in_channels() const { return _in_channels; }
    int get_out_channels() const { return _out_channels; }
    int get_kernel_size() const { return _kernel_size; }
    int get_dilation() const { return _dilation; }
    bool is_depthwise() const { return _is_depthwise; }

private:
    std::vector<Eigen::MatrixXf> _weight;           // per tap, out x in
    std::vector<Eigen::VectorXf> _depthwise_weight; // per tap, one per channel
    bool _is_depthwise = false;
    int _channels = 0;
    Eigen::VectorXf _bias;
    int _dilation = 1;
    int _groups = 1;
    Eigen::MatrixXf _input_history;
    long long _write_pos = 0;
    long long _lookback = 0; // L
    int _max_buffer_size = 0;
    Eigen::MatrixXf _output;
    Eigen::VectorXf _prewarm_cache;
    bool _has_prewarm_cache = false;

    int _in_channels = 0;
    int _out_channels = 0;
    int _kernel_size = 0;
};
} // namespace neural
