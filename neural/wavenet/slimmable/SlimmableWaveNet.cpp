/*
 * Builds a WaveNet whose layer arrays can run narrower than stored, cutting each variant's weights
 * out of the one full weight list. The constructor checks the allowed lists and installs the
 * full-width variant as active. SetSlimmableSize turns a size into per-array channel counts,
 * builds and resets that variant and leaves it in _staged. process moves it into _active at the
 * start of a block and runs it. Reset and SetPrewarmOnReset reach both models and are remembered
 * for later variants.
 */
#include "neural/wavenet/slimmable/SlimmableWaveNet.h"

#include "neural/Loader.h"
#include "neural/NestingGuard.h"
#include "neural/wavenet/WaveNet.h"
#include "neural/wavenet/slimmable/WeightSlicing.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace neural
{
namespace slimmable_wavenet
{
namespace
{
using wavenet::GatingMode;
using wavenet::LayerArrayParams;

// Per-array full widths in array order; a request equal to this list gets the full weight list
// unsliced.
std::vector<int> full_channels(const std::vector<LayerArrayParams>& params)
{
    std::vector<int> channels;
    for (const auto& p : params)
        channels.push_back(p.channels);
    return channels;
}

// Rejects layouts the slicer cannot walk as dense matrices; it runs only when a narrower variant
// is built, so such a model still loads at full width and the error comes from SetSlimmableSize.
void check_sliceable(const LayerArrayParams& p)
{
    if (p.head_kernel_size != 1)
        throw std::runtime_error("SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                 "kernel_size > 1 is not implemented)");
    if (p.groups_input != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input > 1 not supported");
    if (p.groups_input_mixin != 1)
        throw std::runtime_error("SlimmableWavenet: groups_input_mixin > 1 not supported");
    if (p.layer1x1_params.active && p.layer1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: layer1x1 groups > 1 not supported");
    if (p.head1x1_params.active && p.head1x1_params.groups != 1)
        throw std::runtime_error("SlimmableWavenet: head1x1 groups > 1 not supported");
    // A grouped FiLM stores only its diagonal blocks: slicing it as a full
    // matrix would walk past its weights.
    for (const auto* film : {&p.conv_pre_film_params, &p.conv_post_film_params, &p.input_mixin_pre_film_params,
                             &p.input_mixin_post_film_params, &p.activation_pre_film_params,
                             &p.activation_post_film_params, &p.layer1x1_post_film_params,
                             &p.head1x1_post_film_params})
        if (film->active && film->groups != 1)
            throw std::runtime_error("SlimmableWavenet: FiLM groups > 1 not supported");
}
} // namespace

SlimmableWavenet::SlimmableWavenet(int in_channels, std::vector<LayerArrayParams> layer_array_params,
                                   std::vector<std::vector<int>> allowed_channels, float head_scale,
                                   bool with_post_stack_head, nlohmann::json condition_dsp,
                                   std::vector<float> weights, double expected_sample_rate)
    : DSP(in_channels, layer_array_params.empty() ? 0 : layer_array_params.back().head_size, expected_sample_rate),
      _layer_array_params(std::move(layer_array_params)),
      _allowed_channels(std::move(allowed_channels)),
      _in_channels(in_channels),
      _head_scale(head_scale),
      _condition_dsp(std::move(condition_dsp)),
      _full_weights(std::move(weights))
{
    // One allowed list per layer array, matched by index; an empty list keeps that array at full
    // width.
    if (_allowed_channels.size() != _layer_array_params.size())
        throw std::runtime_error("SlimmableWavenet: per_array_allowed_channels size must match number of layer arrays");
    if (std::all_of(_allowed_channels.begin(), _allowed_channels.end(), [](const auto& l) { return l.empty(); }))
        throw std::runtime_error("SlimmableWavenet: at least one layer array must have allowed_channels");
    for (size_t a = 0; a < _allowed_channels.size(); ++a)
    {
        const auto& list = _allowed_channels[a];
        if (list.empty())
            continue;
        // Strictly ascending, so duplicates throw too: {2, 4, 4} fails at the third entry.
        for (size_t i = 1; i < list.size(); ++i)
            if (!(list[i] > list[i - 1]))
                throw std::runtime_error("SlimmableWavenet: allowed_channels must be sorted ascending");
        // The largest entry must be the full width, so size 1 always selects the unsliced model:
        // an array of 16 channels needs a list ending in 16.
        if (list.back() != _layer_array_params[a].channels)
            throw std::runtime_error(
                "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array");
    }
    if (with_post_stack_head)
        throw std::runtime_error("SlimmableWavenet: post-stack head is not supported");

    // The full variant goes straight to _active, not through _staged, so process has a model
    // before any size is set.
    auto full = std::make_shared<StagedSlimModel>();
    full->channels = full_channels(_layer_array_params);
    full->model = _create_wavenet_for_channels(full->channels);
    _active = std::move(full);
}

std::unique_ptr<DSP> SlimmableWavenet::_create_wavenet_for_channels(const std::vector<int>& channels)
{
    std::vector<float> weights;
    std::vector<LayerArrayParams> params = _layer_array_params;
    // Only a narrower request walks the slicer; the full list is copied as it is and
    // check_sliceable is skipped.
    if (channels == full_channels(_layer_array_params))
        weights = _full_weights;
    else
    {
        for (const auto& p : _layer_array_params)
            check_sliceable(p);
        weights.reserve(_full_weights.size());
        SliceCursor cursor(_full_weights, weights);
        const size_t arrays = params.size();
        for (size_t a = 0; a < arrays; ++a)
        {
            const LayerArrayParams& p = _layer_array_params[a];
            const int Q = p.channels, B = p.bottleneck, Cc = p.condition_size;
            const int q = channels[a];
            // The bottleneck shrinks in proportion, rounded down and at least 1: Q = 16, B = 8, q
            // = 5 gives 40 / 16 = 2. Without a layer 1x1 it equals q.
            const int b = p.layer1x1_params.active ? std::max(1, static_cast<int>(static_cast<long long>(q) * B / Q)) : q;
            // Each array reads the previous array's kept channels; the first reads the model input
            // in full.
            const int in = a == 0 ? p.input_size : channels[a - 1];
            // An array's head rechannel outputs as many rows as the next array keeps; the last
            // array keeps its full head size.
            const int hs = a + 1 < arrays ? channels[a + 1] : p.head_size;
            const int headOut = p.head1x1_params.out_channels;
            const int h = p.head_input_size();
            const int hk = p.head1x1_params.active ? headOut : b;

            // These calls must follow the file's weight order exactly: a skipped or reordered
            // block shifts every later value.
            extract_conv1x1(cursor, p.input_size, Q, in, q, false); // rechannel
            for (size_t l = 0; l < p.dilations.size(); ++l)
            {
                // A gated layer has twice the rows (m = 2) in its dilated convolution and input
                // mixin.
                const int m = p.gating_modes[l] == GatingMode::none ? 1 : 2;
                extract_conv(cursor, Q, B * m, p.kernel_sizes[l], q, b * m, true);
                extract_conv1x1(cursor, Cc, B * m, Cc, b * m, false); // input mixin
                if (p.layer1x1_params.active)
                    extract_conv1x1(cursor, B, Q, b, q, true);
                if (p.head1x1_params.active)
                    extract_conv1x1(cursor, B, headOut, b, headOut, true);
                // The FiLMs in weight order with the rows they modulate, full and kept.
                const struct
                {
                    const wavenet::_FiLMParams& params;
                    int full;
                    int kept;
                } films[] = {
                    {p.conv_pre_film_params, Q, q},
                    {p.conv_post_film_params, B * m, b * m},
                    {p.input_mixin_pre_film_params, Cc, Cc},
                    {p.input_mixin_post_film_params, B * m, b * m},
                    {p.activation_pre_film_params, B * m, b * m},
                    {p.activation_post_film_params, B, b},
                    {p.layer1x1_post_film_params, Q, q},
                    {p.head1x1_post_film_params, headOut, headOut},
                };
                for (const auto& film : films)
                {
                    if (!film.params.active)
                        continue;
                    // A FiLM with shift stores scale and shift rows: a gated conv-post FiLM with B
                    // = 8 and b = 4 reads 32 rows and keeps 16.
                    const int f = film.params.shift ? 2 : 1;
                    extract_conv1x1(cursor, Cc, film.full * f, Cc, film.kept * f, true);
                }
            }
            extract_conv1x1(cursor, h, p.head_size, hk, hs, p.head_bias); // head rechannel, kernel 1

            // The copied params take the narrowed sizes so the WaveNet expects exactly the sliced
            // list.
            LayerArrayParams& v = params[a];
            v.input_size = in;
            v.head_size = hs;
            v.channels = q;
            v.bottleneck = b;
        }
        // The single head scale value follows the last array; take throws if the list has ended.
        cursor.keep(*cursor.take(1)); // head scale
    }

    std::unique_ptr<DSP> condition;
    if (!_condition_dsp.is_null())
    {
        const NestingGuard nest;
        condition = get_dsp(_condition_dsp);
    }
    // A stored rate exists only after Reset; before that the expected rate is used.
    const double stored = _stored_sample_rate.load();
    auto model = std::make_unique<wavenet::WaveNet>(_in_channels, params, _head_scale, false, std::nullopt,
                                                    std::move(weights), std::move(condition),
                                                    stored > 0.0 ? stored : GetExpectedSampleRate());
    model->SetPrewarmOnReset(GetPrewarmOnReset());
    _variants_built.fetch_add(1);
    return model;
}

// Per array with n entries, index min(n - 1, floor(n size)). With {4, 8, 16}: size 0.3 gives 0 →
// 4, size 0.5 gives 1 → 8, size 1 gives 3, clamped to 2 → 16.
std::vector<int> SlimmableWavenet::ChannelsForSize(double size) const
{
    if (!(size >= 0.0)) // below 0 (and NaN) counts as 0
        size = 0.0;
    std::vector<int> channels;
    for (size_t a = 0; a < _layer_array_params.size(); ++a)
    {
        const auto& list = _allowed_channels[a];
        if (list.empty())
        {
            channels.push_back(_layer_array_params[a].channels);
            continue;
        }
        const double n = static_cast<double>(list.size());
        const double index = std::min(n - 1.0, std::floor(n * size));
        channels.push_back(list[static_cast<size_t>(index)]);
    }
    return channels;
}

std::vector<int> SlimmableWavenet::GetActiveChannels() const
{
    const auto active = std::atomic_load(&_active);
    return active ? active->channels : std::vector<int>();
}

void SlimmableWavenet::SetSlimmableSize(double size)
{
    const std::vector<int> channels = ChannelsForSize(size);
    const auto active = std::atomic_load(&_active);
    // Returning to the active width drops any pending variant, so the next block does not switch
    // away.
    if (active && active->model && active->channels == channels)
    {
        std::atomic_store(&_staged, std::shared_ptr<StagedSlimModel>());
        return;
    }
    const auto staged = std::atomic_load(&_staged);
    if (staged && staged->channels == channels)
        return;

    auto next = std::make_shared<StagedSlimModel>();
    next->channels = channels;
    // A throw here leaves _active and _staged as they were.
    next->model = _create_wavenet_for_channels(channels);
    const int maxBuffer = _stored_max_buffer_size.load();
    // Before the first Reset the variant is not reset here; a later Reset reaches it through
    // _staged or _active.
    if (maxBuffer > 0)
        next->model->Reset(_stored_sample_rate.load(), maxBuffer);
    std::atomic_store(&_staged, std::move(next));
}

std::vector<double> SlimmableWavenet::GetSlimmableSizeBreakpoints() const
{
    // Each list of n ≥ 2 entries adds i / n for i = 1 .. n - 1, where floor(n size) steps up;
    // lists of 3 and 2 entries give 1/3, 1/2, 2/3, with values shared across arrays merged.
    std::vector<double> breakpoints;
    for (const auto& list : _allowed_channels)
    {
        const size_t n = list.size();
        for (size_t i = 1; n >= 2 && i < n; ++i)
            breakpoints.push_back(static_cast<double>(i) / static_cast<double>(n));
    }
    std::sort(breakpoints.begin(), breakpoints.end());
    breakpoints.erase(std::unique(breakpoints.begin(), breakpoints.end()), breakpoints.end());
    return breakpoints;
}

void SlimmableWavenet::process(double** input, double** output, int num_frames)
{
    // The exchange empties _staged, so each staged variant is installed once.
    auto taken = std::atomic_exchange(&_staged, std::shared_ptr<StagedSlimModel>());
    if (taken)
        std::atomic_store(&_active, std::move(taken)); // the replaced variant may be released here
    if (_active && _active->model)
        _active->model->process(input, output, num_frames);
}

void SlimmableWavenet::prewarm()
{
    if (_active && _active->model)
        _active->model->prewarm();
    if (const auto staged = std::atomic_load(&_staged))
        staged->model->prewarm();
}

void SlimmableWavenet::Reset(double sample_rate, int max_buffer_size)
{
    // Remembered before forwarding so variants built later are reset to the same rate and buffer
    // size.
    _stored_max_buffer_size.store(max_buffer_size);
    _stored_sample_rate.store(sample_rate);
    _set_external_sample_rate(sample_rate);
    DSP::SetMaxBufferSize(max_buffer_size);
    if (_active && _active->model)
        _active->model->Reset(sample_rate, max_buffer_size);
    if (const auto staged = std::atomic_load(&_staged))
        staged->model->Reset(sample_rate, max_buffer_size);
}

void SlimmableWavenet::SetPrewarmOnReset(bool prewarm_on_reset)
{
    DSP::SetPrewarmOnReset(prewarm_on_reset);
    if (_active && _active->model)
        _active->model->SetPrewarmOnReset(prewarm_on_reset);
    if (const auto staged = std::atomic_load(&_staged))
        staged->model->SetPrewarmOnReset(prewarm_on_reset);
}
} // namespace slimmable_wavenet
} // namespace neural
