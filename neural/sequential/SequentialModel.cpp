/*
 * Chains child DSP models so each one's output feeds the next. Construction first validates the
 * list and derives the chain's shape in _shape_of, then checks neighbouring channel counts and
 * builds one intermediate buffer set per link. Buffer sizes flow from SetMaxBufferSize or Reset
 * into _size_intermediates and the children. process splits the caller's block through
 * process_in_pieces, and _process_block passes each piece down the chain.
 */
#include "neural/sequential/SequentialModel.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

namespace neural
{
namespace sequential
{
namespace
{
std::string format_rate(double rate)
{
    std::ostringstream s;
    s << rate;
    return s.str();
}

} // namespace

// -1 means unknown. The first known rate fixes it and every later known rate must match exactly.
// For example, expected -1 with children at -1, 48000 and 48000 yields 48000, while expected 44100
// with a 48000 child throws.
SequentialModel::Shape SequentialModel::_shape_of(const std::vector<std::unique_ptr<DSP>>& models, double rate)
{
    if (models.empty())
        throw std::runtime_error("Sequential: 'models' must be a non-empty array");
    for (const auto& m : models)
        if (!m)
            throw std::runtime_error("SequentialModel: null model provided");
    for (const auto& m : models)
    {
        const double child = m->GetExpectedSampleRate();
        if (child == -1.0)
            continue;
        if (rate != -1.0 && rate != child)
            throw std::runtime_error("SequentialModel: submodel sample rate mismatch (expected " + format_rate(rate)
                                     + ", got " + format_rate(child) + ")");
        rate = child;
    }
    return {models.front()->NumInputChannels(), models.back()->NumOutputChannels(), rate};
}

// std::move here only casts. The delegated constructor takes an rvalue reference, so the vector is
// not moved until _models is initialised, after _shape_of has read it.
SequentialModel::SequentialModel(std::vector<std::unique_ptr<DSP>> models, double expected_sample_rate)
    : SequentialModel(std::move(models), _shape_of(models, expected_sample_rate))
{
}

SequentialModel::SequentialModel(std::vector<std::unique_ptr<DSP>>&& models, const Shape& shape)
    : DSP(shape.inputs, shape.outputs, shape.rate), _models(std::move(models))
{
    for (size_t i = 1; i < _models.size(); ++i)
    {
        const int outputs = _models[i - 1]->NumOutputChannels();
        const int inputs = _models[i]->NumInputChannels();
        if (outputs != inputs)
            throw std::runtime_error("SequentialModel: channel mismatch between submodels " + std::to_string(i - 1)
                                     + " and " + std::to_string(i) + " (" + std::to_string(outputs)
                                     + " output channels versus " + std::to_string(inputs) + " input channels)");
    }
    // One buffer set per link: three children need two, and a single child needs none, passing
    // input straight to output.
    _intermediate.resize(_models.size() - 1);
    _intermediate_ptrs.resize(_models.size() - 1);
    for (size_t i = 0; i + 1 < _models.size(); ++i)
    {
        const size_t channels = static_cast<size_t>(_models[i]->NumOutputChannels());
        _intermediate[i].resize(channels);
        _intermediate_ptrs[i].resize(channels);
    }
    // Buffers start with zero columns and get frames only when SetMaxBufferSize or Reset sizes
    // them.
    _size_intermediates(0);
}

int SequentialModel::GetPrewarmSamples()
{
    long long sum = 0;
    for (auto& m : _models)
        sum = std::min<long long>(sum + std::max(0, m->GetPrewarmSamples()), 2147483647LL);
    return static_cast<int>(sum);
}

void SequentialModel::_size_intermediates(int max_buffer_size)
{
    const int m = std::max(0, max_buffer_size);
    // Calls the base class, not this class's override, so the children are not resized from here.
    DSP::SetMaxBufferSize(m);
    for (size_t i = 0; i < _intermediate.size(); ++i)
        for (size_t c = 0; c < _intermediate[i].size(); ++c)
        {
            _intermediate[i][c].assign(static_cast<size_t>(m), 0.0);
            _intermediate_ptrs[i][c] = _intermediate[i][c].data();
        }
}

void SequentialModel::SetMaxBufferSize(int max_buffer_size)
{
    const int m = std::max(0, max_buffer_size);
    _size_intermediates(m);
    for (auto& model : _models)
        model->SetMaxBufferSize(m);
}

void SequentialModel::Reset(double sample_rate, int max_buffer_size)
{
    const int m = std::max(0, max_buffer_size);
    // The intermediates only: each child's own Reset sizes the child.
    _set_external_sample_rate(sample_rate);
    _size_intermediates(m);

    // Saved before being cleared so each child's own setting survives the reset, including when a
    // child's Reset throws.
    std::vector<bool> flags;
    for (auto& model : _models)
        flags.push_back(model->GetPrewarmOnReset());
    const auto restore = [&] {
        for (size_t i = 0; i < _models.size(); ++i)
            _models[i]->SetPrewarmOnReset(flags[i]);
    };
    for (auto& model : _models)
        model->SetPrewarmOnReset(false);
    try
    {
        for (auto& model : _models)
            model->Reset(sample_rate, m);
    }
    catch (...)
    {
        restore();
        throw;
    }
    restore();
    // Runs after the flags are restored, so the chain is warmed once as a whole, according to this
    // model's setting only.
    if (GetPrewarmOnReset())
        prewarm();
}

void SequentialModel::SetPrewarmOnReset(bool prewarm_on_reset)
{
    DSP::SetPrewarmOnReset(prewarm_on_reset);
    for (auto& model : _models)
        model->SetPrewarmOnReset(prewarm_on_reset);
}

void SequentialModel::process(double** input, double** output, int num_frames)
{
    process_in_pieces(input, output, num_frames,
                      [this](double** in, double** out, int n) { _process_block(in, out, n); });
}

void SequentialModel::_process_block(double** input, double** output, int n)
{
    const size_t last = _models.size() - 1;
    for (size_t i = 0; i <= last; ++i)
    {
        // Child 0 reads the caller's input and the last child writes the caller's output. Every
        // other link goes through _intermediate_ptrs, whose pointers _size_intermediates refreshes
        // after each resize.
        double** in = i == 0 ? input : _intermediate_ptrs[i - 1].data();
        double** out = i == last ? output : _intermediate_ptrs[i].data();
        _models[i]->process(in, out, n);
    }
}
} // namespace sequential
} // namespace neural
