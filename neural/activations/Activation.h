#pragma once
// neural::activations::Activation — an in-place element-wise non-linearity on
// 32-bit floats.
//
// Parameter-free activations are process-wide singletons (_TANH, _RELU, ...)
// shared by every model; parameterised ones are created per use. Objects are
// immutable, so any number of models and threads may share one.
//
// The matrix and block forms treat their argument as rows x cols contiguous
// floats from its first element: pass whole matrices or column ranges only.

#include "neural/activations/ActivationConfig.h"

#include <Eigen/Dense>

#include <map>
#include <memory>
#include <string>

namespace neural
{
namespace activations
{
class Activation
{
public:
    virtual ~Activation() = default;

    virtual void apply(Eigen::MatrixXf& matrix) { apply(matrix.data(), matrix.rows() * matrix.cols()); }
    virtual void apply(Eigen::Block<Eigen::MatrixXf> block) { apply(block.data(), block.rows() * block.cols()); }
    virtual void apply(Eigen::Block<Eigen::MatrixXf, -1, -1, true> block)
    {
        apply(block.data(), block.rows() * block.cols());
    }
    /** Transforms count floats in place; count <= 0 does nothing. */
    virtual void apply(float* data, long count) = 0;

    /** The shared object for a config: a singleton for parameter-free types and
        plain LeakyReLU, a new object otherwise; null for an out-of-range type. */
    static std::shared_ptr<Activation> get_activation(const ActivationConfig& config);

    /** Name registry of the singletons ("Tanh", "Hardtanh", "Fasttanh", "ReLU",
        "LeakyReLU", "Sigmoid", "SiLU", "Hardswish", "LeakyHardtanh", "PReLU", "Softsign"). */
    static std::map<std::string, std::shared_ptr<Activation>> _activations;
};

/** A shared pointer that never deletes: for the static singletons. */
template <typename T>
std::shared_ptr<Activation> make_singleton_ptr(T& object)
{
    return std::shared_ptr<Activation>(&object, [](Activation*) {});
}
} // namespace activations
} // namespace neural
