// Two instances of one model: how much input history decides the output (bit
// for bit), and the state copy that hands one instance's history to the other.
// Both let a caller run one instance for two channels with the same audio.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "ReferenceWaveNet.h"

#include "neural/Loader.h"
#include "neural/wavenet/WaveNetConfig.h"
#include "neural/wavenet/a2/A2FastModel.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace
{
using nlohmann::json;
using neural::wavenet::a2_fast::A2FastModel;
using neural::wavenet::a2_fast::KernelChoice;

/** Bit-for-bit equality from sample `from` on; the first difference named. */
void expectIdenticalFrom(const std::vector<double>& a, const std::vector<double>& b, size_t from,
                         const std::string& name)
{
    ASSERT_EQ(a.size(), b.size()) << name;
    for (size_t i = from; i < a.size(); ++i)
        ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0)
            << name << ": first difference at sample " << i << " (" << a[i] << " vs " << b[i] << ")";
}

bool anyDifferenceBefore(const std::vector<double>& a, const std::vector<double>& b, size_t end)
{
    for (size_t i = 0; i < end && i < a.size(); ++i)
        if (a[i] != b[i])
            return true;
    return false;
}

/** receiver and twin share a past that source does not; receiver refuses
    source's state and then goes on exactly like twin. */
void expectRefusedAndUnchanged(neural::DSP& source, neural::DSP& receiver, neural::DSP& twin, std::mt19937& rng,
                               const std::string& name)
{
    const auto past = testmodels::noise(400, rng);
    testmodels::runMono(source, testmodels::noise(400, rng), 64);
    testmodels::runMono(receiver, past, 64);
    testmodels::runMono(twin, past, 64);
    EXPECT_FALSE(receiver.CopyStateFrom(source)) << name;
    const auto next = testmodels::noise(300, rng);
    expectIdenticalFrom(testmodels::runMono(receiver, next, 64), testmodels::runMono(twin, next, 64), 0, name);
}

reference::Layer layer(int kernel, int dilation, const char* gating = "none", const char* activation = "Tanh")
{
    reference::Layer l;
    l.kernel = kernel;
    l.dilation = dilation;
    l.gating = gating;
    l.activation = activation;
    return l;
}

/** Two arrays, gated and blended layers, every FiLM, a head 1x1 and a post-stack head. */
reference::Model everyPart(std::mt19937& rng)
{
    reference::Model m;
    reference::Array a;
    a.channels = 4;
    a.bottleneck = 3;
    a.head1x1Out = 2;
    a.headSize = 3;
    a.headKernel = 3;
    a.headDilation = 2;
    a.films = {"conv_pre_film", "conv_post_film", "activation_post_film", "head1x1_post_film"};
    a.layers = {layer(3, 2, "gated"), layer(2, 5, "blended"), layer(4, 9, "none", "ReLU")};
    reference::Array b;
    b.inputSize = 4;
    b.channels = 3;
    b.bottleneck = 3;
    b.headSize = 2;
    b.layers = {layer(3, 1, "gated"), layer(2, 11)};
    m.arrays = {a, b};
    reference::PostHead p;
    p.channels = 3;
    p.kernels = {2, 3};
    p.activation = "Tanh"; // a ReLU here can silence the whole model for some weights
    m.post = p;
    reference::randomize(m, rng, 0.3f);
    return m;
}

struct ModelCase
{
    const char* name;
    /** Builds one instance; called twice (or more) with equal rng states for equal weights. */
    std::function<std::unique_ptr<neural::DSP>(std::mt19937& rng)> make;
    long long inputHistory; // what the model must report
};

std::unique_ptr<neural::DSP> a2(std::mt19937& rng, int q, KernelChoice choice)
{
    auto model = neural::get_dsp(
        testmodels::modelFile(testmodels::a2Config(q), testmodels::randomWeights(testmodels::a2WeightCount(q), rng)));
    if (auto* m8 = dynamic_cast<A2FastModel<8>*>(model.get()))
        m8->SetKernelChoice(choice);
    if (auto* m3 = dynamic_cast<A2FastModel<3>*>(model.get()))
        m3->SetKernelChoice(choice);
    return model;
}

json conditionedFile(std::mt19937& rng)
{
    json file = reference::file(everyPart(rng));
    reference::Model c;
    reference::Array ca;
    ca.layers = {layer(3, 4), layer(2, 1)};
    ca.headKernel = 2;
    c.arrays.push_back(ca);
    reference::randomize(c, rng);
    file["config"]["condition_dsp"] = reference::file(c);
    return file;
}

// Receptive fields by hand: 1 + the sum of dilation x (kernel - 1) over every
// layer and head, plus the condition model's own minus one.
constexpr long long kEveryPartHistory = 1 + (2 * 2 + 5 * 1 + 9 * 3 + 2 * 2) + (1 * 2 + 11 * 1 + 0) + (1 + 2);
constexpr long long kConditionHistory = 1 + (4 * 2 + 1 * 1 + 1 * 1);

const ModelCase kCases[] = {
    {"A2q8", [](std::mt19937& rng) { return a2(rng, 8, KernelChoice::Automatic); }, 6347},
    {"A2q3Portable", [](std::mt19937& rng) { return a2(rng, 3, KernelChoice::Portable); }, 6347},
    {"GeneralA2Shape",
     [](std::mt19937& rng) {
         return neural::wavenet::parse_config_json(testmodels::a2Config(8), 48000.0)
             ->create(testmodels::randomWeights(testmodels::a2WeightCount(8), rng), 48000.0);
     },
     6347},
    {"GeneralEveryPart", [](std::mt19937& rng) { return neural::get_dsp(reference::file(everyPart(rng))); },
     kEveryPartHistory},
    {"GeneralConditioned", [](std::mt19937& rng) { return neural::get_dsp(conditionedFile(rng)); },
     kEveryPartHistory + kConditionHistory - 1},
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

class TwoInstances : public ::testing::TestWithParam<ModelCase>
{
protected:
    /** One more instance with the same weights, reset for blocks of up to maxBlock. */
    std::unique_ptr<neural::DSP> instance(int maxBlock)
    {
        std::mt19937 rng(testsupport::testSeed() ^ 0x5eedu);
        auto model = GetParam().make(rng);
        model->Reset(48000.0, maxBlock);
        return model;
    }
    void build(int maxBlock)
    {
        a = instance(maxBlock);
        b = instance(maxBlock);
    }
    std::unique_ptr<neural::DSP> a, b;
};

// Fed different pasts and then the same input, the two instances agree from
// input-history − 1 samples on, bit for bit, and not before: the past did
// matter. (The last samples before that usually agree too: what the oldest
// input adds is lost in the rounding. The hand-counted history is the check
// that the reported one is not too short.)
TEST_P(TwoInstances, AgreeOnceTheyHaveSharedTheReportedInputHistory)
{
    auto rng = testsupport::seededRandom(41);
    for (int block : {1, 37, 64})
    {
        SCOPED_TRACE(block);
        build(64);
        const long long history = a->GetInputHistory();
        ASSERT_EQ(history, GetParam().inputHistory);
        const auto size = static_cast<size_t>(history) + 200;
        testmodels::runMono(*a, testmodels::noise(size, rng), block);
        testmodels::runMono(*b, testmodels::noise(size, rng), block);
        const auto shared = testmodels::noise(size, rng);
        const auto ya = testmodels::runMono(*a, shared, block);
        const auto yb = testmodels::runMono(*b, shared, block);
        EXPECT_TRUE(anyDifferenceBefore(ya, yb, static_cast<size_t>(history - 1)));
        expectIdenticalFrom(ya, yb, static_cast<size_t>(history - 1), GetParam().name);
    }
}

// After the copy the receiving instance gives what the source gives from the
// very next sample, in any block size; a twin that was not copied does not.
TEST_P(TwoInstances, CopiedStateGivesTheSourcesOutputFromTheFirstSample)
{
    auto rng = testsupport::seededRandom(42);
    for (int block : {1, 17, 64})
    {
        SCOPED_TRACE(block);
        build(64);
        const auto before = static_cast<size_t>(GetParam().inputHistory) + 100;
        const auto otherPast = testmodels::noise(before, rng);
        testmodels::runMono(*a, testmodels::noise(before, rng), block);
        testmodels::runMono(*b, otherPast, block);

        auto twin = instance(64);
        testmodels::runMono(*twin, otherPast, block);

        ASSERT_TRUE(b->CopyStateFrom(*a));
        const auto next = testmodels::noise(300, rng);
        const auto ya = testmodels::runMono(*a, next, block);
        const auto yb = testmodels::runMono(*b, next, block);
        expectIdenticalFrom(ya, yb, 0, GetParam().name);
        EXPECT_TRUE(anyDifferenceBefore(ya, testmodels::runMono(*twin, next, block), next.size()));
    }
}

// A copy between instances sized differently is refused and leaves the
// receiver exactly as it was: it goes on like a twin that was never asked.
TEST_P(TwoInstances, RefusesADifferentMaxBufferSizeAndChangesNothing)
{
    auto rng = testsupport::seededRandom(43);
    build(64);
    auto twin = instance(64);
    a->Reset(48000.0, 128);
    expectRefusedAndUnchanged(*a, *b, *twin, rng, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(StateCopy, TwoInstances, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Architectures with unbounded memory (or none reported) say so, and every
// pairing that is not the same layout is refused.
TEST(StateCopy, OptOutsAndMismatchedLayoutsAreRefused)
{
    auto rng = testsupport::seededRandom(44);
    const auto load = [](const json& file) {
        auto model = neural::get_dsp(file);
        model->Reset(48000.0, 64);
        return model;
    };
    auto lstm = load(testmodels::lstmFile(1, 4, rng));
    auto lstm2 = load(testmodels::lstmFile(1, 4, rng));
    auto convnet = load(testmodels::convnetFile(3, {1, 2, 4}, false, rng));
    auto linear = load(testmodels::linearFile(2000, "fft", rng));
    for (auto* model : {lstm.get(), convnet.get(), linear.get()})
        EXPECT_EQ(model->GetInputHistory(), 0);
    EXPECT_FALSE(lstm2->CopyStateFrom(*lstm));

    // A WaveNet conditioned by an LSTM remembers without bound, and cannot copy the LSTM.
    json conditioned = reference::file(everyPart(rng));
    conditioned["config"]["condition_dsp"] = testmodels::lstmFile(1, 3, rng);
    auto wl = load(conditioned), wl2 = load(conditioned), twin = load(conditioned);
    EXPECT_EQ(wl->GetInputHistory(), 0);
    // Refused only by the condition model, after the layers matched: still nothing changed.
    expectRefusedAndUnchanged(*wl, *wl2, *twin, rng, "refused-by-condition");

    auto q8 = a2(rng, 8, KernelChoice::Automatic), q3 = a2(rng, 3, KernelChoice::Automatic);
    q8->Reset(48000.0, 64);
    q3->Reset(48000.0, 64);
    auto everything = load(reference::file(everyPart(rng)));
    auto conditionedWaveNet = load(conditionedFile(rng));
    reference::Model small;
    small.arrays.push_back(reference::Array{});
    small.arrays[0].layers = {layer(2, 1)};
    reference::randomize(small, rng);
    auto tiny = load(reference::file(small));

    EXPECT_FALSE(q8->CopyStateFrom(*q3));
    EXPECT_FALSE(q3->CopyStateFrom(*q8));
    EXPECT_FALSE(q8->CopyStateFrom(*everything));
    EXPECT_FALSE(everything->CopyStateFrom(*q8));
    EXPECT_FALSE(everything->CopyStateFrom(*tiny));
    EXPECT_FALSE(everything->CopyStateFrom(*conditionedWaveNet));
    EXPECT_FALSE(conditionedWaveNet->CopyStateFrom(*everything));
    EXPECT_FALSE(everything->CopyStateFrom(*lstm));
    EXPECT_TRUE(q8->CopyStateFrom(*q8));
}
} // namespace
