// The DSP base: channel checks, the base process, Reset and the prewarm
// protocol; and the sliding input history of neural::Buffer.

#include "neural/Buffer.h"
#include "neural/DSP.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace
{
/** Counts the blocks and frames prewarm feeds through process. */
class CountingDsp : public neural::DSP
{
public:
    // Passes the prewarm length straight through, so the count a test gives here is the count that
    // Reset's prewarm has to cover. The rate is fixed at 48000.
    CountingDsp(int prewarmSamples, int in = 1, int out = 1) : DSP(in, out, 48000.0), samples(prewarmSamples) {}
    int GetPrewarmSamples() override { return samples; }
    // Records every call, then hands it to the base process. That way the outputs are still filled
    // the way the base class fills them, and the counters show exactly what prewarm pushed
    // through.
    void process(double** input, double** output, int num_frames) override
    {
        ++blocks;
        frames += num_frames;
        for (int t = 0; t < num_frames; ++t)
            nonZeroInput += input[0][t] != 0.0;
        DSP::process(input, output, num_frames);
    }
    int samples;
    int blocks = 0;
    // Kept as long because a prewarm of many blocks times a large block size can go beyond what an
    // int comfortably holds.
    long frames = 0;
    int nonZeroInput = 0;
};

TEST(DSP, ChannelCountsMustBePositive)
{
    // Each pair has at least one count that is zero or negative, and the constructor must refuse
    // every one of them with the same message.
    for (auto [in, out] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-1, 2}})
    {
        try
        {
            neural::DSP dsp(in, out, 48000.0);
            // Runs only if the constructor returned normally for a bad pair.
            ADD_FAILURE() << "accepted " << in << " x " << out;
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ(e.what(), "Channel counts must be positive");
        }
    }
}

TEST(DSP, StartsWithTheDocumentedState)
{
    // An expected rate of -1 is passed in, and the getters must return it unchanged. The external
    // rate stays unset and also reads -1 until Reset supplies one.
    neural::DSP dsp(1, 2, -1.0);
    EXPECT_EQ(dsp.NumInputChannels(), 1);
    EXPECT_EQ(dsp.NumOutputChannels(), 2);
    EXPECT_TRUE(dsp.GetPrewarmOnReset());
    EXPECT_EQ(dsp.GetExpectedSampleRate(), -1.0);
    EXPECT_FALSE(dsp.HasExternalSampleRate());
    EXPECT_EQ(dsp.GetExternalSampleRate(), -1.0);
    EXPECT_EQ(dsp.GetMaxBufferSize(), 0);
    EXPECT_FALSE(dsp.HasLoudness());
    EXPECT_FALSE(dsp.HasInputLevel());
    EXPECT_FALSE(dsp.HasOutputLevel());
    EXPECT_FALSE(dsp.SupportsArbitrarySampleRate());
    EXPECT_EQ(dsp.GetPrewarmSamples(), 0);
}

TEST(DSP, BaseProcessCopiesSharedChannelsAndZeroesTheRest)
{
    neural::DSP dsp(1, 2, 48000.0);
    // The outputs start at 9.0 rather than 0, so both the copy into out0 and the zeroing of out1
    // show up in the results.
    std::vector<double> in{1, 2, 3}, out0(3, 9.0), out1(3, 9.0);
    double* inPtr = in.data();
    double* outPtrs[2] = {out0.data(), out1.data()};
    dsp.process(&inPtr, outPtrs, 3);
    EXPECT_EQ(out0, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(out1, (std::vector<double>{0, 0, 0}));

    // In place, and nothing at all for n <= 0.
    double* same = in.data();
    // A zero-frame call must leave the outputs exactly as they were.
    dsp.process(&same, outPtrs, 0);
    EXPECT_EQ(out1, (std::vector<double>{0, 0, 0}));
    neural::DSP mono(1, 1, 48000.0);
    // Input and output are the same array here, so copying channel 0 onto itself has to keep the
    // samples as they are.
    mono.process(&same, &same, 3);
    EXPECT_EQ(in, (std::vector<double>{1, 2, 3}));
}

// Each case gives the max buffer passed to Reset and the prewarm length. It also gives the
// expected number of blocks and the expected block size, which equals the max buffer size the DSP
// reports afterwards.
struct PrewarmCase
{
    int maxBuffer;
    int prewarmSamples;
    int expectedBlocks;
    int expectedBlockSize;
};

class Prewarm : public ::testing::TestWithParam<PrewarmCase>
{
};

// The block count is ceil(prewarm / block). For example, 1000 / 64 = 15.6 gives 16 blocks and 6347
// / 512 = 12.4 gives 13. A max buffer of 0 is treated as 4096, so 5000 samples take 2 blocks.
TEST_P(Prewarm, ProcessesCeilOfSamplesOverBlockBlocksOfSilence)
{
    const PrewarmCase c = GetParam();
    CountingDsp dsp(c.prewarmSamples);
    // Prewarm is on by default, so this Reset runs the prewarm blocks through CountingDsp::process
    // before it returns.
    dsp.Reset(44100.0, c.maxBuffer);
    EXPECT_EQ(dsp.GetMaxBufferSize(), c.expectedBlockSize);
    EXPECT_EQ(dsp.blocks, c.expectedBlocks);
    // Frames come in whole blocks, so they can exceed the prewarm length. For example, 16 × 64 =
    // 1024 frames are run for a prewarm of 1000.
    EXPECT_EQ(dsp.frames, static_cast<long>(c.expectedBlocks) * c.expectedBlockSize);
    EXPECT_EQ(dsp.nonZeroInput, 0);
    // Reset is what records the host rate. Before Reset, HasExternalSampleRate is false.
    EXPECT_TRUE(dsp.HasExternalSampleRate());
    EXPECT_EQ(dsp.GetExternalSampleRate(), 44100.0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, Prewarm,
                         ::testing::Values(PrewarmCase{64, 1000, 16, 64}, PrewarmCase{512, 6347, 13, 512},
                                           PrewarmCase{1000, 1000, 1, 1000}, PrewarmCase{1, 5, 5, 1},
                                           // max buffer 0: prewarm first sizes for 4096
                                           PrewarmCase{0, 5000, 2, 4096},
                                           // no prewarm samples: nothing runs, even with the flag on
                                           PrewarmCase{64, 0, 0, 64}));

TEST(DSP, ResetWithoutPrewarmOnlyStoresRateAndSize)
{
    CountingDsp dsp(1000);
    // With the flag off, Reset must run no blocks, even though a prewarm of 1000 samples is
    // configured.
    dsp.SetPrewarmOnReset(false);
    EXPECT_FALSE(dsp.GetPrewarmOnReset());
    dsp.Reset(48000.0, 512);
    EXPECT_EQ(dsp.blocks, 0);
    EXPECT_EQ(dsp.GetMaxBufferSize(), 512);
    EXPECT_EQ(dsp.GetExternalSampleRate(), 48000.0);
}

/** Exposes the protected history of neural::Buffer. */
class ProbeBuffer : public neural::Buffer
{
public:
    // Gives one input and one output channel, with receptive field rf, at 48000.
    ProbeBuffer(int rf) : Buffer(1, 1, rf, 48000.0) {}
    using Buffer::_input_buffer_offset;
    using Buffer::_input_buffers;
    using Buffer::_output_buffers;
    using Buffer::_receptive_field;
    using Buffer::_rewind_buffers_;
    using Buffer::_update_buffers_;
    // Moves the read offset forward by n frames, the same way the tests walk through the history
    // after each block.
    void advance(int n) { _input_buffer_offset += n; }
};

TEST(Buffer, StartsWith32ReceptiveFieldsOfZeros)
{
    // The history starts as 32 × 10 = 320 zeros. The offset sits at the receptive field, leaving
    // rf samples of zero history before it.
    ProbeBuffer b(10);
    ASSERT_EQ(b._input_buffers.size(), 1u);
    EXPECT_EQ(b._input_buffers[0].size(), 320u);
    EXPECT_EQ(b._input_buffer_offset, 10);
    for (float v : b._input_buffers[0])
        EXPECT_EQ(v, 0.0f);
}

TEST(Buffer, GrowsToAPowerOfTwoAndZeroesTheHistory)
{
    ProbeBuffer b(10);
    std::vector<double> in(100, 0.25);
    double* p = in.data();
    // 100 frames need room for 32 × 100 + 10 = 3210 samples. The buffer grows to the next power of
    // two, clears the old history, and writes the block starting at the offset.
    b._update_buffers_(&p, 100);
    ASSERT_EQ(b._input_buffers[0].size(), 4096u); // 32 x 100 + 10 = 3210 -> 4096
    // Index 9 is the last history slot and must be zero. Indices 10 to 109 hold the block, and
    // index 110 is past it.
    EXPECT_EQ(b._input_buffers[0][9], 0.0f);
    EXPECT_EQ(b._input_buffers[0][10], 0.25f);
    EXPECT_EQ(b._input_buffers[0][109], 0.25f);
    EXPECT_EQ(b._input_buffers[0][110], 0.0f);
    ASSERT_EQ(b._output_buffers.size(), 1u);
    // The output buffers are sized to the most recent block length.
    EXPECT_EQ(b._output_buffers[0].size(), 100u);
}

TEST(Buffer, RewindKeepsTheReceptiveFieldBeforeTheOffset)
{
    // rf 4: the first 8-frame block grows the history to 512 (32 x 8 + 4 = 260).
    // Walk the offset to the end with distinct samples, then one more block forces a rewind.
    ProbeBuffer b(4);
    double value = 1.0;
    int blocks = 0;
    // Keeps writing while another 8-frame block still fits after the offset. The offset starts at
    // 4 and moves 8 per block, so the loop stops at 63 blocks, with the offset at 508 and 508 + 8
    // > 512.
    while (b._input_buffer_offset + 8 <= static_cast<long long>(b._input_buffers[0].size()) || blocks == 0)
    {
        ++blocks;
        std::vector<double> in(8);
        for (auto& v : in)
            v = value++;
        double* p = in.data();
        b._update_buffers_(&p, 8);
        b.advance(8);
    }
    EXPECT_EQ(b._input_buffers[0].size(), 512u);
    EXPECT_EQ(blocks, (512 - 4) / 8);
    const long long offset = b._input_buffer_offset;
    // Copies the four samples just before the offset. These are the newest ones written, and the
    // rewind must carry them to the front.
    std::vector<float> last(b._input_buffers[0].begin() + (offset - 4), b._input_buffers[0].begin() + offset);
    std::vector<double> in(8, -1.0);
    double* p = in.data();
    // This block no longer fits, so the update rewinds. It moves the last rf samples to the start
    // and resets the offset to rf, which is 4.
    b._update_buffers_(&p, 8);
    EXPECT_EQ(b._input_buffer_offset, 4);
    ASSERT_EQ(last.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(b._input_buffers[0][i], last[i]) << i;
    // 63 blocks × 8 = 504 samples were written, valued 1 to 504. `value` now stands at 505, so
    // `value - 1` is the newest sample.
    EXPECT_EQ(last[3], static_cast<float>(value - 1)); // the newest sample before the rewind
    // The new block is written right after the four samples of history that were kept.
    EXPECT_EQ(b._input_buffers[0][4], -1.0f);
}
} // namespace
