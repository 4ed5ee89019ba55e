/*
 * Builds and runs the general WaveNet. The constructor checks every shape, counts weights,
 * receptive span and history floats with saturating arithmetic before anything is allocated, then
 * builds the arrays and the optional post-stack head and hands them one shared weight iterator in
 * order. Each piece of a process call goes through _process_block, which converts the input to
 * float, derives the conditioning, runs the arrays in a chain and scales the last head sum.
 * SetMaxBufferSize sizes every scratch matrix that processing indexes. Prewarm and state copying
 * visit the convolutions through _for_each_conv and _for_each_conv_pair, which walk them in the
 * same order.
 */
#include "neural/wavenet/WaveNet.h"

#include "neural/LoadLimits.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace neural
{
namespace wavenet
{
namespace
{
// Runs in the base-class initializer, before the constructor body, so an empty array list is
// rejected here before the body reads arrays.back(). When with_head is true but no head is given,
// this falls back to the last head_size and the body then throws.
int output_channels(const std::vector<LayerArrayParams>& arrays, const std::optional<HeadParams>& head, bool with_head)
{
    if (arrays.empty())
        throw std::runtime_error("WaveNet requires at least one layer array");
    return with_head && head ? head->out_channels : arrays.back().head_size;
}

std::string s(long long v)
{
    return std::to_string(v);
}
} // namespace

WaveNet::WaveNet(int in_channels, const std::vector<LayerArrayParams>& arrays, float head_scale, bool with_head,
                 std::optional<HeadParams> head_params, std::vector<float> weights, std::unique_ptr<DSP> condition_dsp,
                 double expected_sample_rate)
    : DSP(in_channels, output_channels(arrays, head_params, with_head), expected_sample_rate),
      _condition_dsp(std::move(condition_dsp)),
      _head_scale(head_scale)
{
    if (_condition_dsp && _condition_dsp->NumInputChannels() != in_channels)
        throw std::runtime_error("input channels of WaveNet (" + s(in_channels)
                                 + ") don't match input channels of condition DSP ("
                                 + s(_condition_dsp->NumInputChannels()) + ")!\n");

    // Safe because output_channels has already rejected an empty list.
    const int lastHeadSize = arrays.back().head_size;
    // with_head and head_params must agree in both directions.
    if (with_head && !head_params)
        throw std::runtime_error("WaveNet: with_head is true but head configuration is missing");
    if (head_params && !with_head)
        throw std::runtime_error("WaveNet: head configuration provided but with_head is false");
    if (head_params)
    {
        if (head_params->in_channels != lastHeadSize)
            throw std::runtime_error("WaveNet head in_channels (" + s(head_params->in_channels)
                                     + ") must match last layer array head_size (" + s(lastHeadSize) + ")");
        if (head_params->kernel_sizes.empty())
            throw std::runtime_error("WaveNet Head: kernel_sizes must be non-empty");
        for (int k : head_params->kernel_sizes)
            if (k < 1)
                throw std::runtime_error("WaveNet Head: kernel_sizes entries must be >= 1");
        // An activation config that get_activation cannot turn into an activation is refused here
        // rather than during processing.
        if (!activations::Activation::get_activation(head_params->activation_config))
            throw std::runtime_error("WaveNet Head: unsupported activation for post-stack head");
        if (head_params->channels < 1 || head_params->out_channels < 1)
            throw std::runtime_error("WaveNet Head: channels and out_channels must be positive");
    }

    // Every check that construction and processing rely on, before anything is
    // allocated: a file must not be able to ask for more memory than its
    // weights justify, nor for an endless prewarm.
    const int conditionChannels = _condition_dsp ? _condition_dsp->NumOutputChannels() : in_channels;
    long long expected = 0;
    // With no condition model the input is itself the conditioning and counts as one sample of
    // span; otherwise the condition model's prewarm length starts the span.
    const long long conditionSpan = _condition_dsp ? _condition_dsp->GetPrewarmSamples() : 1;
    long long span = conditionSpan;
    long long historyFloats = 0;
    for (size_t i = 0; i < arrays.size(); ++i)
    {
        const LayerArrayParams& p = arrays[i];
        if (_condition_dsp && p.condition_size != conditionChannels)
            throw std::runtime_error("condition_size of layer " + s(i) + " (" + s(p.condition_size)
                                     + ") doesn't match output channels of condition DSP (" + s(conditionChannels)
                                     + ")!\n");
        // The chain rules below mirror _process_block, where array i's head accumulator is seeded
        // from array i-1's head output and its input is array i-1's output.
        if (i > 0 && p.channels != arrays[i - 1].head_size)
            throw std::runtime_error("channels of layer " + s(i) + " (" + s(p.channels)
                                     + ") doesn't match head_size of preceding layer (" + s(arrays[i - 1].head_size)
                                     + ")!\n");
        if (!_condition_dsp && p.condition_size != in_channels)
            throw std::runtime_error("Layer array " + s(i) + ": condition_size (" + s(p.condition_size)
                                     + ") must equal the model's in_channels (" + s(in_channels)
                                     + ") when there is no condition DSP");
        const int expectedInput = i == 0 ? in_channels : arrays[i - 1].channels;
        if (p.input_size != expectedInput)
            throw std::runtime_error("Layer array " + s(i) + ": input_size (" + s(p.input_size) + ") must equal "
                                     + (i == 0 ? "the model's in_channels (" : "the preceding array's channels (")
                                     + s(expectedInput) + ")");
        // Array i adds its layers' head contributions onto a copy of array i-1's head output, so
        // the widths must agree.
        if (i > 0 && p.head_input_size() != arrays[i - 1].head_size)
            throw std::runtime_error("Layer array " + s(i) + ": head input size (" + s(p.head_input_size())
                                     + ") must equal the preceding array's head_size (" + s(arrays[i - 1].head_size)
                                     + ")");
        // sat_add clamps instead of overflowing, so a file with enormous sizes yields a large
        // count that fails the comparisons below rather than wrapping to a small one.
        expected = sat_add(expected, detail::LayerArray::check_and_count(p, i));
        span = sat_add(span, detail::LayerArray::receptive_span(p));
        historyFloats = sat_add(historyFloats, detail::LayerArray::history_floats(p));
    }
    if (head_params)
    {
        expected = sat_add(expected, detail::Head::weight_count(*head_params));
        for (size_t j = 0; j < head_params->kernel_sizes.size(); ++j)
        {
            // A head convolution with kernel k reaches k-1 samples back and keeps 2(k-1) columns
            // of history per input channel. The first reads in_channels and later ones read
            // channels. Example: kernels {3,3}, in 8, channels 16 adds 4 to the span and 8*4 +
            // 16*4 = 96 floats.
            const long long k = head_params->kernel_sizes[j] - 1;
            span = sat_add(span, k);
            historyFloats =
                sat_add(historyFloats, sat_mul(j == 0 ? head_params->in_channels : head_params->channels, 2 * k));
        }
    }
    // One extra weight replaces the configured head_scale.
    expected = sat_add(expected, 1); // head_scale
    const long long provided = static_cast<long long>(weights.size());
    // Only a shortfall is caught here; a surplus is caught once the weights have been assigned.
    if (expected > provided)
        throw std::runtime_error("Weight mismatch: provided " + s(provided) + " weights, but the model expects more.");
    if (span > kMaxReceptiveField)
        throw std::runtime_error("WaveNet: receptive field of " + (span >= kSaturated ? std::string("more than 2^62")
                                                                                         : s(span))
                                 + " samples exceeds the supported " + s(kMaxReceptiveField));
    if (historyFloats > kMaxHistoryFloats)
        throw std::runtime_error("WaveNet: convolution histories would need more than " + s(kMaxHistoryFloats)
                                 + " floats");

    for (const auto& p : arrays)
        _layer_arrays.push_back(std::make_unique<detail::LayerArray>(p));
    if (head_params)
        _post_stack_head = std::make_unique<detail::Head>(*head_params);

    // One iterator is advanced by each set_weights_ in turn, so the order of these calls is the
    // file's weight order.
    auto it = weights.begin();
    for (auto& array : _layer_arrays)
        array->set_weights_(it);
    if (_post_stack_head)
        _post_stack_head->set_weights_(it);
    _head_scale = *(it++);
    const long long assigned = it - weights.begin();
    if (assigned != provided)
        throw std::runtime_error("Weight mismatch: assigned " + s(assigned) + " weights, but " + s(provided)
                                 + " were provided.");

    // _layer_reach excludes the condition model's part so that GetInputHistory can add that
    // model's own history instead.
    _prewarm_samples = static_cast<int>(span);
    _layer_reach = span - conditionSpan;
}

long long WaveNet::GetInputHistory() const
{
    // Output t reads the layers' inputs back to t - reach; the conditioning at
    // each of those reads its own receptive field further back.
    const long long condition = _condition_dsp ? _condition_dsp->GetInputHistory() : 1;
    // A condition history of 0 means unbounded or unknown and makes the whole answer 0. Example:
    // reach 100 with no condition model gives 101.
    return condition > 0 ? _layer_reach + condition : 0;
}

template <typename F>
bool WaveNet::_for_each_conv_pair(const WaveNet& other, F&& f)
{
    // The layouts are compared before any pair is visited, so f never sees mismatched convolutions
    // from the top-level structure.
    if (_layer_arrays.size() != other._layer_arrays.size()
        || (_post_stack_head == nullptr) != (other._post_stack_head == nullptr)
        || (_post_stack_head && _post_stack_head->GetConvs().size() != other._post_stack_head->GetConvs().size()))
        return false;
    for (size_t i = 0; i < _layer_arrays.size(); ++i)
        if (!_layer_arrays[i]->for_each_conv_pair(*other._layer_arrays[i], f))
            return false;
    if (_post_stack_head)
        for (size_t j = 0; j < _post_stack_head->GetConvs().size(); ++j)
            f(_post_stack_head->GetConvs()[j], other._post_stack_head->GetConvs()[j]);
    return true;
}

bool WaveNet::CopyStateFrom(const DSP& source) noexcept
{
    if (&source == this)
        return true;
    // A subclass may keep state beyond the convolutions: only the same class copies.
    if (typeid(source) != typeid(*this))
        return false;
    const auto& other = static_cast<const WaveNet&>(source);
    // Different buffer sizes or a condition model on only one side make the states incompatible.
    if (other.GetMaxBufferSize() != GetMaxBufferSize() || (other._condition_dsp == nullptr) != (_condition_dsp == nullptr))
        return false;
    // Every check before the first change, so a refusal leaves this model as it was.
    bool same = true;
    if (!_for_each_conv_pair(other, [&](Conv1D& mine, const Conv1D& theirs) {
            same = same && mine.HasSameStateShape(theirs);
        })
        || !same)
        return false;
    if (_condition_dsp && !_condition_dsp->CopyStateFrom(*other._condition_dsp))
        return false;
    // The layout was already verified above, so this pass cannot refuse and its result is ignored.
    _for_each_conv_pair(other, [](Conv1D& mine, const Conv1D& theirs) { mine.CopyStateFrom(theirs); });
    return true;
}

template <typename F>
void WaveNet::_for_each_conv(F&& f)
{
    for (auto& array : _layer_arrays)
        array->for_each_conv(f);
    if (_post_stack_head)
        for (auto& conv : _post_stack_head->GetConvs())
            f(conv);
}

void WaveNet::prewarm()
{
    // Prewarm needs scratch buffers, so a model that was never sized gets a default of 4096
    // frames.
    if (GetMaxBufferSize() == 0)
        SetMaxBufferSize(4096);
    // The cache holds only convolution histories and not the condition model's state, so a
    // conditioned model always runs a full prewarm.
    if (_condition_dsp)
    {
        DSP::prewarm();
        return;
    }
    // The cache is used only when every convolution has one; otherwise a full prewarm runs and
    // then stores each convolution's state for the next time.
    bool cached = true;
    _for_each_conv([&](Conv1D& conv) { cached = cached && conv.HasPrewarmCache(); });
    if (cached)
    {
        _for_each_conv([](Conv1D& conv) { conv.PrewarmFromCache(); });
        return;
    }
    DSP::prewarm();
    _for_each_conv([](Conv1D& conv) { conv.CacheStateAsPrewarmed(); });
}

void WaveNet::SetPrewarmOnReset(bool prewarm_on_reset)
{
    // The nested model follows the same reset policy.
    DSP::SetPrewarmOnReset(prewarm_on_reset);
    if (_condition_dsp)
        _condition_dsp->SetPrewarmOnReset(prewarm_on_reset);
}

void WaveNet::SetMaxBufferSize(int max_buffer_size)
{
    // Negative sizes clamp to 0. Every scratch matrix is reallocated and zeroed.
    const int m = std::max(0, max_buffer_size);
    DSP::SetMaxBufferSize(m);
    _input = Eigen::MatrixXf::Zero(NumInputChannels(), m);
    if (_condition_dsp)
    {
        _condition_dsp->SetMaxBufferSize(m);
        _condition_input.assign(_condition_dsp->NumInputChannels(), std::vector<double>(m, 0.0));
        _condition_output.assign(_condition_dsp->NumOutputChannels(), std::vector<double>(m, 0.0));
        // assign builds fresh inner vectors, so the raw channel pointers handed to the condition
        // model must be collected again after it.
        _condition_input_ptrs.clear();
        _condition_output_ptrs.clear();
        for (auto& c : _condition_input)
            _condition_input_ptrs.push_back(c.data());
        for (auto& c : _condition_output)
            _condition_output_ptrs.push_back(c.data());
        _condition = Eigen::MatrixXf::Zero(_condition_dsp->NumOutputChannels(), m);
    }
    else
        _condition = Eigen::MatrixXf::Zero(NumInputChannels(), m);
    for (auto& array : _layer_arrays)
        array->SetMaxBufferSize(m);
    if (_post_stack_head)
    {
        _post_stack_head->SetMaxBufferSize(m);
        // Rows match the last array's head output, which is what gets scaled into this matrix.
        _head_scratch = Eigen::MatrixXf::Zero(_layer_arrays.back()->GetHeadOutput().rows(), m);
    }
}

void WaveNet::_set_condition_array(double** input, int n)
{
    // Converts the caller's double samples into the float _input matrix; it does not touch
    // _condition.
    for (int c = 0; c < NumInputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            _input(c, t) = static_cast<float>(input[c][t]);
}

void WaveNet::_process_condition(int n)
{
    if (!_condition_dsp)
    {
        // Without a condition model the conditioning is a copy of the input.
        _condition.leftCols(n) = _input.leftCols(n);
        return;
    }
    // The nested model takes double buffers, so the samples go float to double, through the model,
    // then back to float.
    for (int c = 0; c < NumInputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            _condition_input[c][t] = _input(c, t);
    _condition_dsp->process(_condition_input_ptrs.data(), _condition_output_ptrs.data(), n);
    for (size_t c = 0; c < _condition_output.size(); ++c)
        for (int t = 0; t < n; ++t)
            _condition(static_cast<Eigen::Index>(c), t) = static_cast<float>(_condition_output[c][t]);
}

void WaveNet::process(double** input, double** output, int num_frames)
{
    process_in_pieces(input, output, num_frames,
                      [this](double** in, double** out, int n) { _process_block(in, out, n); });
}

void WaveNet::_process_block(double** input, double** output, int n)
{
    _set_condition_array(input, n);
    _process_condition(n);

    for (size_t i = 0; i < _layer_arrays.size(); ++i)
    {
        auto& array = *_layer_arrays[i];
        if (i == 0)
        {
            // The first array's head sum starts from zero; each later array starts from its
            // predecessor's head output, so heads accumulate along the chain.
            array.GetHeadAccumulator().leftCols(n).setZero();
            array.ProcessInner(_input, _condition, n);
        }
        else
        {
            const auto& previous = *_layer_arrays[i - 1];
            array.GetHeadAccumulator().leftCols(n) = previous.GetHeadOutput().leftCols(n);
            array.ProcessInner(previous.GetArrayOutput(), _condition, n);
        }
    }

    const Eigen::MatrixXf& last = _layer_arrays.back()->GetHeadOutput();
    if (!_post_stack_head)
    {
        // NumOutputChannels equals the last head_size here, so every row read from last exists.
        for (int c = 0; c < NumOutputChannels(); ++c)
            for (int t = 0; t < n; ++t)
                output[c][t] = static_cast<double>(_head_scale * last(c, t));
        return;
    }
    // The scale is applied before the post-stack head, not after it.
    _head_scratch.leftCols(n) = _head_scale * last.leftCols(n);
    _post_stack_head->Process(_head_scratch, n);
    const Eigen::MatrixXf& y = _post_stack_head->GetOutput();
    for (int c = 0; c < NumOutputChannels(); ++c)
        for (int t = 0; t < n; ++t)
            output[c][t] = static_cast<double>(y(c, t));
}
} // namespace wavenet
} // namespace neural
