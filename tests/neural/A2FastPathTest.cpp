// The A2 fast path: shape detection, weight list, and equality with the
// general WaveNet on the same file (both kernel builds, many block sizes).

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "SignalCompare.h"

#include "neural/Loader.h"
#include "neural/wavenet/WaveNet.h"
#include "neural/wavenet/WaveNetConfig.h"
#include "neural/wavenet/a2/A2FastConfig.h"
#include "neural/wavenet/a2/A2FastModel.h"
#include "neural/wavenet/a2/A2Shape.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;
using neural::wavenet::a2_fast::A2FastModel;
using neural::wavenet::a2_fast::KernelChoice;
using testmodels::expectClose;

// Float rounding differs between the paths (summation order, fused multiply-add);
// over 23 residual layers it stays within a few parts per million of the peak.
constexpr double kTolerance = 2e-5;

// Builds the reference model straight from parse_config_json and its create, so get_dsp's A2
// detection never runs and the result is the general WaveNet for the same config and weights.
std::unique_ptr<neural::DSP> general(int q, const std::vector<float>& weights)
{
    return neural::wavenet::parse_config_json(testmodels::a2Config(q), 48000.0)->create(weights, 48000.0);
}

// The fast model is a template on the channel count, so both instantiations the tests use (8 and
// 3) are tried in turn; FAIL() only returns from this helper, and the calling test goes on after
// recording the fatal failure.
void setKernels(neural::DSP& model, KernelChoice choice)
{
    if (auto* m8 = dynamic_cast<A2FastModel<8>*>(&model))
        m8->SetKernelChoice(choice);
    else if (auto* m3 = dynamic_cast<A2FastModel<3>*>(&model))
        m3->SetKernelChoice(choice);
    else
        FAIL() << "not an A2 fast model";
}

// Returns false for any model that is not an A2 fast model, so callers that expect portable
// kernels also rely on their own dynamic_cast checks to prove the model is the fast one.
bool usesAvx2(neural::DSP& model)
{
    if (auto* m8 = dynamic_cast<A2FastModel<8>*>(&model))
        return m8->UsesAvx2Kernels();
    if (auto* m3 = dynamic_cast<A2FastModel<3>*>(&model))
        return m3->UsesAvx2Kernels();
    return false;
}

// ------------------------------------------------------------ shape test

struct ShapeCase
{
    const char* name;
    int q;
    // Mutates the freshly built A2 config in place before detection; an empty lambda tests the
    // unedited shape.
    std::function<void(json& config)> edit;
    // Expected result of is_a2_shape for the edited config.
    bool isA2;
};

class A2Shape : public ::testing::TestWithParam<ShapeCase>
{
};

// Returns a reference into the first entry of "layers", so the edit lambdas change the config that
// detection then reads.
json& array0(json& c)
{
    return c["layers"][0];
}

TEST_P(A2Shape, IsRecognisedOnlyForTheExactShape)
{
    json config = testmodels::a2Config(GetParam().q);
    GetParam().edit(config);
    // Starts at -1 so that a detector that accepts the shape without writing the channel count
    // fails the check below.
    int channels = -1;
    EXPECT_EQ(neural::wavenet::a2_fast::is_a2_shape(config, channels), GetParam().isA2);
    if (GetParam().isA2)
    {
        EXPECT_EQ(channels, GetParam().q);
    }
}

// Each row changes one thing about the A2 config; Q8 and Q3 pass unedited while Q4 does not, and
// any single deviation (dilation, slope, gating, FiLM, extra head, stereo input, second layer
// array, slimmable) must turn detection off.
INSTANTIATE_TEST_SUITE_P(
    Table, A2Shape,
    ::testing::Values(
        ShapeCase{"Q8", 8, [](json&) {}, true}, ShapeCase{"Q3", 3, [](json&) {}, true},
        ShapeCase{"ExplicitNoneGatingAndNullSecondaries", 8,
                  [](json& c) {
                      // Spelling out the defaults explicitly, one entry per each of the 23 layers,
                      // must still count as A2, so detection treats an explicit default like an
                      // omitted key.
                      array0(c)["gating_mode"] = std::vector<std::string>(23, "none");
                      array0(c)["secondary_activation"] = std::vector<json>(23, nullptr);
                      array0(c)["gated"] = false;
                      array0(c)["conv_pre_film"] = false;
                      array0(c)["activation_post_film"] = {{"shift", true}};
                      array0(c)["head1x1"] = {{"active", false}};
                  },
                  true},
        ShapeCase{"Q4", 4, [](json&) {}, false},
        ShapeCase{"BareStringActivation", 8, [](json& c) { array0(c)["activation"] = "LeakyReLU"; }, false},
        ShapeCase{"NoBottleneck", 8, [](json& c) { array0(c).erase("bottleneck"); }, false},
        ShapeCase{"FloatKernels", 8, [](json& c) { array0(c)["kernel_sizes"][0] = 6.0; }, false},
        ShapeCase{"SingleKernelSize", 8,
                  [](json& c) {
                      // The same kernel given as a scalar kernel_size instead of the kernel_sizes
                      // list is rejected, because detection matches the list form only.
                      array0(c).erase("kernel_sizes");
                      array0(c)["kernel_size"] = 6;
                  },
                  false},
        ShapeCase{"OtherDilation", 8, [](json& c) { array0(c)["dilations"][22] = 240; }, false},
        ShapeCase{"OtherSlope", 8, [](json& c) { array0(c)["activation"][5]["negative_slope"] = 0.0101; }, false},
        ShapeCase{"SlopeWithin1e-7", 8, [](json& c) { array0(c)["activation"][5]["negative_slope"] = 0.01000005; },
                  true},
        ShapeCase{"Gated", 8, [](json& c) { array0(c)["gated"] = true; }, false},
        ShapeCase{"GatingString", 8, [](json& c) { array0(c)["gating_mode"] = "none"; }, false},
        ShapeCase{"Head1x1", 8, [](json& c) { array0(c)["head1x1"] = {{"active", true}}; }, false},
        ShapeCase{"Layer1x1Off", 8, [](json& c) { array0(c)["layer1x1"]["active"] = false; }, false},
        ShapeCase{"ActiveFiLM", 8, [](json& c) { array0(c)["conv_post_film"] = {{"active", true}}; }, false},
        ShapeCase{"FiLMTrue", 8, [](json& c) { array0(c)["conv_post_film"] = true; }, false},
        ShapeCase{"GroupsInput", 8, [](json& c) { array0(c)["groups_input"] = 2; }, false},
        ShapeCase{"HeadKernel", 8, [](json& c) { array0(c)["head"]["kernel_size"] = 8; }, false},
        ShapeCase{"HeadWithoutBias", 8, [](json& c) { array0(c)["head"]["bias"] = false; }, false},
        ShapeCase{"PostStackHead", 8, [](json& c) { c["head"] = json::object(); }, false},
        ShapeCase{"ConditionDsp", 8, [](json& c) { c["condition_dsp"] = json::object(); }, false},
        ShapeCase{"StereoIn", 8, [](json& c) { c["in_channels"] = 2; }, false},
        ShapeCase{"NoHeadScale", 8, [](json& c) { c.erase("head_scale"); }, false},
        ShapeCase{"TwoArrays", 8, [](json& c) { c["layers"].push_back(c["layers"][0]); }, false},
        ShapeCase{"Slimmable", 8, [](json& c) { array0(c)["slimmable"] = json::object(); }, false}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "SlopeWithin1e-7" becomes
        // "SlopeWithin1e_7".
        std::string n = info.param.name;
        for (auto& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

// A value of the wrong JSON type throws json::type_error instead of returning false, so a
// malformed file fails as it would in the general parser rather than silently falling back.
TEST(A2ShapeKinds, AValueOfTheWrongKindThrowsLikeTheGeneralParser)
{
    json config = testmodels::a2Config(8);
    array0(config)["input_size"] = "1";
    int channels = 0;
    EXPECT_THROW(neural::wavenet::a2_fast::is_a2_shape(config, channels), json::type_error);
    json notObject = testmodels::a2Config(8);
    notObject["layers"][0] = 5;
    EXPECT_THROW(neural::wavenet::a2_fast::is_a2_shape(notObject, channels), json::type_error);
}

// ----------------------------------------------------------- weight list

TEST(A2Weights, CountsAndMismatchMessages)
{
    // Pins the weight counts twice, once through the test helper and once through the model's
    // constant, so the file layout and the model cannot drift apart unnoticed.
    EXPECT_EQ(testmodels::a2WeightCount(8), 12146u);
    EXPECT_EQ(testmodels::a2WeightCount(3), 1871u);
    EXPECT_EQ(A2FastModel<8>::kWeightCount, 12146);
    EXPECT_EQ(A2FastModel<3>::kWeightCount, 1871);

    auto rng = testsupport::seededRandom(21);
    for (int q : {8, 3})
    {
        auto w = testmodels::randomWeights(testmodels::a2WeightCount(q), rng);
        auto model = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), w));
        EXPECT_TRUE(q == 8 ? dynamic_cast<A2FastModel<8>*>(model.get()) != nullptr
                           : dynamic_cast<A2FastModel<3>*>(model.get()) != nullptr);
        EXPECT_EQ(model->NumInputChannels(), 1);
        EXPECT_EQ(model->NumOutputChannels(), 1);

        // One extra weight must be reported as exactly 1 trailing item, not ignored.
        auto longer = w;
        longer.push_back(1.0f);
        try
        {
            neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), longer));
            ADD_FAILURE();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "A2FastModel: weight stream has 1 trailing bytes");
        }
        // One weight short must fail while reading, with the exhausted-stream message.
        auto shorter = w;
        shorter.pop_back();
        try
        {
            neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), shorter));
            ADD_FAILURE();
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "A2FastModel: weight stream exhausted");
        }
    }
    // An unsupported channel count throws before any weight is read, so an empty weight list is
    // enough here.
    try
    {
        neural::wavenet::a2_fast::A2FastConfig(5).create({}, 48000.0);
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ(e.what(), "A2FastConfig: unsupported channel count 5");
    }
}

// The config's head_scale of 123 must have no effect: doubling only the last weight doubles every
// output sample, so halving b's output must match a to 1e-6.
TEST(A2Weights, HeadScaleIsTheLastWeightNotTheConfigValue)
{
    auto rng = testsupport::seededRandom(22);
    auto w = testmodels::randomWeights(testmodels::a2WeightCount(3), rng);
    json config = testmodels::a2Config(3);
    config["head_scale"] = 123.0;
    auto a = neural::get_dsp(testmodels::modelFile(config, w));
    w.back() *= 2.0f;
    auto b = neural::get_dsp(testmodels::modelFile(config, w));
    a->Reset(48000.0, 64);
    b->Reset(48000.0, 64);
    const auto x = testmodels::noise(256, rng);
    const auto ya = testmodels::runMono(*a, x, 64);
    auto yb = testmodels::runMono(*b, x, 64);
    for (auto& v : yb)
        v *= 0.5;
    expectClose(ya, yb, 1e-6, "head-scale");
}

// -------------------------------------------------- fast equals general

struct EqualityCase
{
    int q;
    KernelChoice kernels;
    int maxBlock;
    int block;
    bool inPlace;
};

class FastEqualsGeneral : public ::testing::TestWithParam<EqualityCase>
{
};

TEST_P(FastEqualsGeneral, WithinFloatRounding)
{
    const EqualityCase c = GetParam();
    // AVX2 cases are skipped rather than failed on CPUs without AVX2/FMA, keeping the suite
    // portable.
    if (c.kernels == KernelChoice::Avx2 && !neural::cpu_supports_avx2_fma())
        GTEST_SKIP() << "this CPU has no AVX2/FMA";
    // The seed mixes channel count and block size, for example q 8 and block 17 give seed 817, so
    // each case uses different weights and noise.
    auto rng = testsupport::seededRandom(static_cast<std::uint32_t>(100 * c.q + c.block));
    const auto w = testmodels::randomWeights(testmodels::a2WeightCount(c.q), rng);
    auto fast = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(c.q), w));
    setKernels(*fast, c.kernels);
    EXPECT_EQ(usesAvx2(*fast), c.kernels == KernelChoice::Avx2);
    auto reference = general(c.q, w);
    ASSERT_NE(dynamic_cast<neural::wavenet::WaveNet*>(reference.get()), nullptr);
    // Both paths must report the same receptive field for prewarming, 6347 samples for both
    // channel counts.
    EXPECT_EQ(fast->GetPrewarmSamples(), 6347);
    EXPECT_EQ(reference->GetPrewarmSamples(), 6347);

    const int maxBlock = c.maxBlock;
    fast->Reset(48000.0, maxBlock);
    reference->Reset(48000.0, maxBlock);
    const auto x = testmodels::noise(6000, rng);
    // The reference is fed blocks clamped to maxBlock while the fast model receives c.block as
    // given, so block 2000 against a max of 512 exercises the fast model with calls longer than
    // the size passed to Reset.
    const auto expected = testmodels::runMono(*reference, x, std::min(c.block, maxBlock));
    const auto actual = testmodels::runMono(*fast, x, c.block, c.inPlace);
    expectClose(actual, expected, kTolerance,
                "a2-q" + std::to_string(c.q) + "-max" + std::to_string(c.maxBlock) + "-block"
                    + std::to_string(c.block));
}

// Gives 2 channel counts times 2 kernel builds times 6 block setups, 24 cases; only block 17 runs
// in place.
std::vector<EqualityCase> equalityCases()
{
    std::vector<EqualityCase> cases;
    for (int q : {8, 3})
        for (KernelChoice k : {KernelChoice::Portable, KernelChoice::Avx2})
        {
            // With a max of 512, blocks of 1, 17, 512 and 2000 cover the single-sample, odd, full
            // and oversized cases.
            for (int block : {1, 17, 512, 2000}) // 2000 exceeds the max buffer size of 512
                cases.push_back({q, k, 512, block, block == 17});
            // Full blocks of a size that is no multiple of the 8-frame groups: every
            // ring window, the head's 15 extra frames included, ends in the mirror.
            for (int block : {100, 37})
                cases.push_back({q, k, 100, block, false});
        }
    return cases;
}

// Names read like "Q8_avx2_max512_block17_inplace", so a failure identifies its case directly.
INSTANTIATE_TEST_SUITE_P(Blocks, FastEqualsGeneral, ::testing::ValuesIn(equalityCases()), [](const auto& info) {
    const EqualityCase& c = info.param;
    return "Q" + std::to_string(c.q) + (c.kernels == KernelChoice::Avx2 ? "_avx2" : "_portable") + "_max"
           + std::to_string(c.maxBlock) + "_block" + std::to_string(c.block) + (c.inPlace ? "_inplace" : "");
});

// Compares the two kernel builds of the fast model against each other, without the general
// WaveNet, at the same tolerance.
TEST(A2Kernels, PortableAndAvx2AgreeWithinRounding)
{
    if (!neural::cpu_supports_avx2_fma())
        GTEST_SKIP() << "this CPU has no AVX2/FMA";
    auto rng = testsupport::seededRandom(23);
    for (int q : {8, 3})
    {
        const auto w = testmodels::randomWeights(testmodels::a2WeightCount(q), rng);
        auto portable = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), w));
        auto avx2 = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), w));
        setKernels(*portable, KernelChoice::Portable);
        setKernels(*avx2, KernelChoice::Avx2);
        portable->Reset(48000.0, 256);
        avx2->Reset(48000.0, 256);
        const auto x = testmodels::noise(3000, rng);
        expectClose(testmodels::runMono(*avx2, x, 100), testmodels::runMono(*portable, x, 100), kTolerance,
                    "kernels-q" + std::to_string(q));
    }
}

// ------------------------------------------------ near-A2 configs

TEST(A2Variants, BareStringActivationAndMissingBottleneckRunGeneralWithTheSameOutput)
{
    auto rng = testsupport::seededRandom(24);
    const auto w = testmodels::randomWeights(testmodels::a2WeightCount(8), rng);
    // The fast model's output becomes the expectation that both near-A2 variants, which must fall
    // back to the general WaveNet, have to reproduce.
    auto fast = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(8), w));
    fast->Reset(48000.0, 256);
    const auto x = testmodels::noise(2000, rng);
    const auto expected = testmodels::runMono(*fast, x, 256);

    for (const char* variant : {"bare-string-activation", "no-bottleneck"})
    {
        json config = testmodels::a2Config(8);
        if (std::string(variant) == "no-bottleneck")
            array0(config).erase("bottleneck");
        else
            array0(config)["activation"] = "LeakyReLU";
        auto model = neural::get_dsp(testmodels::modelFile(config, w));
        // The dynamic_cast proves the fallback happened; a variant still taking the fast path
        // would make the output comparison meaningless.
        EXPECT_NE(dynamic_cast<neural::wavenet::WaveNet*>(model.get()), nullptr) << variant;
        model->Reset(48000.0, 256);
        expectClose(testmodels::runMono(*model, x, 256), expected, kTolerance, variant);
    }
}

// --------------------------------------------------------------- prewarm

TEST(A2Prewarm, SecondResetRestoresTheSameStateAndSilenceIsSettled)
{
    auto rng = testsupport::seededRandom(25);
    for (int q : {8, 3})
    {
        const auto w = testmodels::randomWeights(testmodels::a2WeightCount(q), rng);
        auto fast = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), w));
        const auto x = testmodels::noise(1500, rng);
        fast->Reset(48000.0, 128);
        const auto first = testmodels::runMono(*fast, x, 128);
        // A second Reset after processing must restore exactly the prewarmed state, so the bitwise
        // comparison below allows no rounding drift between runs.
        fast->Reset(48000.0, 128);
        const auto second = testmodels::runMono(*fast, x, 128);
        ASSERT_EQ(first.size(), second.size());
        EXPECT_EQ(first, second) << "q " << q;

        // After a prewarm, silence gives a constant (the settled output) from the first sample.
        fast->Reset(48000.0, 64);
        // Silence after a prewarm must give one constant value from the first sample on, checked
        // with exact equality per sample.
        const auto silence = testmodels::runMono(*fast, std::vector<double>(200, 0.0), 64);
        for (double v : silence)
            EXPECT_EQ(v, silence.front());

        // The prewarmed fast model answers like the prewarmed general one.
        auto reference = general(q, w);
        // The reference runs with blocks of 100 against the fast model's 128, so agreement also
        // shows the prewarmed output does not depend on block size.
        reference->Reset(48000.0, 100);
        expectClose(first, testmodels::runMono(*reference, x, 100), kTolerance, "prewarm-q" + std::to_string(q));
    }
}

TEST(A2Prewarm, SkippedWhenSwitchedOff)
{
    auto rng = testsupport::seededRandom(26);
    const auto w = testmodels::randomWeights(testmodels::a2WeightCount(3), rng);
    auto fast = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(3), w));
    auto reference = general(3, w);
    // With prewarming off on both models, each starts from silent histories and the comparison
    // includes the start-up transient.
    fast->SetPrewarmOnReset(false);
    reference->SetPrewarmOnReset(false);
    fast->Reset(48000.0, 64);
    reference->Reset(48000.0, 64);
    // From silent histories the two paths still agree, transient included.
    const auto x = testmodels::noise(500, rng);
    expectClose(testmodels::runMono(*fast, x, 64), testmodels::runMono(*reference, x, 64), kTolerance, "no-prewarm");
}
} // namespace
