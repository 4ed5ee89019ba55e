/*
 * Implements the base model's bookkeeping: channel counts, buffer size, sample rate, metadata and
 * a silent prewarm. Reset records the host rate, sizes buffers through the virtual
 * SetMaxBufferSize, then calls prewarm, which drives the derived process with zeros. The base
 * process itself is a pass-through.
 */
#include "neural/DSP.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace neural
{
DSP::DSP(int input_channels, int output_channels, double expected_sample_rate)
    : mExpectedSampleRate(expected_sample_rate), mInputChannels(input_channels), mOutputChannels(output_channels)
{
    if (input_channels < 1 || output_channels < 1)
        throw std::runtime_error("Channel counts must be positive");
    mPieceInputs.resize(static_cast<std::size_t>(input_channels));
    // These are sized once here, so process_in_pieces can point them into the caller's buffers
    // without allocating.
    mPieceOutputs.resize(static_cast<std::size_t>(output_channels));
}

void DSP::prewarm()
{
    if (mMaxBufferSize == 0)
        SetMaxBufferSize(4096);
    const int samples = GetPrewarmSamples();
    if (samples <= 0)
        return;
    const int block = std::max(1, mMaxBufferSize);

    // Silence runs in blocks of the max buffer size; for example, 5000 samples with a 4096 block
    // means two blocks, 8192 samples in all.
    std::vector<std::vector<double>> in(mInputChannels, std::vector<double>(block, 0.0));
    std::vector<std::vector<double>> out(mOutputChannels, std::vector<double>(block, 0.0));
    std::vector<double*> inPtrs(mInputChannels), outPtrs(mOutputChannels);
    for (int c = 0; c < mInputChannels; ++c)
        inPtrs[c] = in[c].data();
    for (int c = 0; c < mOutputChannels; ++c)
        outPtrs[c] = out[c].data();

    // ceil(samples / block) blocks: possibly a little more than asked for.
    for (long done = 0; done < samples; done += block)
        process(inPtrs.data(), outPtrs.data(), block);
}

void DSP::process(double** input, double** output, int num_frames)
{
    if (num_frames <= 0)
        return;
    const int shared = std::min(mInputChannels, mOutputChannels);
    for (int c = 0; c < shared; ++c)
        if (output[c] != input[c])
            std::memmove(output[c], input[c], sizeof(double) * static_cast<size_t>(num_frames));
    for (int c = shared; c < mOutputChannels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0);
}

void DSP::Reset(double sample_rate, int max_buffer_size)
{
    mExternalSampleRate = sample_rate;
    mHasExternalSampleRate = true;
    SetMaxBufferSize(max_buffer_size);
    // Prewarm comes after sizing, so the derived process already sees buffers of the new size.
    if (mPrewarmOnReset)
        prewarm();
}

void DSP::SetLoudness(double loudness)
{
    mLoudness = loudness;
    mHasLoudness = true;
}

void DSP::SetInputLevel(float level_dbu)
{
    mInputLevel = level_dbu;
    mHasInputLevel = true;
}

void DSP::SetOutputLevel(float level_dbu)
{
    mOutputLevel = level_dbu;
    mHasOutputLevel = true;
}
} // namespace neural
