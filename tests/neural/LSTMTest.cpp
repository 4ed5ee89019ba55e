// LSTM: the cell equations and weight order against a scalar double-precision
// reference, the state carried across any block split, num_layers 0, prewarm
// length, and the load errors (missing keys, short lists, in_channels that do
// not match input_size).

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "SignalCompare.h"

#include "neural/Loader.h"
#include "neural/lstm/LSTM.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

json lstmConfig(int layers, int inputSize, int hidden, int in = 1, int out = 1)
{
    return {{"num_layers", layers}, {"input_size", inputSize}, {"hidden_size", hidden},
            {"in_channels", in},    {"out_channels", out}};
}

// Each layer takes 4H(I + H) weights plus 6H more values (4H biases, H for h0, H for c0), and the
// head takes out × (H + 1). For example, 1 layer with I = H = out = 1 gives 4 × 2 + 6 + 2 = 16.
size_t lstmWeightCount(int layers, int inputSize, int hidden, int out)
{
    size_t n = 0;
    for (int l = 0; l < layers; ++l)
    {
        const int i = l == 0 ? inputSize : hidden;
        n += static_cast<size_t>(4 * hidden * (i + hidden) + 6 * hidden);
    }
    return n + static_cast<size_t>(out * (hidden + 1));
}

// The sample rate is always written into the file. A test that wants no rate removes the key
// afterwards.
json lstmFile(const json& config, const std::vector<float>& weights, double rate = 48000.0)
{
    json f = testmodels::modelFile(config, weights, "0.5.4", "LSTM");
    f["sample_rate"] = rate;
    return f;
}

/** The LSTM written out from its equations, in double, reading the weights in
    file order: per cell W (4H rows of I + H), b, h0, c0; then the head. */
struct ReferenceLSTM
{
    // Holds one layer's weight rows, one for each of the 4H gate rows, along with its biases and
    // its running h and c, all in double.
    struct Cell
    {
        int inputs = 0;
        std::vector<std::vector<double>> w;
        std::vector<double> b, h, c;
    };
    std::vector<Cell> cells;
    std::vector<std::vector<double>> headW;
    std::vector<double> headB;
    int hidden = 0;

    // Reads the flat list in file order. Weights are read with `at`, so a list shorter than the
    // sizes require throws instead of reading past the end.
    ReferenceLSTM(int layers, int inputSize, int hiddenSize, int out, const std::vector<float>& weights)
        : hidden(hiddenSize)
    {
        size_t k = 0;
        for (int l = 0; l < layers; ++l)
        {
            Cell cell;
            cell.inputs = l == 0 ? inputSize : hiddenSize;
            cell.w.assign(4 * static_cast<size_t>(hiddenSize), std::vector<double>(cell.inputs + hiddenSize));
            for (auto& row : cell.w)
                for (auto& v : row)
                    v = weights.at(k++);
            for (int r = 0; r < 4 * hiddenSize; ++r)
                cell.b.push_back(weights.at(k++));
            for (int u = 0; u < hiddenSize; ++u)
                cell.h.push_back(weights.at(k++));
            for (int u = 0; u < hiddenSize; ++u)
                cell.c.push_back(weights.at(k++));
            cells.push_back(cell);
        }
        headW.assign(static_cast<size_t>(out), std::vector<double>(hiddenSize));
        for (auto& row : headW)
            for (auto& v : row)
                v = weights.at(k++);
        for (int r = 0; r < out; ++r)
            headB.push_back(weights.at(k++));
    }

    static double sigma(double v) { return 1.0 / (1.0 + std::exp(-v)); }

    // Each cell sees its input followed by its own previous h. The h it produces becomes the input
    // of the next cell, and the head reads the last cell's h.
    std::vector<double> step(const std::vector<double>& x)
    {
        std::vector<double> in = x;
        for (auto& cell : cells)
        {
            std::vector<double> xh = in;
            xh.insert(xh.end(), cell.h.begin(), cell.h.end());
            std::vector<double> g(4 * static_cast<size_t>(hidden));
            for (size_t r = 0; r < g.size(); ++r)
            {
                g[r] = cell.b[r];
                for (size_t j = 0; j < xh.size(); ++j)
                    g[r] += cell.w[r][j] * xh[j];
            }
            for (int u = 0; u < hidden; ++u)
            {
                // The gate rows come in four blocks of H: input gate, forget gate, candidate
                // (tanh), and output gate.
                const double i = sigma(g[u]), f = sigma(g[hidden + u]), c = std::tanh(g[2 * hidden + u]),
                             o = sigma(g[3 * hidden + u]);
                // The cell state is updated before h, because h reads the new c.
                cell.c[u] = f * cell.c[u] + i * c;
                cell.h[u] = o * std::tanh(cell.c[u]);
            }
            in = cell.h;
        }
        // Starts each output from its bias, then adds the weighted hidden values.
        std::vector<double> y(headB);
        for (size_t r = 0; r < y.size(); ++r)
            for (int u = 0; u < hidden; ++u)
                y[r] += headW[r][u] * in[u];
        return y;
    }
};

TEST(LSTM, OneUnitCellComputedByHand)
{
    // I = 1, H = 1. Rows i, f, g, o each [w_x, w_h]; b; h0 = 0.5; c0 = -0.25.
    // Head y = 2 h + 0.1.
    const std::vector<float> w = {0.5f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f, -1.0f, 1.0f, // W
                                  0.0f, 0.0f, 0.0f, 0.0f,                         // b
                                  0.5f, -0.25f,                                   // h0, c0
                                  2.0f, 0.1f};                                    // head
    auto model = neural::get_dsp(lstmFile(lstmConfig(1, 1, 1), w));
    // Prewarm is off, so the state at the first sample is exactly the h0 and c0 from the file.
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 4);
    double x = 1.0, y = 0.0;
    double* in = &x;
    double* out = &y;
    model->process(&in, &out, 1);
    // x = 1, h = 0.5: i = s(0.5), f = s(1), g = tanh(2), o = s(-1 + 0.5)
    const auto s = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
    // The pre-activations are i = 0.5 × 1 = 0.5, f = 1, g = 2 and o = -1 × 1 + 1 × 0.5 = -0.5. The
    // new c is f × c0 + i × g.
    const double c = s(1.0) * -0.25 + std::tanh(2.0) * s(0.5);
    const double h = s(-0.5) * std::tanh(c);
    EXPECT_NEAR(y, 2.0 * h + 0.1, 1e-6);
}

TEST(LSTM, MatchesTheEquationsInDoubleForStackedCellsAndSeveralOutputs)
{
    struct Case
    {
        int layers, hidden, out;
    };
    // The cases cover one, two and three stacked cells, with one, two or three outputs.
    for (const Case& c : {Case{1, 3, 1}, Case{2, 4, 2}, Case{3, 2, 3}})
    {
        auto rng = testsupport::seededRandom(800 + static_cast<std::uint32_t>(c.layers));
        // The weights are random with scale 0.8 from a seed tied to the layer count. Input and
        // hidden size 1 keep the reference small.
        const auto w = testmodels::randomWeights(lstmWeightCount(c.layers, 1, c.hidden, c.out), rng, 0.8f);
        auto model = neural::get_dsp(lstmFile(lstmConfig(c.layers, 1, c.hidden, 1, c.out), w));
        model->SetPrewarmOnReset(false);
        model->Reset(48000.0, 64);
        ReferenceLSTM ref(c.layers, 1, c.hidden, c.out, w);
        const auto x = testmodels::noise(500, rng, 1.0);
        const auto y = testmodels::runPlanar(*model, {x}, 64);
        std::vector<std::vector<double>> expected(static_cast<size_t>(c.out));
        // Steps the reference one sample at a time over the same input and keeps each output's
        // value. This sequence is what the model's blocked run must match within 1e-5.
        for (double v : x)
        {
            const auto step = ref.step({v});
            for (int o = 0; o < c.out; ++o)
                expected[o].push_back(step[o]);
        }
        ASSERT_EQ(y.size(), expected.size());
        for (int o = 0; o < c.out; ++o)
            testmodels::expectClose(y[o], expected[o], 1e-5,
                                    "lstm-L" + std::to_string(c.layers) + "-out" + std::to_string(o));
    }
}

TEST(LSTM, TwoInputChannelsFillTheInputVectorInChannelOrder)
{
    auto rng = testsupport::seededRandom(801);
    // Input size 2 matches the two input channels. Otherwise the loader refuses the file, as the
    // error test below shows.
    const auto w = testmodels::randomWeights(lstmWeightCount(1, 2, 3, 1), rng, 0.8f);
    auto model = neural::get_dsp(lstmFile(lstmConfig(1, 2, 3, 2, 1), w));
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 32);
    ReferenceLSTM ref(1, 2, 3, 1, w);
    const auto a = testmodels::noise(200, rng), b = testmodels::noise(200, rng);
    const auto y = testmodels::runPlanar(*model, {a, b}, 32);
    std::vector<double> expected;
    for (size_t t = 0; t < a.size(); ++t)
        expected.push_back(ref.step({a[t], b[t]})[0]);
    ASSERT_EQ(y.size(), 1u);
    testmodels::expectClose(y[0], expected, 1e-5, "lstm-two-inputs");
}

TEST(LSTM, AnyBlockSplitAndInPlaceGiveTheSameOutput)
{
    auto rng = testsupport::seededRandom(802);
    const auto w = testmodels::randomWeights(lstmWeightCount(2, 1, 5, 1), rng, 0.6f);
    const auto x = testmodels::noise(2000, rng);
    std::vector<double> first;
    // The block sizes range from one sample to the whole 2000-sample signal in a single call.
    // Every split, in place or not, must match the first run exactly, not just within a tolerance.
    for (int block : {1, 7, 64, 511, 2000})
        for (bool inPlace : {false, true})
        {
            auto model = neural::get_dsp(lstmFile(lstmConfig(2, 1, 5), w));
            // Without prewarm: its length rounds up to whole blocks, which
            // would differ between the splits.
            model->SetPrewarmOnReset(false);
            model->Reset(48000.0, block);
            const auto y = testmodels::runMono(*model, x, block, inPlace);
            ASSERT_EQ(y.size(), x.size());
            if (first.empty())
                first = y;
            else
                EXPECT_EQ(y, first) << "block " << block << (inPlace ? " in place" : "");
        }
}

TEST(LSTM, NoLayersCopiesTheInputAndStillReadsTheHead)
{
    // num_layers 0, H = 2, one input, two outputs: the head (2 x 2 + 2 values)
    // is read but not used.
    const std::vector<float> w(6, 0.7f);
    auto model = neural::get_dsp(lstmFile(lstmConfig(0, 1, 2, 1, 2), w));
    model->Reset(48000.0, 16);
    const std::vector<double> x = {0.5, -0.25, 1.0, 0.0};
    const auto y = testmodels::runPlanar(*model, {x}, 16);
    ASSERT_EQ(y.size(), 2u);
    // With no cells, the first output repeats the input and the second output is zero, no matter
    // what the head weights are.
    EXPECT_EQ(y[0], x);
    EXPECT_EQ(y[1], std::vector<double>(x.size(), 0.0));
    // One value short of the head fails.
    EXPECT_THROW(neural::get_dsp(lstmFile(lstmConfig(0, 1, 2, 1, 2), std::vector<float>(5, 0.0f))),
                 std::runtime_error);
}

TEST(LSTM, LongerWeightListLoads)
{
    const auto n = lstmWeightCount(1, 1, 2, 1);
    // Five values beyond the required count still load.
    EXPECT_NO_THROW(neural::get_dsp(lstmFile(lstmConfig(1, 1, 2), std::vector<float>(n + 5, 0.1f))));
}

TEST(LSTM, PrewarmIsHalfASecondAtTheExpectedRate)
{
    const std::vector<float> w(lstmWeightCount(1, 1, 1, 1), 0.1f);
    struct Case
    {
        double rate;
        int samples;
    };
    // The prewarm is half the file's rate, truncated: 48000 gives 24000, 44100 gives 22050, 3
    // gives 1, and 5 gives 2. With no rate at all the prewarm is 1 sample.
    for (const Case& c : {Case{48000.0, 24000}, Case{44100.0, 22050}, Case{-1.0, 1}, Case{3.0, 1}, Case{5.0, 2}})
    {
        json f = lstmFile(lstmConfig(1, 1, 1), w, c.rate);
        // A rate of -1 marks the case where the key is removed, so the file has no rate.
        if (c.rate < 0)
            f.erase("sample_rate");
        EXPECT_EQ(neural::get_dsp(f)->GetPrewarmSamples(), c.samples) << c.rate;
    }
}

TEST(LSTM, LoadErrorsNameTheProblem)
{
    const std::vector<float> ok(lstmWeightCount(1, 1, 2, 1), 0.1f);
    struct Case
    {
        json config;
        std::vector<float> weights;
        std::string message;
    };
    json noLayers = lstmConfig(1, 1, 2);
    noLayers.erase("num_layers");
    json noInput = lstmConfig(1, 1, 2);
    noInput.erase("input_size");
    json noHidden = lstmConfig(1, 1, 2);
    noHidden.erase("hidden_size");
    // Every case must fail with exactly this message, and the order of the checks decides which
    // message wins.
    const std::vector<Case> cases = {
        {noLayers, ok, "LSTM config is missing \"num_layers\""},
        {noInput, ok, "LSTM config is missing \"input_size\""},
        {noHidden, ok, "LSTM config is missing \"hidden_size\""},
        {lstmConfig(1, 2, 2, 1, 1), std::vector<float>(lstmWeightCount(1, 2, 2, 1), 0.1f),
         "LSTM: input_size (2) must equal in_channels (1)"},
        {lstmConfig(1, 1, 2), std::vector<float>(ok.size() - 1, 0.1f),
         "LSTM: the weight list holds " + std::to_string(ok.size() - 1) + " values, but the configured sizes need "
             + std::to_string(ok.size())},
        {lstmConfig(1, 1, 1 << 30), ok, "LSTM: the weight list holds " + std::to_string(ok.size())
                                            + " values, but the configured sizes need more than 2^62"},
        {lstmConfig(-1, 1, 2), ok, "LSTM: num_layers (-1) must not be negative and hidden_size (2) must be positive"},
        {lstmConfig(1, 1, 2, 1, 0), ok, "Channel counts must be positive"},
    };
    for (const Case& c : cases)
    {
        try
        {
            neural::get_dsp(lstmFile(c.config, c.weights));
            ADD_FAILURE() << "loaded: " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
} // namespace
