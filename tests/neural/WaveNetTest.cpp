// The general WaveNet: weight order and arithmetic against hand computation
// and the scalar reference, FiLM insertion points, conditioning, the parser's
// failure table, prewarm and block handling.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "ReferenceWaveNet.h"

#include "neural/Loader.h"
#include "neural/wavenet/WaveNet.h"
#include "neural/wavenet/WaveNetConfig.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

std::vector<float> toFloat(const std::vector<double>& v)
{
    return std::vector<float>(v.begin(), v.end());
}

/** Largest |a - b| relative to 1 + max |b|; writes evidence on failure. */
void expectClose(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance,
                 const std::string& name)
{
    // A size mismatch stops this helper here, before any indexing, so the loop below can read
    // actual[i] for every index of expected.
    ASSERT_EQ(actual.size(), expected.size()) << name;
    // peak tracks the largest |expected| so the allowed error grows with the signal: a tolerance
    // of 1e-5 with an expected peak of 3 allows a difference of 4e-5. worst and at keep the
    // largest difference and its sample index for the failure message.
    double peak = 0.0, worst = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        peak = std::max(peak, std::fabs(expected[i]));
        if (std::fabs(actual[i] - expected[i]) > worst)
        {
            worst = std::fabs(actual[i] - expected[i]);
            at = i;
        }
        // A NaN never raises worst, because any comparison with NaN is false. This separate check
        // is what makes a non-finite output fail.
        ASSERT_TRUE(std::isfinite(actual[i])) << name << " sample " << i;
    }
    // Evidence files are written only when the check below is going to fail. The condition must
    // stay the same as the EXPECT_LE bound.
    if (worst > tolerance * (1.0 + peak))
    {
        testsupport::writeEvidence(name + "-actual", toFloat(actual), 48000.0);
        testsupport::writeEvidence(name + "-expected", toFloat(expected), 48000.0);
    }
    EXPECT_LE(worst, tolerance * (1.0 + peak)) << name << ": worst difference at sample " << at << " (expected "
                                               << expected[at] << ", got " << actual[at] << ")";
}

// ------------------------------------------------------------ hand computed

TEST(WaveNet, OneChannelLayerComputedByHand)
{
    // rechannel 2; conv kernel 1: weight 3, bias 0; mixer 1; ReLU; layer1x1 0.5, bias 0;
    // legacy head 0.5, bias 0.1; last weight head_scale 2 (the config says 1000).
    json config = testmodels::tinyConfig();
    // The expected outputs below use the factor 2 from the end of the weight list. They would be
    // 500 times larger if the config value 1000 were applied.
    config["head_scale"] = 1000.0;
    // Nine weights, in the load order that the comment above lists. A loader reading them in any
    // other order would shift these values into other roles and change all four outputs.
    const std::vector<float> w{2, 3, 0, 1, 0.5f, 0, 0.5f, 0.1f, 2};
    auto model = neural::get_dsp(testmodels::modelFile(config, w));
    // With prewarm off, Reset leaves the zero state the hand computation starts from.
    model->SetPrewarmOnReset(false);
    // A block size of 4 lets the four input samples go through in one processing call.
    model->Reset(48000.0, 4);
    // x = 1: h = 2, z = 3 * 2 + 1 * 1 = 7, a = 7, y = 2 * (0.5 * 7 + 0.1) = 7.2
    // x = -1: z = -7, a = 0, y = 2 * 0.1 = 0.2;  x = 0.5: z = 3.5, y = 2 * 1.85 = 3.7
    const auto y = testmodels::runMono(*model, {1.0, -1.0, 0.5, 0.0}, 4);
    ASSERT_EQ(y.size(), 4u);
    EXPECT_NEAR(y[0], 7.2, 1e-6);
    EXPECT_NEAR(y[1], 0.2, 1e-6);
    EXPECT_NEAR(y[2], 3.7, 1e-6);
    // x = 0 gives z = 0 and a = 0, so only the head bias reaches the output: 2 * 0.1 = 0.2, the
    // same value as the clipped x = -1 case.
    EXPECT_NEAR(y[3], 0.2, 1e-6);
}

// ------------------------------------------------------ reference models

reference::Layer layer(int kernel, int dilation, const char* gating = "none", const char* activation = "Tanh",
                       const char* secondary = "Sigmoid")
{
    // Builds one reference layer description. With the defaults, the layer is ungated and uses
    // Tanh.
    reference::Layer l;
    l.kernel = kernel;
    l.dilation = dilation;
    l.gating = gating;
    l.activation = activation;
    l.secondary = secondary;
    return l;
}

// name becomes the test-name suffix and the evidence-file prefix. make builds an unrandomized
// model, which the test then fills from its own seeded stream.
struct ReferenceCase
{
    const char* name;
    std::function<reference::Model()> make;
};

class AgainstReference : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P(AgainstReference, MatchesTheScalarReferenceInEveryBlockSize)
{
    // A fixed seed makes the weights and the 300 noise samples the same on every run, so a failure
    // reproduces.
    auto rng = testsupport::seededRandom(11);
    reference::Model m = GetParam().make();
    reference::randomize(m, rng);
    const auto x = testmodels::noise(300, rng);
    // The scalar reference runs once. Every block size below must reproduce this same output.
    const auto expected = reference::run(m, x);
    auto model = neural::get_dsp(reference::file(m));
    // Confirms the loader built the general WaveNet class for this file, so the comparison
    // exercises that class.
    ASSERT_NE(dynamic_cast<neural::wavenet::WaveNet*>(model.get()), nullptr);
    // 1 processes one sample per call. 7 does not divide 300, so the last call gets 6 samples. 64
    // leaves a last block of 44.
    for (int block : {1, 7, 64})
    {
        // Prewarm stays off because the reference starts from silence. The Reset before each block
        // size also clears the state left by the previous pass.
        model->SetPrewarmOnReset(false);
        model->Reset(48000.0, block);
        expectClose(testmodels::runMono(*model, x, block), expected, 1e-5,
                    std::string(GetParam().name) + "-block" + std::to_string(block));
    }
}

// Wraps the given layers into a model with one layer array. Every other array and model field
// keeps its reference default.
reference::Model single(std::vector<reference::Layer> layers)
{
    reference::Model m;
    reference::Array a;
    a.layers = std::move(layers);
    m.arrays.push_back(a);
    return m;
}

// Each case turns on one configuration feature, or a small mix of them. The name generator uses
// the case name, so a failure identifies the shape.
INSTANTIATE_TEST_SUITE_P(
    Shapes, AgainstReference,
    ::testing::Values(
        ReferenceCase{"Plain", [] { return single({layer(3, 2)}); }},
        ReferenceCase{"TwoLayersLegacyHead",
                      [] {
                          auto m = single({layer(2, 1, "none", "ReLU"), layer(3, 5, "none", "Hardtanh")});
                          // Switches the array to the older head form, which has its own JSON keys
                          // and weight layout.
                          m.arrays[0].legacyHead = true;
                          return m;
                      }},
        ReferenceCase{"GatedSigmoid", [] { return single({layer(2, 3, "gated"), layer(2, 1, "gated", "ReLU")}); }},
        ReferenceCase{"BlendedAndMixed",
                      [] {
                          return single({layer(2, 1, "blended", "Tanh", "Hardtanh"), layer(3, 2, "none", "ReLU"),
                                         layer(2, 4, "gated", "Tanh", "Tanh")});
                      }},
        ReferenceCase{"Bottleneck",
                      [] {
                          auto m = single({layer(2, 1), layer(2, 2, "gated")});
                          // Three channels with a bottleneck of 2 make the layer's inner width
                          // differ from its residual width.
                          m.arrays[0].channels = 3;
                          m.arrays[0].bottleneck = 2;
                          return m;
                      }},
        ReferenceCase{"NoLayer1x1",
                      [] {
                          auto m = single({layer(2, 1), layer(3, 2)});
                          // Without the layer 1x1, channels and bottleneck must agree. The failure
                          // table shows the loader rejects a bottleneck that differs from channels
                          // in this case.
                          m.arrays[0].layer1x1 = false;
                          return m;
                      }},
        ReferenceCase{"Head1x1AndWideHead",
                      [] {
                          auto m = single({layer(2, 1), layer(2, 3, "gated")});
                          // A 3-wide head 1x1 feeding a kernel-4, dilation-2 head with no bias.
                          // The head alone then spans 3 * 2 = 6 samples of history.
                          m.arrays[0].head1x1Out = 3;
                          m.arrays[0].headKernel = 4;
                          m.arrays[0].headDilation = 2;
                          m.arrays[0].hasHeadBias = false;
                          return m;
                      }},
        ReferenceCase{"TwoArrays",
                      [] {
                          auto m = single({layer(2, 1), layer(2, 2)});
                          m.arrays[0].headSize = 3; // feeds array 1: channels 3, head input 3
                          reference::Array b;
                          // The second array's input size, channels and bottleneck are set
                          // together, so they agree with the 3-wide head output it receives.
                          b.inputSize = 2;
                          b.channels = 3;
                          b.bottleneck = 3;
                          b.layers = {layer(3, 1, "gated"), layer(2, 4)};
                          m.arrays.push_back(b);
                          return m;
                      }},
        ReferenceCase{"PostStackHead",
                      [] {
                          auto m = single({layer(2, 1), layer(2, 2)});
                          m.arrays[0].headSize = 2;
                          // A head applied after the whole stack: 3 channels, 1 output, and three
                          // convolutions with kernels 2, 1 and 3.
                          reference::PostHead p;
                          p.channels = 3;
                          p.outChannels = 1;
                          p.kernels = {2, 1, 3};
                          p.activation = "Tanh";
                          m.post = p;
                          return m;
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------- FiLM points

/** A FiLM whose scale is s and shift 0 whatever the condition: weights 0, biases [s..., 0...]. */
std::vector<float> constantFiLM(int channels, float s)
{
    // The zero weights make the FiLM output independent of the condition. The biases then supply
    // scale s for every channel and shift 0. With channels 2 and s 2, the list becomes [0,0,0,0,
    // 2,2, 0,0].
    std::vector<float> w(static_cast<size_t>(2 * channels), 0.0f);
    for (int c = 0; c < channels; ++c)
        w.push_back(s);
    for (int c = 0; c < channels; ++c)
        w.push_back(0.0f);
    return w;
}

struct FiLMCase
{
    // The JSON key naming the insertion point. The instantiation also uses it as the test name.
    const char* key;
    /** Scales the weights of a model without the FiLM so it computes the same. */
    std::function<void(reference::Array&, reference::Layer&, float)> equivalent;
};

class FiLMInsertionPoint : public ::testing::TestWithParam<FiLMCase>
{
};

// Multiplies every entry in place. The equivalence lambdas apply it to a layer's weight or bias
// vectors.
void scale(std::vector<float>& v, float s)
{
    for (auto& x : v)
        x *= s;
}

TEST_P(FiLMInsertionPoint, ActsWhereAndWhenItShould)
{
    // ReLU layers: ReLU(s z) = s ReLU(z) for s > 0, so every insertion point of a
    // constant scale has an equivalent plain model with scaled weights.
    auto rng = testsupport::seededRandom(12);
    // s must be positive: ReLU(s z) = s ReLU(z) holds only then.
    const float s = 2.0f;
    reference::Model plain = single({layer(2, 1, "none", "ReLU"), layer(3, 2, "none", "ReLU")});
    // A two-channel head 1x1 gives head1x1_post_film something to act on. Without one, the loader
    // refuses that FiLM, as the failure table shows.
    plain.arrays[0].head1x1Out = 2;
    reference::randomize(plain, rng);

    // Copied before plain's weights are scaled, so withFiLM keeps the original weights and gets
    // its scaling only from the FiLMs.
    reference::Model withFiLM = plain;
    withFiLM.arrays[0].films = {GetParam().key};
    for (auto& l : withFiLM.arrays[0].layers)
        l.films[GetParam().key] = constantFiLM(withFiLM.arrays[0].filmChannels(GetParam().key, l), s);
    for (auto& l : plain.arrays[0].layers)
        GetParam().equivalent(plain.arrays[0], l, s);

    const auto x = testmodels::noise(200, rng);
    auto a = neural::get_dsp(reference::file(withFiLM));
    auto b = neural::get_dsp(reference::file(plain));
    // Both models keep prewarm on. Since they compute the same function, they settle into the same
    // state, and the first comparison holds after prewarm too.
    a->Reset(48000.0, 32);
    b->Reset(48000.0, 32);
    expectClose(testmodels::runMono(*a, x, 32), testmodels::runMono(*b, x, 32), 1e-5, GetParam().key);
    // And the reference (which starts from silence) agrees with the FiLM model itself.
    a->SetPrewarmOnReset(false);
    a->Reset(48000.0, 32);
    expectClose(testmodels::runMono(*a, x, 32), reference::run(withFiLM, x), 1e-5,
                std::string(GetParam().key) + "-reference");
}

// Each lambda scales what feeds or follows the insertion point. A FiLM before a convolution or
// mixer scales only its weights, because the bias is added afterwards. A FiLM after it also scales
// the bias. After the activation, the scale moves onto the weights that read the activation: the
// layer 1x1 and the head 1x1.
INSTANTIATE_TEST_SUITE_P(
    Points, FiLMInsertionPoint,
    ::testing::Values(
        FiLMCase{"conv_pre_film", [](auto&, auto& l, float s) { scale(l.conv, s); }},
        FiLMCase{"conv_post_film",
                 [](auto&, auto& l, float s) {
                     // The convolution bias is added before the FiLM here, so it is scaled too.
                     scale(l.conv, s);
                     scale(l.convBias, s);
                 }},
        FiLMCase{"input_mixin_pre_film", [](auto&, auto& l, float s) { scale(l.mixer, s); }},
        FiLMCase{"input_mixin_post_film", [](auto&, auto& l, float s) { scale(l.mixer, s); }},
        FiLMCase{"activation_pre_film",
                 [](auto&, auto& l, float s) {
                     // Scaling the convolution, its bias and the mixer scales their whole sum,
                     // which is the value the activation receives.
                     scale(l.conv, s);
                     scale(l.convBias, s);
                     scale(l.mixer, s);
                 }},
        FiLMCase{"activation_post_film",
                 [](auto&, auto& l, float s) {
                     // Only weights are scaled, because these biases are added after the FiLM at
                     // this point.
                     scale(l.l1, s);
                     scale(l.h1, s);
                 }},
        FiLMCase{"layer1x1_post_film",
                 [](auto&, auto& l, float s) {
                     // The scaled layer 1x1 output includes its bias.
                     scale(l.l1, s);
                     scale(l.l1Bias, s);
                 }},
        FiLMCase{"head1x1_post_film",
                 [](auto&, auto& l, float s) {
                     // The scaled head 1x1 output includes its bias.
                     scale(l.h1, s);
                     scale(l.h1Bias, s);
                 }}),
    [](const auto& info) { return std::string(info.param.key); });

// ------------------------------------------------------------ conditioning

/** A 1-layer WaveNet computing y = 2 x exactly for |x| <= 1 (Hardtanh, unit weights). */
json doublingModel(double sampleRate)
{
    // Hardtanh leaves values in [-1, 1] unchanged, so the single layer passes x through and
    // head_scale 2 doubles it. For x = 0.5: conv 0.5, mixer adds 0, Hardtanh 0.5, head 0.5, output
    // 1.0.
    json array = {{"input_size", 1},     {"condition_size", 1}, {"channels", 1},         {"kernel_size", 1},
                  {"dilations", {1}},    {"activation", "Hardtanh"}, {"head_size", 1}, {"head_bias", true}};
    json config = {{"layers", json::array({array})}, {"head_scale", 2.0}};
    // rechannel 1; conv 1, bias 0; mixer 0; layer1x1 0, 0; head 1, bias 0; head_scale 2.
    json file = testmodels::modelFile(config, {1, 1, 0, 0, 0, 0, 1, 0, 2});
    // The loader compares this rate with the outer WaveNet's rate, as the next test shows.
    file["sample_rate"] = sampleRate;
    return file;
}

TEST(WaveNetCondition, ConditionModelOutputFeedsTheMixers)
{
    // With a condition model doubling the input, the mixers see 2x: the same as
    // a model without one whose mixer weights are doubled.
    auto rng = testsupport::seededRandom(13);
    reference::Model m = single({layer(2, 1), layer(3, 2, "gated")});
    reference::randomize(m, rng);
    json conditioned = reference::file(m);
    // The condition model is nested inside the outer file's config. Its output replaces the raw
    // input on the mixers' path.
    conditioned["config"]["condition_dsp"] = doublingModel(48000);
    for (auto& l : m.arrays[0].layers)
        scale(l.mixer, 2.0f);
    auto a = neural::get_dsp(conditioned);
    auto b = neural::get_dsp(reference::file(m));
    // The condition model's own prewarm (1 sample) replaces the leading 1.
    EXPECT_EQ(a->GetPrewarmSamples(), b->GetPrewarmSamples());
    a->Reset(48000.0, 16);
    b->Reset(48000.0, 16);
    // An amplitude of 0.9 keeps |x| <= 1, so the condition model's Hardtanh never clips and it
    // stays an exact doubler.
    const auto x = testmodels::noise(100, rng, 0.9);
    expectClose(testmodels::runMono(*a, x, 16), testmodels::runMono(*b, x, 16), 1e-5, "condition");
}

TEST(WaveNetCondition, SampleRatesMustMatchExactly)
{
    json file = reference::file(single({layer(2, 1)}));
    file["config"]["condition_dsp"] = doublingModel(44100);
    try
    {
        neural::get_dsp(file);
        // Reached only if the load did not throw.
        ADD_FAILURE();
    }
    catch (const std::runtime_error& e)
    {
        // The message is compared exactly, including its trailing newline.
        EXPECT_STREQ(e.what(), "Condition DSP expected sample rate (44100) doesn't match WaveNet expected sample rate "
                               "(48000)!\n");
    }
}

TEST(WaveNetCondition, NestingIsBounded)
{
    // Eight condition models inside each other load; a ninth is refused (the
    // loader recurses once per level).
    auto nested = [](int levels) {
        json file = doublingModel(48000);
        for (int i = 0; i < levels; ++i)
        {
            json outer = doublingModel(48000);
            outer["config"]["condition_dsp"] = file;
            // Each pass wraps the file built so far one level deeper.
            file = outer;
        }
        return file;
    };
    EXPECT_NO_THROW(neural::get_dsp(nested(8)));
    try
    {
        neural::get_dsp(nested(9));
        ADD_FAILURE() << "accepted nine levels";
    }
    catch (const std::runtime_error& e)
    {
        // The exact text of the depth error is part of what is checked.
        EXPECT_STREQ(e.what(), "WaveNet: condition_dsp nested deeper than 8 models");
    }
    // The bound is per load: a later load of a shallow file still works.
    EXPECT_NO_THROW(neural::get_dsp(nested(1)));
}

// ------------------------------------------------------------ failure table

struct ConfigFailure
{
    const char* name;
    std::function<void(json& file)> edit;
    // For other exceptions, the text must equal message in full.
    std::string message; ///< exact; "json:" prefix means a JSON library error
};

class WaveNetConfigFailure : public ::testing::TestWithParam<ConfigFailure>
{
};

json baseFile()
{
    // Every call uses the same seed, so every case edits the same base file. That file has two
    // layer arrays' worth of nothing else: one array with channels 2, head out_channels 1,
    // kernel_sizes given as an array, and 42 weights. The counts in the messages (41, 42, 43)
    // depend on that.
    auto rng = testsupport::seededRandom(14);
    reference::Model m = single({layer(2, 1), layer(2, 2)});
    reference::randomize(m, rng);
    return reference::file(m);
}

TEST_P(WaveNetConfigFailure, IsRejectedWithItsMessage)
{
    json file = baseFile();
    // Each case changes one thing in the base file, so the load fails for the reason that case
    // names.
    GetParam().edit(file);
    const std::string& expected = GetParam().message;
    try
    {
        neural::get_dsp(file);
        ADD_FAILURE() << "accepted";
    }
    catch (const json::exception& e)
    {
        // A JSON library error is accepted only when the table says "json:". The rest of message
        // must then appear somewhere in the library's text.
        EXPECT_EQ("json:", expected.substr(0, 5)) << e.what();
        EXPECT_NE(std::string(e.what()).find(expected.substr(5)), std::string::npos) << e.what();
    }
    catch (const std::exception& e)
    {
        // Every other std::exception must match message exactly.
        EXPECT_EQ(e.what(), expected);
    }
}

// operator[] on a non-const json reference: edits through this reference change the file in place.
json& array0(json& f)
{
    return f["config"]["layers"][0];
}

// A few messages carry derived numbers. HugeDilation's receptive field is 1 + (2-1)*1 +
// (2-1)*2000000000 = 2000000002 for kernels 2, 2. WeightsOneShort leaves 41 of the base 42
// weights. WeightsOneLong provides 43 while 42 are assigned. GroupsNotDividing fails because 3
// does not divide 2 channels.
INSTANTIATE_TEST_SUITE_P(
    Table, WaveNetConfigFailure,
    ::testing::Values(
        ConfigFailure{"NoLayerArrays", [](json& f) { f["config"]["layers"] = json::array(); },
                      "WaveNet config requires at least one layer array"},
        ConfigFailure{"NoHeadScale", [](json& f) { f["config"].erase("head_scale"); },
                      "WaveNet config is missing \"head_scale\""},
        ConfigFailure{"NoHead",
                      [](json& f) { array0(f).erase("head"); },
                      "Layer array 0: expected 'head' object with out_channels, kernel_size, and bias, or legacy "
                      "'head_size' and 'head_bias'"},
        ConfigFailure{"LegacyHeadWithoutBias",
                      [](json& f) {
                          // Without the head object, the legacy keys are read instead. head_bias
                          // is missing, so the JSON library's missing-key error surfaces.
                          array0(f).erase("head");
                          array0(f)["head_size"] = 1;
                      },
                      "json:key 'head_bias' not found"},
        ConfigFailure{"HeadNotObject", [](json& f) { array0(f)["head"] = 3; }, "Layer array 0: 'head' must be a JSON object"},
        ConfigFailure{"HeadKernelZero", [](json& f) { array0(f)["head"]["kernel_size"] = 0; },
                      "Layer array 0: head.kernel_size must be >= 1"},
        ConfigFailure{"BothKernelForms", [](json& f) { array0(f)["kernel_size"] = 2; },
                      "Layer array 0: only one of kernel_size (int) or kernel_sizes (array) may be provided"},
        ConfigFailure{"NoKernelForm", [](json& f) { array0(f).erase("kernel_sizes"); },
                      "Layer array 0: either kernel_size (int) or kernel_sizes (array) must be provided"},
        ConfigFailure{"KernelSizesNotArray", [](json& f) { array0(f)["kernel_sizes"] = 2; },
                      "Layer array 0: kernel_sizes must be an array"},
        ConfigFailure{"KernelSizesLength", [](json& f) { array0(f)["kernel_sizes"] = {2, 2, 2}; },
                      "Layer array 0: kernel_sizes array size (3) must match dilations size (2)"},
        ConfigFailure{"ActivationLength", [](json& f) { array0(f)["activation"] = {"Tanh"}; },
                      "Layer array 0: activation array size (1) must match dilations size (2)"},
        ConfigFailure{"GatingModeUnknown", [](json& f) { array0(f)["gating_mode"] = "Gated"; },
                      "Invalid gating_mode: Gated"},
        ConfigFailure{"GatingModeArrayLength", [](json& f) { array0(f)["gating_mode"] = {"none"}; },
                      "Layer array 0: gating_mode array size (1) must match dilations size (2)"},
        ConfigFailure{"GatingModeEntryNotString", [](json& f) { array0(f)["gating_mode"] = {"none", 1}; },
                      "json:type must be string"},
        ConfigFailure{"SecondaryTooShort",
                      [](json& f) {
                          // A gated second layer with a one-entry secondary_activation array: the
                          // message requires at least 2 entries here.
                          array0(f)["gating_mode"] = {"none", "gated"};
                          array0(f)["secondary_activation"] = {nullptr};
                      },
                      "Layer array 0: secondary_activation array size must be at least 2"},
        ConfigFailure{"SecondaryTooLong",
                      [](json& f) { array0(f)["secondary_activation"] = {nullptr, nullptr, nullptr}; },
                      "Layer array 0: secondary_activation array size (3) must match dilations size (2)"},
        ConfigFailure{"FiLMNotObject", [](json& f) { array0(f)["conv_pre_film"] = 1; },
                      "json:cannot use value() with number"},
        ConfigFailure{"FiLMShiftNotBoolean",
                      [](json& f) { array0(f)["conv_pre_film"] = {{"shift", 1}}; }, "json:type must be boolean"},
        ConfigFailure{"Layer1x1PostFiLMWithoutLayer1x1",
                      [](json& f) {
                          // The layer 1x1 is switched off while its post FiLM is switched on. The
                          // loader refuses this combination.
                          array0(f)["layer1x1"]["active"] = false;
                          array0(f)["layer1x1_post_film"] = {{"active", true}};
                      },
                      "Layer array 0: layer1x1_post_film cannot be active when layer1x1.active is false"},
        ConfigFailure{"Layer1x1ActiveNotBoolean", [](json& f) { array0(f)["layer1x1"]["active"] = 1; },
                      "json:type must be boolean"},
        ConfigFailure{"BottleneckWithoutLayer1x1",
                      [](json& f) {
                          // With the layer 1x1 off, a bottleneck of 1 against channels 2 is
                          // refused.
                          array0(f)["layer1x1"]["active"] = false;
                          array0(f)["bottleneck"] = 1;
                      },
                      "When layer1x1.active is false, bottleneck (1) must equal channels (2)"},
        ConfigFailure{"Head1x1PostFiLMWithoutHead1x1",
                      [](json& f) { array0(f)["head1x1_post_film"] = {{"active", true}}; },
                      "Do not use post-head 1x1 FiLM if there is no head 1x1"},
        ConfigFailure{"PostHeadInChannels",
                      [](json& f) {
                          // in_channels 2 does not match the last array's head size of 1.
                          f["config"]["head"] = {{"in_channels", 2}, {"channels", 2}, {"out_channels", 1},
                                                 {"kernel_sizes", {1}}, {"activation", "ReLU"}};
                      },
                      "WaveNet config: head.in_channels (2) must equal last layer's head_size (1)"},
        ConfigFailure{"PostHeadNoKernels",
                      [](json& f) {
                          f["config"]["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", json::array()},
                                                 {"activation", "ReLU"}};
                      },
                      "WaveNet config: head.kernel_sizes must be non-empty"},
        ConfigFailure{"PostHeadKernelZero",
                      [](json& f) {
                          f["config"]["head"] = {{"channels", 2}, {"out_channels", 1}, {"kernel_sizes", {2, 0}},
                                                 {"activation", "ReLU"}};
                      },
                      "WaveNet Head: kernel_sizes entries must be >= 1"},
        ConfigFailure{"ChannelsOfSecondArray",
                      [](json& f) {
                          // A second array copied from the first, with its inputs sized to match.
                          // Its channels of 3 still disagree with the first array's head_size of
                          // 1.
                          json second = array0(f);
                          second["input_size"] = 2;
                          second["channels"] = 3;
                          second["bottleneck"] = 3;
                          f["config"]["layers"].push_back(second);
                      },
                      "channels of layer 1 (3) doesn't match head_size of preceding layer (1)!\n"},
        ConfigFailure{"ConditionSizeWithoutConditionModel", [](json& f) { array0(f)["condition_size"] = 2; },
                      "Layer array 0: condition_size (2) must equal the model's in_channels (1) when there is no "
                      "condition DSP"},
        ConfigFailure{"InputSize", [](json& f) { array0(f)["input_size"] = 2; },
                      "Layer array 0: input_size (2) must equal the model's in_channels (1)"},
        ConfigFailure{"HeadInputOfSecondArray",
                      [](json& f) {
                          // The first head now outputs 2, but the copied second array declares a
                          // head input of 1, so the sizes between arrays disagree.
                          array0(f)["head"]["out_channels"] = 2;
                          json second = array0(f);
                          second["input_size"] = 2;
                          second["head"]["out_channels"] = 1;
                          second["bottleneck"] = 1;
                          f["config"]["layers"].push_back(second);
                      },
                      "Layer array 1: head input size (1) must equal the preceding array's head_size (2)"},
        ConfigFailure{"WeightsOneShort", [](json& f) { f["weights"].erase(f["weights"].size() - 1); },
                      "Weight mismatch: provided 41 weights, but the model expects more."},
        ConfigFailure{"WeightsOneLong", [](json& f) { f["weights"].push_back(0.5); },
                      "Weight mismatch: assigned 42 weights, but 43 were provided."},
        ConfigFailure{"GroupsNotDividing", [](json& f) { array0(f)["groups_input"] = 3; },
                      "in_channels (2) must be divisible by numGroups (3)"},
        ConfigFailure{"GroupsZero", [](json& f) { array0(f)["groups_input_mixin"] = 0; },
                      "numGroups (0) must be positive"},
        ConfigFailure{"NegativeChannels", [](json& f) { array0(f)["channels"] = -2; },
                      "Layer array 0: channels (-2) must be positive"},
        ConfigFailure{"NegativeDilation", [](json& f) { array0(f)["dilations"] = {1, -3}; },
                      "Layer array 0, layer 1: dilation (-3) must not be negative"},
        ConfigFailure{"KernelZero", [](json& f) { array0(f)["kernel_sizes"] = {2, 0}; },
                      "Layer array 0, layer 1: kernel size (0) must be >= 1"},
        ConfigFailure{"HugeDilation", [](json& f) { array0(f)["dilations"] = {1, 2000000000}; },
                      "WaveNet: receptive field of 2000000002 samples exceeds the supported 262144"},
        ConfigFailure{"HugeKernelWithFewWeights", [](json& f) { array0(f)["kernel_sizes"] = {2, 2000000000}; },
                      "Weight mismatch: provided 42 weights, but the model expects more."},
        ConfigFailure{"HugeChannels",
                      [](json& f) {
                          // A huge channel count with bottleneck 2. The case expects this to end
                          // in the weight-count mismatch.
                          array0(f)["channels"] = 2000000000;
                          array0(f)["bottleneck"] = 2;
                      },
                      "Weight mismatch: provided 42 weights, but the model expects more."},
        ConfigFailure{"SlimmableUnknownMethod", [](json& f) { array0(f)["slimmable"] = {{"method", "prune"}}; },
                      "SlimmableWavenet: unsupported slimmable method 'prune'"},
        ConfigFailure{"LayersNotArray", [](json& f) { f["config"]["layers"] = 5; }, "json:type must be array"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ prewarm

TEST(WaveNetPrewarm, SamplesAreOnePlusEverySpan)
{
    // The A2 shape on the general path: 1 + 6331 + 15.
    auto a2 = neural::wavenet::parse_config_json(testmodels::a2Config(8), 48000.0)
                  ->create(std::vector<float>(testmodels::a2WeightCount(8), 0.0f), 48000.0);
    // 1 + 6331 + 15 = 6347.
    EXPECT_EQ(a2->GetPrewarmSamples(), 6347);

    // "kernel_size": 3 with five dilations: five layers of kernel 3, head kernel 4 dilation 2.
    auto rng = testsupport::seededRandom(15);
    // Each kernel-3 layer spans 2 * dilation samples: 2 * (1+2+4+8+16) = 62. The kernel-4,
    // dilation-2 head adds 3 * 2 = 6. Plus 1, the total is 69.
    reference::Model m = single({layer(3, 1), layer(3, 2), layer(3, 4), layer(3, 8), layer(3, 16)});
    m.arrays[0].headKernel = 4;
    m.arrays[0].headDilation = 2;
    reference::randomize(m, rng);
    json file = reference::file(m);
    // Replaces the per-layer kernel_sizes array with the single kernel_size form. It must load as
    // five kernel-3 layers and match the reference below.
    array0(file).erase("kernel_sizes");
    array0(file)["kernel_size"] = 3;
    auto model = neural::get_dsp(file);
    EXPECT_EQ(model->GetPrewarmSamples(), 1 + 2 * (1 + 2 + 4 + 8 + 16) + 2 * 3);
    // Prewarm is off so the comparison starts from the reference's silent state.
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 50);
    const auto x = testmodels::noise(150, rng);
    expectClose(testmodels::runMono(*model, x, 50), reference::run(m, x), 1e-5, "kernel_size-form");
}

TEST(WaveNetPrewarm, SettlesOnSilenceAndASecondResetRestoresTheSameState)
{
    auto rng = testsupport::seededRandom(16);
    reference::Model m = single({layer(3, 2), layer(2, 7, "gated")});
    m.arrays[0].headKernel = 3;
    reference::randomize(m, rng);
    auto model = neural::get_dsp(reference::file(m));
    const auto x = testmodels::noise(256, rng);

    // Prewarm is on here, the default for this newly loaded model.
    model->Reset(48000.0, 64); // processes the prewarm samples, fills the caches
    const auto first = testmodels::runMono(*model, x, 64);
    model->Reset(48000.0, 64); // restores from the caches
    const auto second = testmodels::runMono(*model, x, 64);
    ASSERT_EQ(first.size(), second.size());
    // Exact equality, not a tolerance: a restored state must reproduce the first pass bit for bit.
    EXPECT_EQ(first, second);

    // A settled model answers silence with its constant settled output at once:
    // the reference run over the prewarm length of silence, then the signal.
    std::vector<double> padded(static_cast<size_t>(model->GetPrewarmSamples()) + 64, 0.0);
    // The reference sees more silence than the prewarm length before x starts, so its state has
    // settled by then.
    padded.insert(padded.end(), x.begin(), x.end());
    const auto ref = reference::run(m, padded);
    // The last x.size() samples of the reference output line up with x.
    const std::vector<double> tail(ref.end() - static_cast<long>(x.size()), ref.end());
    expectClose(first, tail, 1e-5, "prewarm-settled");
}

TEST(WaveNet, LongBlocksAndInPlaceGiveTheSameOutput)
{
    auto rng = testsupport::seededRandom(17);
    reference::Model m = single({layer(3, 3), layer(2, 5, "blended")});
    reference::randomize(m, rng);
    auto model = neural::get_dsp(reference::file(m));
    const auto x = testmodels::noise(1000, rng);
    const auto expected = reference::run(m, x);
    // The in-place flag has runMono process with one buffer for input and output. Both forms must
    // give the reference output.
    for (bool inPlace : {false, true})
        for (int block : {1, 16, 33, 300}) // 300 > the max buffer size of 32
        {
            model->SetPrewarmOnReset(false);
            // Reset announces 32, but the loop also sends 300-sample blocks. The model must still
            // handle blocks larger than announced.
            model->Reset(48000.0, 32);
            expectClose(testmodels::runMono(*model, x, block, inPlace), expected, 1e-5,
                        "block" + std::to_string(block) + (inPlace ? "-inplace" : ""));
        }
}

TEST(WaveNet, ProcessBeforeAnyResetSizesItself)
{
    auto rng = testsupport::seededRandom(18);
    reference::Model m = single({layer(2, 1)});
    reference::randomize(m, rng);
    auto model = neural::get_dsp(reference::file(m));
    const auto x = testmodels::noise(40, rng);
    // No Reset and no prewarm ran, so the model starts from zero state like the reference. It must
    // size itself on this first 40-sample call.
    expectClose(testmodels::runMono(*model, x, 40), reference::run(m, x), 1e-5, "unreset");
}
} // namespace
