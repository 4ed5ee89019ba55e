#pragma once
// neural::DSP — the base of every model the engine builds.
//
// Contract:
//  - process(input, output, n) takes planar 64-bit channel buffers (input
//    channels and output channels many, n frames each); input and output may be
//    the very same buffers. Inside, models compute in 32-bit float.
//  - Reset(rate, maxBlock) sizes everything for blocks of up to maxBlock frames
//    (it allocates) and, unless SetPrewarmOnReset(false), runs prewarm(): the
//    model processes GetPrewarmSamples() samples of silence so its history is
//    settled before real audio arrives.
//  - Loading, Reset, SetMaxBufferSize and prewarm allocate and may be slow;
//    process never allocates once the model is reset, and never throws.
//  - The metadata (loudness, input and output level in dBu) is attached by the
//    loader and only informs the caller; no model uses it.
//  - Two instances of one model that were fed the same last
//    GetInputHistory() samples give the same output from then on, bit for
//    bit; CopyStateFrom hands one instance's whole history to another. Both
//    let a caller run one instance for two channels that carry the same audio.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace neural
{
class DSP
{
public:
    /** Throws std::runtime_error "Channel counts must be positive" for a count below 1. */
    DSP(int input_channels, int output_channels, double expected_sample_rate);
    virtual ~DSP() = default;

    // A model owns its histories; a copy would be a second, silently diverging model.
    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

    /** Runs the model on silence for GetPrewarmSamples() samples, in blocks of the
        max buffer size (4096 when none was set yet). */
    virtual void prewarm();
    /** The base copies input to output channel by channel and zeroes extra outputs. */
    virtual void process(double** input, double** output, int num_frames);
    virtual bool SupportsArbitrarySampleRate() const { return false; }
    virtual int GetPrewarmSamples() { return 0; }
    virtual void Reset(double sample_rate, int max_buffer_size);
    virtual void SetPrewarmOnReset(bool prewarm_on_reset) { mPrewarmOnReset = prewarm_on_reset; }
    virtual void SetMaxBufferSize(int max_buffer_size) { mMaxBufferSize = max_buffer_size; }

    /** R such that output t is a function of the inputs t - R + 1 .. t alone
        (and of the weights), down to the last bit: two instances with the
        same weights fed the same last R samples agree from then on, whatever
        came before. 0 when the output may depend on input arbitrarily far
        back (recurrent state), when older input can still reach the rounding
        (a block FFT mixes a whole block before the taps that use it), or when
        the model does not say. */
    virtual long long GetInputHistory() const { return 0; }
    /** Makes this model's history an exact copy of source's, so that both give
        the same output, bit for bit, for the same input from now on. source
        must be the same architecture and shape, sized for the same max buffer
        size; weights and the settled-state caches are not copied. Returns
        false and changes nothing when it is not, or when this architecture
        cannot copy its state (the default). Never allocates. */
    virtual bool CopyStateFrom(const DSP& /*source*/) noexcept { return false; }

    int NumInputChannels() const { return mInputChannels; }
    int NumOutputChannels() const { return mOutputChannels; }
    bool GetPrewarmOnReset() const { return mPrewarmOnReset; }
    /** Sample rate the model was trained at in Hz; -1.0 when unknown. */
    double GetExpectedSampleRate() const { return mExpectedSampleRate; }
    bool HasExternalSampleRate() const { return mHasExternalSampleRate; }
    /** The rate last given to Reset in Hz; -1.0 before the first Reset. */
    double GetExternalSampleRate() const { return mExternalSampleRate; }
    int GetMaxBufferSize() const { return mMaxBufferSize; }

    bool HasLoudness() const { return mHasLoudness; }
    double GetLoudness() const { return mLoudness; }
    bool HasInputLevel() const { return mHasInputLevel; }
    /** Input level in dBu at which the model was captured. */
    float GetInputLevel() const { return mInputLevel; }
    bool HasOutputLevel() const { return mHasOutputLevel; }
    /** Output level in dBu at which the model was captured. */
    float GetOutputLevel() const { return mOutputLevel; }

    // Set by the loader from the file's metadata, each with its "given" flag.
    void SetLoudness(double loudness);
    void SetInputLevel(float level_dbu);
    void SetOutputLevel(float level_dbu);

protected:
    /** Runs `block(input, output, n)` over the call in pieces of at most the
        max buffer size, so a host that sends more than it announced never
        makes a model write past what it sized (nor resize on the audio
        thread). A model never reset is sized for this first call. */
    template <typename ProcessBlock>
    void process_in_pieces(double** input, double** output, int num_frames, ProcessBlock&& block)
    {
        if (num_frames <= 0)
            return;
        if (GetMaxBufferSize() == 0)
            SetMaxBufferSize(num_frames); // never reset: nothing to keep, so size for this block
        const int piece = GetMaxBufferSize();
        if (num_frames <= piece)
        {
            block(input, output, num_frames);
            return;
        }
        for (int start = 0; start < num_frames; start += piece)
        {
            for (int c = 0; c < mInputChannels; ++c)
                mPieceInputs[static_cast<std::size_t>(c)] = input[c] + start;
            for (int c = 0; c < mOutputChannels; ++c)
                mPieceOutputs[static_cast<std::size_t>(c)] = output[c] + start;
            block(mPieceInputs.data(), mPieceOutputs.data(), std::min(piece, num_frames - start));
        }
    }

    /** For models that replace Reset: records the host's rate as Reset does. */
    void _set_external_sample_rate(double sample_rate)
    {
        mExternalSampleRate = sample_rate;
        mHasExternalSampleRate = true;
    }

private:
    bool mHasLoudness = false;
    double mLoudness = 0.0;
    double mExpectedSampleRate;
    bool mHasExternalSampleRate = false;
    double mExternalSampleRate = -1.0;
    int mMaxBufferSize = 0;
    bool mPrewarmOnReset = true;
    int mInputChannels;
    int mOutputChannels;
    bool mHasInputLevel = false;
    float mInputLevel = 0.0f;
    bool mHasOutputLevel = false;
    float mOutputLevel = 0.0f;
    std::vector<double*> mPieceInputs;
    std::vector<double*> mPieceOutputs;
};
} // namespace neural
