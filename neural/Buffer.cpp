/*
 * Keeps a float window of past input for each input channel. The constructor sizes it at 32
 * receptive fields, and _prepare_buffers_ resizes it for a maximum block. Each _update_buffers_
 * grows the window if needed, rewinds it when the block would run past the end, and copies the
 * block in at the current offset.
 */
#include "neural/Buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace neural
{
Buffer::Buffer(int input_channels, int output_channels, int receptive_field, double expected_sample_rate)
    : DSP(input_channels, output_channels, expected_sample_rate)
{
    _set_receptive_field(receptive_field, 32 * receptive_field);
}

void Buffer::_set_receptive_field(int receptive_field, int input_buffer_length)
{
    _receptive_field = receptive_field;
    _input_buffers.resize(NumInputChannels());
    for (auto& buffer : _input_buffers)
        buffer.assign(static_cast<size_t>(std::max(0, input_buffer_length)), 0.0f);
    _output_buffers.resize(NumOutputChannels());
    // The offset starts at the receptive field, so the first window has rf zeroed samples of
    // history behind it.
    _input_buffer_offset = receptive_field;
}

void Buffer::_prepare_buffers_(int max_frames)
{
    // A negative max_frames counts as zero frames.
    const long long frames = std::max(0, max_frames);
    const long long length = 32 * frames + _receptive_field;
    // For example, rf 1000 with 67,108,833 frames gives 2,147,483,656 samples, which is at least
    // 2^31, so this throws.
    if (length >= (1LL << 31))
        throw std::length_error("Input buffer of " + std::to_string(length) + " samples is too large");
    _set_receptive_field(_receptive_field, static_cast<int>(length));
    for (auto& buffer : _output_buffers)
        buffer.reserve(static_cast<size_t>(frames));
}

void Buffer::_update_buffers_(double** input, int num_frames)
{
    const long long minimum = 32LL * num_frames + _receptive_field;
    for (auto& buffer : _input_buffers)
    {
        if (static_cast<long long>(buffer.size()) >= minimum)
            continue;
        // Growth assigns zeros and drops the history. For example, rf 100 with 64 frames needs
        // 2148, so the length doubles from 2 to 4096.
        long long length = 2;
        while (length < minimum)
            length *= 2;
        buffer.assign(static_cast<size_t>(length), 0.0f);
    }

    // Channel 0 stands for every channel, since all of them hold the same length.
    if (_input_buffer_offset + num_frames > static_cast<long long>(_input_buffers[0].size()))
        _rewind_buffers_();

    for (size_t c = 0; c < _input_buffers.size(); ++c)
    {
        float* dst = _input_buffers[c].data() + _input_buffer_offset;
        for (int i = 0; i < num_frames; ++i)
            dst[i] = static_cast<float>(input[c][i]);
    }
    // Resized to the block and zeroed; the capacity reserved by _prepare_buffers_ avoids
    // allocation.
    for (auto& buffer : _output_buffers)
        buffer.assign(static_cast<size_t>(std::max(0, num_frames)), 0.0f);
}

void Buffer::_rewind_buffers_()
{
    for (auto& buffer : _input_buffers)
    {
        // Source and destination overlap when the offset is below 2 x rf.
        std::memmove(buffer.data(), buffer.data() + (_input_buffer_offset - _receptive_field),
                     sizeof(float) * static_cast<size_t>(_receptive_field));
    }
    _input_buffer_offset = _receptive_field;
}
} // namespace neural
