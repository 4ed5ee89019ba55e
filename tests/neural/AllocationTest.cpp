// No allocation in process once a model is reset: the A2 fast path (both
// kernel builds) and general WaveNets with every optional part, at block
// sizes from 1 to above the max buffer size.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "ReferenceWaveNet.h"

#include "neural/Loader.h"
#include "neural/SlimmableModel.h"
#include "neural/wavenet/a2/A2FastModel.h"

#include <AllocationCounter.h>
#include <TestSupport.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
using nlohmann::json;

/** Process-sized buffers made before arming the counter. */
struct Buffers
{
    // Both vectors are allocated here, before any counter exists, so the memory they take is never
    // counted.
    explicit Buffers(size_t n, std::mt19937& rng) : in(testmodels::noise(n, rng)), out(n, 0.0) {}
    std::vector<double> in, out;
};

/** Processes blocks of 1, 17, the max and above the max, in and out of place;
    under a sanitizer (counter inactive) the same calls still run, checked for
    memory errors, and only the count is skipped. */
void expectNoAllocation(neural::DSP& model, int maxBlock, const std::string& name)
{
    // The fixed seed makes each run get the same noise. The 4 * 4096 = 16384 samples hold the
    // largest block used, 3 * 512 + 5 = 1541.
    auto rng = testsupport::seededRandom(31);
    Buffers b(4 * 4096, rng);
    // Reset runs before the counter is armed, so any sizing work it does is not counted.
    model.Reset(48000.0, maxBlock);
    // The last block is above maxBlock (197 for 64, 1541 for 512), so the model's handling of
    // oversized blocks must not allocate either.
    for (int block : {1, 17, maxBlock, 3 * maxBlock + 5})
    {
        // Declared outside the inner scope so the count survives the counter's destruction at the
        // closing brace.
        size_t allocations = 0;
        {
            testsupport::AllocationCounter counter;
            for (int rep = 0; rep < 3; ++rep)
            {
                double* in = b.in.data();
                double* out = b.out.data();
                model.process(&in, &out, block);
                // The in-place call overwrites b.in with output, so later repetitions and block
                // sizes are fed processed signal rather than the original noise.
                model.process(&in, &in, block); // in place
            }
            allocations = counter.count();
        }
        if (testsupport::AllocationCounter::isActive())
        {
            EXPECT_EQ(allocations, 0u) << name << " block " << block;
        }
        // Only the first block samples are checked; they were written by the last out-of-place
        // call of the third repetition.
        for (int t = 0; t < block; ++t)
            ASSERT_TRUE(std::isfinite(b.out[static_cast<size_t>(t)])) << name;
    }
}

// Covers 8 and 3 channels, each with the portable and the automatic kernel. Each dynamic_cast
// applies only when the loaded object is that exact instantiation; otherwise the kernel choice is
// left as loaded.
TEST(NoAllocation, A2FastModelBothKernelsAndChannelCounts)
{
    auto rng = testsupport::seededRandom(32);
    for (int q : {8, 3})
        for (auto choice : {neural::wavenet::a2_fast::KernelChoice::Portable,
                            neural::wavenet::a2_fast::KernelChoice::Automatic})
        {
            auto w = testmodels::randomWeights(testmodels::a2WeightCount(q), rng);
            auto model = neural::get_dsp(testmodels::modelFile(testmodels::a2Config(q), w));
            if (auto* m8 = dynamic_cast<neural::wavenet::a2_fast::A2FastModel<8>*>(model.get()))
                m8->SetKernelChoice(choice);
            if (auto* m3 = dynamic_cast<neural::wavenet::a2_fast::A2FastModel<3>*>(model.get()))
                m3->SetKernelChoice(choice);
            for (int maxBlock : {64, 512})
                expectNoAllocation(*model, maxBlock, "a2-q" + std::to_string(q));
        }
    // The skip comes after all the processing, so a sanitizer run still exercises every call for
    // memory errors before it is reported as skipped.
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}

TEST(NoAllocation, GeneralWaveNetWithEveryOptionalPart)
{
    auto rng = testsupport::seededRandom(33);
    // The main model turns on every optional part at once: a bottleneck, a 1x1 head, a head
    // kernel, all eight FiLM positions, gated, blended and plain ReLU layers, and a post head.
    // With them on, any per-block allocation in one of these parts shows up in the count.
    reference::Model m;
    reference::Array a;
    a.channels = 4;
    a.bottleneck = 3;
    a.head1x1Out = 2;
    a.headSize = 2;
    a.headKernel = 3;
    a.films = {"conv_pre_film",       "conv_post_film",       "input_mixin_pre_film", "input_mixin_post_film",
               "activation_pre_film", "activation_post_film", "layer1x1_post_film",   "head1x1_post_film"};
    reference::Layer gated, blended, plain;
    gated.gating = "gated";
    gated.kernel = 3;
    gated.dilation = 2;
    blended.gating = "blended";
    blended.kernel = 2;
    blended.dilation = 5;
    plain.activation = "ReLU";
    a.layers = {gated, blended, plain};
    m.arrays.push_back(a);
    reference::PostHead p;
    p.kernels = {2, 2};
    m.post = p;
    reference::randomize(m, rng, 0.3f);
    json file = reference::file(m);
    // And a condition model in front.
    json cond = reference::file([&] {
        reference::Model c;
        reference::Array ca;
        ca.layers = {reference::Layer{}};
        c.arrays.push_back(ca);
        reference::randomize(c, rng);
        return c;
    }());
    auto model = neural::get_dsp(file);
    expectNoAllocation(*model, 64, "general");
    // The first model was already built from the unmodified JSON; adding condition_dsp here only
    // affects the second load.
    file["config"]["condition_dsp"] = cond;
    auto conditioned = neural::get_dsp(file);
    expectNoAllocation(*conditioned, 128, "general-conditioned");
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}

// One instance takes another's whole history between two blocks: the A2
// rings and the general WaveNet's convolutions (with a condition model) alike.
TEST(NoAllocation, StateCopyBetweenTwoInstances)
{
    // A one-layer condition model feeds a two-layer main model whose second layer has dilation 7
    // and kernel 3. This is the general WaveNet case, tested alongside the 8-channel A2 file.
    auto rng = testsupport::seededRandom(38);
    reference::Model c;
    c.arrays.push_back(reference::Array{});
    c.arrays[0].layers = {reference::Layer{}};
    reference::randomize(c, rng);
    reference::Model m;
    m.arrays.push_back(reference::Array{});
    m.arrays[0].layers = {reference::Layer{}, reference::Layer{}};
    m.arrays[0].layers[1].dilation = 7;
    m.arrays[0].layers[1].kernel = 3;
    reference::randomize(m, rng);
    json conditioned = reference::file(m);
    conditioned["config"]["condition_dsp"] = reference::file(c);
    const json files[] = {
        testmodels::modelFile(testmodels::a2Config(8), testmodels::randomWeights(testmodels::a2WeightCount(8), rng)),
        conditioned};
    for (const json& file : files)
    {
        auto source = neural::get_dsp(file);
        auto receiver = neural::get_dsp(file);
        source->Reset(48000.0, 512);
        receiver->Reset(48000.0, 512);
        // Allocated per file, before the counter is armed.
        Buffers b(512, rng);
        double* in = b.in.data();
        double* out = b.out.data();
        // One full 512-sample block gives the source a history to copy.
        source->process(&in, &out, 512);
        bool copied = false;
        size_t allocations = 0;
        {
            testsupport::AllocationCounter counter;
            // Both the state copy and the first 300-sample block after it run inside the counter;
            // the returned flag is checked only after the counter is gone.
            copied = receiver->CopyStateFrom(*source);
            receiver->process(&in, &out, 300);
            allocations = counter.count();
        }
        EXPECT_TRUE(copied);
        if (testsupport::AllocationCounter::isActive())
        {
            EXPECT_EQ(allocations, 0u) << file["architecture"];
        }
    }
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}

TEST(NoAllocation, LSTMAndConvNet)
{
    auto rng = testsupport::seededRandom(34);
    // Each model is checked at more than one max block size where the loop allows, since sizing
    // depends on Reset's maxBlock.
    auto lstm = neural::get_dsp(testmodels::lstmFile(2, 6, rng));
    expectNoAllocation(*lstm, 64, "lstm");
    for (bool batchnorm : {false, true})
    {
        auto convnet = neural::get_dsp(testmodels::convnetFile(4, {1, 2, 4, 8, 16}, batchnorm, rng));
        expectNoAllocation(*convnet, 64, batchnorm ? "convnet-bn" : "convnet");
        expectNoAllocation(*convnet, 512, batchnorm ? "convnet-bn" : "convnet");
    }
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}

TEST(NoAllocation, LinearDirectAndPartitionedFft)
{
    auto rng = testsupport::seededRandom(35);
    // Receptive fields 300 (direct), 1025 and 9000 (auto) and 50000 (fft) reach both
    // implementations. Each one is run at two max block sizes.
    for (const auto& [rf, implementation] : std::vector<std::pair<int, std::string>>{
             {300, "direct"}, {1025, "auto"}, {9000, "auto"}, {50000, "fft"}})
    {
        auto model = neural::get_dsp(testmodels::linearFile(rf, implementation, rng));
        for (int maxBlock : {64, 512})
            expectNoAllocation(*model, maxBlock, "linear-" + std::to_string(rf));
    }
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}

TEST(NoAllocation, SequentialAndContainer)
{
    auto rng = testsupport::seededRandom(36);
    const json lstm = testmodels::lstmFile(1, 4, rng);
    const json convnet = testmodels::convnetFile(3, {1, 2, 4}, true, rng);
    const json linear = testmodels::linearFile(2000, "auto", rng);
    // The top-level weights are empty because each child carries its own weights.
    auto chain = neural::get_dsp({{"version", "0.5.4"},
                                  {"architecture", "Sequential"},
                                  {"config", {{"models", {lstm, convnet, linear}}}},
                                  {"weights", json::array()}});
    expectNoAllocation(*chain, 64, "sequential");
    json submodels = json::array();
    submodels.push_back({{"max_value", 0.5}, {"model", convnet}});
    submodels.push_back({{"max_value", 1.0}, {"model", lstm}});
    auto container = neural::get_dsp({{"version", "0.5.4"},
                                      {"architecture", "SlimmableContainer"},
                                      {"config", {{"submodels", submodels}}},
                                      {"weights", json::array()}});
    expectNoAllocation(*container, 64, "container-large");
    // The switch runs outside any counter; expectNoAllocation's own Reset then runs before
    // counting starts.
    dynamic_cast<neural::SlimmableModel&>(*container).SetSlimmableSize(0.1); // the switch itself may allocate
    expectNoAllocation(*container, 64, "container-small");
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}

TEST(NoAllocation, SlimmableWaveNetIncludingTheBlockThatSwapsVariants)
{
    auto rng = testsupport::seededRandom(37);
    // A slimmable WaveNet with one FiLM position (conv_post_film).
    auto model = neural::get_dsp(reference::slimmableFile(rng, 4, 1, {"conv_post_film"}));
    expectNoAllocation(*model, 64, "slimmable-full");
    // Staged here, taken over by the first process call inside the counter;
    // releasing the old variant frees memory but takes none.
    dynamic_cast<neural::SlimmableModel&>(*model).SetSlimmableSize(0.1);
    expectNoAllocation(*model, 64, "slimmable-swap");
    // A second swap at a larger max block, so the variant taken over must also be sized for 128.
    dynamic_cast<neural::SlimmableModel&>(*model).SetSlimmableSize(0.5);
    expectNoAllocation(*model, 128, "slimmable-swap-again");
    if (!testsupport::AllocationCounter::isActive())
        GTEST_SKIP() << "counting allocator inactive under sanitizers: processed, count not checked";
}
} // namespace
