// Stereo at mono cost: while both channels carry the same audio, a slot runs
// channel 0's model only. Held, bit for bit, to a stage that always runs both
// instances, through every way the channels can meet and part, at direct and
// resampled rates, in every block size, across resets and the recovery from
// a non-finite output; and the processor around it likewise.

#include "JuceTestEnvironment.h"
#include "ModelStage.h"
#include "ModelFiles.h"
#include "ProcessorRig.h"
#include "ReferenceWaveNet.h"
#include "TestCaptures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

using testsupport::Captures;
using testsupport::Channels;
using testsupport::ProcessorRig;
using vq6::ModelStage;

namespace
{
constexpr ModelStage::Slot kSlots[] = {ModelStage::Primary, ModelStage::BufferedBypass};

/** The product's A2 shape with a different set of random weights per slot. */
struct TwoCaptures
{
    TwoCaptures() : primary(1), buffered(2)
    {
        table[0] = {"Primary", testsupport::kA2ModelText, primary.weights.data(), primary.weights.size()};
        table[1] = {"BufferedBypass", testsupport::kA2ModelText, buffered.weights.data(), buffered.weights.size()};
    }
    testsupport::TestCaptures primary, buffered;
    vq6::EmbeddedCapture table[2];
};

/** A capture made from a whole model file: its text without the weights, and the weights. */
struct FileCapture
{
    FileCapture(const char* name, nlohmann::json file) : name(name)
    {
        weights = file.at("weights").get<std::vector<float>>();
        file.erase("weights");
        text = file.dump();
    }
    vq6::EmbeddedCapture capture() const { return {name, text.c_str(), weights.data(), weights.size()}; }
    const char* name;
    std::string text;
    std::vector<float> weights;
};

/** How a block's two channels relate. */
enum class Pair
{
    same,        // one noise on both channels
    differ,      // independent noise per channel
    oneSample,   // the same, but channel 1 differs in the block's middle sample
    nanBoth,     // the same, with a NaN in the middle of both
    nanRight,    // the same, with a NaN in the middle of channel 1 only
};

/** One stage with channel linking, one without, fed the same blocks; every
    output compared bit for bit, both slots. */
class LinkedAgainstPlain
{
public:
    LinkedAgainstPlain(const vq6::EmbeddedCapture* table, std::size_t count, double rate, int block)
        : block(block), rng(testsupport::seededRandom(static_cast<std::uint32_t>(rate) + static_cast<std::uint32_t>(block)))
    {
        plain.setChannelLinking(false);
        for (auto* stage : {&linked, &plain})
        {
            stage->setCaptureTable(table, count);
            stage->prepare(rate, std::max(block, 512), 2);
            stage->loadEmbedded(ModelStage::Primary, "Primary");
            stage->loadEmbedded(ModelStage::BufferedBypass, "BufferedBypass");
        }
        for (auto& side : buffers)
            for (auto& channel : side)
                channel.resize(static_cast<std::size_t>(block));
    }

    /** `blocks` blocks of the given pairing; false after the first mismatch. */
    bool run(Pair pair, int blocks, int channels = 2)
    {
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int b = 0; b < blocks; ++b)
        {
            std::vector<float> left(static_cast<std::size_t>(block)), right(left.size());
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                left[i] = noise(rng);
                right[i] = pair == Pair::differ ? noise(rng) : left[i];
            }
            const std::size_t middle = left.size() / 2;
            if (pair == Pair::oneSample)
                right[middle] = -right[middle] + 0.125f;
            if (pair == Pair::nanBoth || pair == Pair::nanRight)
                right[middle] = std::numeric_limits<float>::quiet_NaN();
            if (pair == Pair::nanBoth)
                left[middle] = right[middle];

            identical = pair == Pair::same || pair == Pair::nanBoth ? identical + block : 0;
            if (pair == Pair::oneSample || pair == Pair::nanRight)
                identical = static_cast<std::int64_t>(left.size() - middle - 1);
            for (auto slot : kSlots)
                if (!runSlot(slot, left, right, channels))
                    return false;
            position += block;
        }
        return true;
    }

    void reset()
    {
        linked.reset();
        plain.reset();
        identical = 0;
    }

    bool isLinked(ModelStage::Slot slot) const { return linked.isChannelLinked(slot); }

    ModelStage linked, plain;
    int block;
    // Samples since the channels last differed, as fed.
    std::int64_t identical = 0;

private:
    bool runSlot(ModelStage::Slot slot, const std::vector<float>& left, const std::vector<float>& right, int channels)
    {
        ModelStage* stages[] = {&linked, &plain};
        for (int s = 0; s < 2; ++s)
        {
            buffers[s][0] = left;
            buffers[s][1] = right;
            float* pointers[] = {buffers[s][0].data(), buffers[s][1].data()};
            juce::dsp::AudioBlock<float> audio(pointers, static_cast<std::size_t>(channels),
                                               static_cast<std::size_t>(block));
            stages[s]->process(slot, audio);
        }
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < left.size(); ++i)
                if (std::memcmp(&buffers[0][c][i], &buffers[1][c][i], sizeof(float)) != 0)
                {
                    ADD_FAILURE() << "slot " << slot << ", channel " << c << ": sample " << position + static_cast<std::int64_t>(i)
                                  << " is " << buffers[0][c][i] << " linked, " << buffers[1][c][i] << " plain";
                    testsupport::writeEvidence("channel-link-linked", buffers[0][c], 48000.0);
                    testsupport::writeEvidence("channel-link-plain", buffers[1][c], 48000.0);
                    return false;
                }
        return true;
    }

    std::mt19937 rng;
    std::vector<float> buffers[2][2];
    std::int64_t position = 0;
};

/** Blocks that cover at least `samples`. */
int blocksFor(std::int64_t samples, int block)
{
    return static_cast<int>((samples + block - 1) / block);
}

struct LinkCase
{
    double rate;
    int block;
};

void PrintTo(const LinkCase& c, std::ostream* os)
{
    *os << c.rate << " Hz, block " << c.block;
}

class ChannelLink : public ::testing::TestWithParam<LinkCase>
{
};

// The whole story of two channels, every block compared with the plain stage.
TEST_P(ChannelLink, IsBitIdenticalToRunningBothInstances)
{
    const auto [rate, block] = GetParam();
    TwoCaptures captures;
    LinkedAgainstPlain rig(captures.table, 2, rate, block);
    const std::int64_t history = rig.linked.linkHistory(ModelStage::Primary);
    ASSERT_EQ(history, rig.linked.linkHistory(ModelStage::BufferedBypass));

    // The model's 6347 samples at 48 kHz seen from the host, plus what the
    // resamplers read on either side of it: 2 x the up half-length in host
    // samples, 2 x 48 samples at 48 kHz, and a sample of rounding each.
    const double r = rate / 48000.0;
    const bool resampled = std::abs(rate - 48000.0) > 0.5;
    const double upHalf = std::max(2.0, std::round(0.001 * rate));
    const double formula = resampled ? (6347.0 + 2 * 48) * r + 2 * upHalf : 6347.0;
    EXPECT_NEAR(static_cast<double>(history), formula, resampled ? 2.0 + 2.0 * r : 0.0);

    const auto expectLinked = [&](bool expected, const char* when) {
        for (auto slot : kSlots)
            EXPECT_EQ(rig.isLinked(slot), expected) << when << ", slot " << slot;
    };

    // Fresh after loading: linked at once.
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(history / 2, block)));
    expectLinked(true, "identical from the start");

    // One sample apart in the middle of a block, then the same again: channel 1
    // runs on its own until the history has passed.
    ASSERT_TRUE(rig.run(Pair::oneSample, 1));
    expectLinked(false, "one differing sample");
    const std::int64_t justShort = history - 16 - rig.identical; // a few samples of the chain's phase to spare
    ASSERT_TRUE(rig.run(Pair::same, static_cast<int>(std::max<std::int64_t>(0, justShort / block))));
    ASSERT_LT(rig.identical, history);
    expectLinked(false, "identical for just less than the history");

    // Apart for a while, the same for less than the history, apart again.
    ASSERT_TRUE(rig.run(Pair::differ, blocksFor(1000, block)));
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(history / 2, block)));
    expectLinked(false, "identical for half the history");
    ASSERT_TRUE(rig.run(Pair::differ, 1));

    // The same for longer than the history: linked again, within a block of it.
    bool relinked = false;
    for (int b = 0; b < blocksFor(2 * history, block) && !relinked; ++b)
    {
        ASSERT_TRUE(rig.run(Pair::same, 1));
        relinked = rig.isLinked(ModelStage::Primary);
        if (relinked)
        {
            EXPECT_GE(rig.identical, history - (resampled ? 4 : 0));
            EXPECT_LT(rig.identical, history + block + (resampled ? 4 : 0));
        }
    }
    EXPECT_TRUE(relinked);
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(history / 4, block)));
    expectLinked(true, "identical for longer than the history");

    // A reset while linked, then one while apart: both instances are fresh again.
    rig.reset();
    ASSERT_TRUE(rig.run(Pair::same, 1));
    expectLinked(true, "after a reset");
    ASSERT_TRUE(rig.run(Pair::differ, blocksFor(700, block)));
    rig.reset();
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(300, block)));
    expectLinked(true, "after a reset while apart");

    // A non-finite sample on both channels (it stays one stream), then on one
    // only; each time the models' histories fill with NaN until the recovery
    // reset the processor performs after a non-finite output.
    ASSERT_TRUE(rig.run(Pair::nanBoth, 1));
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(500, block)));
    expectLinked(true, "a NaN on both channels");
    ASSERT_TRUE(rig.run(Pair::nanRight, 1));
    expectLinked(false, "a NaN on one channel");
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(500, block)));
    rig.reset();
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(300, block)));
    expectLinked(true, "after the recovery reset");

    // A mono block moves channel 0 alone: the instances no longer count
    // alike, so identical audio does not link them again before a reset.
    ASSERT_TRUE(rig.run(Pair::same, 1, 1));
    ASSERT_TRUE(rig.run(Pair::same, blocksFor(history + 2 * block, block)));
    expectLinked(false, "after a mono block");
    rig.reset();
    ASSERT_TRUE(rig.run(Pair::same, 1));
    expectLinked(true, "after the reset that follows a mono block");
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, ChannelLink,
                         ::testing::Values(LinkCase{48000.0, 1}, LinkCase{48000.0, 64}, LinkCase{48000.0, 511},
                                           LinkCase{48000.0, 4096}, LinkCase{44100.0, 1}, LinkCase{44100.0, 64},
                                           LinkCase{44100.0, 511}, LinkCase{44100.0, 4096}, LinkCase{96000.0, 1},
                                           LinkCase{96000.0, 64}, LinkCase{96000.0, 511},
                                           LinkCase{96000.0, 4096}),
                         [](const auto& info) {
                             return std::to_string(static_cast<int>(info.param.rate)) + "Hz_block"
                                    + std::to_string(info.param.block);
                         });

// The general WaveNet links too (with its condition model); a recurrent model
// cannot copy its state, so its slot always runs both instances.
TEST(ChannelLink, GeneralWaveNetLinksAndARecurrentModelNeverDoes)
{
    auto rng = testsupport::seededRandom(51);
    reference::Model m;
    reference::Array a;
    a.channels = 3;
    a.bottleneck = 3;
    a.headKernel = 4;
    reference::Layer first, second;
    first.kernel = 3;
    first.dilation = 5;
    first.gating = "gated";
    second.kernel = 4;
    second.dilation = 40;
    a.layers = {first, second};
    m.arrays.push_back(a);
    reference::randomize(m, rng, 0.3f);
    reference::Model c;
    c.arrays.push_back(reference::Array{});
    c.arrays[0].layers = {reference::Layer{}};
    c.arrays[0].layers[0].kernel = 2;
    c.arrays[0].layers[0].dilation = 3;
    reference::randomize(c, rng);
    nlohmann::json general = reference::file(m);
    general["config"]["condition_dsp"] = reference::file(c);
    const FileCapture wavenet("Primary", general);
    const FileCapture lstm("BufferedBypass", testmodels::lstmFile(1, 6, rng));
    const vq6::EmbeddedCapture table[] = {wavenet.capture(), lstm.capture()};

    for (const LinkCase c : {LinkCase{48000.0, 64}, LinkCase{44100.0, 511}, LinkCase{96000.0, 1}})
    {
        SCOPED_TRACE(c.rate);
        LinkedAgainstPlain rig(table, 2, c.rate, c.block);
        ASSERT_NE(rig.linked.firstModel(ModelStage::Primary), nullptr);
        ASSERT_NE(rig.linked.firstModel(ModelStage::BufferedBypass), nullptr);
        const std::int64_t history = rig.linked.linkHistory(ModelStage::Primary);
        EXPECT_GT(history, 0);
        EXPECT_EQ(rig.linked.linkHistory(ModelStage::BufferedBypass), 0);

        ASSERT_TRUE(rig.run(Pair::same, blocksFor(200, c.block)));
        EXPECT_TRUE(rig.isLinked(ModelStage::Primary));
        EXPECT_FALSE(rig.isLinked(ModelStage::BufferedBypass));
        ASSERT_TRUE(rig.run(Pair::oneSample, 1));
        ASSERT_TRUE(rig.run(Pair::differ, blocksFor(300, c.block)));
        ASSERT_TRUE(rig.run(Pair::same, blocksFor(history + c.block + 200, c.block)));
        EXPECT_TRUE(rig.isLinked(ModelStage::Primary));
        EXPECT_FALSE(rig.isLinked(ModelStage::BufferedBypass));
    }
}

// The processor with its embedded captures, linking on and off, over the
// layouts a mono source reaches it through and channels that part and meet;
// the silence gate closes in between and preparing again reloads both slots.
TEST(ChannelLink, ProcessorOutputIsBitIdenticalWithAndWithoutLinking)
{
    struct Case
    {
        const char* name;
        int in, out;
        double rate;
        int block;
        bool differ; // the channels part for a stretch in the middle
    };
    const Case cases[] = {
        {"stereo identical", 2, 2, 48000.0, 511, false},
        {"mono to stereo", 1, 2, 44100.0, 64, false},
        {"stereo parting and meeting", 2, 2, 96000.0, 4096, true},
        {"stereo parting and meeting, sliced", 2, 2, 44100.0, 1000, true},
        {"stereo to mono", 2, 1, 44100.0, 512, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorRig linked(c.in, c.out, Captures::embedded), plain(c.in, c.out, Captures::embedded);
        plain.processor->getModelStage().setChannelLinking(false);
        for (auto* rig : {&linked, &plain})
        {
            rig->set("depth", 0.7f);
            rig->set("bufferedBypass", 1.0f); // the BufferedBypass slot runs too
        }

        const auto n = static_cast<std::size_t>(c.rate * 2.0);
        auto rng = testsupport::seededRandom(52);
        std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
        Channels in(static_cast<std::size_t>(c.in), std::vector<float>(n, 0.0f));
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double>(i) / c.rate;
            // 0.35 s of audio, 0.9 s of silence (the gate closes), audio again.
            if (t >= 0.35 && t < 1.25)
                continue;
            const float v = noise(rng);
            for (auto& channel : in)
                channel[i] = v;
            if (c.differ && c.in == 2 && t >= 0.2 && t < 0.3)
                in[1][i] = noise(rng);
        }
        // A 512-sample announced block: hosts may send more (1000, 4096) and the processor slices.
        for (auto* rig : {&linked, &plain})
            rig->prepare(c.rate, std::min(c.block, 512));
        const auto first = linked.run(in, c.block);
        ASSERT_EQ(first, plain.run(in, c.block));

        // Preparing again reloads both slots; a footswitch click starts a crossfade.
        for (auto* rig : {&linked, &plain})
        {
            rig->prepare(c.rate, std::min(c.block, 512));
            rig->set("footswitch", 0.0f);
        }
        ASSERT_EQ(linked.run(in, c.block), plain.run(in, c.block));
        if (c.out == 2 && !c.differ)
        {
            EXPECT_EQ(first[0], first[1]);
        }
    }
}

// A capture whose output overflows for loud input: the processor silences the
// non-finite samples and resets the models on the next chunk, with linking as
// without.
TEST(ChannelLink, RecoveryFromANonFiniteOutputIsBitIdentical)
{
    testsupport::TestCaptures captures(3);
    captures.weights.back() = 3e38f; // head_scale: any head sum beyond about 1 overflows
    for (const auto& layout : {std::pair{1, 2}, std::pair{2, 2}})
    {
        ProcessorRig linked(layout.first, layout.second), plain(layout.first, layout.second);
        for (auto* rig : {&linked, &plain})
        {
            rig->processor->getModelStage().setCaptureTable(captures.table, 2);
            rig->set("depth", 0.0f);
        }
        plain.processor->getModelStage().setChannelLinking(false);
        for (auto* rig : {&linked, &plain})
            rig->prepare(44100.0, 256);

        const std::size_t n = 44100;
        auto rng = testsupport::seededRandom(53);
        std::uniform_real_distribution<float> quiet(-1e-3f, 1e-3f);
        Channels in(static_cast<std::size_t>(layout.first), std::vector<float>(n));
        for (std::size_t i = 0; i < n; ++i)
        {
            // Quiet audio with bursts at full clamp level every 0.1 s.
            const float v = (i % 4410) < 300 ? ((i / 7) % 2 == 0 ? 64.0f : -64.0f) : quiet(rng);
            for (auto& channel : in)
                channel[i] = v;
        }
        const auto out = linked.run(in, 256);
        ASSERT_EQ(out, plain.run(in, 256));
        // The trace of a recovery: a silenced sample among loud ones.
        std::size_t silenced = 0;
        for (float v : out[0])
            silenced += v == 0.0f ? 1u : 0u;
        EXPECT_GT(silenced, 0u);
    }
}
} // namespace
