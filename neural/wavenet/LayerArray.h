#pragma once
// A stack of dilated layers between a rechannel 1x1 and a head convolution:
//   h_0 = rechannel(input)                 (input_size -> R, no bias)
//   h_{j+1} = layer_j(h_j, c);  acc += head output of layer_j
//   output = h_L;  head = head_conv(acc)   (head input size -> head_size)
// The caller seeds acc: zeros for the first array, the previous array's head
// output for the others.
//
// Weight order: rechannel, the layers in order, the head convolution.

#include "neural/Conv1D.h"
#include "neural/Conv1x1.h"
#include "neural/wavenet/Layer.h"
#include "neural/wavenet/Params.h"

#include <Eigen/Dense>

#include <vector>

namespace neural
{
namespace wavenet
{
namespace detail
{
class LayerArray
{
public:
    explicit LayerArray(const LayerArrayParams& params);

    /** Construction errors and the weight count, without allocating; array is
        the index named in the messages. */
    static long long check_and_count(const LayerArrayParams& params, size_t array = 0);
    /** Samples of history this array needs: sum of dilation (kernel - 1) over
        its layers plus head_dilation (head_kernel - 1), saturating. */
    static long long receptive_span(const LayerArrayParams& params);
    /** Floats its convolution histories hold besides the max buffer size columns. */
    static long long history_floats(const LayerArrayParams& params);

    void set_weights_(std::vector<float>::iterator& weights);
    void SetMaxBufferSize(int max_buffer_size);

    /** Runs the array; the head accumulator must hold its seed in the first n columns. */
    void ProcessInner(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                      int num_frames);

    Eigen::MatrixXf& GetHeadAccumulator() { return _head_accumulator; }
    const Eigen::MatrixXf& GetArrayOutput() const { return _layers.back().GetOutputNextLayer(); }
    const Eigen::MatrixXf& GetHeadOutput() const { return _head.GetOutput(); }

    /** Every Conv1D of the array (for the prewarm cache). */
    template <typename F>
    void for_each_conv(F&& f)
    {
        for (auto& layer : _layers)
            f(layer.GetConv());
        f(_head);
    }

    /** f(mine, theirs) for every Conv1D of this array and the one in the same
        place of other (for copying state); false, with f never called, when
        the two have different numbers of layers. */
    template <typename F>
    bool for_each_conv_pair(const LayerArray& other, F&& f)
    {
        if (_layers.size() != other._layers.size())
            return false;
        for (size_t l = 0; l < _layers.size(); ++l)
            f(_layers[l].GetConv(), other._layers[l].GetConv());
        f(_head, other._head);
        return true;
    }

private:
    Conv1x1 _rechannel;
    std::vector<Layer> _layers;
    int _head_input_size;
    Eigen::MatrixXf _head_accumulator;
    Conv1D _head;
};
} // namespace detail
} // namespace wavenet
} // namespace neural
