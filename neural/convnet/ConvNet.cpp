/*
 * Builds a ConvNet from a flat float list and runs it. The constructor checks the sizes and
 * rejects a list of the wrong length before reading it. It then lets the blocks and the head
 * consume the list in order through one shared iterator. After SetMaxBufferSize has sized every
 * matrix, each piece of a block is staged as floats, passed through the chained blocks and the
 * head, and written out as doubles.
 */
#include "neural/convnet/ConvNet.h"

#include "neural/LoadLimits.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace neural
{
namespace convnet
{
namespace
{
const char* const kWeightMismatch = "Didn't touch all the weights when initializing ConvNet";

/** The largest dilation, after the checks every later step relies on. */
int checked_receptive_field(int channels, const std::vector<int>& dilations)
{
    if (channels < 1)
        throw std::runtime_error("ConvNet: channels (" + std::to_string(channels) + ") must be positive");
    if (dilations.empty())
        throw std::runtime_error("ConvNet: dilations must not be empty");
    // The sum is kept in a long long, so many large dilations cannot wrap an int before the limit
    // check.
    long long sum = 0;
    for (int d : dilations)
    {
        if (d < 0)
            throw std::runtime_error("ConvNet: dilation (" + std::to_string(d) + ") must not be negative");
        sum = sat_add(sum, d);
    }
    if (sum > kMaxReceptiveField)
        throw std::runtime_error("ConvNet: dilations add up to more than the supported receptive field of "
                                 + std::to_string(kMaxReceptiveField) + " samples");
    // max_element is only reached on a non-empty list; for dilations {1, 2, 4} the receptive field
    // is 4.
    return *std::max_element(dilations.begin(), dilations.end());
}
} // namespace

// Reads the weight matrix row by row, then the biases; the iterator is advanced by reference, so
// the caller continues right after the head's values.
_Head::_Head(int in_channels, int out_channels, std::vector<float>::iterator& weights)
    : _weight(out_channels, in_channels), _bias(out_channels)
{
    for (int r = 0; r < out_channels; ++r)
        for (int k = 0; k < in_channels; ++k)
            _weight(r, k) = *(weights++);
    for (int r = 0; r < out_channels; ++r)
        _bias(r) = *(weights++);
}

void _Head::SetMaxBufferSize(int max_buffer_size)
{
    _output = Eigen::MatrixXf::Zero(_weight.rows(), max_buffer_size);
}

void _Head::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, int num_frames)
{
    // Lazy product: coefficient-wise, never a blocking buffer from the heap.
    _output.leftCols(num_frames).noalias() = _weight.lazyProduct(input.leftCols(num_frames));
    _output.leftCols(num_frames).colwise() += _bias;
}

ConvNet::ConvNet(int in_channels, int out_channels, int channels, const std::vector<int>& dilations, bool batchnorm,
                 const activations::ActivationConfig& activation_config, int groups, std::vector<float> weights,
                 double expected_sample_rate)
    : Buffer(in_channels, out_channels, checked_receptive_field(channels, dilations), expected_sample_rate)
{
    long long expected = 0;
    // The first block maps in_channels to channels, and every later block maps channels to
    // channels, matching what set_weights_ is given below.
    for (size_t i = 0; i < dilations.size(); ++i)
        expected = sat_add(expected, ConvNetBlock::weight_count(i == 0 ? in_channels : channels, channels,
                                                                batchnorm, groups));
    // The head needs one row of channels weights plus one bias per output: out_channels 2 with
    // channels 16 gives 34 values.
    expected = sat_add(expected, sat_mul(out_channels, sat_add(channels, 1)));
    // The length is checked before any read, so the iterator below cannot pass the end of the
    // list.
    if (expected != static_cast<long long>(weights.size()))
        throw std::runtime_error(kWeightMismatch);

    auto it = weights.begin();
    _blocks.resize(dilations.size());
    for (size_t i = 0; i < dilations.size(); ++i)
        _blocks[i].set_weights_(i == 0 ? in_channels : channels, channels, dilations[i], batchnorm, activation_config,
                                groups, it);
    // The head is built last because its values follow all the blocks' values in the list.
    _head = _Head(channels, out_channels, it);
    if (it != weights.end())
        throw std::runtime_error(kWeightMismatch);

    // The prewarm length is one sample more than the sum of the dilations: {1, 2, 4} gives 8.
    long long prewarm = 1;
    for (int d : dilations)
        prewarm += d;
    _prewarm_samples = static_cast<int>(prewarm);
}

void ConvNet::SetMaxBufferSize(int max_buffer_size)
{
    // A negative size is taken as zero, so no matrix gets a negative dimension.
    const int m = std::max(0, max_buffer_size);
    Buffer::SetMaxBufferSize(m);
    _prepare_buffers_(m);
    for (auto& block : _blocks)
        block.SetMaxBufferSize(m);
    _head.SetMaxBufferSize(m);
    _block_input = Eigen::MatrixXf::Zero(NumInputChannels(), m);
}

void ConvNet::process(double** input, double** output, int num_frames)
{
    process_in_pieces(input, output, num_frames,
                      [this](double** in, double** out, int n) { _process_block(in, out, n); });
}

void ConvNet::_process_block(double** input, double** output, int n)
{
    _update_buffers_(input, n);
    for (int c = 0; c < NumInputChannels(); ++c)
    {
        // Reads n samples of each input channel from the buffer at the current offset, after
        // _update_buffers_ has taken in this piece.
        const float* window = _input_buffers[c].data() + _input_buffer_offset;
        for (int t = 0; t < n; ++t)
            _block_input(c, t) = window[t];
    }
    for (size_t i = 0; i < _blocks.size(); ++i)
        _blocks[i].Process(i == 0 ? _block_input : _blocks[i - 1].GetOutput(), n);
    _head.Process(_blocks.back().GetOutput(), n);
    const Eigen::MatrixXf& y = _head.GetOutput();
    for (int c = 0; c < NumOutputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = static_cast<double>(y(c, t));
    // Advancing the offset makes the next piece read past the frames just used.
    _input_buffer_offset += n;
}
} // namespace convnet
} // namespace neural
