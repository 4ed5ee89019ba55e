// Linear: the FFT convolution against the response itself (impulse in) and
// against the direct method (noise in) for lengths around every layout
// boundary, channel layouts, the tier layout and ring length, resampling of
// the responses at Reset, and the configuration and Reset errors.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "SignalCompare.h"

#include "neural/Loader.h"
#include "neural/linear/Linear.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

json linearConfig(int rf, bool bias, const std::string& implementation, int in = 1, int out = 1)
{
    return {{"receptive_field", rf}, {"bias", bias}, {"implementation", implementation}, {"in_channels", in},
            {"out_channels", out}};
}

// A rate of 0 or below removes the key, so -1 stands for an unknown training rate. A test that
// needs a stored 0 has to set it on the file afterwards.
json linearFile(const json& config, const std::vector<float>& weights, double rate = 48000.0)
{
    json f = testmodels::modelFile(config, weights, "0.5.4", "Linear");
    if (rate > 0)
        f["sample_rate"] = rate;
    else
        f.erase("sample_rate");
    return f;
}

neural::Linear& asLinear(neural::DSP& model)
{
    // Throws logic_error if the loader returned some other DSP type, so the test stops instead of
    // dereferencing null.
    auto* linear = dynamic_cast<neural::Linear*>(&model);
    if (linear == nullptr)
        throw std::logic_error("not a Linear model");
    return *linear;
}

/** y_j(t) = bias_j + sum_m h_j[m] x_j(t - m) in double, with the channel mapping. */
std::vector<std::vector<double>> referenceConvolution(const std::vector<std::vector<float>>& responses,
                                                     const std::vector<double>& biases,
                                                     const std::vector<std::vector<double>>& x, int out)
{
    const int in = static_cast<int>(x.size());
    // Channels are walked up to max(in, out). A single response is shared by every channel, a
    // single input feeds every channel, and a single output sums every channel. For example, 3 in
    // and 1 out adds all three convolutions onto bias 0.
    const int channels = std::max(in, out);
    const size_t frames = x[0].size();
    std::vector<std::vector<double>> y(static_cast<size_t>(out), std::vector<double>(frames));
    for (int c = 0; c < out; ++c)
        std::fill(y[c].begin(), y[c].end(), biases[c]);
    for (int j = 0; j < channels; ++j)
    {
        const auto& h = responses[responses.size() == 1 ? 0 : j];
        const auto& xi = x[in == 1 ? 0 : j];
        auto& yo = y[out == 1 ? 0 : j];
        for (size_t t = 0; t < frames; ++t)
            for (size_t m = 0; m < h.size() && m <= t; ++m)
                yo[t] += static_cast<double>(h[m]) * xi[t - m];
    }
    return y;
}

TEST(Linear, FftImpulseResponseIsTheResponseAroundEveryLayoutBoundary)
{
    // The receptive fields sit on either side of 128, 1024, 2048, 8192 and 48000, where the auto
    // test below shows the head length or the largest partition changing.
    for (int rf : {1, 100, 128, 129, 1000, 1024, 1025, 2048, 8192, 48000, 48001})
    {
        auto rng = testsupport::seededRandom(900 + static_cast<std::uint32_t>(rf));
        const json file = testmodels::linearFile(rf, "fft", rng);
        auto model = neural::get_dsp(file);
        ASSERT_EQ(asLinear(*model).GetMode(), 2);
        model->Reset(48000.0, 64);
        // The extra 300 samples past the response check that the output settles once the taps run
        // out.
        std::vector<double> x(static_cast<size_t>(rf) + 300, 0.0);
        x[0] = 1.0;
        const auto y = testmodels::runMono(*model, x, 64);
        const auto weights = file.at("weights").get<std::vector<float>>();
        // Every expected sample starts at 0.01, and the taps are added to the first rf samples.
        // The flat tail therefore has to stay at 0.01.
        std::vector<double> expected(x.size(), 0.01);
        for (int m = 0; m < rf; ++m)
            expected[static_cast<size_t>(m)] += static_cast<double>(weights[static_cast<size_t>(m)]);
        testmodels::expectClose(y, expected, 2e-6, "linear-impulse-rf" + std::to_string(rf));
    }
}

TEST(Linear, DirectAndFftAgreeOnNoiseAroundEveryLayoutBoundary)
{
    for (int rf : {1000, 1024, 1025, 2048, 8192, 48000, 48001})
    {
        auto rng = testsupport::seededRandom(920 + static_cast<std::uint32_t>(rf));
        json file = testmodels::linearFile(rf, "direct", rng);
        auto direct = neural::get_dsp(file);
        file["config"]["implementation"] = "fft";
        auto fft = neural::get_dsp(file);
        ASSERT_EQ(asLinear(*direct).GetMode(), 1);
        ASSERT_EQ(asLinear(*fft).GetMode(), 2);
        direct->Reset(48000.0, 512);
        fft->Reset(48000.0, 64);
        // The input runs 3000 samples past rf, so the comparison covers the full tail of the
        // convolution.
        const auto x = testmodels::noise(static_cast<size_t>(rf) + 3000, rng);
        // Different block sizes on purpose: neither method depends on them.
        testmodels::expectClose(testmodels::runMono(*fft, x, 37), testmodels::runMono(*direct, x, 512), 2e-5,
                                "linear-direct-vs-fft-rf" + std::to_string(rf));
    }
}

TEST(Linear, ChannelLayoutsMatchTheConvolutionInDouble)
{
    struct Case
    {
        int in, out;
        size_t responses, biases;
    };
    // The response count in each case follows the channel mapping. 1 to 3 and 3 to 1 need three
    // responses, and 2 to 2 shares one. 3 to 1 has a single bias, and 2 to 2 shares one bias.
    for (const Case& c : {Case{1, 1, 1, 1}, Case{1, 3, 3, 3}, Case{3, 1, 3, 1}, Case{2, 2, 1, 1}})
        for (const char* implementation : {"direct", "fft"})
        {
            auto rng = testsupport::seededRandom(940 + static_cast<std::uint32_t>(c.in * 10 + c.out));
            const int rf = 1500;
            std::vector<std::vector<float>> responses;
            std::vector<float> weights;
            // Every response is stored in full before the biases, so the file's weight list is all
            // the taps followed by the biases.
            for (size_t r = 0; r < c.responses; ++r)
            {
                responses.push_back(testmodels::randomWeights(static_cast<size_t>(rf), rng, 0.05f));
                weights.insert(weights.end(), responses.back().begin(), responses.back().end());
            }
            const auto fileBiases = testmodels::randomWeights(c.biases, rng, 0.5f);
            weights.insert(weights.end(), fileBiases.begin(), fileBiases.end());
            std::vector<double> biases(static_cast<size_t>(c.out));
            for (int o = 0; o < c.out; ++o)
                biases[o] = fileBiases[c.biases == 1 ? 0 : o]; // one file bias serves every output

            auto model = neural::get_dsp(linearFile(linearConfig(rf, true, implementation, c.in, c.out), weights));
            model->Reset(48000.0, 128);
            std::vector<std::vector<double>> x;
            for (int i = 0; i < c.in; ++i)
                x.push_back(testmodels::noise(2500, rng));
            const auto y = testmodels::runPlanar(*model, x, 128);
            const auto expected = referenceConvolution(responses, biases, x, c.out);
            ASSERT_EQ(y.size(), expected.size());
            for (int o = 0; o < c.out; ++o)
                testmodels::expectClose(y[o], expected[o], 2e-5,
                                        std::string("linear-") + implementation + "-" + std::to_string(c.in) + "in"
                                            + std::to_string(c.out) + "out-ch" + std::to_string(o));
        }
}

// The FFT path runs each call in segments that end where a tier's block
// fills; the arithmetic and its order are those of one sample at a time, so
// the output is bit for bit the same whatever the host block size.
TEST(Linear, FftOutputIsBitIdenticalForEveryBlockSize)
{
    struct Case
    {
        int rf, in, out;
    };
    for (const Case& c : {Case{1025, 1, 1}, Case{8192, 1, 1}, Case{48001, 1, 1}, Case{3000, 1, 3}, Case{5000, 2, 2}})
    {
        auto rng = testsupport::seededRandom(960 + static_cast<std::uint32_t>(c.rf));
        // Equal channel counts share one response. Otherwise there is one response for each of the
        // max(in, out) channels.
        const size_t responses = c.in == c.out ? 1 : static_cast<size_t>(std::max(c.in, c.out));
        const auto weights = testmodels::randomWeights(static_cast<size_t>(c.rf) * responses, rng, 0.05f);
        const json file = linearFile(linearConfig(c.rf, false, "fft", c.in, c.out), weights);
        std::vector<std::vector<double>> x;
        for (int i = 0; i < c.in; ++i)
            x.push_back(testmodels::noise(static_cast<size_t>(c.rf) + 9000, rng));

        std::vector<std::vector<std::vector<double>>> outputs;
        // Each block size gets a fresh model with the same max buffer of 512. Only the host block
        // size differs between the three runs.
        for (int block : {1, 37, 512})
        {
            auto model = neural::get_dsp(file);
            model->Reset(48000.0, 512);
            outputs.push_back(testmodels::runPlanar(*model, x, block));
        }
        for (size_t i = 1; i < outputs.size(); ++i)
        {
            ASSERT_EQ(outputs[i].size(), outputs[0].size());
            for (size_t o = 0; o < outputs[0].size(); ++o)
            {
                ASSERT_EQ(outputs[i][o].size(), outputs[0][o].size());
                size_t differing = 0;
                for (size_t t = 0; t < outputs[0][o].size(); ++t)
                    differing += outputs[i][o][t] != outputs[0][o][t] ? 1 : 0;
                // Counts the samples that differ in any way, so a single bit of difference fails
                // the test.
                EXPECT_EQ(differing, 0u) << "rf " << c.rf << ", " << c.in << " in " << c.out << " out, output " << o
                                         << ", blocks of " << (i == 1 ? 37 : 512) << " against 1";
            }
        }
    }
}

TEST(Linear, InPlaceGivesTheSameOutput)
{
    for (const char* implementation : {"direct", "fft"})
    {
        auto rng = testsupport::seededRandom(950);
        const json file = testmodels::linearFile(3000, implementation, rng);
        auto a = neural::get_dsp(file);
        auto b = neural::get_dsp(file);
        a->Reset(48000.0, 256);
        b->Reset(48000.0, 256);
        const auto x = testmodels::noise(5000, rng);
        // The in-place run reads and writes one array. It must match the run with separate buffers
        // exactly.
        EXPECT_EQ(testmodels::runMono(*a, x, 256, true), testmodels::runMono(*b, x, 256, false)) << implementation;
    }
}

TEST(Linear, AutoPicksTheMethodAndLayoutFromTheDispatchTable)
{
    struct Case
    {
        int rf;
        int mode;
        int head;
        int largest;
    };
    // Up to 1024 taps use the direct method. Beyond that the FFT is used, with a 128 head up to
    // 8192 taps and a 64 head after that, while the largest partition grows from 512 to 8192 with
    // rf.
    for (const Case& c : {Case{1000, 1, 0, 0}, Case{1024, 1, 0, 0}, Case{1025, 2, 128, 512}, Case{2049, 2, 128, 1024},
                          Case{8192, 2, 128, 2048}, Case{8193, 2, 64, 4096}, Case{48000, 2, 64, 4096},
                          Case{48001, 2, 64, 8192}})
    {
        auto rng = testsupport::seededRandom(960);
        auto model = neural::get_dsp(testmodels::linearFile(c.rf, "auto", rng));
        const auto& linear = asLinear(*model);
        EXPECT_EQ(linear.GetMode(), c.mode) << c.rf;
        if (c.mode == 1)
        {
            EXPECT_EQ(linear.GetFFTState(), nullptr);
            continue;
        }
        const auto* state = linear.GetFFTState();
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->head_length(), c.head) << c.rf;
        int largest = 0;
        for (const auto& tier : state->tiers())
            largest = std::max(largest, tier.partition);
        EXPECT_EQ(largest, c.largest) << c.rf;
        // The tiers cover every tap after the head exactly once, in order.
        long long next = state->head_length();
        for (const auto& tier : state->tiers())
        {
            EXPECT_EQ(tier.offset, next) << c.rf;
            next += static_cast<long long>(tier.partitions) * tier.partition;
        }
        // The tiers must reach rf, but without the last partition they must fall short of it. So
        // at most one partition's worth of taps is padding.
        EXPECT_GE(next, c.rf);
        EXPECT_LT(next - state->tiers().back().partition, c.rf);
    }
}

TEST(Linear, TierLayoutAndRingForReceptiveField1025)
{
    auto rng = testsupport::seededRandom(961);
    auto model = neural::get_dsp(testmodels::linearFile(1025, "auto", rng));
    const auto* state = asLinear(*model).GetFFTState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->head_length(), 128);
    struct Expected
    {
        int offset, partition, partitions;
        bool first;
    };
    // For rf 1025 the head is 128. Then come 3 × 128 taps up to 512, 2 × 256 up to 1024, and one
    // 512-tap block covering taps 1024 to 1535, which is past 1025.
    const std::vector<Expected> expected = {{128, 128, 3, true}, {512, 256, 2, false}, {1024, 512, 1, false}};
    ASSERT_EQ(state->tiers().size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k)
    {
        const auto& tier = state->tiers()[k];
        EXPECT_EQ(tier.offset, expected[k].offset) << k;
        EXPECT_EQ(tier.partition, expected[k].partition) << k;
        EXPECT_EQ(tier.partitions, expected[k].partitions) << k;
        // Each tier's FFT is twice its partition length, and it keeps partition + 1 bins.
        EXPECT_EQ(tier.fft_size, 2 * expected[k].partition) << k;
        EXPECT_EQ(tier.bins, expected[k].partition + 1) << k;
        EXPECT_EQ(tier.first, expected[k].first) << k;
        // First tier starts its blocks at 0, the others half a block in.
        EXPECT_EQ(tier.channels.at(0).fill, expected[k].first ? 0 : expected[k].partition / 2) << k;
    }
    // The ring is 2048 samples for this layout.
    EXPECT_EQ(state->ring_length(), 2048);
}

TEST(Linear, FftWithAResponseNoLongerThanTheHeadHasNoTiers)
{
    auto rng = testsupport::seededRandom(962);
    // Both lengths fit inside the 128-sample head, so the head takes the whole response and no
    // tier is built.
    for (int rf : {5, 128})
    {
        auto model = neural::get_dsp(testmodels::linearFile(rf, "fft", rng));
        const auto* state = asLinear(*model).GetFFTState();
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(state->tiers().empty()) << rf;
        EXPECT_EQ(state->head_length(), rf);
    }
}

TEST(Linear, ResamplingToTwiceTheRateDoublesTheLengthAndHalvesTheTaps)
{
    // h = 1, 2, 3, ..., 100 trained at 48 kHz, run at 96 kHz: r = 2, gain 1/2.
    std::vector<float> h(100);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = static_cast<float>(i + 1);
    auto model = neural::get_dsp(linearFile(linearConfig(100, false, "direct"), h, 48000.0));
    // The training rate is known, so this model accepts other host rates at Reset.
    EXPECT_TRUE(model->SupportsArbitrarySampleRate());
    model->Reset(96000.0, 64);
    // The ratio is 96000 / 48000 = 2, so 100 taps become 200.
    EXPECT_EQ(asLinear(*model).GetReceptiveField(), 200);
    std::vector<double> x(260, 0.0);
    x[0] = 1.0;
    const auto y = testmodels::runMono(*model, x, 64);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_DOUBLE_EQ(y[0], 0.5);        // h'[0] = h[0] / 2
    // s = 0.5 between h[0] = 1 and h[1] = 2 with u = 0 before the start:
    // 1 + 0.25 (2 + 0.5 (-5 + 8 - 3 + 0.5 (3 (1 - 2) + 3))) = 1.5, times 1/2.
    EXPECT_DOUBLE_EQ(y[1], 0.75);
    // Inside a straight line the cubic is the line: h'[2i + 1] = (i + 1.5) / 2.
    for (int i = 1; i < 98; ++i)
        EXPECT_NEAR(y[static_cast<size_t>(2 * i + 1)], (i + 1.5) / 2.0, 1e-5) << i;
    // After the 200 resampled taps, an impulse leaves nothing.
    for (size_t t = 200; t < y.size(); ++t)
        EXPECT_EQ(y[t], 0.0) << t;

    // Back at the training rate the stored taps return unchanged.
    model->Reset(48000.0, 64);
    // Reset at the training rate again gives 100 taps, and the stored values come back exactly.
    EXPECT_EQ(asLinear(*model).GetReceptiveField(), 100);
    const auto back = testmodels::runMono(*model, x, 64);
    for (size_t i = 0; i < h.size(); ++i)
        EXPECT_EQ(back[i], h[i]) << i;
}

TEST(Linear, UnknownTrainingRateNeverResamples)
{
    const std::vector<float> h = {0.5f, 0.25f, 0.125f};
    // A rate of -1 removes sample_rate from the file, so the training rate is unknown.
    auto model = neural::get_dsp(linearFile(linearConfig(3, false, "auto"), h, -1.0));
    EXPECT_FALSE(model->SupportsArbitrarySampleRate());
    for (double rate : {22050.0, 96000.0})
    {
        model->Reset(rate, 16);
        // With an unknown training rate, every host rate keeps the three stored taps unchanged.
        EXPECT_EQ(asLinear(*model).GetReceptiveField(), 3) << rate;
        const auto y = testmodels::runMono(*model, {1.0, 0.0, 0.0, 0.0}, 16);
        EXPECT_EQ(y, (std::vector<double>{0.5, 0.25, 0.125, 0.0})) << rate;
    }
}

TEST(Linear, ConfigurationErrors)
{
    struct Case
    {
        json config;
        size_t weights;
        std::string message;
    };
    // The parameter count is taps × responses plus one value per bias. For rf 4, bias true needs 5
    // values and bias false needs 4, and 1 in with 3 out plus bias needs 3 × 4 + 3 = 15, not 13. A
    // 2-to-3 layout fails on the channel rule before any count is checked.
    const std::vector<Case> cases = {
        {linearConfig(4, false, "fast"), 4, "Unsupported Linear implementation: fast"},
        {linearConfig(4, false, "Fast"), 4, "Unsupported Linear implementation: Fast"},
        {linearConfig(4, true, "auto", 2, 3), 15, "Linear requires equal channel counts or one input/output channel"},
        {linearConfig(4, true, "auto"), 4, "Linear parameter count does not match impulse responses and output biases"},
        {linearConfig(4, false, "auto"), 5, "Linear parameter count does not match impulse responses and output biases"},
        {linearConfig(4, true, "auto", 1, 3), 13,
         "Linear parameter count does not match impulse responses and output biases"},
        {linearConfig(-4, false, "auto"), 0,
         "Linear parameter count does not match impulse responses and output biases"},
        {linearConfig(4, false, "auto", 0, 1), 4, "Channel counts must be positive"},
    };
    for (const Case& c : cases)
    {
        try
        {
            // Each case must fail with a runtime_error whose text matches exactly.
            neural::get_dsp(linearFile(c.config, std::vector<float>(c.weights, 0.1f)));
            ADD_FAILURE() << "loaded: " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // Accepted spellings, compared lower-cased.
    for (const char* name : {"FFT", "Partitioned_FFT", "partitioned-fft", "DIRECT", "legacy", "old", "Auto"})
        EXPECT_NO_THROW(neural::get_dsp(linearFile(linearConfig(4, false, name), std::vector<float>(4, 0.1f))))
            << name;
    json noBias = linearConfig(4, false, "auto");
    noBias.erase("bias");
    // A missing bias is a runtime_error. A bias of 0 instead of a boolean raises the library's
    // type_error.
    EXPECT_THROW(neural::get_dsp(linearFile(noBias, std::vector<float>(4, 0.1f))), std::runtime_error);
    json numericBias = linearConfig(4, false, "auto");
    numericBias["bias"] = 0;
    EXPECT_THROW(neural::get_dsp(linearFile(numericBias, std::vector<float>(4, 0.1f))), nlohmann::json::type_error);
}

TEST(Linear, ResetErrorsLeaveThePreviousStateInPlace)
{
    const std::vector<float> h = {1.0f, -1.0f};
    auto model = neural::get_dsp(linearFile(linearConfig(2, false, "direct"), h, 48000.0));
    model->Reset(48000.0, 8);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each refused Reset must leave the earlier Reset(48000, 8) in effect. The NaN and zero rates
    // and the negative block size throw invalid_argument, while the oversized block and
    // SetMaxBufferSize(-1) throw length_error.
    EXPECT_THROW(model->Reset(nan, 8), std::invalid_argument);
    EXPECT_THROW(model->Reset(0.0, 8), std::invalid_argument);
    EXPECT_THROW(model->Reset(48000.0, -1), std::invalid_argument);
    EXPECT_THROW(model->Reset(48000.0, 1 << 27), std::length_error);
    EXPECT_THROW(model->SetMaxBufferSize(-1), std::length_error);
    EXPECT_EQ(asLinear(*model).GetReceptiveField(), 2);
    // The two taps 1 and -1 still give 1, -1, 0 for an impulse, showing that nothing changed.
    EXPECT_EQ(testmodels::runMono(*model, {1.0, 0.0, 0.0}, 8), (std::vector<double>{1.0, -1.0, 0.0}));

    // A training rate of 0 is refused at Reset; so is one whose resampled
    // response would be absurdly long.
    auto zero = neural::get_dsp(linearFile(linearConfig(2, false, "direct"), h, 0.0 + 1e-300));
    EXPECT_THROW(zero->Reset(48000.0, 8), std::length_error);
    json f = linearFile(linearConfig(2, false, "direct"), h);
    // The rate is set on the file directly, because linearFile would remove a rate of 0.
    f["sample_rate"] = 0.0;
    auto zeroRate = neural::get_dsp(f);
    try
    {
        zeroRate->Reset(48000.0, 8);
        ADD_FAILURE() << "reset with a training rate of 0";
    }
    catch (const std::invalid_argument& e)
    {
        EXPECT_EQ(std::string(e.what()), "Linear training sample rate must be finite and positive, or unknown (-1)");
    }
    // A rate of 0.001 gives a ratio of 4.8e7, so the two taps would grow to about 9.6e7. Reset
    // refuses that length.
    auto slow = neural::get_dsp(linearFile(linearConfig(2, false, "direct"), h, 0.001));
    EXPECT_THROW(slow->Reset(48000.0, 8), std::length_error);
}
} // namespace
