/*
 * Turns a model's JSON into a config that can build it. create_config picks the slimmable config,
 * the A2 fast config or the general parser, in that order. parse_config_json loads a nested
 * condition model recursively with a depth bound, parses each layer array through
 * parse_layer_array, which relies on parse_gating, parse_film and LayerArrayParams::check, and
 * then parses the optional post-stack head. WaveNetConfig::create passes everything to the WaveNet
 * constructor, which repeats the cross-array shape checks that need the condition model and the
 * weights.
 */
#include "neural/wavenet/WaveNetConfig.h"

#include "neural/ConfigKeys.h"
#include "neural/JsonIntegers.h"
#include "neural/Loader.h"
#include "neural/wavenet/WaveNet.h"
#include "neural/wavenet/a2/A2FastConfig.h"
#include "neural/wavenet/a2/A2Shape.h"
#include "neural/wavenet/slimmable/SlimmableWaveNetConfig.h"

#include <sstream>
#include <stdexcept>
#include <string>

namespace neural
{
namespace wavenet
{
using nlohmann::json;
using activations::ActivationConfig;
using activations::ActivationType;

// The head kernel is checked first, then emptiness, then each per-layer list against dilations.
// Example: 3 dilations and 2 kernel sizes throw "dilations size (3) must match kernel_sizes size
// (2)".
void LayerArrayParams::check() const
{
    if (head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    const std::string d = std::to_string(dilations.size());
    auto mismatch = [&](const char* what, size_t n) {
        if (n != dilations.size())
            throw std::invalid_argument("LayerArrayParams: dilations size (" + d + ") must match " + what + " size ("
                                        + std::to_string(n) + ")");
    };
    mismatch("kernel_sizes", kernel_sizes.size());
    mismatch("activation_configs", activation_configs.size());
    mismatch("gating_modes", gating_modes.size());
    mismatch("secondary_activation_configs", secondary_activation_configs.size());
}

namespace
{
// Limits how many condition_dsp models may be nested inside one another.
constexpr int kMaxConditionNesting = 8;

std::string where(size_t i)
{
    return "Layer array " + std::to_string(i) + ": ";
}

// The secondary activation used wherever none is given, including layers whose gating mode is
// none.
ActivationConfig sigmoid()
{
    ActivationConfig c;
    c.type = ActivationType::Sigmoid;
    return c;
}

GatingMode gating_mode_from_string(const std::string& s)
{
    // Only these exact lowercase strings are accepted.
    if (s == "none")
        return GatingMode::none;
    if (s == "gated")
        return GatingMode::gated;
    if (s == "blended")
        return GatingMode::blended;
    throw std::runtime_error("Invalid gating_mode: " + s);
}

/** Absent or false: inactive; otherwise an object (the library's "cannot use
    value() with" error if not) whose "active" and "shift" default to true. */
_FiLMParams parse_film(const json& a, const char* key)
{
    _FiLMParams p;
    if (!a.contains(key))
        return p;
    const json& f = a.at(key);
    // Only a literal false is treated like an absent key. An object such as {"groups":2} gives
    // active true, shift true and groups 2.
    if (f.is_boolean() && !f.get<bool>())
        return p;
    p.active = f.value("active", true);
    p.shift = f.value("shift", true);
    p.groups = json_int_or(f, "groups", 1);
    return p;
}

void parse_gating(const json& a, size_t i, LayerArrayParams& p)
{
    // Must run after dilations are parsed, since the layer count comes from them; both lists are
    // filled to that length so that check() passes.
    const size_t layers = p.dilations.size();
    if (!a.contains("gating_mode"))
    {
        // Legacy form: the boolean "gated" picks gated or none for every layer.
        const bool gated = a.value("gated", false);
        p.gating_modes.assign(layers, gated ? GatingMode::gated : GatingMode::none);
        p.secondary_activation_configs.assign(layers, sigmoid());
        return;
    }

    const json& mode = a.at("gating_mode");
    const bool hasSecondary = a.contains("secondary_activation");
    if (!mode.is_array())
    {
        const GatingMode m = gating_mode_from_string(mode.get<std::string>());
        p.gating_modes.assign(layers, m);
        ActivationConfig secondary = sigmoid();
        // With one mode for every layer, secondary_activation is read only when that mode gates.
        if (m != GatingMode::none && hasSecondary)
            secondary = ActivationConfig::from_json(a.at("secondary_activation"));
        p.secondary_activation_configs.assign(layers, secondary);
        return;
    }

    if (mode.size() != layers)
        throw std::runtime_error(where(i) + "gating_mode array size (" + std::to_string(mode.size())
                                 + ") must match dilations size (" + std::to_string(layers) + ")");
    // secondary_activation may be an array indexed per layer or one config shared by every gating
    // layer.
    const json* secondaryArray = hasSecondary && a.at("secondary_activation").is_array() ? &a.at("secondary_activation")
                                                                                         : nullptr;
    for (size_t l = 0; l < layers; ++l)
    {
        const GatingMode m = gating_mode_from_string(mode.at(l).get<std::string>());
        p.gating_modes.push_back(m);
        ActivationConfig secondary = sigmoid();
        if (m != GatingMode::none)
        {
            if (secondaryArray != nullptr)
            {
                // Checked only on gating layers. Example: modes [none, gated, none, gated] with a
                // 3-entry secondary array throw at layer 3 with "at least 4"; an all-none list
                // never reaches this check and is caught by the exact size check after the loop.
                if (secondaryArray->size() < l + 1)
                    throw std::runtime_error(where(i) + "secondary_activation array size must be at least "
                                             + std::to_string(l + 1));
                secondary = ActivationConfig::from_json(secondaryArray->at(l));
            }
            else if (hasSecondary)
                secondary = ActivationConfig::from_json(a.at("secondary_activation"));
        }
        p.secondary_activation_configs.push_back(secondary);
    }
    if (secondaryArray != nullptr && secondaryArray->size() != layers)
        throw std::runtime_error(where(i) + "secondary_activation array size (" + std::to_string(secondaryArray->size())
                                 + ") must match dilations size (" + std::to_string(layers) + ")");
}

LayerArrayParams parse_layer_array(const json& a, size_t i)
{
    LayerArrayParams p;
    p.groups_input = json_int_or(a, "groups_input", 1);
    p.groups_input_mixin = json_int_or(a, "groups_input_mixin", 1);
    p.channels = json_int(a.at("channels"));
    // bottleneck defaults to the residual width.
    p.bottleneck = json_int_or(a, "bottleneck", p.channels);
    if (a.contains("layer1x1"))
    {
        const json& l = a.at("layer1x1");
        p.layer1x1_params.active = l.at("active").get<bool>();
        p.layer1x1_params.groups = json_int_or(l, "groups", 1);
    }
    p.input_size = json_int(a.at("input_size"));
    p.condition_size = json_int(a.at("condition_size"));

    // Either the "head" object or the legacy head_size/head_bias pair; the legacy form always
    // means a 1-sample, undilated head convolution.
    if (!a.contains("head") || a.at("head").is_null())
    {
        if (!a.contains("head_size"))
            throw std::runtime_error(where(i) + "expected 'head' object with out_channels, kernel_size, and bias, or "
                                                "legacy 'head_size' and 'head_bias'");
        p.head_size = json_int(a.at("head_size"));
        p.head_bias = a.at("head_bias").get<bool>();
        p.head_kernel_size = 1;
        p.head_dilation = 1;
    }
    else
    {
        const json& h = a.at("head");
        if (!h.is_object())
            throw std::runtime_error(where(i) + "'head' must be a JSON object");
        p.head_size = json_int(h.at("out_channels"));
        p.head_kernel_size = json_int(h.at("kernel_size"));
        p.head_bias = h.at("bias").get<bool>();
        p.head_dilation = json_int_or(h, "head_dilation", 1);
        if (p.head_kernel_size < 1)
            throw std::runtime_error(where(i) + "head.kernel_size must be >= 1");
    }

    p.dilations = json_int_list(a.at("dilations"));
    const size_t layers = p.dilations.size();

    const bool hasKernel = a.contains("kernel_size");
    const bool hasKernels = a.contains("kernel_sizes");
    // Exactly one of the two kernel keys is allowed.
    if (hasKernel && hasKernels)
        throw std::runtime_error(where(i) + "only one of kernel_size (int) or kernel_sizes (array) may be provided");
    if (!hasKernel && !hasKernels)
        throw std::runtime_error(where(i) + "either kernel_size (int) or kernel_sizes (array) must be provided");
    // A single kernel size is repeated for every layer. With an empty dilations list this yields
    // no kernels, and check() then throws.
    if (hasKernel)
        p.kernel_sizes.assign(layers, json_int(a.at("kernel_size")));
    else
    {
        const json& k = a.at("kernel_sizes");
        if (!k.is_array())
            throw std::runtime_error(where(i) + "kernel_sizes must be an array");
        if (k.size() != layers)
            throw std::runtime_error(where(i) + "kernel_sizes array size (" + std::to_string(k.size())
                                     + ") must match dilations size (" + std::to_string(layers) + ")");
        p.kernel_sizes = json_int_list(k);
    }

    const json& activation = a.at("activation");
    if (activation.is_array())
    {
        if (activation.size() != layers)
            throw std::runtime_error(where(i) + "activation array size (" + std::to_string(activation.size())
                                     + ") must match dilations size (" + std::to_string(layers) + ")");
        for (const auto& entry : activation)
            p.activation_configs.push_back(ActivationConfig::from_json(entry));
    }
    else
        p.activation_configs.assign(layers, ActivationConfig::from_json(activation));

    parse_gating(a, i, p);

    // The default applies even when head1x1 is inactive, but head_input_size uses the bottleneck
    // in that case.
    p.head1x1_params.out_channels = p.channels;
    if (a.contains("head1x1"))
    {
        const json& h = a.at("head1x1");
        p.head1x1_params.active = h.at("active").get<bool>();
        p.head1x1_params.out_channels = json_int_or(h, "out_channels", p.channels);
        p.head1x1_params.groups = json_int_or(h, "groups", 1);
    }

    p.conv_pre_film_params = parse_film(a, "conv_pre_film");
    p.conv_post_film_params = parse_film(a, "conv_post_film");
    p.input_mixin_pre_film_params = parse_film(a, "input_mixin_pre_film");
    p.input_mixin_post_film_params = parse_film(a, "input_mixin_post_film");
    p.activation_pre_film_params = parse_film(a, "activation_pre_film");
    p.activation_post_film_params = parse_film(a, "activation_post_film");
    p.layer1x1_post_film_params = parse_film(a, "layer1x1_post_film");
    p.head1x1_post_film_params = parse_film(a, "head1x1_post_film");
    // A post-FiLM on layer1x1 needs that 1x1 to exist.
    if (p.layer1x1_post_film_params.active && !p.layer1x1_params.active)
        throw std::runtime_error(where(i) + "layer1x1_post_film cannot be active when layer1x1.active is false");

    // check() runs last and catches an empty layer list, which the per-key checks above let
    // through.
    p.check();
    return p;
}

std::string format_rate(double rate)
{
    // Default stream formatting keeps error messages short for rates like 48000.
    std::ostringstream s;
    s << rate;
    return s.str();
}
} // namespace

std::unique_ptr<WaveNetConfig> parse_config_json(const json& config, double sample_rate)
{
    require_object(config, "WaveNet");
    auto result = std::make_unique<WaveNetConfig>();

    if (config.contains("condition_dsp") && !config.at("condition_dsp").is_null())
    {
        // Each nested model is loaded recursively: bound the depth so a crafted
        // file cannot exhaust the stack.
        static thread_local int nesting = 0;
        struct Nest
        {
            Nest()
            {
                // The constructor undoes its own increment before throwing, because the destructor
                // does not run for an object whose constructor threw; once construction succeeds,
                // the destructor restores the count even when get_dsp throws.
                if (++nesting > kMaxConditionNesting)
                {
                    --nesting;
                    throw std::runtime_error("WaveNet: condition_dsp nested deeper than "
                                             + std::to_string(kMaxConditionNesting) + " models");
                }
            }
            ~Nest() { --nesting; }
        } nest;
        result->condition_dsp = get_dsp(config.at("condition_dsp"));
        const double conditionRate = result->condition_dsp->GetExpectedSampleRate();
        // Exact comparison; a NaN on either side never matches.
        if (!(conditionRate == sample_rate))
            throw std::runtime_error("Condition DSP expected sample rate (" + format_rate(conditionRate)
                                     + ") doesn't match WaveNet expected sample rate (" + format_rate(sample_rate)
                                     + ")!\n");
    }

    const json& layers = config.at("layers");
    if (!layers.is_array())
        (void)layers.get<std::vector<json>>(); // the library's "must be array" error
    for (size_t i = 0; i < layers.size(); ++i)
        result->layer_array_params.push_back(parse_layer_array(layers.at(i), i));

    result->head_scale = required_key(config, "WaveNet", "head_scale").get<float>();
    // in_channels defaults to 1 when absent.
    result->in_channels = json_int_or(config, "in_channels", 1);

    if (result->layer_array_params.empty())
        throw std::runtime_error("WaveNet config requires at least one layer array");

    if (config.contains("head") && !config.at("head").is_null())
    {
        const json& h = config.at("head");
        const int lastHeadSize = result->layer_array_params.back().head_size;
        HeadParams head;
        // in_channels always comes from the last array; an explicit value is only checked against
        // it.
        head.in_channels = lastHeadSize;
        if (h.contains("in_channels") && !h.at("in_channels").is_null())
        {
            const int inChannels = json_int(h.at("in_channels"));
            if (inChannels != lastHeadSize)
                throw std::runtime_error("WaveNet config: head.in_channels (" + std::to_string(inChannels)
                                         + ") must equal last layer's head_size (" + std::to_string(lastHeadSize)
                                         + ")");
        }
        head.channels = json_int(h.at("channels"));
        head.out_channels = json_int(h.at("out_channels"));
        head.kernel_sizes = json_int_list(h.at("kernel_sizes"));
        if (head.kernel_sizes.empty())
            throw std::runtime_error("WaveNet config: head.kernel_sizes must be non-empty");
        head.activation_config = ActivationConfig::from_json(h.at("activation"));
        // with_head is set only here, so it is true exactly when a non-null head is present.
        result->with_head = true;
        result->head_params = head;
    }
    return result;
}

std::unique_ptr<DSP> WaveNetConfig::create(std::vector<float> weights, double sample_rate)
{
    // condition_dsp is moved into the WaveNet, which leaves this config's pointer empty
    // afterwards.
    return std::make_unique<WaveNet>(in_channels, layer_array_params, head_scale, with_head, head_params,
                                     std::move(weights), std::move(condition_dsp), sample_rate);
}

std::unique_ptr<ModelConfig> create_config(const json& config, double sample_rate)
{
    if (config.contains("layers") && config.at("layers").is_array())
    {
        // The first layer entry whose slimmable object names a non-empty method decides; entries
        // without a method are skipped, and any method other than slice_channels_uniform is
        // refused.
        for (const auto& entry : config.at("layers"))
        {
            if (!entry.contains("slimmable") || !entry.at("slimmable").is_object())
                continue;
            const std::string method = entry.at("slimmable").value("method", std::string());
            if (method.empty())
                continue;
            if (method != "slice_channels_uniform")
                throw std::runtime_error("SlimmableWavenet: unsupported slimmable method '" + method + "'");
            return std::make_unique<slimmable_wavenet::SlimmableWavenetConfig>(config, sample_rate);
        }
    }

    int channels = 0;
    // is_a2_shape fills channels when it matches; otherwise the general parser handles the file.
    if (a2_fast::is_a2_shape(config, channels))
        return std::make_unique<a2_fast::A2FastConfig>(channels);
    return parse_config_json(config, sample_rate);
}
} // namespace wavenet
} // namespace neural
