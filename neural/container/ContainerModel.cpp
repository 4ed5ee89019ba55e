#include "neural/container/ContainerModel.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace neural
{
namespace container
{
namespace
{
constexpr size_t kNone = std::numeric_limits<size_t>::max();

std::string format_rate(double rate)
{
    std::ostringstream s;
    s << rate;
    return s.str();
}
} // namespace

ContainerModel::ContainerModel(std::vector<Submodel> submodels, double expected_sample_rate)
    : DSP(1, 1, expected_sample_rate), _submodels(std::move(submodels)), _active_index(0), _in_use(kNone)
{
    if (_submodels.empty())
        throw std::runtime_error("ContainerModel: no submodels provided");
    for (size_t i = 0; i < _submodels.size(); ++i)
    {
        if (!_submodels[i].model)
            throw std::runtime_error("ContainerModel: null submodel provided");
        if (i > 0 && !(_submodels[i].max_value > _submodels[i - 1].max_value))
            throw std::runtime_error("ContainerModel: submodels must be sorted by ascending max_value");
    }
    if (!(_submodels.back().max_value >= 1.0))
        throw std::runtime_error("ContainerModel: last submodel max_value must be >= 1.0");
    if (expected_sample_rate != -1.0)
        for (const auto& s : _submodels)
        {
            const double rate = s.model->GetExpectedSampleRate();
            if (rate != -1.0 && rate != expected_sample_rate)
                throw std::runtime_error("ContainerModel: submodel sample rate mismatch (expected "
                                         + format_rate(expected_sample_rate) + ", got " + format_rate(rate) + ")");
        }
    // The container is mono in and out: every submodel must be, or process
    // would hand a one-channel buffer to a model reading more.
    for (size_t i = 0; i < _submodels.size(); ++i)
    {
        const DSP& m = *_submodels[i].model;
        if (m.NumInputChannels() != 1 || m.NumOutputChannels() != 1)
            throw std::runtime_error("ContainerModel: submodel " + std::to_string(i) + " has "
                                     + std::to_string(m.NumInputChannels()) + " input and "
                                     + std::to_string(m.NumOutputChannels())
                                     + " output channels; a container's submodels must have 1 and 1");
    }
    _active_index.store(_submodels.size() - 1, std::memory_order_release);
}

void ContainerModel::SetSlimmableSize(double size)
{
    if (!(size >= 0.0)) // below 0 (and NaN) counts as 0
        size = 0.0;
    size_t target = _submodels.size() - 1;
    for (size_t i = 0; i < _submodels.size(); ++i)
        if (_submodels[i].max_value > size)
        {
            target = i;
            break;
        }
    if (target == _active_index.load(std::memory_order_acquire))
        return;

    std::lock_guard<std::mutex> lock(_mutex);
    if (target == _active_index.load(std::memory_order_acquire))
        return;
    const double rate = HasExternalSampleRate() ? GetExternalSampleRate() : GetExpectedSampleRate();
    // A block that began before an earlier switch may still run on target.
    // Sequentially consistent on both sides (store in-use, then read the
    // index; store the index, then read in-use): once in-use is seen to be
    // another submodel, the audio thread's next read of the index sees the
    // current one, which is not target until the store below.
    while (_in_use.load() == target)
        std::this_thread::yield();
    // Settled before it becomes visible: the audio thread keeps running the
    // old submodel until the store below.
    _submodels[target].model->Reset(rate, GetMaxBufferSize());
    _active_index.store(target, std::memory_order_release);
}

std::vector<double> ContainerModel::GetSlimmableSizeBreakpoints() const
{
    std::vector<double> breakpoints;
    for (size_t i = 0; i + 1 < _submodels.size(); ++i)
        breakpoints.push_back(_submodels[i].max_value);
    return breakpoints;
}

void ContainerModel::Reset(double sample_rate, int max_buffer_size)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _set_external_sample_rate(sample_rate);
    DSP::SetMaxBufferSize(max_buffer_size);
    _submodels[_active_index.load(std::memory_order_acquire)].model->Reset(sample_rate, max_buffer_size);
}

void ContainerModel::prewarm()
{
    _submodels[_active_index.load(std::memory_order_acquire)].model->prewarm();
}

void ContainerModel::process(double** input, double** output, int num_frames)
{
    // One index per block: the whole block runs on one submodel. Publish it,
    // then confirm it is still the active one (see SetSlimmableSize).
    size_t index = _active_index.load();
    for (;;)
    {
        _in_use.store(index);
        const size_t now = _active_index.load();
        if (now == index)
            break;
        index = now;
    }
    _submodels[index].model->process(input, output, num_frames);
    _in_use.store(kNone);
}

int ContainerModel::GetPrewarmSamples()
{
    return _submodels[_active_index.load(std::memory_order_acquire)].model->GetPrewarmSamples();
}

void ContainerModel::SetPrewarmOnReset(bool prewarm_on_reset)
{
    DSP::SetPrewarmOnReset(prewarm_on_reset);
    for (auto& s : _submodels)
        s.model->SetPrewarmOnReset(prewarm_on_reset);
}
} // namespace container
} // namespace neural
