/*
 * Decides whether a WaveNet config has exactly the shape the A2 fast model computes. is_a2_shape
 * checks the top level, then the single layer array key by key, and returns false at the first
 * difference. The helpers treat null like absence, compare integer tables and recognise FiLM hooks
 * that are switched off. channels is written only when every check passes.
 */
#include "neural/wavenet/a2/A2Shape.h"

#include "neural/JsonIntegers.h"

#include <cmath>
#include <string>

namespace neural
{
namespace wavenet
{
namespace a2_fast
{
namespace
{
using nlohmann::json;

// A key present with a null value counts as absent.
bool absent_or_null(const json& object, const char* key)
{
    return !object.contains(key) || object.at(key).is_null();
}

/** An array of exactly 23 JSON integers equal to the table (6.0 does not count). */
bool matches_table(const json& a, const char* key, const std::array<int, kLayers>& table)
{
    if (!a.contains(key))
        return false;
    const json& v = a.at(key);
    if (!v.is_array() || v.size() != kLayers)
        return false;
    for (int l = 0; l < kLayers; ++l)
    {
        const json& e = v.at(l);
        if (!e.is_number_integer())
            return false;
        // Unsigned and signed values are read separately, so a large unsigned value is never read
        // as a negative long long.
        if (e.is_number_unsigned() ? e.get<unsigned long long>() != static_cast<unsigned long long>(table[l])
                                   : e.get<long long>() != table[l])
            return false;
    }
    return true;
}

/** Absent, null, false, or an object whose "active" (default false) is false. */
bool film_inactive(const json& a, const char* key)
{
    if (absent_or_null(a, key))
        return true;
    const json& f = a.at(key);
    if (f.is_boolean())
        return !f.get<bool>();
    if (f.is_object())
        return !f.value("active", false);
    // Any other type, such as a number or a string, counts as active and rejects the config.
    return false;
}
} // namespace

bool is_a2_shape(const json& config, int& channels)
{
    if (!config.contains("layers"))
        return false;
    const json& layers = config.at("layers");
    if (!layers.is_array() || layers.size() != 1)
        return false;
    const json& a = layers.at(0);

    // The fast model has neither a separate head object nor a conditioning DSP; the input itself
    // is the condition.
    if (!absent_or_null(config, "head") || !absent_or_null(config, "condition_dsp"))
        return false;
    // Only its presence as a number is checked; the value the model uses is read from the weight
    // list.
    if (!config.contains("head_scale") || !config.at("head_scale").is_number())
        return false;
    if (json_int_or(config, "in_channels", 1) != 1)
        return false;

    if (json_int_or(a, "input_size", 0) != 1 || json_int_or(a, "condition_size", 0) != 1)
        return false;

    const int q = json_int_or(a, "channels", 0);
    // Channels must equal bottleneck and be one of the two instantiated widths: channels 8 with
    // bottleneck 4 is rejected.
    if (q != json_int_or(a, "bottleneck", 0) || (q != 8 && q != 3))
        return false;

    if (!matches_table(a, "kernel_sizes", kKernelSizes) || !matches_table(a, "dilations", kDilations))
        return false;

    if (!a.contains("activation"))
        return false;
    const json& activation = a.at("activation");
    if (!activation.is_array() || activation.size() != kLayers)
        return false;
    for (const json& e : activation)
    {
        if (!e.is_object() || e.value("type", std::string()) != "LeakyReLU")
            return false;
        // The tolerance accepts 0.01 that has passed through a float (0.009999999776…); a missing
        // slope reads as 0.0 and fails.
        if (std::fabs(e.value("negative_slope", 0.0) - 0.01) > 1e-7)
            return false;
    }

    // Gating may be absent or null; otherwise every layer's entry must be "none".
    if (!absent_or_null(a, "gating_mode"))
    {
        const json& g = a.at("gating_mode");
        if (!g.is_array() || g.size() != kLayers)
            return false;
        for (const json& e : g)
            if (!e.is_string() || e.get<std::string>() != "none")
                return false;
    }
    // A "gated" value that is not a boolean is ignored.
    if (a.contains("gated") && a.at("gated").is_boolean() && a.at("gated").get<bool>())
        return false;
    if (!absent_or_null(a, "secondary_activation"))
    {
        const json& s = a.at("secondary_activation");
        if (!s.is_array() || s.size() != kLayers)
            return false;
        for (const json& e : s)
            if (!e.is_null())
                return false;
    }

    if (a.contains("head1x1") && a.at("head1x1").is_object() && a.at("head1x1").value("active", false))
        return false;
    if (!a.contains("layer1x1") || !a.at("layer1x1").is_object())
        return false;
    const json& l1 = a.at("layer1x1");
    // The residual 1x1 must be active and ungrouped, as the kernels apply one dense Q x Q matrix.
    if (!l1.value("active", false) || json_int_or(l1, "groups", 1) != 1)
        return false;

    if (!a.contains("head") || !a.at("head").is_object())
        return false;
    const json& h = a.at("head");
    // One output, kHeadKernelSize taps at dilation 1 and a bias, matching the head the model reads
    // from its weights.
    if (json_int_or(h, "out_channels", 0) != 1 || json_int_or(h, "kernel_size", 0) != kHeadKernelSize
        || json_int_or(h, "head_dilation", 1) != 1 || !h.value("bias", false))
        return false;

    // Every FiLM hook must be inactive, since the fast model has no modulation.
    for (const char* key : {"conv_pre_film", "conv_post_film", "input_mixin_pre_film", "input_mixin_post_film",
                            "activation_pre_film", "activation_post_film", "layer1x1_post_film", "head1x1_post_film"})
        if (!film_inactive(a, key))
            return false;

    if (json_int_or(a, "groups_input", 1) != 1 || json_int_or(a, "groups_input_mixin", 1) != 1)
        return false;
    if (!absent_or_null(a, "slimmable"))
        return false;

    // Written only here, so a false result leaves the caller's value untouched.
    channels = q;
    return true;
}
} // namespace a2_fast
} // namespace wavenet
} // namespace neural
