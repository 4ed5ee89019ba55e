// Slimmable WaveNet: a narrowed variant against a plain WaveNet built from
// weights the test slices itself (the leading rows and columns of every
// matrix of the reference description) and against the scalar reference; the
// size-to-channels table and breakpoints; when variants are built and swapped;
// and the errors, including slicing restrictions raised by SetSlimmableSize.

#include "ModelFiles.h"
#include "ModelRunner.h"
#include "ReferenceWaveNet.h"
#include "SignalCompare.h"

#include "neural/Loader.h"
#include "neural/wavenet/slimmable/SlimmableWaveNet.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace
{
using nlohmann::json;
using neural::slimmable_wavenet::SlimmableWavenet;

// Copies the leading keptRows × keptCols block of a row-major matrix whose rows are `cols` entries
// wide, each entry holding `taps` consecutive values, so all taps of a kept entry stay together.
// For example, a 3 × 4 matrix with one tap kept at 2 × 2 yields flat indices 0, 1, 4, 5. `at`
// throws std::out_of_range if the block reaches past `m`.
std::vector<float> firstRows(const std::vector<float>& m, int cols, int keptRows, int keptCols, int taps = 1)
{
    std::vector<float> out;
    for (int r = 0; r < keptRows; ++r)
        for (int c = 0; c < keptCols; ++c)
            for (int k = 0; k < taps; ++k)
                out.push_back(m.at((static_cast<size_t>(r) * cols + c) * taps + k));
    return out;
}

// Takes the first n values; n must not exceed v.size().
std::vector<float> head(const std::vector<float>& v, int n)
{
    return std::vector<float>(v.begin(), v.begin() + n);
}

/** The narrow model by hand: array a keeps q[a] channels and bottleneck b[a]. */
reference::Model narrow(const reference::Model& full, const std::vector<int>& q, const std::vector<int>& b)
{
    // Builds from a copy of `full`, so layer order, kernels, dilations, gating and FiLM keys carry
    // over; only sizes and weight vectors are overwritten.
    reference::Model n = full;
    for (size_t a = 0; a < full.arrays.size(); ++a)
    {
        const reference::Array& f = full.arrays[a];
        reference::Array& v = n.arrays[a];
        // The first array keeps its full input size; each later array takes as input the channel
        // count kept by the array before it.
        const int in = a == 0 ? f.inputSize : q[a - 1];
        // The last array keeps its full head size; an earlier array's head shrinks to the next
        // array's kept channel count, matching the chained sizes the tests set up.
        const int hs = a + 1 < full.arrays.size() ? q[a + 1] : f.headSize;
        v.channels = q[a];
        v.bottleneck = b[a];
        v.inputSize = in;
        v.headSize = hs;
        // Row stride is the full inputSize, so kept columns are read from their full-width
        // positions.
        v.rechannel = firstRows(f.rechannel, f.inputSize, q[a], in);
        for (size_t l = 0; l < f.layers.size(); ++l)
        {
            const reference::Layer& fl = f.layers[l];
            reference::Layer& vl = v.layers[l];
            // m is 1 for ungated layers and 2 for gated or blended ones, so conv, bias and mixer
            // keep m × b[a] leading rows. For example, a gated layer with B = 4 narrowed to b = 2
            // keeps rows 0 to 3 of 8, over the first q[a] inputs and every tap.
            const int m = f.gate(fl);
            vl.conv = firstRows(fl.conv, f.channels, m * b[a], q[a], fl.kernel);
            vl.convBias = head(fl.convBias, m * b[a]);
            vl.mixer = head(fl.mixer, m * b[a]);
            if (f.layer1x1)
            {
                // Strides by the full bottleneck: keeps q[a] outputs over the first b[a] inputs.
                vl.l1 = firstRows(fl.l1, f.bottleneck, q[a], b[a]);
                vl.l1Bias = head(fl.l1Bias, q[a]);
            }
            if (f.head1x1Out > 0)
                vl.h1 = firstRows(fl.h1, f.bottleneck, f.head1x1Out, b[a]);
            for (const auto& key : f.films)
            {
                // Each FiLM vector holds 2 × channels weights followed by the same number of
                // biases. The kept weights and the kept biases are taken from the two halves
                // separately: for 8 channels narrowed to 4, indices 0 to 7 and 16 to 23. keptRows
                // reads v and vl, whose widths were set above, so these assignments must come
                // first.
                const int fullRows = 2 * f.filmChannels(key, fl);
                const int keptRows = 2 * v.filmChannels(key, vl);
                const auto& w = fl.films.at(key);
                std::vector<float> kept(w.begin(), w.begin() + keptRows);
                kept.insert(kept.end(), w.begin() + fullRows, w.begin() + fullRows + keptRows);
                vl.films[key] = kept;
            }
        }
        // Stride is the full head input width; the kept inputs are v.headIn(), which is the head
        // 1x1 width when there is one, otherwise the narrowed bottleneck.
        v.head = firstRows(f.head, f.headIn(), hs, v.headIn());
        if (f.hasHeadBias)
            v.headBias = head(f.headBias, hs);
    }
    return n;
}

/** The full model's file with an allowed list per array (empty: not slimmable;
    {-1}: a "slimmable" object without "kwargs"). */
json slimmableFile(const reference::Model& m, const std::vector<std::vector<int>>& allowed)
{
    // Array a of the model maps to config["layers"][a], where its "slimmable" object is attached.
    json f = reference::file(m);
    for (size_t a = 0; a < allowed.size(); ++a)
    {
        if (allowed[a].empty())
            continue;
        json s = {{"method", "slice_channels_uniform"}};
        // The {-1} marker leaves out "kwargs", so the loader must choose the allowed list itself.
        if (allowed[a] != std::vector<int>{-1})
            s["kwargs"] = {{"allowed_channels", allowed[a]}};
        f["config"]["layers"][a]["slimmable"] = s;
    }
    return f;
}

// Throws instead of returning null, so a wrong model type fails the test at once.
SlimmableWavenet& asSlim(neural::DSP& model)
{
    auto* s = dynamic_cast<SlimmableWavenet*>(&model);
    if (s == nullptr)
        throw std::logic_error("not a slimmable WaveNet");
    return *s;
}

// Structure is set first and randomize comes last, because randomize sizes every weight vector
// from these shapes.
reference::Model oneArray(int q, int b, std::mt19937& rng)
{
    reference::Model m;
    reference::Array a;
    a.channels = q;
    a.bottleneck = b;
    a.films = {"conv_post_film", "activation_pre_film", "layer1x1_post_film"};
    reference::Layer gated, plain, blended;
    gated.gating = "gated";
    gated.kernel = 3;
    gated.dilation = 2;
    plain.kernel = 2;
    plain.dilation = 5;
    plain.activation = "ReLU";
    blended.gating = "blended";
    blended.kernel = 2;
    a.layers = {gated, plain, blended};
    m.arrays.push_back(a);
    reference::randomize(m, rng, 0.3f);
    return m;
}

/** Runs the slimmable model at `size` (swapped in by the first block) and the
    plain WaveNet of the narrow description, and the scalar reference. */
void expectNarrowMatches(const reference::Model& full, const std::vector<std::vector<int>>& allowed, double size,
                         const std::vector<int>& q, const std::vector<int>& b, const std::string& name)
{
    // A fixed seed gives every call the same input noise.
    auto rng = testsupport::seededRandom(1200);
    auto model = neural::get_dsp(slimmableFile(full, allowed));
    auto& slim = asSlim(*model);
    // Prewarm is off so that both models start from silence, as reference::run does.
    model->SetPrewarmOnReset(false);
    model->Reset(48000.0, 64);
    // Only stages the variant; it takes effect at the first processed block, so active channels
    // are checked after the run.
    slim.SetSlimmableSize(size);
    const reference::Model n = narrow(full, q, b);
    auto plain = neural::get_dsp(reference::file(n));
    plain->SetPrewarmOnReset(false);
    plain->Reset(48000.0, 64);
    const auto x = testmodels::noise(600, rng);
    const auto y = testmodels::runMono(*model, x, 64);
    EXPECT_EQ(slim.GetActiveChannels(), q) << name;
    // The engine's own slicing must match a plain WaveNet of the hand-sliced weights bit for bit;
    // the scalar reference only needs to come within 1e-5 × (1 + peak).
    EXPECT_EQ(y, testmodels::runMono(*plain, x, 64)) << name;
    testmodels::expectClose(y, reference::run(n, x), 1e-5, name);
}

TEST(SlimmableWaveNet, NarrowedVariantEqualsAPlainWaveNetOfTheSlicedWeights)
{
    auto rng = testsupport::seededRandom(1201);
    const auto m = oneArray(8, 4, rng);
    // With allowed {4, 8}, size 0.3 selects 4 channels, and the bottleneck scales from 4 by 4/8 to
    // 2.
    expectNarrowMatches(m, {{4, 8}}, 0.3, {4}, {2}, "slim-one-array-4");
    expectNarrowMatches(m, {{4, 8}}, 1.0, {8}, {4}, "slim-one-array-full");
}

TEST(SlimmableWaveNet, TwoArraysNarrowTheirSharedSizesTogether)
{
    auto rng = testsupport::seededRandom(1202);
    reference::Model m;
    reference::Array a0, a1;
    a0.channels = 4;
    a0.bottleneck = 4;
    a0.headSize = 4;
    a0.layers = {reference::Layer{}, reference::Layer{}};
    a0.layers[1].gating = "gated";
    a0.layers[1].kernel = 2;
    a1.inputSize = 4;
    a1.channels = 4;
    a1.bottleneck = 4;
    a1.headSize = 1;
    a1.films = {"input_mixin_pre_film", "activation_post_film"};
    a1.layers = {reference::Layer{}};
    a1.layers[0].kernel = 3;
    m.arrays = {a0, a1};
    reference::randomize(m, rng, 0.3f);
    // Both arrays drop to 2 channels, so a0's head of 4 shrinks to 2 to feed a1's narrowed input.
    expectNarrowMatches(m, {{2, 4}, {2, 4}}, 0.3, {2, 2}, {2, 2}, "slim-two-arrays");
}

TEST(SlimmableWaveNet, BottleneckScalesWithTheChannelsAndNeverDropsBelowOne)
{
    auto rng = testsupport::seededRandom(1203);
    const auto m = oneArray(16, 8, rng);
    // Q = 16, B = 8: q' = 4 gives B' = 2, q' = 1 gives B' = 1.
    expectNarrowMatches(m, {{1, 4, 16}}, 0.4, {4}, {2}, "slim-b2");
    expectNarrowMatches(m, {{1, 4, 16}}, 0.0, {1}, {1}, "slim-b1");
}

TEST(SlimmableWaveNet, SizeToChannelsAndBreakpoints)
{
    auto rng = testsupport::seededRandom(1204);
    struct Case
    {
        std::vector<int> channels;
        std::vector<std::vector<int>> allowed;
        std::vector<std::pair<double, std::vector<int>>> sizes;
        std::vector<double> breakpoints;
    };
    // Breakpoints split [0, 1] evenly over the allowed entries. The expected counts fit index =
    // floor(size × entries), clamped to the list: 0.3 × 2 gives index 0, that is 4; with the
    // default list 1 to 4, 0.99 × 4 gives index 3, that is 4. Sizes outside [0, 1] clamp. An array
    // with no list keeps its full width.
    const std::vector<Case> cases = {
        {{8}, {{4, 8}}, {{0.3, {4}}, {0.5, {8}}, {1.0, {8}}, {-2.0, {4}}, {0.0, {4}}}, {0.5}},
        {{4}, {{-1}}, {{0.3, {2}}, {0.0, {1}}, {0.99, {4}}, {5.0, {4}}}, {0.25, 0.5, 0.75}},
        {{4, 8}, {{2, 4}, {4, 8}}, {{0.2, {2, 4}}, {0.7, {4, 8}}}, {0.5}},
        {{4, 8}, {{}, {4, 8}}, {{0.2, {4, 4}}}, {0.5}},
    };
    for (const Case& c : cases)
    {
        reference::Model m;
        for (size_t a = 0; a < c.channels.size(); ++a)
        {
            reference::Array arr;
            arr.channels = c.channels[a];
            // Bottleneck equals channels, and sizes chain so that each head feeds the next array's
            // input.
            arr.bottleneck = c.channels[a];
            arr.inputSize = a == 0 ? 1 : c.channels[a - 1];
            arr.headSize = a + 1 < c.channels.size() ? c.channels[a + 1] : 1;
            arr.layers = {reference::Layer{}};
            m.arrays.push_back(arr);
        }
        reference::randomize(m, rng);
        auto model = neural::get_dsp(slimmableFile(m, c.allowed));
        auto& slim = asSlim(*model);
        EXPECT_EQ(slim.GetSlimmableSizeBreakpoints(), c.breakpoints);
        for (const auto& [size, expected] : c.sizes)
            EXPECT_EQ(slim.ChannelsForSize(size), expected) << size;
    }
}

TEST(SlimmableWaveNet, VariantsAreBuiltOncePerChangeAndSwappedAtTheNextBlock)
{
    auto rng = testsupport::seededRandom(1205);
    auto model = neural::get_dsp(slimmableFile(oneArray(8, 8, rng), {{2, 4, 8}}));
    auto& slim = asSlim(*model);
    model->Reset(48000.0, 32);
    // The full-width variant is built at load.
    EXPECT_EQ(slim.GetVariantsBuilt(), 1); // the full width, at load
    EXPECT_EQ(slim.GetActiveChannels(), std::vector<int>{8});

    // With three entries the breakpoints are 1/3 and 2/3, so 0.1 and 0.2 both give 2 channels, and
    // only the first call builds.
    slim.SetSlimmableSize(0.1);
    slim.SetSlimmableSize(0.2); // same counts: nothing new
    EXPECT_EQ(slim.GetVariantsBuilt(), 2);
    EXPECT_EQ(slim.GetActiveChannels(), std::vector<int>{8}); // not before the next block
    testmodels::runMono(*model, testmodels::noise(32, rng), 32);
    EXPECT_EQ(slim.GetActiveChannels(), std::vector<int>{2});

    // Back to the active counts before a swap drops the staged variant.
    slim.SetSlimmableSize(0.5);
    slim.SetSlimmableSize(0.0);
    EXPECT_EQ(slim.GetVariantsBuilt(), 3);
    testmodels::runMono(*model, testmodels::noise(32, rng), 32);
    EXPECT_EQ(slim.GetActiveChannels(), std::vector<int>{2});
    // Asking again for the active counts builds nothing.
    slim.SetSlimmableSize(0.0);
    EXPECT_EQ(slim.GetVariantsBuilt(), 3);
}

TEST(SlimmableWaveNet, ConfigurationErrors)
{
    auto rng = testsupport::seededRandom(1206);
    const auto m = oneArray(8, 8, rng);
    struct Case
    {
        std::vector<std::vector<int>> allowed;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{{8, 4}}, "SlimmableWavenet: allowed_channels must be sorted ascending"},
             {{{4, 4, 8}}, "SlimmableWavenet: allowed_channels must be sorted ascending"},
             {{{4, 6}}, "SlimmableWavenet: last allowed_channels entry must equal the full channel count for that array"},
             {{{}}, "SlimmableWavenet: at least one layer array must have allowed_channels"},
         })
    {
        // Each case starts from a valid file and replaces only the list: descending, duplicated,
        // last entry not equal to the full 8, and an empty list that leaves no array slimmable.
        json f = slimmableFile(m, {{4, 8}});
        f["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = c.allowed[0];
        try
        {
            neural::get_dsp(f);
            ADD_FAILURE() << "loaded: " << c.message;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    json prune = slimmableFile(m, {{4, 8}});
    prune["config"]["layers"][0]["slimmable"]["method"] = "prune";
    EXPECT_THROW(neural::get_dsp(prune), std::runtime_error);
    json strings = slimmableFile(m, {{4, 8}});
    // Strings fail in nlohmann's conversion to int before any check of the engine, hence
    // type_error and not runtime_error.
    strings["config"]["layers"][0]["slimmable"]["kwargs"]["allowed_channels"] = {"4", "8"};
    EXPECT_THROW(neural::get_dsp(strings), nlohmann::json::type_error);

    // A post-stack head is refused at load, whatever the allowed list.
    reference::Model withPost = m;
    reference::PostHead post;
    post.kernels = {1};
    withPost.post = post;
    reference::randomize(withPost, rng);
    try
    {
        neural::get_dsp(slimmableFile(withPost, {{4, 8}}));
        ADD_FAILURE() << "loaded with a post-stack head";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "SlimmableWavenet: post-stack head is not supported");
    }
}

TEST(SlimmableWaveNet, SlicingRestrictionsAreRaisedBySetSlimmableSizeNotAtLoad)
{
    auto rng = testsupport::seededRandom(1207);
    reference::Model m = oneArray(8, 8, rng);
    // headKernel is changed before randomize so that the head weights are sized for three taps.
    m.arrays[0].headKernel = 3;
    reference::randomize(m, rng);
    auto model = neural::get_dsp(slimmableFile(m, {{4, 8}})); // loads: full width needs no slicing
    auto& slim = asSlim(*model);
    model->Reset(48000.0, 32);
    try
    {
        // The narrowed head needs slicing, so the error comes here and not at load.
        slim.SetSlimmableSize(0.2);
        ADD_FAILURE() << "narrowed a head of kernel 3";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "SlimmableWavenet: head rechannel kernel_size must be 1 (slimming with head "
                                         "kernel_size > 1 is not implemented)");
    }
    // The full model keeps running.
    auto plain = neural::get_dsp(reference::file(m));
    plain->Reset(48000.0, 32);
    const auto x = testmodels::noise(200, rng);
    // After the refused call the model stays at full width and matches a plain load of the same
    // file bit for bit.
    EXPECT_EQ(testmodels::runMono(*model, x, 32), testmodels::runMono(*plain, x, 32));
    EXPECT_EQ(slim.GetActiveChannels(), std::vector<int>{8});
}
} // namespace
