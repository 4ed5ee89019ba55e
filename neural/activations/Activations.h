/*
 * Each concrete class overrides only the flat apply(float*, long) loop. The using-declaration
 * keeps the base matrix and block overloads visible, and those forward whole contiguous runs to
 * that loop. PReLU alone also overrides the MatrixXf form, so that a matrix picks slopes by row.
 * Parameterised classes hold their values as private floats set once at construction, and nothing
 * changes them afterwards.
 */
#pragma once
// The eleven activations. All arithmetic is single precision with the
// single-precision library tanh and exp; each is a plain loop the compiler
// vectorises.

#include "neural/activations/Activation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace neural
{
namespace activations
{
class ActivationTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = std::tanh(data[i]);
    }
};

/** clamp(x, -1, 1) */
class ActivationHardTanh : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        // A NaN input passes through unchanged, because std::max and std::min return their first
        // argument when every comparison with NaN is false.
        for (long i = 0; i < count; ++i)
            data[i] = std::min(std::max(data[i], -1.0f), 1.0f);
    }
};

/** Rational tanh approximation, a = |x|, s = x^2:
    ((0.82122666 a + 0.89322984) s + 2.4555075 a + 2.4555075) x
    / (|0.8146427 x a + x| (s + 2.4450665) + 2.4450665) */
class ActivationFastTanh : public Activation
{
public:
    using Activation::apply;
    static float fast_tanh(float x)
    {
        const float a = std::fabs(x);
        const float s = x * x;
        // Worked at x = 1, the numerator is 6.6244715 and the denominator 8.6966313. The ratio is
        // about 0.7617, against about 0.7616 for tanh(1).
        const float numerator = ((a * 0.82122666f + 0.89322984f) * s + (a * 2.4555075f + 2.4555075f)) * x;
        // The absolute value keeps the denominator positive, so the result takes the sign of x
        // from the numerator and the function is odd; x = 0 gives 0.
        const float denominator = std::fabs(x * 0.8146427f * a + x) * (s + 2.4450665f) + 2.4450665f;
        return numerator / denominator;
    }
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = fast_tanh(data[i]);
    }
};

class ActivationReLU : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = data[i] > 0.0f ? data[i] : 0.0f;
    }
};

class ActivationLeakyReLU : public Activation
{
public:
    using Activation::apply;
    explicit ActivationLeakyReLU(float negative_slope) : negative_slope(negative_slope) {}
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = data[i] > 0.0f ? data[i] : negative_slope * data[i];
    }
    float get_negative_slope() const { return negative_slope; }

private:
    float negative_slope;
};

/** Per-channel slopes: element i of a flat run uses slope[i mod n]; row r of a
    matrix (rows are channels) uses slope[r mod n]. */
class ActivationPReLU : public Activation
{
public:
    using Activation::apply;
    explicit ActivationPReLU(std::vector<float> slopes) : negative_slopes(std::move(slopes)) {}
    void apply(Eigen::MatrixXf& matrix) override
    {
        const long n = static_cast<long>(negative_slopes.size());
        for (long col = 0; col < matrix.cols(); ++col)
            for (long row = 0; row < matrix.rows(); ++row)
            {
                float& v = matrix(row, col);
                // Rows are channels here, so every column uses the same slope pattern. With slopes
                // {0.1, 0.2}, rows 0, 2 and 4 use 0.1, and rows 1 and 3 use 0.2.
                v = v > 0.0f ? v : negative_slopes[static_cast<size_t>(row % n)] * v;
            }
    }
    void apply(float* data, long count) override
    {
        const long n = static_cast<long>(negative_slopes.size());
        for (long i = 0; i < count; ++i)
            data[i] = data[i] > 0.0f ? data[i] : negative_slopes[static_cast<size_t>(i % n)] * data[i];
    }
    const std::vector<float>& get_negative_slopes() const { return negative_slopes; }

private:
    std::vector<float> negative_slopes;
};

/** 1 / (exp(-x) + 1) */
class ActivationSigmoid : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = 1.0f / (std::exp(-data[i]) + 1.0f);
    }
};

/** SiLU: x * sigmoid(x) */
class ActivationSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = data[i] * (1.0f / (std::exp(-data[i]) + 1.0f));
    }
};

/** min(max(x + 3, 0), 6) * x * 0.16666667 (the float constant, not a division by 6). */
class ActivationHardSwish : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
        {
            const float x = data[i];
            // Worked examples: x = 1 gives 4 * 1 * 0.16666667, about 0.6667; x = -4 gives 0; x = 4
            // gives 6 * 4 * 0.16666667, about 4.
            data[i] = std::min(std::max(x + 3.0f, 0.0f), 6.0f) * x * 0.16666667f;
        }
    }
};

/** Identity between min_val and max_val, slopes min_slope and max_slope outside. */
class ActivationLeakyHardTanh : public Activation
{
public:
    using Activation::apply;
    ActivationLeakyHardTanh(float min_val, float max_val, float min_slope, float max_slope)
        : min_val(min_val), max_val(max_val), min_slope(min_slope), max_slope(max_slope)
    {
    }
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
        {
            const float x = data[i];
            // Worked with the defaults (-1, 1, 0.01, 0.01): x = -3 gives (-3 + 1) * 0.01 - 1 =
            // -1.02, x = 2 gives 1.01, and x = 0.5 stays 0.5.
            if (x < min_val)
                data[i] = (x - min_val) * min_slope + min_val;
            else if (x > max_val)
                data[i] = (x - max_val) * max_slope + max_val;
        }
    }

private:
    float min_val;
    float max_val;
    float min_slope;
    float max_slope;
};

/** x / (|x| + 1) */
class ActivationSoftsign : public Activation
{
public:
    using Activation::apply;
    void apply(float* data, long count) override
    {
        for (long i = 0; i < count; ++i)
            data[i] = data[i] / (std::fabs(data[i]) + 1.0f);
    }
};
} // namespace activations
} // namespace neural
