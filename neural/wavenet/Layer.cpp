/*
 * Builds and runs one dilated layer: a dilated convolution of the layer input plus a 1x1 mix of
 * the condition, an activation or gate, then optional 1x1 convolutions for the residual and head
 * paths, with up to eight FiLMs driven by the condition. check_and_count validates the parameters
 * and sums the weight count without allocating. The constructor builds the same pieces, and
 * set_weights_ and SetMaxBufferSize visit them in one fixed order. Process writes _z and
 * _output_next_layer, which AccumulateHead and the next layer read afterwards.
 */
#include "neural/wavenet/Layer.h"

#include "neural/LoadLimits.h"

#include <stdexcept>
#include <string>

namespace neural
{
namespace wavenet
{
namespace detail
{
namespace
{
// Gated and blended layers need two signals per bottleneck channel, so their convolution and mixer
// output twice the bottleneck; with bottleneck 8, a gated layer outputs 16 rows.
int gate_factor(GatingMode mode)
{
    return mode == GatingMode::none ? 1 : 2;
}

/** The FiLMs of a layer in weight order, with the channel count each modulates. */
struct FiLMSlot
{
    const _FiLMParams& params;
    int channels;
};

// The order here matches the FiLM order in set_weights_, and each channel count is the one the
// constructor gives the same FiLM.
std::vector<FiLMSlot> film_slots(const LayerArrayParams& p, int m)
{
    const int b = p.bottleneck;
    return {
        {p.conv_pre_film_params, p.channels},
        {p.conv_post_film_params, m * b},
        {p.input_mixin_pre_film_params, p.condition_size},
        {p.input_mixin_post_film_params, m * b},
        {p.activation_pre_film_params, m * b},
        {p.activation_post_film_params, b},
        {p.layer1x1_post_film_params, p.channels},
        {p.head1x1_post_film_params, p.head1x1_params.out_channels},
    };
}

// An inactive FiLM stays empty, and every later step tests it before use.
std::optional<FiLM> make_film(const _FiLMParams& params, int condition_size, int channels)
{
    if (!params.active)
        return std::nullopt;
    return FiLM(condition_size, channels, params.shift, params.groups);
}
} // namespace

long long Layer::check_and_count(const LayerArrayParams& p, size_t l, size_t array)
{
    const std::string where = "Layer array " + std::to_string(array) + ", layer " + std::to_string(l) + ": ";
    // at throws std::out_of_range when the gating modes hold fewer than l + 1 entries.
    const int m = gate_factor(p.gating_modes.at(l));
    const int r = p.channels;
    const int b = p.bottleneck;
    // Without a layer 1x1, nothing maps the bottleneck back to the channel count, so the two must
    // be equal.
    if (!p.layer1x1_params.active && b != r)
        throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(b)
                                    + ") must equal channels (" + std::to_string(r) + ")");
    if (p.layer1x1_post_film_params.active && !p.layer1x1_params.active)
        throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    if (p.head1x1_post_film_params.active && !p.head1x1_params.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
    if (p.kernel_sizes.at(l) < 1)
        throw std::runtime_error(where + "kernel size (" + std::to_string(p.kernel_sizes[l]) + ") must be >= 1");
    if (p.dilations.at(l) < 0)
        throw std::runtime_error(where + "dilation (" + std::to_string(p.dilations[l]) + ") must not be negative");

    // Each grouped convolution's channel counts must divide by its group count; check_groups
    // throws before these weights are counted.
    Conv1D::check_groups(r, m * b, p.groups_input);
    long long count = Conv1D::weight_count(r, m * b, p.kernel_sizes[l], true, p.groups_input);
    Conv1D::check_groups(p.condition_size, m * b, p.groups_input_mixin);
    count = sat_add(count, Conv1x1::weight_count(p.condition_size, m * b, false, p.groups_input_mixin));
    if (p.layer1x1_params.active)
    {
        Conv1D::check_groups(b, r, p.layer1x1_params.groups);
        count = sat_add(count, Conv1x1::weight_count(b, r, true, p.layer1x1_params.groups));
    }
    if (p.head1x1_params.active)
    {
        Conv1D::check_groups(b, p.head1x1_params.out_channels, p.head1x1_params.groups);
        count = sat_add(count, Conv1x1::weight_count(b, p.head1x1_params.out_channels, true, p.head1x1_params.groups));
    }
    for (const FiLMSlot& slot : film_slots(p, m))
    {
        if (!slot.params.active)
            continue;
        // A shifting FiLM's conditioning output has twice the channels it modulates, so 8 channels
        // with shift are checked as 16 outputs.
        const int outputs = (slot.params.shift ? 2 : 1) * slot.channels;
        Conv1D::check_groups(p.condition_size, outputs, slot.params.groups);
        count = sat_add(count, FiLM::weight_count(p.condition_size, slot.channels, slot.params.shift, slot.params.groups));
    }
    return count;
}

Layer::Layer(const LayerArrayParams& p, size_t l)
    : _channels(p.channels),
      _bottleneck(p.bottleneck),
      _conv(p.channels, gate_factor(p.gating_modes.at(l)) * p.bottleneck, p.kernel_sizes.at(l), true, p.dilations.at(l),
            p.groups_input),
      _input_mixin(p.condition_size, gate_factor(p.gating_modes.at(l)) * p.bottleneck, false, p.groups_input_mixin),
      _activation(activations::Activation::get_activation(p.activation_configs.at(l))),
      _gating_mode(p.gating_modes.at(l))
{
    // Runs after the member initialisers, so the convolutions are already built when a check
    // throws; the throw discards the partial layer.
    check_and_count(p, l);
    if (!_activation)
        throw std::runtime_error("Layer " + std::to_string(l) + ": unsupported activation");
    const int m = gate_factor(_gating_mode);
    if (p.layer1x1_params.active)
        _layer1x1.emplace(p.bottleneck, p.channels, true, p.layer1x1_params.groups);
    if (p.head1x1_params.active)
        _head1x1.emplace(p.bottleneck, p.head1x1_params.out_channels, true, p.head1x1_params.groups);
    if (_gating_mode != GatingMode::none)
    {
        auto secondary = activations::Activation::get_activation(p.secondary_activation_configs.at(l));
        if (!secondary)
            throw std::runtime_error("Layer " + std::to_string(l) + ": unsupported secondary activation");
        // Both gate forms share the primary activation object with _activation and are sized by
        // the bottleneck.
        if (_gating_mode == GatingMode::gated)
            _gating = std::make_unique<gating_activations::GatingActivation>(_activation, secondary, p.bottleneck);
        else
            _blending = std::make_unique<gating_activations::BlendingActivation>(_activation, secondary, p.bottleneck);
    }
    const int cond = p.condition_size;
    const int b = p.bottleneck;
    _conv_pre_film = make_film(p.conv_pre_film_params, cond, p.channels);
    _conv_post_film = make_film(p.conv_post_film_params, cond, m * b);
    // The input-mixin pre FiLM modulates the condition itself, so it covers condition_size
    // channels.
    _input_mixin_pre_film = make_film(p.input_mixin_pre_film_params, cond, cond);
    _input_mixin_post_film = make_film(p.input_mixin_post_film_params, cond, m * b);
    _activation_pre_film = make_film(p.activation_pre_film_params, cond, m * b);
    _activation_post_film = make_film(p.activation_post_film_params, cond, b);
    _layer1x1_post_film = make_film(p.layer1x1_post_film_params, cond, p.channels);
    _head1x1_post_film = make_film(p.head1x1_post_film_params, cond, p.head1x1_params.out_channels);
}

void Layer::set_weights_(std::vector<float>::iterator& weights)
{
    _conv.set_weights_(weights);
    _input_mixin.set_weights_(weights);
    if (_layer1x1)
        _layer1x1->set_weights_(weights);
    if (_head1x1)
        _head1x1->set_weights_(weights);
    // Same order as film_slots, so the weights a file stores for the FiLMs line up with the shapes
    // check_and_count counted.
    for (auto* film : {&_conv_pre_film, &_conv_post_film, &_input_mixin_pre_film, &_input_mixin_post_film,
                       &_activation_pre_film, &_activation_post_film, &_layer1x1_post_film, &_head1x1_post_film})
        if (*film)
            (*film)->set_weights_(weights);
}

void Layer::SetMaxBufferSize(int max_buffer_size)
{
    _conv.SetMaxBufferSize(max_buffer_size);
    _input_mixin.SetMaxBufferSize(max_buffer_size);
    if (_layer1x1)
        _layer1x1->SetMaxBufferSize(max_buffer_size);
    if (_head1x1)
        _head1x1->SetMaxBufferSize(max_buffer_size);
    for (auto* film : {&_conv_pre_film, &_conv_post_film, &_input_mixin_pre_film, &_input_mixin_post_film,
                       &_activation_pre_film, &_activation_post_film, &_layer1x1_post_film, &_head1x1_post_film})
        if (*film)
            (*film)->SetMaxBufferSize(max_buffer_size);
    // _z holds m times bottleneck rows and _output_next_layer the channel count, each with one
    // column per frame of the largest block.
    _z = Eigen::MatrixXf::Zero(_conv.get_out_channels(), max_buffer_size);
    _output_next_layer = Eigen::MatrixXf::Zero(_channels, max_buffer_size);
}

void Layer::Process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                    int n)
{
    if (_conv_pre_film)
    {
        // The pre FiLM writes its own output, which the convolution then reads, leaving x
        // unchanged for the residual sum below.
        _conv_pre_film->Process(x, condition, n);
        _conv.Process(_conv_pre_film->GetOutput(), n);
    }
    else
        _conv.Process(x, n);
    if (_conv_post_film)
        _conv_post_film->Process_(_conv.GetOutput(), condition, n);

    if (_input_mixin_pre_film)
    {
        _input_mixin_pre_film->Process(condition, condition, n);
        _input_mixin.process_(_input_mixin_pre_film->GetOutput(), n);
    }
    else
        _input_mixin.process_(condition, n);
    if (_input_mixin_post_film)
        _input_mixin_post_film->Process_(_input_mixin.GetOutput(), condition, n);

    // Only the first n columns are written; columns past n keep values from earlier, larger
    // blocks.
    _z.leftCols(n) = _conv.GetOutput().leftCols(n) + _input_mixin.GetOutput().leftCols(n);
    if (_activation_pre_film)
        _activation_pre_film->Process_(_z, condition, n);

    switch (_gating_mode)
    {
    case GatingMode::none: _activation->apply(_z.leftCols(n)); break;
    case GatingMode::gated: _gating->apply(_z, n); break;
    case GatingMode::blended: _blending->apply(_z, n); break;
    }

    // After gating, the result sits in the top bottleneck rows; for an ungated layer m is 1, so
    // these rows are all of _z.
    auto y = _z.topRows(_bottleneck);
    if (_activation_post_film)
        _activation_post_film->Process_(y, condition, n);

    if (_layer1x1)
    {
        _layer1x1->process_(y, n);
        if (_layer1x1_post_film)
            _layer1x1_post_film->Process_(_layer1x1->GetOutput(), condition, n);
        // The layer 1x1 maps bottleneck to channels, so the sum matches x's shape; without it, the
        // next layer sees x unchanged.
        _output_next_layer.leftCols(n) = x.leftCols(n) + _layer1x1->GetOutput().leftCols(n);
    }
    else
        _output_next_layer.leftCols(n) = x.leftCols(n);

    if (_head1x1)
    {
        _head1x1->process_(y, n);
        if (_head1x1_post_film)
            _head1x1_post_film->Process_(_head1x1->GetOutput(), condition, n);
    }
}

void Layer::AccumulateHead(Eigen::MatrixXf& head_accumulator, int n) const
{
    // Without a head 1x1, the head output is y itself, so the accumulator then needs bottleneck
    // rows.
    if (_head1x1)
        head_accumulator.leftCols(n) += _head1x1->GetOutput().leftCols(n);
    else
        head_accumulator.leftCols(n) += _z.topRows(_bottleneck).leftCols(n);
}
} // namespace detail
} // namespace wavenet
} // namespace neural
