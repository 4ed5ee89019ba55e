#pragma once
// One dilated layer of a WaveNet layer array. With x the layer input (R
// channels), c the conditioning signal and m = 2 for gated/blended layers:
//   z = conv_d(x) + mixer(c)                  (m B rows)
//   y = activation(z)                         (B rows; gating per GatingActivation/BlendingActivation)
//   next = x + layer1x1(y)                    (or x unchanged without a layer 1x1)
//   head = head1x1(y)                         (or y itself)
// Eight optional FiLMs modulate the intermediate signals by c.
//
// Weight order: dilated conv, input mixer, layer 1x1, head 1x1, then the active
// FiLMs in the order conv_pre, conv_post, input_mixin_pre, input_mixin_post,
// activation_pre, activation_post, layer1x1_post, head1x1_post.

#include "neural/Conv1D.h"
#include "neural/Conv1x1.h"
#include "neural/FiLM.h"
#include "neural/activations/Activation.h"
#include "neural/gating_activations/BlendingActivation.h"
#include "neural/gating_activations/GatingActivation.h"
#include "neural/wavenet/Params.h"

#include <Eigen/Dense>

#include <memory>
#include <optional>

namespace neural
{
namespace wavenet
{
namespace detail
{
class Layer
{
public:
    /** Layer l of an array described by p. */
    Layer(const LayerArrayParams& p, size_t l);

    /** Throws the layer's construction errors (std::invalid_argument and the
        convolutions' divisibility errors) without allocating; returns its weight
        count. array is the layer array's index, for the messages. */
    static long long check_and_count(const LayerArrayParams& p, size_t l, size_t array = 0);

    void set_weights_(std::vector<float>::iterator& weights);
    void SetMaxBufferSize(int max_buffer_size);
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 int num_frames);
    /** head_accumulator[:, 0:n] += this layer's head output. */
    void AccumulateHead(Eigen::MatrixXf& head_accumulator, int num_frames) const;

    const Eigen::MatrixXf& GetOutputNextLayer() const { return _output_next_layer; }
    Conv1D& GetConv() { return _conv; }
    const Conv1D& GetConv() const { return _conv; }

private:
    int _channels;
    int _bottleneck;
    Conv1D _conv;
    Conv1x1 _input_mixin;
    std::optional<Conv1x1> _layer1x1;
    std::optional<Conv1x1> _head1x1;
    Eigen::MatrixXf _z;
    Eigen::MatrixXf _output_next_layer;
    std::shared_ptr<activations::Activation> _activation;
    GatingMode _gating_mode;
    std::unique_ptr<gating_activations::GatingActivation> _gating;
    std::unique_ptr<gating_activations::BlendingActivation> _blending;
    std::optional<FiLM> _conv_pre_film;
    std::optional<FiLM> _conv_post_film;
    std::optional<FiLM> _input_mixin_pre_film;
    std::optional<FiLM> _input_mixin_post_film;
    std::optional<FiLM> _activation_pre_film;
    std::optional<FiLM> _activation_post_film;
    std::optional<FiLM> _layer1x1_post_film;
    std::optional<FiLM> _head1x1_post_film;
};
} // namespace detail
} // namespace wavenet
} // namespace neural
