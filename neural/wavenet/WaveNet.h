#pragma once
// neural::wavenet::WaveNet — the general WaveNet: layer arrays of dilated
// convolution layers with residual connections and a head sum per array,
// optional conditioning through a nested model, optional post-stack head.
//
//   c = condition_dsp(x) (or x itself)
//   array 0: acc = 0,            input = x
//   array i: acc = head_{i-1},   input = output_{i-1}
//   y = head_scale * head_last                  (no post-stack head)
//   y = post_head(head_scale * head_last)       (with one)
//
// Weight order: each array (rechannel, layers, head conv), the post-stack
// head's convolutions, then one value that replaces the config's head_scale.
// The list must be used up exactly.
//
// process() accepts any number of frames: blocks longer than the max buffer
// size are run in pieces of at most that size (no allocation, history kept).

#include "neural/DSP.h"
#include "neural/wavenet/Head.h"
#include "neural/wavenet/LayerArray.h"
#include "neural/wavenet/Params.h"

#include <Eigen/Dense>

#include <memory>
#include <optional>
#include <vector>

namespace neural
{
namespace wavenet
{
class WaveNet : public DSP
{
public:
    WaveNet(int in_channels, const std::vector<LayerArrayParams>& layer_array_params, float head_scale, bool with_head,
            std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
            double expected_sample_rate);

    void prewarm() override;
    void process(double** input, double** output, int num_frames) override;
    int GetPrewarmSamples() override { return _prewarm_samples; }
    void SetPrewarmOnReset(bool prewarm_on_reset) override;
    void SetMaxBufferSize(int max_buffer_size) override;
    /** The layers' reach (sum of dilation x (kernel - 1) over every layer, array
        head and post-stack head) plus the conditioning's own receptive field
        (1 when the input is the conditioning, 0 when the condition model's is
        unbounded or unknown). */
    long long GetInputHistory() const override;
    /** Copies every convolution's history (and the condition model's state,
        which must copy too) from a WaveNet of the same layout. */
    bool CopyStateFrom(const DSP& source) noexcept override;

protected:
    virtual void _process_condition(int num_frames);
    virtual void _set_condition_array(double** input, int num_frames);
    virtual int _get_condition_dim() const { return NumInputChannels(); }

private:
    void _process_block(double** input, double** output, int num_frames);
    template <typename F>
    void _for_each_conv(F&& f);
    /** f(mine, theirs) over the convolutions of this model and other in
        parallel; false when their arrays or heads are laid out differently. */
    template <typename F>
    bool _for_each_conv_pair(const WaveNet& other, F&& f);

    Eigen::MatrixXf _input;
    Eigen::MatrixXf _condition;
    std::unique_ptr<DSP> _condition_dsp;
    std::vector<std::vector<double>> _condition_input;
    std::vector<std::vector<double>> _condition_output;
    std::vector<double*> _condition_input_ptrs;
    std::vector<double*> _condition_output_ptrs;
    std::vector<std::unique_ptr<detail::LayerArray>> _layer_arrays;
    float _head_scale;
    std::unique_ptr<detail::Head> _post_stack_head;
    Eigen::MatrixXf _head_scratch;
    int _prewarm_samples = 0;
    // Samples back from the current one that the layers and heads read.
    long long _layer_reach = 0;
    // Channel pointers advanced into the caller's buffers for long blocks.
};
} // namespace wavenet
} // namespace neural
