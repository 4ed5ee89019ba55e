// Conv1D, Conv1x1, FiLM and the gating/blending non-linearities, each against
// hand-computed outputs of tiny instances.

#include "neural/Conv1D.h"
#include "neural/Conv1x1.h"
#include "neural/FiLM.h"
#include "neural/activations/Activation.h"
#include "neural/gating_activations/BlendingActivation.h"
#include "neural/gating_activations/GatingActivation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using neural::Conv1D;
using neural::Conv1x1;
using neural::FiLM;

// Copies the weights, hands set_weights_ an iterator into the copy and requires the layer to
// advance it exactly to the end, so a layer reading too few or too many weights fails here; the
// size check first guards against a wrong test list.
template <typename Layer>
void setWeights(Layer& layer, std::vector<float> weights, long long expectedCount)
{
    ASSERT_EQ(static_cast<long long>(weights.size()), expectedCount);
    auto it = weights.begin();
    layer.set_weights_(it);
    EXPECT_EQ(it, weights.end()) << "took " << (it - weights.begin()) << " of " << weights.size();
}

/** Runs a single-channel signal through a 1-in convolution in blocks. */
std::vector<float> runConv(Conv1D& conv, const std::vector<float>& x, int block)
{
    // Splits x into blocks of `block` frames, the last one shorter (40 frames at block 7 end with
    // 5), and copies output row 0 after each Process call before the next block runs.
    std::vector<float> y;
    for (size_t start = 0; start < x.size(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), x.size() - start));
        Eigen::MatrixXf in(1, n);
        for (int t = 0; t < n; ++t)
            in(0, t) = x[start + static_cast<size_t>(t)];
        conv.Process(in, n);
        for (int t = 0; t < n; ++t)
            y.push_back(conv.GetOutput()(0, t));
    }
    return y;
}

TEST(Conv1D, ImpulseResponsePutsTapsAtTheirDelays)
{
    // Taps [1, 2, 3], dilation 2, bias 0.5: tap 2 sees the current frame, tap 0 the frame 4 back.
    for (int block : {1, 3, 7, 16})
    {
        // Arguments are in, out, kernel, bias and dilation; weight_count takes groups last, so
        // dilation does not change it: 3 taps plus 1 bias.
        Conv1D conv(1, 1, 3, true, 2);
        setWeights(conv, {1.0f, 2.0f, 3.0f, 0.5f}, Conv1D::weight_count(1, 1, 3, true, 1));
        conv.SetMaxBufferSize(block); // small: forces many rewinds
        std::vector<float> x(40, 0.0f);
        x[5] = 1.0f;
        // A second impulse at frame 30 checks the taps again after many rewinds at the small block
        // sizes.
        x[30] = -2.0f;
        const auto y = runConv(conv, x, block);
        ASSERT_EQ(y.size(), x.size());
        for (size_t t = 0; t < y.size(); ++t)
        {
            float expected = 0.5f;
            for (int k = 0; k < 3; ++k)
            {
                // Tap k looks back (2 - k) * 2 frames. At t = 9, tap 0 reaches frame 5, so y[9] =
                // 1 * 1 + 0.5 = 1.5.
                const long src = static_cast<long>(t) - (2 - k) * 2;
                if (src >= 0)
                    expected += static_cast<float>(k + 1) * x[static_cast<size_t>(src)];
            }
            // Exact comparison works because every value is a small integer or half, exact in
            // float.
            EXPECT_EQ(y[t], expected) << "block " << block << " t " << t;
        }
        EXPECT_EQ(y[5], 3.5f);
        EXPECT_EQ(y[7], 2.5f);
        EXPECT_EQ(y[9], 1.5f);
    }
}

TEST(Conv1D, WeightOrderIsOutputThenInputThenTap)
{
    // 2 in, 2 out, kernel 2, dilation 1, no bias. Weight w[j][i][k] = 1000 j + 100 i + 10 k + 1.
    Conv1D conv(2, 2, 2, false, 1);
    std::vector<float> w;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            for (int k = 0; k < 2; ++k)
                w.push_back(static_cast<float>(1000 * j + 100 * i + 10 * k + 1));
    // 2 out * 2 in * 2 taps and no bias: 8 weights.
    setWeights(conv, w, 8);
    conv.SetMaxBufferSize(4);
    // An impulse on input channel 1 at frame 0: out_j[0] = w[j][1][1], out_j[1] = w[j][1][0].
    Eigen::MatrixXf in = Eigen::MatrixXf::Zero(2, 2);
    in(1, 0) = 1.0f;
    conv.Process(in, 2);
    const Eigen::MatrixXf& y = conv.GetOutput();
    // Frame 0 sees the impulse through tap 1: w[0][1][1] = 100 + 10 + 1 = 111; frame 1 sees it one
    // back through tap 0, giving 101.
    EXPECT_EQ(y(0, 0), 111.0f);
    EXPECT_EQ(y(0, 1), 101.0f);
    EXPECT_EQ(y(1, 0), 1111.0f);
    EXPECT_EQ(y(1, 1), 1101.0f);
}

TEST(Conv1D, DepthwiseTakesChannelMajorTapFastestWeights)
{
    // Eight channels in eight groups is the depthwise case: one 3-tap kernel per channel, no
    // mixing.
    Conv1D conv(8, 8, 3, true, 1, 8);
    ASSERT_TRUE(conv.is_depthwise());
    // Weights are channel-major with taps fastest (10c + k), then eight biases -c; 8 * 3 + 8 = 32
    // in all.
    std::vector<float> w;
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 3; ++k)
            w.push_back(static_cast<float>(10 * c + k));
    for (int c = 0; c < 8; ++c)
        w.push_back(-static_cast<float>(c));
    setWeights(conv, w, 8 * 3 + 8);
    conv.SetMaxBufferSize(3);
    Eigen::MatrixXf in = Eigen::MatrixXf::Zero(8, 3);
    // Ones on every channel at frame 0 only, so frame t reads tap 2 - t.
    in.col(0).setOnes();
    conv.Process(in, 3);
    for (int c = 0; c < 8; ++c)
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(conv.GetOutput()(c, t), static_cast<float>(10 * c + (2 - t) - c)) << c << "," << t;
}

TEST(Conv1D, GroupedConvolutionConnectsOnlyItsBlocks)
{
    // in 4, out 2, groups 2: group g maps inputs 2g, 2g+1 to output g; kernel 1.
    Conv1D conv(4, 2, 1, false, 1, 2);
    // Group 0 uses weights 1, 2 on inputs 0 and 1, group 1 uses 3, 4 on inputs 2 and 3: 2 outputs
    // * 2 inputs per group * 1 tap = 4.
    setWeights(conv, {1, 2, 3, 4}, Conv1D::weight_count(4, 2, 1, false, 2));
    conv.SetMaxBufferSize(1);
    Eigen::MatrixXf in(4, 1);
    in << 1, 10, 100, 1000;
    conv.Process(in, 1);
    EXPECT_EQ(conv.GetOutput()(0, 0), 1 * 1 + 2 * 10);
    EXPECT_EQ(conv.GetOutput()(1, 0), 3 * 100 + 4 * 1000);
}

TEST(Conv1D, RejectsChannelsNotDivisibleByGroups)
{
    // Returns the runtime_error message, or "accepted" if construction did not throw.
    auto message = [](int in, int out, int groups) {
        try
        {
            Conv1D conv(in, out, 3, true, 1, groups);
        }
        catch (const std::runtime_error& e)
        {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(message(6, 4, 4), "in_channels (6) must be divisible by numGroups (4)");
    EXPECT_EQ(message(4, 6, 4), "out_channels (6) must be divisible by numGroups (4)");
    // Zero groups must report positivity, not a divisibility message.
    EXPECT_EQ(message(4, 4, 0), "numGroups (0) must be positive");
}

TEST(Conv1D, LongDilationReachesBackItsWholeLookback)
{
    // Kernel 6, dilation 239: L = 1195, across many 64-frame blocks and rewinds.
    Conv1D wide(8, 8, 6, true, 239);
    wide.SetMaxBufferSize(64);
    // The tap-5 weight acts on the current frame, tap 0 on the frame 1195 back.
    std::vector<float> w(static_cast<size_t>(Conv1D::weight_count(8, 8, 6, true, 1)), 0.0f);
    w[5] = 1.0f; // output 0, input 0, tap 5
    w[0] = 2.0f; // output 0, input 0, tap 0
    setWeights(wide, w, 8 * 8 * 6 + 8);
    std::vector<float> x(1400, 0.0f);
    // The impulse must appear at 3 and again at 3 + 1195 = 1198, inside the 1400 frames.
    x[3] = 1.0f;
    Eigen::MatrixXf block = Eigen::MatrixXf::Zero(8, 64);
    std::vector<float> y;
    for (size_t start = 0; start < x.size(); start += 64)
    {
        const int n = static_cast<int>(std::min<size_t>(64, x.size() - start));
        // Clearing each time keeps channels 1..7 and the unused columns of the final 56-frame
        // block (1400 - 21 * 64) at zero.
        block.setZero();
        for (int t = 0; t < n; ++t)
            block(0, t) = x[start + static_cast<size_t>(t)];
        wide.Process(block, n);
        for (int t = 0; t < n; ++t)
            y.push_back(wide.GetOutput()(0, t));
    }
    ASSERT_EQ(y.size(), x.size());
    for (size_t t = 0; t < y.size(); ++t)
        EXPECT_EQ(y[t], t == 3 ? 1.0f : t == 3 + 1195 ? 2.0f : 0.0f) << t;
}

TEST(Conv1D, PrewarmCacheRestoresAConstantHistory)
{
    // Identical layers: kernel 4, dilation 3, so each looks back 9 frames, well within the 40
    // settling frames, leaving a history that is all 0.7.
    Conv1D a(1, 1, 4, true, 3), b(1, 1, 4, true, 3);
    for (Conv1D* c : {&a, &b})
    {
        std::vector<float> w{0.5f, -1.0f, 2.0f, 0.25f, 0.1f};
        auto it = w.begin();
        // Four taps and a bias, set without the count check.
        c->set_weights_(it);
        c->SetMaxBufferSize(8);
    }
    // a settles on a constant 0.7 input, caches and restores; b just keeps running.
    const std::vector<float> settle(40, 0.7f);
    runConv(a, settle, 8);
    runConv(b, settle, 8);
    // No cache exists until CacheStateAsPrewarmed is called.
    EXPECT_FALSE(a.HasPrewarmCache());
    a.CacheStateAsPrewarmed();
    EXPECT_TRUE(a.HasPrewarmCache());
    a.SetMaxBufferSize(8); // drops the history
    a.PrewarmFromCache();
    const std::vector<float> x{1, 0, -1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto ya = runConv(a, x, 8);
    const auto yb = runConv(b, x, 8);
    ASSERT_EQ(ya.size(), yb.size());
    // Equal output shows the restored history matches the history b built by running.
    EXPECT_EQ(ya, yb);
}

TEST(Conv1x1, AcceptsTheTopRowsOfATallerMatrix)
{
    Conv1x1 conv(2, 3, true);
    // Weights are output-major rows [1, 2], [3, 4], [5, 6], followed by one bias per output.
    setWeights(conv, {1, 2, 3, 4, 5, 6, 0.5f, -0.5f, 1.5f}, Conv1x1::weight_count(2, 3, true, 1));
    conv.SetMaxBufferSize(2);
    Eigen::MatrixXf tall(4, 2);
    // Eigen's comma initializer fills row by row: row 0 is 1, 2 and row 1 is 10, 20; the 99 rows
    // lie outside topRows(2) and must not affect the result.
    tall << 1, 2, 10, 20, 99, 99, 99, 99;
    conv.process_(tall.topRows(2), 2);
    const Eigen::MatrixXf& y = conv.GetOutput();
    EXPECT_EQ(y(0, 0), 1 * 1 + 2 * 10 + 0.5f);
    EXPECT_EQ(y(1, 1), 3 * 2 + 4 * 20 - 0.5f);
    EXPECT_EQ(y(2, 0), 5 * 1 + 6 * 10 + 1.5f);
}

TEST(Conv1x1, DepthwiseAndGroupedForms)
{
    Conv1x1 depthwise(3, 3, false, 3);
    // Depthwise takes one weight per channel and no bias; channel 2 gives 4 * 100 = 400.
    setWeights(depthwise, {2, 3, 4}, 3);
    depthwise.SetMaxBufferSize(1);
    Eigen::MatrixXf x(3, 1);
    x << 1, 10, 100;
    depthwise.process_(x, 1);
    EXPECT_EQ(depthwise.GetOutput()(2, 0), 400.0f);

    Conv1x1 grouped(2, 4, false, 2); // group g: input g -> outputs 2g, 2g+1
    // Weights 1, 2 feed outputs 0, 1 from input 0 (1) and 3, 4 feed outputs 2, 3 from input 1
    // (10), giving 1, 2, 30, 40.
    setWeights(grouped, {1, 2, 3, 4}, 4);
    grouped.SetMaxBufferSize(1);
    Eigen::MatrixXf x2(2, 1);
    x2 << 1, 10;
    grouped.process_(x2, 1);
    EXPECT_EQ(grouped.GetOutput()(0, 0), 1.0f);
    EXPECT_EQ(grouped.GetOutput()(1, 0), 2.0f);
    EXPECT_EQ(grouped.GetOutput()(2, 0), 30.0f);
    EXPECT_EQ(grouped.GetOutput()(3, 0), 40.0f);
}

TEST(FiLM, ScalesAndShiftsByTheConditioningSignal)
{
    // 8 channels conditioned on 1: scale_c = (c + 1) * cond + 1, shift_c = -cond + c.
    FiLM film(1, 8, true);
    // Weights come as eight scale weights, eight shift weights, then eight scale biases and eight
    // shift biases, which yields the formula above.
    std::vector<float> w;
    for (int c = 0; c < 8; ++c)
        w.push_back(static_cast<float>(c + 1));
    for (int c = 0; c < 8; ++c)
        w.push_back(-1.0f);
    for (int c = 0; c < 8; ++c)
        w.push_back(1.0f);
    for (int c = 0; c < 8; ++c)
        w.push_back(static_cast<float>(c));
    setWeights(film, w, FiLM::weight_count(1, 8, true, 1));
    // With shift there are 16 outputs of one weight and one bias each, 32; without it 8 outputs,
    // 16.
    EXPECT_EQ(FiLM::weight_count(1, 8, true, 1), 32);
    EXPECT_EQ(FiLM::weight_count(1, 8, false, 1), 16);
    film.SetMaxBufferSize(2);
    Eigen::MatrixXf x = Eigen::MatrixXf::Constant(8, 2, 2.0f);
    Eigen::MatrixXf cond(1, 2);
    cond << 0.5f, -1.0f;
    film.Process(x, cond, 2);
    for (int c = 0; c < 8; ++c)
        for (int t = 0; t < 2; ++t)
        {
            const float k = cond(0, t);
            // For channel 0 and cond 0.5: scale 1.5, shift -0.5, so 2 * 1.5 - 0.5 = 2.5.
            EXPECT_FLOAT_EQ(film.GetOutput()(c, t), 2.0f * ((c + 1) * k + 1.0f) + (-k + c)) << c << "," << t;
        }
    // In place over the top rows of a taller matrix.
    Eigen::MatrixXf tall = Eigen::MatrixXf::Constant(10, 2, 2.0f);
    // Process_ writes the result back into the top 8 rows; row 9 must keep its 2.
    film.Process_(tall.topRows(8), cond, 2);
    EXPECT_EQ(tall.topRows(8), film.GetOutput().leftCols(2));
    EXPECT_EQ(tall.row(9)(0), 2.0f);
}

TEST(FiLM, WithoutShiftOnlyScales)
{
    FiLM film(1, 2, false);
    // Scale weights 2, 3 then scale biases 0.5, 0.25; with cond 1 the scales are 2.5 and 3.25.
    setWeights(film, {2, 3, 0.5f, 0.25f}, 4);
    film.SetMaxBufferSize(1);
    Eigen::MatrixXf x(2, 1), cond(1, 1);
    x << 4, 8;
    cond << 1;
    film.Process(x, cond, 1);
    EXPECT_EQ(film.GetOutput()(0, 0), 4 * 2.5f);
    EXPECT_EQ(film.GetOutput()(1, 0), 8 * 3.25f);
}

std::shared_ptr<neural::activations::Activation> act(const char* name)
{
    // Builds an activation from its bare name through the JSON config path.
    return neural::activations::Activation::get_activation(neural::activations::ActivationConfig::from_json(name));
}

TEST(Gating, GatedMultipliesActivatedTopBySecondaryBottom)
{
    // Two gated channels need four input rows: rows 0..1 take tanh, rows 2..3 the sigmoid gate,
    // and the product is left in the top rows.
    neural::gating_activations::GatingActivation gating(act("Tanh"), act("Sigmoid"), 2);
    Eigen::MatrixXf z(4, 3);
    z << 0.5, -1, 2, 0.1, 0.2, 0.3, 0, 1, -1, 3, -3, 0;
    // A copy of the inputs, because apply overwrites z.
    const Eigen::MatrixXf before = z;
    gating.apply(z, 3);
    for (int r = 0; r < 2; ++r)
        for (int t = 0; t < 3; ++t)
            EXPECT_FLOAT_EQ(z(r, t), std::tanh(before(r, t)) * (1.0f / (std::exp(-before(r + 2, t)) + 1.0f)));
}

TEST(Gating, BlendingMixesRawAndActivatedByAlpha)
{
    // ReLU on the bottom half gives alpha = 0 for negative, Hardtanh gives alpha = 1 for >= 1.
    neural::gating_activations::BlendingActivation zeroAlpha(act("Tanh"), act("ReLU"), 2);
    neural::gating_activations::BlendingActivation oneAlpha(act("Tanh"), act("Hardtanh"), 2);
    Eigen::MatrixXf z(4, 1);
    z << 0.7f, -2.0f, -5.0f, -1.0f;
    // Runs on a copy so z still holds the raw top values for the second case.
    Eigen::MatrixXf a = z;
    zeroAlpha.apply(a, 1);
    EXPECT_EQ(a(0, 0), 0.7f);
    EXPECT_EQ(a(1, 0), -2.0f);
    // Bottom values 4 and 1 both clamp to 1 under Hardtanh, selecting the fully activated top.
    z(2, 0) = 4.0f;
    z(3, 0) = 1.0f;
    oneAlpha.apply(z, 1);
    EXPECT_FLOAT_EQ(z(0, 0), std::tanh(0.7f));
    EXPECT_FLOAT_EQ(z(1, 0), std::tanh(-2.0f));
}

TEST(Gating, NeedsAtLeastOneChannel)
{
    try
    {
        // Zero channels must throw std::invalid_argument; constructing successfully reaches
        // ADD_FAILURE, and any other exception escapes and fails the test.
        neural::gating_activations::GatingActivation g(act("Tanh"), act("Sigmoid"), 0);
        ADD_FAILURE();
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_STREQ(e.what(), "GatingActivation: number of input channels must be positive");
    }
}
} // namespace
