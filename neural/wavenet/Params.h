#pragma once
// The parsed shape of a WaveNet: one LayerArrayParams per layer array and the
// optional post-stack head. Plain data; the parser fills it and the model is
// built from it.

#include "neural/activations/ActivationConfig.h"

#include <vector>

namespace neural
{
namespace wavenet
{
enum class GatingMode : int
{
    none = 0,
    gated = 1,
    blended = 2,
};

/** Feature-wise modulation at one insertion point of a layer. */
struct _FiLMParams
{
    bool active = false;
    bool shift = true;
    int groups = 1;
};

/** The per-layer 1x1 from the bottleneck B back to the residual width R. */
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

/** The per-layer 1x1 from the bottleneck B to the array's head. */
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

struct LayerArrayParams
{
    int input_size = 1;
    int condition_size = 1;
    int head_size = 1;
    int head_dilation = 1;
    int head_kernel_size = 1;
    int channels = 1;   // R, the residual width
    int bottleneck = 1; // B, the width of each layer's activation
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    bool head_bias = true;
    int groups_input = 1;
    int groups_input_mixin = 1;
    Layer1x1Params layer1x1_params;
    Head1x1Params head1x1_params;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film_params;
    _FiLMParams conv_post_film_params;
    _FiLMParams input_mixin_pre_film_params;
    _FiLMParams input_mixin_post_film_params;
    _FiLMParams activation_pre_film_params;
    _FiLMParams activation_post_film_params;
    _FiLMParams layer1x1_post_film_params;
    _FiLMParams head1x1_post_film_params;

    /** Throws std::invalid_argument when the per-layer lists disagree in length,
        the kernel list is empty or head_kernel_size < 1. */
    void check() const;
    /** Channels each layer hands to the array's head: head1x1 out_channels or B. */
    int head_input_size() const { return head1x1_params.active ? head1x1_params.out_channels : bottleneck; }
};

/** The post-stack head: activation then convolution, once per kernel size. */
struct HeadParams
{
    int in_channels = 1;
    int channels = 1;
    int out_channels = 1;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation_config;
};
} // namespace wavenet
} // namespace neural
