#pragma once
// neural::Linear — a finite-impulse-response model: every output is a bias
// plus the convolution of an input channel with a stored impulse response,
//   y_j(t) = bias_j + sum_{m=0}^{rf-1} h_j[m] x_j(t - m)
// Channel index j runs over max(in, out) and reads input (in = 1 ? 0 : j),
// response (one response ? 0 : j) and adds into output (out = 1 ? 0 : j).
//
// Two methods with the same result up to single-precision rounding: direct
// dot products with the taps stored reversed (mode 1), or the partitioned FFT
// convolution of PartitionedConvolution.h behind a direct head (mode 2),
// chosen by the receptive field (_LINEAR_FFT_DISPATCH) or forced by the file.
//
// The only model that runs at any host rate: when the file states its
// training rate, Reset resamples the responses to the host rate (see
// ResponseResampler.h). There is no prewarm. Reset and SetMaxBufferSize
// rebuild the FFT state, so history restarts from silence after either.
// Blocks longer than the max buffer size are run in pieces of that size.

#include "neural/Buffer.h"
#include "neural/linear/PartitionedConvolution.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace neural
{
namespace linear
{
enum class Implementation
{
    automatic,
    direct,
    fft,
};
} // namespace linear

class Linear : public Buffer
{
public:
    /** weights: the responses (rf taps each, tap 0 first), then the biases.
        Throws std::runtime_error for a channel layout other than equal counts
        or one input or output channel, or a weight count that does not match,
        before anything is allocated for the model. */
    Linear(int in_channels, int out_channels, int receptive_field, bool bias, linear::Implementation implementation,
           const std::vector<float>& weights, double expected_sample_rate);

    void process(double** input, double** output, int num_frames) override;
    /** True when the training rate is known: the responses are resampled at Reset. */
    bool SupportsArbitrarySampleRate() const override;
    /** Checks the rates and size, resamples the stored responses from the
        training rate to sample_rate, then sizes and configures. On failure
        the previous responses and state stay in place. */
    void Reset(double sample_rate, int max_buffer_size) override;
    void SetMaxBufferSize(int max_buffer_size) override;

    /** 1 direct, 2 partitioned FFT. */
    int GetMode() const { return _mode; }
    linear::Implementation GetImplementation() const { return _implementation; }
    int GetReceptiveField() const { return _receptive_field; }
    /** The FFT layout in mode 2; null in mode 1. */
    const linear::LinearFFTState* GetFFTState() const { return _fft_state.get(); }

protected:
    /** In FFT mode only the head's history is read from the window: keep just
        that, so a rewind copies head-length samples instead of the whole
        response (a megabyte for five seconds at 48 kHz) inside one block. */
    void _rewind_buffers_() override;

private:
    void _configure_weights();
    void _configure_fft_state();
    void _choose_mode();
    void _process_block(double** input, double** output, int num_frames);

    int _channel_count() const { return std::max(NumInputChannels(), NumOutputChannels()); }
    int _response_for(int j) const { return _loaded_responses.size() == 1 ? 0 : j; }

    std::vector<std::vector<float>> _reversed_responses;
    std::vector<std::vector<float>> _head_taps;
    std::vector<float> _biases;
    std::vector<std::vector<float>> _current_responses;
    std::vector<std::vector<float>> _loaded_responses;
    linear::Implementation _implementation;
    int _mode = 1;
    std::unique_ptr<linear::LinearFFTState> _fft_state;
};
} // namespace neural
