/*
 * Builds and runs the FIR model declared in Linear.h. Construction checks the weight count, then
 * slices the flat weight vector into impulse responses and biases. Reset resamples the loaded
 * responses to the host rate and reconfigures, and SetMaxBufferSize resizes the buffers and picks
 * the method. Each block fills the outputs with the biases, then adds every channel's convolution,
 * computed either by dot products over the input window or by the partitioned FFT state plus a
 * direct head. _loaded_responses never change, so every Reset resamples from the file's taps; the
 * current, reversed and head taps are derived from them.
 */
#include "neural/linear/Linear.h"

#include "neural/linear/ResponseResampler.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace neural
{
namespace
{
/** Taps all responses of one model may hold after resampling (64 MiB of
    floats): a file claiming a training rate far below the host's must not be
    able to ask for gigabytes. Five seconds at 384 kHz is under a tenth of it. */
constexpr long long kMaxResampledTaps = 1LL << 24;

// Shared bound for the buffer checks: window sizes built from rf and 32 × the block size must stay
// below 2^31 so they fit an int.
constexpr long long kIntLimit = 1LL << 31;

// Equal channel counts share one response; otherwise there is one per channel, e.g. 1 in and 4 out
// gives 4.
int responses_for(int in, int out)
{
    return in == out ? 1 : std::max(in, out);
}

/** The checks creation relies on, before the Buffer allocates its window. */
int checked_receptive_field(int in, int out, int rf, bool bias, size_t weights)
{
    if (in < 1 || out < 1)
        throw std::runtime_error("Channel counts must be positive");
    if (!(out == 1 || in == 1 || in == out))
        throw std::runtime_error("Linear requires equal channel counts or one input/output channel");
    // Equal counts store one bias that is broadcast to every output; otherwise there is one per
    // output. Example: in 1, out 2, rf 3 with bias needs 3 × 2 + 2 = 8 weights.
    const long long biases = !bias ? 0 : (in == out ? 1 : out);
    const long long expected = static_cast<long long>(std::max(rf, 0)) * responses_for(in, out) + biases;
    if (rf < 0 || expected != static_cast<long long>(weights))
        throw std::runtime_error("Linear parameter count does not match impulse responses and output biases");
    // Refusing rf ≥ 2^26 here keeps 32 × rf below the int limit for the buffer sizing that
    // follows.
    if (32LL * rf >= kIntLimit)
        throw std::length_error("Linear input buffer is too large");
    return rf;
}

float dot(const float* a, const float* b, int n)
{
    // The maps wrap the raw arrays without copying, so each dot product allocates nothing.
    return Eigen::Map<const Eigen::VectorXf>(a, n).dot(Eigen::Map<const Eigen::VectorXf>(b, n));
}
} // namespace

Linear::Linear(int in_channels, int out_channels, int receptive_field, bool bias,
               linear::Implementation implementation, const std::vector<float>& weights,
               double expected_sample_rate)
    : Buffer(in_channels, out_channels,
             checked_receptive_field(in_channels, out_channels, receptive_field, bias, weights.size()),
             expected_sample_rate),
      _implementation(implementation)
{
    const int responses = responses_for(in_channels, out_channels);
    // The count checked in the base initializer keeps this iterator within weights: responses × rf
    // taps come first, then the biases.
    auto it = weights.begin();
    for (int r = 0; r < responses; ++r)
    {
        _loaded_responses.emplace_back(it, it + receptive_field);
        it += receptive_field;
    }
    _current_responses = _loaded_responses;
    _biases.assign(static_cast<size_t>(out_channels), 0.0f);
    if (bias)
    {
        // A single stored bias is copied to every output.
        if (in_channels == out_channels)
            std::fill(_biases.begin(), _biases.end(), *it);
        else
            std::copy(it, it + out_channels, _biases.begin());
    }
    _configure_weights();
    // The mode is first chosen from the file's rf; Reset chooses again once resampling may have
    // changed the length.
    _choose_mode();
}

bool Linear::SupportsArbitrarySampleRate() const
{
    const double rate = GetExpectedSampleRate();
    return std::isfinite(rate) && rate > 0.0;
}

void Linear::Reset(double sample_rate, int max_buffer_size)
{
    if (!(std::isfinite(sample_rate) && sample_rate > 0.0))
        throw std::invalid_argument("Linear processing sample rate must be finite and positive");
    const double train = GetExpectedSampleRate();
    // -1 marks an unknown training rate, and the file's responses are then used unchanged at any
    // host rate.
    if (!(train == -1.0 || (std::isfinite(train) && train > 0.0)))
        throw std::invalid_argument("Linear training sample rate must be finite and positive, or unknown (-1)");
    if (max_buffer_size < 0)
        throw std::invalid_argument("Linear maximum buffer size must be non-negative");

    std::vector<std::vector<float>> responses;
    if (train != -1.0 && train != sample_rate)
    {
        // The length is computed before resampling, so the 2^24-tap cap rejects, say, a very low
        // training rate without allocating the responses.
        const long long length = linear::resampled_length(_loaded_responses[0].size(), train, sample_rate);
        if (length * static_cast<long long>(_loaded_responses.size()) > kMaxResampledTaps)
            throw std::length_error("Resampled Linear impulse response is too large");
        for (const auto& h : _loaded_responses)
            responses.push_back(linear::resample_response(h, train, sample_rate));
    }
    else
        responses = _loaded_responses;
    // Same int bound as SetMaxBufferSize, but it uses the resampled length, which can exceed the
    // file's rf.
    if (static_cast<long long>(responses[0].size()) + 32LL * max_buffer_size >= kIntLimit)
        throw std::length_error("Linear input buffer is too large");

    _current_responses = std::move(responses);
    // rf follows the resampled length; DSP::Reset below sizes the buffers and chooses the mode
    // from it.
    _receptive_field = static_cast<int>(_current_responses[0].size());
    _configure_weights();
    // Records the rate, sizes (which configures the method) and prewarms (0 samples).
    DSP::Reset(sample_rate, max_buffer_size);
}

void Linear::SetMaxBufferSize(int max_buffer_size)
{
    // Negative sizes throw length_error here, whereas Reset throws invalid_argument for them.
    if (max_buffer_size < 0 || 32LL * max_buffer_size + _receptive_field >= kIntLimit)
        throw std::length_error("Linear input buffer is too large");
    DSP::SetMaxBufferSize(max_buffer_size);
    _prepare_buffers_(max_buffer_size);
    // The mode is chosen after the buffers are prepared; building a new FFT state restarts its
    // history from silence.
    _choose_mode();
}

void Linear::_configure_weights()
{
    // The taps are reversed so a dot product over an ascending window gives sum h[m] x(t − m):
    // with rf 3 the store is h2, h1, h0, read against x(t−2), x(t−1), x(t).
    _reversed_responses.clear();
    for (const auto& h : _current_responses)
        _reversed_responses.emplace_back(h.rbegin(), h.rend());
}

void Linear::_choose_mode()
{
    // fft always gives mode 2 and direct always mode 1; automatic follows the dispatch row for the
    // current rf.
    const bool fft = _implementation == linear::Implementation::fft
                     || (_implementation == linear::Implementation::automatic
                         && linear::dispatch_row(_receptive_field).fft_in_auto);
    _mode = fft ? 2 : 1;
    if (fft)
        _configure_fft_state();
    else
    {
        // Mode 1 drops the FFT state, so GetFFTState then returns null.
        _fft_state.reset();
        _head_taps.clear();
    }
}

void Linear::_configure_fft_state()
{
    const auto& row = linear::dispatch_row(_receptive_field);
    auto state = std::make_unique<linear::LinearFFTState>();
    state->configure(_current_responses, _receptive_field, row.head_length, row.largest_partition, _channel_count());
    // configure clamps the head to rf, so the head taps use the state's length rather than the
    // row's.
    const int head = state->head_length();
    _head_taps.clear();
    for (const auto& h : _current_responses)
        _head_taps.emplace_back(std::make_reverse_iterator(h.begin() + head), h.rend());
    // The state is installed only after configure returns, so a throw (too many tiers) keeps the
    // previous state.
    _fft_state = std::move(state);
}

void Linear::_rewind_buffers_()
{
    if (_mode != 2 || !_fft_state)
    {
        Buffer::_rewind_buffers_();
        return;
    }
    // The head window of the next sample ends at offset - 1 + 1 and reaches
    // head - 1 samples back: those land just below the new offset.
    const long long keep = _fft_state->head_length();
    for (auto& buffer : _input_buffers)
        std::memmove(buffer.data() + (_receptive_field - keep), buffer.data() + (_input_buffer_offset - keep),
                     sizeof(float) * static_cast<size_t>(keep));
    _input_buffer_offset = _receptive_field;
}

void Linear::process(double** input, double** output, int num_frames)
{
    process_in_pieces(input, output, num_frames,
                      [this](double** in, double** out, int n) { _process_block(in, out, n); });
}

void Linear::_process_block(double** input, double** output, int n)
{
    _update_buffers_(input, n);
    const int in = NumInputChannels();
    const int out = NumOutputChannels();
    const int channels = _channel_count();
    // Outputs start at the bias; with one output, every channel j adds into buffer 0.
    for (int c = 0; c < out; ++c)
        std::fill(_output_buffers[c].begin(), _output_buffers[c].end(), _biases[static_cast<size_t>(c)]);

    if (_mode == 1)
    {
        const int rf = _receptive_field;
        for (int j = 0; j < channels; ++j)
        {
            const float* taps = _reversed_responses[static_cast<size_t>(_response_for(j))].data();
            // The window of sample t ends at offset + t (the current sample last).
            const float* x = _input_buffers[in == 1 ? 0 : j].data() + _input_buffer_offset - rf + 1;
            float* y = _output_buffers[out == 1 ? 0 : j].data();
            for (int t = 0; t < n; ++t)
                y[t] += dot(taps, x + t, rf);
        }
    }
    else
    {
        linear::LinearFFTState& state = *_fft_state;
        const int head = state.head_length();
        // The tiers' output for a run of samples per channel, then the direct
        // head on top; the channels go in order within each run, so every
        // output sample sums its channels in the order of a per-sample loop.
        constexpr int kRun = 256;
        // Runs of 256 bound the stack array due; each run feeds every channel before the shared
        // position moves.
        float due[kRun];
        for (int t0 = 0; t0 < n; t0 += kRun)
        {
            const int length = std::min(kRun, n - t0);
            for (int j = 0; j < channels; ++j)
            {
                const int r = _response_for(j);
                const float* window = _input_buffers[in == 1 ? 0 : j].data() + _input_buffer_offset + t0;
                // process reads the shared sample counter and ring position without moving them,
                // so every channel sees the same position, and advance runs once per run after all
                // channels.
                state.process(j, r, window, due, length);
                float* y = _output_buffers[out == 1 ? 0 : j].data() + t0;
                for (int t = 0; t < length; ++t)
                {
                    // The head covers lags 0 … head−1, which the tiers leave out; its window
                    // reaches head−1 samples before offset, the samples that _rewind_buffers_
                    // keeps.
                    const float direct =
                        head > 0 ? dot(_head_taps[static_cast<size_t>(r)].data(), window + t - head + 1, head) : 0.0f;
                    y[t] += due[t] + direct;
                }
            }
            state.advance(length);
        }
    }

    // Accumulation stays in float; the samples are widened to double only here.
    for (int c = 0; c < out; ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = static_cast<double>(_output_buffers[c][static_cast<size_t>(t)]);
    // The offset advances in both modes, so the next block's window continues where this one
    // ended.
    _input_buffer_offset += n;
}
} // namespace neural
