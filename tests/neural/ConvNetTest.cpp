// ConvNet: blocks with and without folded batch norm against a scalar
// reference written from the equations, the identity batch-norm block, the
// weight-count rule, prewarm length, block splitting and the load errors.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "SignalCompare.h"

#include "neural/Loader.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

// Builds the ConvNet config object; in, out and groups default to one, so most tests get a mono
// single-group network.
json convnetConfig(int channels, const std::vector<int>& dilations, bool batchnorm, const json& activation,
                   int in = 1, int out = 1, int groups = 1)
{
    return {{"channels", channels}, {"dilations", dilations},   {"batchnorm", batchnorm}, {"activation", activation},
            {"groups", groups},     {"in_channels", in},        {"out_channels", out}};
}

// Counts the weights a ConvNet of this shape should consume, with a kernel of 2 in every block.
// For 2 channels, two blocks, no batch norm and mono in and out: block 0 has 2*1*2 = 4 taps plus 2
// biases, block 1 has 2*2*2 = 8 plus 2, and the head 1*(2+1) = 3, so 19.
size_t convnetWeightCount(int channels, size_t blocks, bool batchnorm, int in = 1, int out = 1, int groups = 1)
{
    size_t n = 0;
    for (size_t b = 0; b < blocks; ++b)
    {
        // Only the first block reads the network input; later blocks read the previous block's
        // channels.
        const int cin = b == 0 ? in : channels;
        n += static_cast<size_t>(groups * (channels / groups) * (cin / groups) * 2);
        // Batch norm replaces the per-channel conv bias with a mean, variance, weight and bias per
        // channel plus one shared eps, hence 4 * channels + 1.
        n += batchnorm ? static_cast<size_t>(4 * channels + 1) : static_cast<size_t>(channels);
    }
    // The head maps the last block's channels to each output channel with one weight per channel
    // and one bias.
    return n + static_cast<size_t>(out * (channels + 1));
}

json convnetFile(const json& config, const std::vector<float>& weights)
{
    return testmodels::modelFile(config, weights, "0.5.4", "ConvNet");
}

/** The ConvNet from its equations in double; groups 1, tanh activation. For
    each block: z[o][t] = sum_i w[o][i][0] x[i][t - d] + w[o][i][1] x[i][t] (+ bias),
    batch norm (z - mean) / sqrt(var + eps) * weight + bias, then tanh. */
std::vector<double> referenceConvNet(int channels, const std::vector<int>& dilations, bool batchnorm,
                                     const std::vector<float>& w, const std::vector<double>& x)
{
    // k walks the flat weight list in load order, so the reads below must follow the same layout
    // as convnetWeightCount.
    size_t k = 0;
    std::vector<std::vector<double>> signal = {x};
    for (int d : dilations)
    {
        // The first block sees one input channel because signal starts as {x}; later blocks see
        // channels.
        const size_t cin = signal.size();
        // Taps are read output-major, then input, then tap, with tap 0 applied d samples back and
        // tap 1 to the current sample.
        std::vector<std::vector<std::vector<double>>> taps(static_cast<size_t>(channels),
                                                           std::vector<std::vector<double>>(cin, {0.0, 0.0}));
        for (auto& o : taps)
            for (auto& i : o)
                for (auto& t : i)
                    t = w.at(k++);
        std::vector<double> bias(static_cast<size_t>(channels), 0.0), mean(bias), var(bias), gain(bias), shift(bias);
        double eps = 0.0;
        // Without batch norm each block has a plain bias; with it there is none, matching the
        // count rule.
        if (!batchnorm)
            for (auto& b : bias)
                b = w.at(k++);
        else
        {
            // Mean, variance, weight and bias come in that order, each a full channel vector,
            // followed by a single eps.
            for (auto* v : {&mean, &var, &gain, &shift})
                for (auto& e : *v)
                    e = w.at(k++);
            eps = w.at(k++);
        }
        std::vector<std::vector<double>> next(static_cast<size_t>(channels), std::vector<double>(x.size()));
        for (int o = 0; o < channels; ++o)
            for (size_t t = 0; t < x.size(); ++t)
            {
                double z = bias[o];
                for (size_t i = 0; i < cin; ++i)
                {
                    // History before the first sample is zero, which is why the comparing test
                    // turns prewarm off.
                    const double past = t >= static_cast<size_t>(d) ? signal[i][t - d] : 0.0;
                    z += taps[o][i][0] * past + taps[o][i][1] * signal[i][t];
                }
                if (batchnorm)
                    z = (z - mean[o]) / std::sqrt(var[o] + eps) * gain[o] + shift[o];
                // Always tanh, so this reference only fits configs built with "Tanh"; the single
                // head row below also limits it to one output channel.
                next[o][t] = std::tanh(z);
            }
        signal = next;
    }
    std::vector<double> head(static_cast<size_t>(channels));
    for (auto& h : head)
        h = w.at(k++);
    const double headBias = w.at(k++);
    // Fails if fewer weights were consumed than given, catching any mismatch between this layout
    // and convnetWeightCount.
    EXPECT_EQ(k, w.size());
    std::vector<double> y(x.size(), headBias);
    for (size_t t = 0; t < x.size(); ++t)
        for (int c = 0; c < channels; ++c)
            y[t] += head[c] * signal[c][t];
    return y;
}

TEST(ConvNet, IdentityBatchNormBlockPassesValuesUnchanged)
{
    // One channel, conv taps [past 0, current 1], no bias; batch norm mean 0,
    // var 1, weight 1, bias 0, eps 0; LeakyReLU with slope 1 is the identity;
    // head 1, bias 0.
    const std::vector<float> w = {0.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
    auto model = neural::get_dsp(
        convnetFile(convnetConfig(1, {1}, true, {{"type", "LeakyReLU"}, {"negative_slope", 1.0}}), w));
    model->Reset(48000.0, 32);
    const std::vector<double> x = {0.5, -0.25, 0.125, -1.0, 0.75};
    const auto y = testmodels::runMono(*model, x, 32);
    // Exact equality holds because every step multiplies by 1, adds 0 or divides by sqrt(1).
    EXPECT_EQ(y, x);
}

TEST(ConvNet, BatchNormFoldsIntoScaleAndOffset)
{
    // mean 0.5, var 3, eps 1, weight 2, bias 0.25: y = 2 / sqrt(4) (x - 0.5) + 0.25 = x - 0.25.
    const std::vector<float> w = {0.0f, 1.0f, 0.5f, 3.0f, 2.0f, 0.25f, 1.0f, 1.0f, 0.0f};
    auto model = neural::get_dsp(
        convnetFile(convnetConfig(1, {1}, true, {{"type", "LeakyReLU"}, {"negative_slope", 1.0}}), w));
    model->Reset(48000.0, 8);
    const std::vector<double> x = {0.5, -0.25, 0.125};
    const auto y = testmodels::runMono(*model, x, 8);
    ASSERT_EQ(y.size(), x.size());
    // A small tolerance covers float rounding of the 2 / sqrt(4) scale and the offsets.
    for (size_t t = 0; t < x.size(); ++t)
        EXPECT_NEAR(y[t], x[t] - 0.25, 1e-7);
}

TEST(ConvNet, MatchesTheEquationsWithAndWithoutBatchNorm)
{
    for (bool batchnorm : {false, true})
    {
        // A different seed per variant, so the two runs draw independent weights and noise.
        auto rng = testsupport::seededRandom(batchnorm ? 811 : 810);
        const std::vector<int> dilations = {1, 2, 4};
        auto w = testmodels::randomWeights(convnetWeightCount(3, dilations.size(), batchnorm), rng, 0.6f);
        if (batchnorm) // variances and eps must keep var + eps positive
        {
            // Walks the same layout as convnetWeightCount to find each block's variances and eps.
            // Block 0: 3*1*2 = 6 taps plus 3 means puts k at 9, variances at 9..11, eps at 9 + 9 =
            // 18, and the next block starts at 19.
            size_t k = 0;
            for (size_t b = 0; b < dilations.size(); ++b)
            {
                k += static_cast<size_t>(3 * (b == 0 ? 1 : 3) * 2) + 3;
                for (int c = 0; c < 3; ++c)
                    w[k + c] = 0.5f + std::fabs(w[k + c]);
                k += 9;
                // A small positive eps replaces the random value, which could be negative.
                w[k] = 1e-3f;
                k += 1;
            }
        }
        auto model = neural::get_dsp(convnetFile(convnetConfig(3, dilations, batchnorm, "Tanh"), w));
        // Turned off so the model starts from the all-zero history the reference assumes before
        // sample 0.
        model->SetPrewarmOnReset(false);
        model->Reset(48000.0, 64);
        const auto x = testmodels::noise(700, rng);
        const auto y = testmodels::runMono(*model, x, 64);
        testmodels::expectClose(y, referenceConvNet(3, dilations, batchnorm, w, x), 1e-5,
                                batchnorm ? "convnet-bn" : "convnet-plain");
    }
}

TEST(ConvNet, BlockSizesAboveAndBelowTheMaxAndInPlaceAgree)
{
    auto rng = testsupport::seededRandom(812);
    const std::vector<int> dilations = {1, 3, 9};
    const json config = convnetConfig(4, dilations, false, "Tanh", 1, 2, 1);
    const auto x = testmodels::noise(1500, rng);
    std::vector<std::vector<double>> first;
    const auto w1 = testmodels::randomWeights(convnetWeightCount(4, dilations.size(), false, 1, 2), rng, 0.5f);
    // The same weights and input at four block sizes must give bit-identical output, from 1-sample
    // blocks to one block holding the whole signal.
    for (int block : {1, 64, 200, 1500})
    {
        auto model = neural::get_dsp(convnetFile(config, w1));
        model->Reset(48000.0, 64); // 200 and 1500 exceed the max: run in pieces
        const auto y = testmodels::runPlanar(*model, {x}, block);
        // Two planar output channels, since out_channels is 2.
        ASSERT_EQ(y.size(), 2u);
        if (first.empty())
            first = y;
        else
            EXPECT_EQ(y, first) << "block " << block;
    }
    // Grouped convolutions after a 2-channel input, in place (2 in, 2 out).
    auto grouped = neural::get_dsp(
        convnetFile(convnetConfig(4, dilations, false, "Tanh", 2, 2, 2), testmodels::randomWeights(
                                                                             convnetWeightCount(4, 3, false, 2, 2, 2),
                                                                             rng, 0.5f)));
    grouped->Reset(48000.0, 32);
    std::vector<std::vector<double>> two = {testmodels::noise(300, rng), testmodels::noise(300, rng)};
    const auto outOfPlace = testmodels::runPlanar(*grouped, two, 32);
    // Resetting again makes the in-place run start from the same state as the out-of-place run.
    grouped->Reset(48000.0, 32);
    std::vector<double*> ptrs = {two[0].data(), two[1].data()};
    for (int start = 0; start < 300; start += 32)
    {
        // Input and output share the same pointers, so each chunk is overwritten with its own
        // result.
        double* p[2] = {ptrs[0] + start, ptrs[1] + start};
        // The last chunk is 300 - 288 = 12 samples.
        grouped->process(p, p, std::min(32, 300 - start));
    }
    ASSERT_EQ(outOfPlace.size(), 2u);
    EXPECT_EQ(two[0], outOfPlace[0]);
    EXPECT_EQ(two[1], outOfPlace[1]);
}

TEST(ConvNet, PrewarmCoversTheSumOfDilations)
{
    const std::vector<int> dilations = {1, 2, 4, 8};
    auto model = neural::get_dsp(
        convnetFile(convnetConfig(2, dilations, true, "ReLU"),
                    std::vector<float>(convnetWeightCount(2, dilations.size(), true), 0.1f)));
    // Each block has kernel 2 and so reaches back its dilation: 1 + 2 + 4 + 8 = 16 samples.
    EXPECT_EQ(model->GetPrewarmSamples(), 16);
}

TEST(ConvNet, WeightCountMustMatchExactly)
{
    for (bool batchnorm : {false, true})
    {
        // Two channels, dilations {1, 2}: 19 weights without batch norm, 33 with (block 0 13,
        // block 1 17, head 3).
        const size_t n = convnetWeightCount(2, 2, batchnorm, 1, 1);
        EXPECT_NO_THROW(neural::get_dsp(convnetFile(convnetConfig(2, {1, 2}, batchnorm, "Tanh"),
                                                    std::vector<float>(n, 0.1f))));
        // One short, one over and none at all must all fail with the same message.
        for (size_t wrong : {n - 1, n + 1, size_t{0}})
        {
            try
            {
                neural::get_dsp(convnetFile(convnetConfig(2, {1, 2}, batchnorm, "Tanh"),
                                            std::vector<float>(wrong, 0.1f)));
                ADD_FAILURE() << "loaded with " << wrong << " weights";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_EQ(std::string(e.what()), "Didn't touch all the weights when initializing ConvNet");
            }
        }
    }
}

TEST(ConvNet, LoadErrorsNameTheProblem)
{
    // Nine weights fit the unmodified base config (4 taps, 2 biases, 3 head); patched configs keep
    // this list, so each expected config message must be what is thrown rather than a weight-count
    // error.
    const std::vector<float> ok(convnetWeightCount(2, 1, false), 0.1f);
    struct Case
    {
        const char* erase;
        json patch;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"channels", json::object(), "ConvNet config is missing \"channels\""},
        {"dilations", json::object(), "ConvNet config is missing \"dilations\""},
        {"batchnorm", json::object(), "ConvNet config is missing \"batchnorm\""},
        {"activation", json::object(), "ConvNet config is missing \"activation\""},
        {nullptr, {{"dilations", json::array()}}, "ConvNet: dilations must not be empty"},
        {nullptr, {{"dilations", {-1}}}, "ConvNet: dilation (-1) must not be negative"},
        {nullptr, {{"dilations", {1 << 30}}},
         "ConvNet: dilations add up to more than the supported receptive field of 262144 samples"},
        {nullptr, {{"channels", 0}}, "ConvNet: channels (0) must be positive"},
        {nullptr, {{"groups", 2}}, "in_channels (1) must be divisible by numGroups (2)"},
        {nullptr, {{"out_channels", 0}}, "Channel counts must be positive"},
        {nullptr, {{"activation", "Nope"}}, "Unknown activation type: Nope"},
    };
    for (const Case& c : cases)
    {
        // Each case starts from a valid config and breaks one key, by erasing it or patching it.
        json config = convnetConfig(2, {1}, false, "Tanh");
        if (c.erase != nullptr)
            config.erase(c.erase);
        // update overwrites only the patched keys; an empty patch leaves the config as erased.
        config.update(c.patch);
        try
        {
            neural::get_dsp(convnetFile(config, ok));
            ADD_FAILURE() << "loaded: " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            // Only std::runtime_error is caught; any other exception type escapes and fails the
            // test.
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // A non-boolean "batchnorm" is the JSON library's type error.
    json config = convnetConfig(2, {1}, false, "Tanh");
    config["batchnorm"] = 1;
    // EXPECT_THROW asks for nlohmann's type_error specifically, not the runtime_error path used
    // above.
    EXPECT_THROW(neural::get_dsp(convnetFile(config, ok)), nlohmann::json::type_error);
}
} // namespace
