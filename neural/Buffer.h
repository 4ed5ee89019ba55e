#pragma once
// neural::Buffer — base for models that compute each output sample from a
// sliding window of past input (ConvNet, Linear).
//
// Subclasses call _update_buffers_ at the start of process, compute output i
// from the input window ending at position offset + i, convert to 64-bit and
// finally advance the offset by num_frames. Input history grows geometrically
// (a power of two, at least 32 blocks plus the receptive field) and a rewind
// copies only the receptive field, so a steady block size never allocates.

#include "neural/DSP.h"

#include <vector>

namespace neural
{
class Buffer : public DSP
{
public:
    /** Starts with input buffers of 32 x receptive_field zeros. */
    Buffer(int input_channels, int output_channels, int receptive_field, double expected_sample_rate);

protected:
    virtual void _update_buffers_(double** input, int num_frames);
    virtual void _rewind_buffers_();
    void _set_receptive_field(int receptive_field, int input_buffer_length);
    /** Sizes the window for blocks of up to max_frames (receptive field + 32
        max_frames floats, zeroed) and reserves the output scratch, so that
        _update_buffers_ never allocates for such blocks. Throws
        std::length_error when the window would not fit in an int. */
    void _prepare_buffers_(int max_frames);

    int _receptive_field = 0;
    long long _input_buffer_offset = 0;
    std::vector<std::vector<float>> _input_buffers;
    std::vector<std::vector<float>> _output_buffers;
};
} // namespace neural
