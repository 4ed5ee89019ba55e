// Sequential and SlimmableContainer: a chain against its children run by
// hand, the channel and sample-rate checks with their messages, prewarm and
// Reset bookkeeping, the container's selection table and what a switch
// resets.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "SignalCompare.h"

#include "neural/Loader.h"
#include "neural/container/ContainerModel.h"
#include "neural/sequential/SequentialModel.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;

// sample_rate is written only for a positive rate, so the default -1 leaves the chain's rate
// unknown.
json sequentialFile(const std::vector<json>& models, double rate = -1.0)
{
    json f = {{"version", "0.5.4"}, {"architecture", "Sequential"}, {"config", {{"models", models}}},
              {"weights", json::array()}};
    if (rate > 0)
        f["sample_rate"] = rate;
    return f;
}

// Each pair becomes one {max_value, model} entry, in the order given. The container tests rely on
// this order for their sorting and last-value checks.
json containerFile(const std::vector<std::pair<double, json>>& submodels, double rate = 48000.0)
{
    json list = json::array();
    for (const auto& [maxValue, model] : submodels)
        list.push_back({{"max_value", maxValue}, {"model", model}});
    json f = {{"version", "0.5.4"}, {"architecture", "SlimmableContainer"}, {"config", {{"submodels", list}}},
              {"weights", json::array()}};
    if (rate > 0)
        f["sample_rate"] = rate;
    return f;
}

/** A Linear model whose output is the constant `bias` (one zero tap). */
json constantModel(double bias, double rate = 48000.0)
{
    // The weights are the single tap 0 followed by the bias, so the output ignores the input. A
    // rate of 0 or below removes the key, which leaves the model's rate unknown.
    json f = testmodels::modelFile({{"receptive_field", 1}, {"bias", true}}, {0.0f, static_cast<float>(bias)}, "0.5.4",
                                   "Linear");
    if (rate > 0)
        f["sample_rate"] = rate;
    else
        f.erase("sample_rate");
    return f;
}

/** A Linear model with in x out channels and random taps. */
json linearChannels(int in, int out, std::mt19937& rng, double rate = 48000.0)
{
    // When the channel counts differ there is one 8-tap response per channel of the wider side:
    // 1→2 needs 16 weights and 1→1 needs 8.
    const int responses = in == out ? 1 : std::max(in, out);
    json f = testmodels::modelFile({{"receptive_field", 8}, {"bias", false}, {"in_channels", in}, {"out_channels", out}},
                                   testmodels::randomWeights(static_cast<size_t>(8 * responses), rng, 0.5f), "0.5.4",
                                   "Linear");
    f["sample_rate"] = rate;
    return f;
}

// Returns the exception text, or "(loaded)" when loading succeeds, so a comparison against an
// expected message also fails visibly when nothing is thrown.
std::string loadError(const json& file)
{
    try
    {
        neural::get_dsp(file);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "(loaded)";
}

// ------------------------------------------------------------------ Sequential

TEST(Sequential, OneChildBehavesLikeThatChild)
{
    auto rng = testsupport::seededRandom(1000);
    // One child of each kind (LSTM, convnet with batchnorm, Linear with the auto implementation)
    // must come through a one-element chain bit for bit unchanged.
    for (const json& child : {testmodels::lstmFile(1, 4, rng), testmodels::convnetFile(3, {1, 2, 4}, true, rng),
                              testmodels::linearFile(2000, "auto", rng)})
    {
        auto alone = neural::get_dsp(child);
        auto chain = neural::get_dsp(sequentialFile({child}));
        alone->Reset(48000.0, 64);
        chain->Reset(48000.0, 64);
        const auto x = testmodels::noise(1000, rng);
        EXPECT_EQ(testmodels::runMono(*chain, x, 64), testmodels::runMono(*alone, x, 64)) << child.at("architecture");
    }
}

TEST(Sequential, ChainsOneToTwoAndTwoToOneChannels)
{
    auto rng = testsupport::seededRandom(1001);
    const json a = linearChannels(1, 2, rng), b = linearChannels(2, 1, rng);
    auto first = neural::get_dsp(a), second = neural::get_dsp(b);
    auto chain = neural::get_dsp(sequentialFile({a, b}));
    ASSERT_EQ(chain->NumInputChannels(), 1);
    ASSERT_EQ(chain->NumOutputChannels(), 1);
    first->Reset(48000.0, 32);
    second->Reset(48000.0, 32);
    chain->Reset(48000.0, 32);
    const auto x = testmodels::noise(500, rng);
    // The expected output is the first model's two planar channels fed by hand into the second
    // model, compared exactly with the chain's single channel.
    const auto middle = testmodels::runPlanar(*first, {x}, 32);
    const auto expected = testmodels::runPlanar(*second, middle, 32);
    const auto y = testmodels::runPlanar(*chain, {x}, 32);
    ASSERT_EQ(y.size(), 1u);
    ASSERT_EQ(expected.size(), 1u);
    EXPECT_EQ(y[0], expected[0]);
}

TEST(Sequential, ChannelAndSampleRateMismatchesAreRefused)
{
    auto rng = testsupport::seededRandom(1002);
    // The message names adjacent submodel indices and the producer's output count against the
    // consumer's input count.
    EXPECT_EQ(loadError(sequentialFile({linearChannels(1, 2, rng), linearChannels(1, 1, rng)})),
              "SequentialModel: channel mismatch between submodels 0 and 1 (2 output channels versus 1 input channels)");
    EXPECT_EQ(loadError(sequentialFile({constantModel(0.1, 48000.0), constantModel(0.2, 44100.0)})),
              "SequentialModel: submodel sample rate mismatch (expected 48000, got 44100)");
    // A top-level rate becomes the expected rate, and each child is compared against it.
    EXPECT_EQ(loadError(sequentialFile({constantModel(0.1, 48000.0)}, 44100.0)),
              "SequentialModel: submodel sample rate mismatch (expected 44100, got 48000)");
    // A child with an unknown rate takes on the known one (48000); a chain where every rate is
    // unknown reports -1.
    auto adopted = neural::get_dsp(sequentialFile({constantModel(0.1, 48000.0), constantModel(0.2, -1.0)}));
    EXPECT_EQ(adopted->GetExpectedSampleRate(), 48000.0);
    auto unknown = neural::get_dsp(sequentialFile({constantModel(0.1, -1.0)}));
    EXPECT_EQ(unknown->GetExpectedSampleRate(), -1.0);
}

TEST(Sequential, ConfigErrors)
{
    json withWeights = sequentialFile({constantModel(0.1)});
    withWeights["weights"] = {0.5};
    json noModels = sequentialFile({});
    noModels["config"] = json::object();
    json incomplete = sequentialFile({constantModel(0.1)});
    incomplete["config"]["models"][0].erase("weights");
    json notArray = sequentialFile({});
    // A 'models' object gives the same message as an empty array.
    notArray["config"]["models"] = json::object();
    struct Case
    {
        json file;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {withWeights, "Sequential: top-level weights must be empty; weights belong to the child models"},
             {noModels, "Sequential: config must contain a 'models' array"},
             {sequentialFile({}), "Sequential: 'models' must be a non-empty array"},
             {notArray, "Sequential: 'models' must be a non-empty array"},
             {incomplete,
              "Sequential: each child must be a complete model with version, architecture, config, and weights"},
         })
        EXPECT_EQ(loadError(c.file), c.message);
}

TEST(Sequential, PrewarmIsTheSumOfTheChildrensAndResetKeepsTheirFlags)
{
    auto rng = testsupport::seededRandom(1003);
    auto model = neural::get_dsp(
        sequentialFile({testmodels::lstmFile(1, 2, rng), testmodels::convnetFile(2, {1, 2, 4, 8}, false, rng)}));
    // The chain's prewarm count, 24016, is expected to be the sum of its two children's counts.
    EXPECT_EQ(model->GetPrewarmSamples(), 24000 + 16);
    auto& chain = dynamic_cast<neural::sequential::SequentialModel&>(*model);
    // The flags are set directly on the children; the chain's Reset must keep them and pass the
    // max buffer size of 128 down to each child.
    chain.GetModel(0).SetPrewarmOnReset(false);
    chain.GetModel(1).SetPrewarmOnReset(true);
    model->Reset(48000.0, 128);
    EXPECT_FALSE(chain.GetModel(0).GetPrewarmOnReset());
    EXPECT_TRUE(chain.GetModel(1).GetPrewarmOnReset());
    EXPECT_EQ(chain.GetModel(0).GetMaxBufferSize(), 128);
    EXPECT_EQ(chain.GetModel(1).GetMaxBufferSize(), 128);

    // A child whose Reset throws (a training rate of 0) leaves every flag as it was.
    json bad = testmodels::linearFile(4, "direct", rng);
    bad["sample_rate"] = 0.0;
    json unknownRate = testmodels::lstmFile(1, 2, rng);
    unknownRate.erase("sample_rate");
    auto failing = neural::get_dsp(sequentialFile({unknownRate, bad}, -1.0));
    auto& failingChain = dynamic_cast<neural::sequential::SequentialModel&>(*failing);
    failingChain.GetModel(1).SetPrewarmOnReset(false);
    EXPECT_THROW(failing->Reset(48000.0, 64), std::invalid_argument);
    EXPECT_TRUE(failingChain.GetModel(0).GetPrewarmOnReset());
    EXPECT_FALSE(failingChain.GetModel(1).GetPrewarmOnReset());
}

TEST(Sequential, ChildrenNeverSeeMoreFramesThanTheyWereSizedFor)
{
    auto rng = testsupport::seededRandom(1004);
    const json conv = testmodels::convnetFile(2, {1, 2}, false, rng);
    const json lin = testmodels::linearFile(300, "direct", rng);
    auto chain = neural::get_dsp(sequentialFile({conv, lin}));
    auto& seq = dynamic_cast<neural::sequential::SequentialModel&>(*chain);
    chain->Reset(48000.0, 32);
    const auto x = testmodels::noise(2000, rng);
    // Blocks of 500 exceed the max of 32: run in pieces, same result as blocks of 32.
    const auto big = testmodels::runMono(*chain, x, 500);
    chain->Reset(48000.0, 32);
    EXPECT_EQ(big, testmodels::runMono(*chain, x, 32));
    // Enlarging without Reset sizes the children too.
    chain->SetMaxBufferSize(1024);
    EXPECT_EQ(seq.GetModel(0).GetMaxBufferSize(), 1024);
    EXPECT_EQ(seq.GetModel(1).GetMaxBufferSize(), 1024);
    const auto y = testmodels::runMono(*chain, x, 1024);
    ASSERT_EQ(y.size(), x.size());
    // A size below 0 counts as 0.
    chain->SetMaxBufferSize(-5);
    EXPECT_EQ(chain->GetMaxBufferSize(), 0);
    chain->SetPrewarmOnReset(false); // a prewarm would pick 4096 for a size of 0
    chain->Reset(48000.0, -3);
    EXPECT_EQ(chain->GetMaxBufferSize(), 0);
    EXPECT_EQ(seq.GetModel(1).GetMaxBufferSize(), 0);
}

// ------------------------------------------------------------------- Container

TEST(Container, SelectionTableAndBreakpoints)
{
    // Two constant submodels: size up to 0.5 gives output 0.1, and up to 1.0 gives 0.2.
    auto model = neural::get_dsp(containerFile({{0.5, constantModel(0.1)}, {1.0, constantModel(0.2)}}));
    auto* container = dynamic_cast<neural::container::ContainerModel*>(model.get());
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->GetActiveIndex(), 1u); // starts on the largest
    // The breakpoints are every max_value except the last.
    EXPECT_EQ(container->GetSlimmableSizeBreakpoints(), std::vector<double>{0.5});
    model->Reset(48000.0, 16);
    struct Case
    {
        double size;
        size_t index;
        double output;
    };
    // A size selects the first submodel whose max_value is above it. So 0.5 itself goes to index
    // 1, any size at or above 1.0 such as 7.0 stays on the last one, and 0 or -3 picks index 0.
    for (const Case& c : {Case{0.2, 0, 0.1}, Case{0.5, 1, 0.2}, Case{0.99, 1, 0.2}, Case{7.0, 1, 0.2},
                          Case{0.0, 0, 0.1}, Case{-3.0, 0, 0.1}, Case{1.0, 1, 0.2}})
    {
        container->SetSlimmableSize(c.size);
        EXPECT_EQ(container->GetActiveIndex(), c.index) << c.size;
        const auto y = testmodels::runMono(*model, {0.3, -0.3}, 16);
        // The constants pass through float, so the expected values are 0.1f and 0.2f widened to
        // double, not the double literals.
        EXPECT_EQ(y, (std::vector<double>{static_cast<float>(c.output), static_cast<float>(c.output)})) << c.size;
    }
    EXPECT_EQ(model->NumInputChannels(), 1);
    EXPECT_EQ(model->NumOutputChannels(), 1);
}

TEST(Container, ConfigErrors)
{
    auto rng = testsupport::seededRandom(1005);
    struct Case
    {
        json file;
        std::string message;
    };
    json noSubmodels = containerFile({});
    noSubmodels["config"] = json::object();
    // Equal max_values count as unsorted, so the order must be strictly ascending. The last
    // max_value must be at least 1.0, and every submodel must be mono in and mono out.
    for (const Case& c : std::vector<Case>{
             {containerFile({}), "SlimmableContainer: 'submodels' must be a non-empty array"},
             {containerFile({{0.5, constantModel(0.1)}, {0.5, constantModel(0.2)}}),
              "ContainerModel: submodels must be sorted by ascending max_value"},
             {containerFile({{0.5, constantModel(0.1)}, {0.9, constantModel(0.2)}}),
              "ContainerModel: last submodel max_value must be >= 1.0"},
             {containerFile({{0.5, constantModel(0.1, 44100.0)}, {1.0, constantModel(0.2)}}),
              "ContainerModel: submodel sample rate mismatch (expected 48000, got 44100)"},
             {containerFile({{1.0, linearChannels(1, 2, rng)}}),
              "ContainerModel: submodel 0 has 1 input and 2 output channels; a container's submodels must have 1 and 1"},
         })
        EXPECT_EQ(loadError(c.file), c.message);
    // A config without 'submodels' fails in the JSON library's keyed access before any check of
    // the parser's own.
    EXPECT_THROW(neural::get_dsp(noSubmodels), nlohmann::json::out_of_range);
    // Unknown rates on either side are not compared.
    EXPECT_NO_THROW(neural::get_dsp(containerFile({{1.0, constantModel(0.1, 44100.0)}}, -1.0)));
    EXPECT_NO_THROW(neural::get_dsp(containerFile({{1.0, constantModel(0.1, -1.0)}})));
}

TEST(Container, SwitchingResetsTheChosenSubmodelAndReselectingDoesNot)
{
    auto rng = testsupport::seededRandom(1006);
    const json small = testmodels::lstmFile(1, 3, rng), large = testmodels::lstmFile(1, 5, rng);
    auto model = neural::get_dsp(containerFile({{0.5, small}, {1.0, large}}));
    auto& container = dynamic_cast<neural::container::ContainerModel&>(*model);
    model->Reset(48000.0, 64);
    const auto x = testmodels::noise(640, rng);
    const std::vector<double> first(x.begin(), x.begin() + 320), second(x.begin() + 320, x.end());

    // Reselecting the active (large) one keeps its state: same as uninterrupted.
    auto reference = neural::get_dsp(large);
    reference->Reset(48000.0, 64);
    const auto whole = testmodels::runMono(*reference, x, 64);
    auto y = testmodels::runMono(*model, first, 64);
    // 0.7 still selects index 1, the active one, so no Reset happens. The two halves joined must
    // equal one uninterrupted run of the large model.
    container.SetSlimmableSize(0.7);
    const auto rest = testmodels::runMono(*model, second, 64);
    y.insert(y.end(), rest.begin(), rest.end());
    EXPECT_EQ(y, whole);

    // Switching to the small one runs it from a fresh, prewarmed Reset.
    auto freshSmall = neural::get_dsp(small);
    freshSmall->Reset(48000.0, 64);
    container.SetSlimmableSize(0.1);
    // The comparison is against a freshly loaded small model reset at the same rate and block
    // size, so the container's switch must reproduce that Reset exactly.
    EXPECT_EQ(testmodels::runMono(*model, first, 64), testmodels::runMono(*freshSmall, first, 64));
}
} // namespace
