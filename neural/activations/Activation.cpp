/*
 * Builds the process-wide activation objects and the name registry at static initialisation, then
 * hands out activations by config type. Within this unit the registry map, the singletons and the
 * registering object are constructed in declaration order, so registration finds both the map and
 * the singletons ready. get_activation returns registry singletons for types without parameters
 * and builds a fresh object whenever the parameters can differ.
 */
#include "neural/activations/Activation.h"

#include "neural/activations/Activations.h"

#include <stdexcept>

namespace neural
{
namespace activations
{
// Defined before the singletons below, so it exists when they register.
std::map<std::string, std::shared_ptr<Activation>> Activation::_activations;

namespace
{
ActivationTanh _TANH;
ActivationHardTanh _HARD_TANH;
ActivationFastTanh _FAST_TANH;
ActivationReLU _RELU;
ActivationSigmoid _SIGMOID;
ActivationSwish _SWISH;
ActivationHardSwish _HARD_SWISH;
ActivationSoftsign _SOFTSIGN;
ActivationLeakyReLU _LEAKY_RELU(0.01f);
ActivationLeakyHardTanh _LEAKY_HARD_TANH(-1.0f, 1.0f, 0.01f, 0.01f);
ActivationPReLU _PRELU(std::vector<float>{0.01f});

struct RegisterSingletons
{
    RegisterSingletons()
    {
        auto& r = Activation::_activations;
        // Each entry is a non-owning pointer, so the registry never deletes these static objects.
        r["Tanh"] = make_singleton_ptr(_TANH);
        r["Hardtanh"] = make_singleton_ptr(_HARD_TANH);
        r["Fasttanh"] = make_singleton_ptr(_FAST_TANH);
        r["ReLU"] = make_singleton_ptr(_RELU);
        r["LeakyReLU"] = make_singleton_ptr(_LEAKY_RELU);
        r["Sigmoid"] = make_singleton_ptr(_SIGMOID);
        r["SiLU"] = make_singleton_ptr(_SWISH);
        r["Hardswish"] = make_singleton_ptr(_HARD_SWISH);
        r["LeakyHardtanh"] = make_singleton_ptr(_LEAKY_HARD_TANH);
        r["PReLU"] = make_singleton_ptr(_PRELU);
        r["Softsign"] = make_singleton_ptr(_SOFTSIGN);
    }
} registerSingletons;
} // namespace

std::shared_ptr<Activation> Activation::get_activation(const ActivationConfig& config)
{
    switch (config.type)
    {
    case ActivationType::LeakyReLU:
        // A LeakyReLU read from an object always has a slope, because from_json fills in 0.01.
        // Only the bare-string form reaches the shared singleton.
        if (config.negative_slope)
            return std::make_shared<ActivationLeakyReLU>(*config.negative_slope);
        return _activations.at("LeakyReLU");
    case ActivationType::PReLU:
        if (config.negative_slopes)
        {
            if (config.negative_slopes->empty())
                throw std::runtime_error("PReLU: negative_slopes must not be empty");
            return std::make_shared<ActivationPReLU>(*config.negative_slopes);
        }
        // Without a per-channel list a single slope is used. For example, {0.2} gives every
        // channel 0.2, since any index mod 1 is 0; with neither key given the slope is 0.01.
        return std::make_shared<ActivationPReLU>(std::vector<float>{config.negative_slope.value_or(0.01f)});
    case ActivationType::LeakyHardtanh:
        return std::make_shared<ActivationLeakyHardTanh>(config.min_val.value_or(-1.0f), config.max_val.value_or(1.0f),
                                                         config.min_slope.value_or(0.01f),
                                                         config.max_slope.value_or(0.01f));
    case ActivationType::Tanh: return _activations.at("Tanh");
    case ActivationType::Hardtanh: return _activations.at("Hardtanh");
    case ActivationType::Fasttanh: return _activations.at("Fasttanh");
    case ActivationType::ReLU: return _activations.at("ReLU");
    case ActivationType::Sigmoid: return _activations.at("Sigmoid");
    case ActivationType::SiLU: return _activations.at("SiLU");
    case ActivationType::Hardswish: return _activations.at("Hardswish");
    case ActivationType::Softsign: return _activations.at("Softsign");
    }
    // Reached only for a type value outside the enumerators, such as one cast from an integer.
    return nullptr;
}
} // namespace activations
} // namespace neural
