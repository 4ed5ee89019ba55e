// Activations: values, parameters, the singleton registry and the config parser.

#include "neural/activations/Activation.h"
#include "neural/activations/Activations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
using neural::activations::Activation;
using neural::activations::ActivationConfig;
using nlohmann::json;

// Parses the JSON into an ActivationConfig, fetches the activation for it and applies it in place
// to a single float through the pointer-and-count form. The changed copy of x is returned.
// EXPECT_NE only records a failure, so the call on the next line still runs.
float applyOne(const json& config, float x)
{
    auto activation = Activation::get_activation(ActivationConfig::from_json(config));
    EXPECT_NE(activation, nullptr);
    activation->apply(&x, 1);
    return x;
}

// One table row: config is JSON text parsed at run time, so string and object forms can share one
// table. expected is compared bit for bit, so it has to be exactly what the single-precision
// formula gives.
struct ValueCase
{
    const char* config; // JSON text
    float x;
    float expected;
};

class ActivationValue : public ::testing::TestWithParam<ValueCase>
{
};

// Uses exact equality, not a tolerance, so each row pins the implementation to the formula in its
// expected column; on failure the config text and the input are printed.
TEST_P(ActivationValue, MatchesTheFormula)
{
    const ValueCase c = GetParam();
    const float y = applyOne(json::parse(c.config), c.x);
    EXPECT_EQ(y, c.expected) << c.config << " at " << c.x;
}

// Expected values are the formulas evaluated in single precision.
INSTANTIATE_TEST_SUITE_P(
    Formulas, ActivationValue,
    ::testing::Values(ValueCase{R"("Tanh")", 0.5f, std::tanh(0.5f)}, ValueCase{R"("Hardtanh")", 2.0f, 1.0f},
                      ValueCase{R"("Hardtanh")", -7.0f, -1.0f}, ValueCase{R"("Hardtanh")", 0.3f, 0.3f},
                      ValueCase{R"("Fasttanh")", 0.0f, 0.0f}, ValueCase{R"("ReLU")", -0.0f, 0.0f},
                      ValueCase{R"("ReLU")", -2.0f, 0.0f}, ValueCase{R"("ReLU")", 2.5f, 2.5f},
                      ValueCase{R"("LeakyReLU")", -1.0f, -0.01f},
                      ValueCase{R"({"type": "LeakyReLU"})", -1.0f, -0.01f},
                      ValueCase{R"({"type": "LeakyReLU", "negative_slope": 0.2})", -2.0f, -0.4f},
                      ValueCase{R"({"type": "LeakyReLU", "negative_slope": 0.2})", 2.0f, 2.0f},
                      ValueCase{R"("Sigmoid")", 0.0f, 0.5f},
                      ValueCase{R"("Sigmoid")", 1.0f, 1.0f / (std::exp(-1.0f) + 1.0f)},
                      ValueCase{R"("SiLU")", 1.0f, 1.0f * (1.0f / (std::exp(-1.0f) + 1.0f))},
                      ValueCase{R"("Hardswish")", -3.0f, 0.0f},
                      ValueCase{R"("Hardswish")", 3.0f, 6.0f * 3.0f * 0.16666667f},
                      ValueCase{R"("Hardswish")", 1.0f, 4.0f * 1.0f * 0.16666667f},
                      ValueCase{R"({"type": "LeakyHardTanh"})", 3.0f, (3.0f - 1.0f) * 0.01f + 1.0f},
                      ValueCase{R"({"type": "LeakyHardtanh"})", -2.0f, (-2.0f + 1.0f) * 0.01f - 1.0f},
                      ValueCase{R"("LeakyHardTanh")", 0.5f, 0.5f},
                      ValueCase{R"({"type": "LeakyHardtanh", "min_val": -2, "max_val": 3, "min_slope": 0.5, "max_slope": 0.25})",
                                5.0f, 3.5f},
                      ValueCase{R"("Softsign")", 1.0f, 0.5f}, ValueCase{R"("Softsign")", -3.0f, -0.75f},
                      ValueCase{R"("PReLU")", -1.0f, -0.01f},
                      ValueCase{R"({"type": "PReLU", "negative_slope": 0.3})", -1.0f, -0.3f}));

TEST(ActivationValues, LeakyHardtanhDefaultsGiveTheDocumentedPoints)
{
    EXPECT_FLOAT_EQ(applyOne(json{{"type", "LeakyHardtanh"}}, 3.0f), 1.02f);
    EXPECT_FLOAT_EQ(applyOne(json{{"type", "LeakyHardTanh"}}, -2.0f), -1.01f);
}

// Walks from -6 to 6 in float steps of 0.01, about 1200 points, accumulated so they are not exact
// multiples. It requires bit-exact oddness, f(-x) == -f(x), and agreement with std::tanh within
// 2e-3.
TEST(ActivationValues, FasttanhIsOddAndCloseToTanh)
{
    auto fast = Activation::get_activation(ActivationConfig::from_json("Fasttanh"));
    for (float x = -6.0f; x <= 6.0f; x += 0.01f)
    {
        // Two separate copies, because apply overwrites its argument in place.
        float pos = x, neg = -x;
        fast->apply(&pos, 1);
        fast->apply(&neg, 1);
        EXPECT_EQ(pos, -neg) << x;
        EXPECT_NEAR(pos, std::tanh(x), 2e-3) << x;
    }
}

// The flat pointer form, the whole-matrix form and a block view must agree bit for bit. Inputs run
// from -3.0 to 2.6 in steps of 0.4, so both signs and the knees near 0 and ±3 are covered.
TEST(ActivationValues, MatrixAndBlockFormsEqualTheFlatForm)
{
    for (const char* name : {"Tanh", "Fasttanh", "Sigmoid", "SiLU", "Hardswish", "Softsign", "LeakyReLU"})
    {
        auto a = Activation::get_activation(ActivationConfig::from_json(name));
        Eigen::MatrixXf m(3, 5);
        for (int i = 0; i < 15; ++i)
            m.data()[i] = -3.0f + 0.4f * static_cast<float>(i);
        Eigen::MatrixXf flat = m, whole = m, panel = m;
        a->apply(flat.data(), 15);
        a->apply(whole);
        a->apply(panel.leftCols(2));
        EXPECT_EQ(whole, flat) << name;
        EXPECT_EQ(panel.leftCols(2), flat.leftCols(2)) << name;
        EXPECT_EQ(panel.rightCols(3), m.rightCols(3)) << name;
    }
}

// Two lookups of a parameter-free type by its string name must return the same object, and that
// object must be the entry in Activation::_activations under that name.
TEST(ActivationRegistry, ParameterFreeTypesAreSharedSingletons)
{
    for (const char* name :
         {"Tanh", "Hardtanh", "Fasttanh", "ReLU", "LeakyReLU", "Sigmoid", "SiLU", "Hardswish", "Softsign"})
    {
        auto a = Activation::get_activation(ActivationConfig::from_json(name));
        auto b = Activation::get_activation(ActivationConfig::from_json(name));
        EXPECT_EQ(a.get(), b.get()) << name;
        EXPECT_EQ(a.get(), Activation::_activations.at(name).get()) << name;
    }
    // The registry holds 11 entries in all, more than the nine names looped over above.
    EXPECT_EQ(Activation::_activations.size(), 11u);
    // An object form with a slope is a new object, even with the default slope.
    auto objectForm = Activation::get_activation(ActivationConfig::from_json(json{{"type", "LeakyReLU"}}));
    EXPECT_NE(objectForm.get(), Activation::_activations.at("LeakyReLU").get());
    // Parameterised types are created per use.
    auto p1 = Activation::get_activation(ActivationConfig::from_json("PReLU"));
    auto p2 = Activation::get_activation(ActivationConfig::from_json("PReLU"));
    // PReLU gets a new object on every lookup, even in the bare string form.
    EXPECT_NE(p1.get(), p2.get());
}

TEST(PReLU, PerChannelSlopesInMatrixAndFlatForm)
{
    auto prelu = Activation::get_activation(
        ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slopes", {0.1, 0.2}}}));
    // 2 channels x 3 frames, column-major: channel = row.
    Eigen::MatrixXf m(2, 3);
    // Comma initialisation fills row by row: row 0 is -1, -2, 3 and row 1 is -10, -20, 30. Row 0
    // takes slope 0.1 and row 1 takes 0.2, which gives the expected -0.1, -0.2, 3 / -2, -4, 30.
    m << -1, -2, 3, -10, -20, 30;
    Eigen::MatrixXf flat = m;
    prelu->apply(m);
    Eigen::MatrixXf expected(2, 3);
    expected << -0.1f, -0.2f, 3, -2.0f, -4.0f, 30;
    EXPECT_TRUE(m.isApprox(expected)) << m;
    // Flat form: element i uses slope[i mod 2], and column-major element i is row i mod 2.
    prelu->apply(flat.data(), 6);
    // The column-major data order is -1, -10, -2, -20, 3, 30. Alternating slopes 0.1, 0.2 gives
    // the same results as the matrix form, and they are compared exactly.
    EXPECT_EQ(flat, m);

    // A single negative_slope applies to every row: -1 * 0.3 = -0.3 in row 0 and -2 * 0.3 = -0.6
    // in row 1.
    auto single = Activation::get_activation(ActivationConfig::from_json(json{{"type", "PReLU"}, {"negative_slope", 0.3}}));
    Eigen::MatrixXf s(2, 2);
    s << -1, -1, -2, -2;
    single->apply(s);
    EXPECT_FLOAT_EQ(s(0, 0), -0.3f);
    EXPECT_FLOAT_EQ(s(1, 1), -0.6f);
}

TEST(ActivationConfig, ParsesParametersAndDefaults)
{
    const auto leaky = ActivationConfig::from_json(json{{"type", "LeakyReLU"}});
    ASSERT_TRUE(leaky.negative_slope.has_value());
    EXPECT_EQ(*leaky.negative_slope, 0.01f);
    EXPECT_FALSE(ActivationConfig::from_json("LeakyReLU").negative_slope.has_value());
    const auto lht = ActivationConfig::from_json(json{{"type", "LeakyHardtanh"}, {"max_val", 2.0}});
    EXPECT_EQ(*lht.min_val, -1.0f);
    EXPECT_EQ(*lht.max_val, 2.0f);
    EXPECT_EQ(*lht.min_slope, 0.01f);
    EXPECT_EQ(*lht.max_slope, 0.01f);
    const auto prelu = ActivationConfig::from_json(json{{"type", "PReLU"}});
    EXPECT_FALSE(prelu.negative_slope.has_value());
    EXPECT_FALSE(prelu.negative_slopes.has_value());
    // Extra keys of parameter-free types are ignored.
    EXPECT_EQ(ActivationConfig::from_json(json{{"type", "Tanh"}, {"negative_slope", 3}}).type,
              neural::activations::ActivationType::Tanh);
}

struct ConfigError
{
    const char* config;
    // An empty message marks a case where the failure is expected from the JSON library's typed
    // access, not from the parser's own checks.
    const char* message; // empty: the JSON library's error
};

class ActivationConfigError : public ::testing::TestWithParam<ConfigError>
{
};

// A case with an empty message only needs some json::exception. Any other case must throw
// std::runtime_error with exactly the listed text. If the config is accepted, ADD_FAILURE records
// it; an exception of another type escapes the catch and gtest fails the test.
TEST_P(ActivationConfigError, IsRejected)
{
    const ConfigError c = GetParam();
    const json j = json::parse(c.config);
    if (std::string(c.message).empty())
    {
        EXPECT_THROW(ActivationConfig::from_json(j), json::exception) << c.config;
        return;
    }
    try
    {
        ActivationConfig::from_json(j);
        ADD_FAILURE() << "accepted " << c.config;
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), c.message);
    }
}

// Type names are case-sensitive, so "tanh" and "relu" are rejected. A number, null or array gets
// one shared message, and an empty negative_slopes list is refused. A missing type, a non-string
// type, a string slope and a mixed slope list must fail inside the JSON library.
INSTANTIATE_TEST_SUITE_P(
    Table, ActivationConfigError,
    ::testing::Values(ConfigError{R"("tanh")", "Unknown activation type: tanh"},
                      ConfigError{R"({"type": "relu"})", "Unknown activation type: relu"},
                      ConfigError{"42", "Invalid activation config: expected string or object"},
                      ConfigError{"null", "Invalid activation config: expected string or object"},
                      ConfigError{"[\"Tanh\"]", "Invalid activation config: expected string or object"},
                      ConfigError{R"({"type": "PReLU", "negative_slopes": []})",
                                  "PReLU: negative_slopes must not be empty"},
                      ConfigError{R"({"negative_slope": 0.1})", ""}, ConfigError{R"({"type": 3})", ""},
                      ConfigError{R"({"type": "LeakyReLU", "negative_slope": "steep"})", ""},
                      ConfigError{R"({"type": "PReLU", "negative_slopes": [0.1, "x"]})", ""}));
} // namespace
