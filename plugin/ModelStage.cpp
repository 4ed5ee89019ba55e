#include "ModelStage.h"

#include "neural/Loader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace vq6
{
namespace
{
constexpr double kResampleThresholdHz = 0.5;
// The model's block at 48 kHz for one host block, with room for the
// resampler's rounding.
constexpr int kModelBlockMargin = 8;
constexpr int kFifoLeadIn = 3;
constexpr int kFifoHeadroom = 256;
constexpr int kHostOutMargin = 10;
constexpr int kDownHalfLength = 48;
// 95.5 % of the lower Nyquist frequency: the transition band ends before it.
constexpr double kCutoffFraction = 0.5 * 0.955;
constexpr double kLeakySlope = 0.01;

/** Brings the stored A2 layer text to the layer format the engine reads. */
void patchLayers(nlohmann::json& config)
{
    if (!config.is_object() || !config.contains("layers") || !config["layers"].is_array())
        return;
    for (auto& layer : config["layers"])
    {
        if (!layer.is_object() || !layer.contains("channels") || !layer.contains("dilations"))
            continue;
        if (!layer.contains("bottleneck"))
            layer["bottleneck"] = layer["channels"];
        if (!layer.contains("layer1x1"))
            layer["layer1x1"] = {{"active", true}, {"groups", 1}};
        if (layer.contains("activation") && layer["activation"] == "LeakyReLU")
        {
            const auto& dilations = layer["dilations"];
            const std::size_t count = dilations.is_array() || dilations.is_object() ? dilations.size()
                                      : dilations.is_null()                         ? 0
                                                                                    : 1;
            auto perLayer = nlohmann::json::array();
            for (std::size_t i = 0; i < count; ++i)
                perLayer.push_back({{"type", "LeakyReLU"}, {"negative_slope", kLeakySlope}});
            layer["activation"] = perLayer;
        }
    }
}

/** How many samples at the end of a and b are equal bit for bit. Bits, not
    values: 0 and -0 can lead a model apart, and a NaN equals itself here.
    memcmp runs vectorised; a block that differs is searched from its end in
    short runs, so two unrelated channels cost a few comparisons. */
int identicalTail(const float* a, const float* b, int n) noexcept
{
    constexpr int kRun = 16;
    const auto bytes = [](int count) { return sizeof(float) * static_cast<std::size_t>(count); };
    if (n <= 0 || std::memcmp(a, b, bytes(n)) == 0)
        return std::max(n, 0);
    for (int end = n; end > 0; end -= kRun)
    {
        const int start = std::max(0, end - kRun);
        if (std::memcmp(a + start, b + start, bytes(end - start)) == 0)
            continue;
        for (int i = end - 1; i >= start; --i)
            if (std::memcmp(a + i, b + i, sizeof(float)) != 0)
                return n - 1 - i;
    }
    return n; // not reached: the whole block differed somewhere
}

/** The model's own prewarm, forced on for the call. */
void prewarm(neural::DSP& model, int blockSize)
{
    const bool wanted = model.GetPrewarmOnReset();
    model.SetPrewarmOnReset(true);
    model.Reset(ModelStage::kModelRate, blockSize);
    model.SetPrewarmOnReset(wanted);
}
} // namespace

//================================================================ the chain

void ModelStage::ResampleChain::prepare(double hostRate, int hostBlockSize, int modelBlockSize)
{
    const int upHalfLength = std::max(2, static_cast<int>(std::lround(0.001 * hostRate)));
    const double cutoff = std::min(kModelRate, hostRate) * kCutoffFraction;
    up.prepare(hostRate, kModelRate, upHalfLength, cutoff, hostBlockSize);
    down.prepare(kModelRate, hostRate, kDownHalfLength, cutoff, modelBlockSize);
    modelIn.assign(static_cast<std::size_t>(modelBlockSize), 0.0f);
    modelOut.assign(static_cast<std::size_t>(modelBlockSize), 0.0f);
    hostOut.assign(static_cast<std::size_t>(std::ceil(modelBlockSize * hostRate / kModelRate)) + kHostOutMargin, 0.0f);
    fifo.assign(static_cast<std::size_t>(2 * hostBlockSize + kFifoHeadroom), 0.0f);
    reset();
}

void ModelStage::ResampleChain::reset() noexcept
{
    up.reset();
    down.reset();
    std::fill(fifo.begin(), fifo.end(), 0.0f);
    fifoFill = kFifoLeadIn;
}

double ModelStage::ResampleChain::latency() const noexcept
{
    return up.getHalfLength() + down.getHalfLength() / down.getRatio() + kFifoLeadIn;
}

void ModelStage::ResampleChain::process(float* x, int n, neural::DSP& model, double* scratchBuffer,
                                        int modelBlock) noexcept
{
    const int m = up.process(x, n, modelIn.data(), modelBlock);
    if (m >= 1)
    {
        for (int i = 0; i < m; ++i)
            scratchBuffer[i] = modelIn[static_cast<std::size_t>(i)];
        double* io[] = {scratchBuffer};
        model.process(io, io, m);
        for (int i = 0; i < m; ++i)
            modelOut[static_cast<std::size_t>(i)] = static_cast<float>(scratchBuffer[i]);

        const int k = down.process(modelOut.data(), m, hostOut.data(), static_cast<int>(hostOut.size()));
        // Beyond the FIFO's capacity samples are dropped (cannot happen within the contract).
        const int accepted = std::min(k, static_cast<int>(fifo.size()) - fifoFill);
        std::memcpy(fifo.data() + fifoFill, hostOut.data(), sizeof(float) * static_cast<std::size_t>(accepted));
        fifoFill += accepted;
    }

    const int w = std::min(fifoFill, n);
    std::memcpy(x, fifo.data(), sizeof(float) * static_cast<std::size_t>(w));
    if (fifoFill < n)
        std::fill(x + fifoFill, x + n, 0.0f);
    std::memmove(fifo.data(), fifo.data() + w, sizeof(float) * static_cast<std::size_t>(fifoFill - w));
    fifoFill -= w;
}

bool ModelStage::ResampleChain::copyStateFrom(const ResampleChain& other) noexcept
{
    if (&other == this)
        return true;
    if (!up.hasSameShape(other.up) || !down.hasSameShape(other.down) || fifo.size() != other.fifo.size())
        return false;
    up.copyStateFrom(other.up);
    down.copyStateFrom(other.down);
    std::copy(other.fifo.begin(), other.fifo.end(), fifo.begin());
    fifoFill = other.fifoFill;
    return true;
}

std::int64_t ModelStage::ResampleChain::historyFor(long long modelReceptiveField) const noexcept
{
    // down's pending outputs read its last d inputs, the model's last d
    // outputs; those, and the model's own history, come from its last
    // d + R - 1 inputs, which are up's last outputs.
    const std::int64_t d = down.historyFor(0);
    return up.historyFor(d + std::max<long long>(modelReceptiveField - 1, 0));
}

bool ModelStage::ResampleChain::fifoMatches(const ResampleChain& other) const noexcept
{
    return fifoFill == other.fifoFill
           && std::memcmp(fifo.data(), other.fifo.data(), sizeof(float) * static_cast<std::size_t>(fifoFill)) == 0;
}

//================================================================ the stage

ModelStage::ModelStage() : captureTable(kEmbeddedCaptures), captureCount(std::size(kEmbeddedCaptures)) {}

void ModelStage::setCaptureTable(const EmbeddedCapture* table, std::size_t count) noexcept
{
    captureTable = table;
    captureCount = table != nullptr ? count : 0;
}

void ModelStage::prepare(double sampleRate, int blockSize, int channelCount)
{
    // The chains and model sizes are about to change: whatever channel 1
    // follows now, it runs on its own until the slot is loaded again.
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (links[slot].linked)
            unlink(static_cast<Slot>(slot));
        links[slot] = ChannelLink{};
    }
    resampling = std::abs(sampleRate - kModelRate) > kResampleThresholdHz;
    hostRate = sampleRate;
    hostBlockSize = blockSize;
    numChannels = channelCount;
    modelBlockSize = resampling ? static_cast<int>(std::ceil(blockSize * kModelRate / sampleRate)) + kModelBlockMargin
                                : blockSize;
    scratch.assign(static_cast<std::size_t>(modelBlockSize), 0.0);
}

void ModelStage::loadEmbedded(Slot slot, const char* captureName)
{
    auto& slotModels = models[slot];
    links[slot] = ChannelLink{};
    slotModels.clear();

    const EmbeddedCapture* capture = nullptr;
    for (std::size_t i = 0; i < captureCount; ++i)
        if (captureName != nullptr && std::strcmp(captureTable[i].name, captureName) == 0)
            capture = &captureTable[i];
    if (capture == nullptr)
        return;

    try
    {
        slotModels.reserve(static_cast<std::size_t>(numChannels));
        for (int c = 0; c < numChannels; ++c)
        {
            auto text = nlohmann::json::parse(capture->modelText);
            neural::dspData data;
            data.version = text.at("version").get<std::string>();
            data.architecture = text.at("architecture").get<std::string>();
            data.config = text.at("config");
            patchLayers(data.config);
            data.metadata = text.contains("metadata") ? text["metadata"] : nlohmann::json();
            data.expected_sample_rate = neural::get_sample_rate_from_model_file(text);
            data.weights.assign(capture->weights, capture->weights + capture->weightCount);

            auto model = neural::get_dsp(data, neural::DspLoadOptions{});
            if (model == nullptr || model->NumInputChannels() > 2 || model->NumOutputChannels() != 1)
            {
                slotModels.clear();
                return;
            }
            prewarm(*model, modelBlockSize);
            slotModels.push_back(std::move(model));
        }
    }
    catch (const std::exception&)
    {
        // A capture that does not load leaves the slot empty: its path passes audio through.
        slotModels.clear();
        return;
    }

    auto& slotChains = chains[slot];
    slotChains.clear();
    if (resampling)
    {
        slotChains.resize(static_cast<std::size_t>(numChannels));
        for (auto& chain : slotChains)
            chain.prepare(hostRate, hostBlockSize, modelBlockSize);
    }

    // Both instances are fresh; copying one into the other here is a no-op
    // that proves they can, before the audio thread relies on it.
    auto& link = links[slot];
    link.capable = slotModels.size() >= 2 && slotModels[0]->GetInputHistory() > 0
                   && slotModels[1]->CopyStateFrom(*slotModels[0])
                   && (slotChains.size() < 2 || slotChains[1].copyStateFrom(slotChains[0]));
    startLinked(slot);
}

void ModelStage::reset()
{
    for (auto& slotModels : models)
        for (auto& model : slotModels)
            if (model != nullptr)
                prewarm(*model, modelBlockSize);
    for (auto& slotChains : chains)
        for (auto& chain : slotChains)
            chain.reset();
    // Every instance is back at the settled state its weights define, and the
    // two instances of a slot share their weights.
    for (int slot = 0; slot < kNumSlots; ++slot)
        startLinked(static_cast<Slot>(slot));
}

void ModelStage::setChannelLinking(bool enabled) noexcept
{
    channelLinking = enabled;
    for (int slot = 0; slot < kNumSlots; ++slot)
    {
        if (!enabled && links[slot].linked)
            unlink(static_cast<Slot>(slot));
        // The comparisons stop while linking is off: count afresh.
        links[slot].identical = 0;
    }
}

std::int64_t ModelStage::linkHistory(Slot slot) const noexcept
{
    if (!links[slot].capable)
        return 0;
    const long long receptiveField = models[slot].front()->GetInputHistory();
    if (resampling && !chains[slot].empty())
        return chains[slot].front().historyFor(receptiveField);
    return receptiveField;
}

void ModelStage::startLinked(Slot slot) noexcept
{
    auto& link = links[slot];
    link.inStep = true;
    link.linked = link.capable && channelLinking;
    link.identical = 0;
}

void ModelStage::unlink(Slot slot) noexcept
{
    auto& link = links[slot];
    auto& slotChains = chains[slot];
    // Cannot fail for instances that copied at load; if it ever did, channel 1
    // would be left with a stale state, so never link this slot again.
    link.capable = models[slot][1]->CopyStateFrom(*models[slot][0])
                   && (slotChains.size() < 2 || slotChains[1].copyStateFrom(slotChains[0]));
    link.linked = false;
    link.identical = 0;
}

void ModelStage::process(Slot slot, juce::dsp::AudioBlock<float>& block) noexcept
{
    auto& slotModels = models[slot];
    auto& slotChains = chains[slot];
    const auto channels = static_cast<std::size_t>(block.getNumChannels());
    if (slotModels.empty() || channels == 0)
        return;

    const int n = static_cast<int>(block.getNumSamples());
    auto& link = links[slot];
    bool follow = false;
    if (link.capable && link.inStep && channelLinking)
    {
        if (channels >= 2 && n <= hostBlockSize)
        {
            const int same = identicalTail(block.getChannelPointer(0), block.getChannelPointer(1), n);
            follow = link.linked && same == n;
            if (!follow)
            {
                // Channel 1 starts this block from the state it would have
                // had all along: channel 0's.
                if (link.linked)
                    unlink(slot);
                link.identical = same == n ? link.identical + n : same;
            }
        }
        else
        {
            if (link.linked)
                unlink(slot);
            // A mono block moves channel 0 alone: the chains no longer count
            // alike until the next reset. A block beyond the prepared size
            // lets the resamplers skip input, which linkHistory() does not
            // account for: count afresh.
            link.inStep = channels >= 2;
            link.identical = 0;
        }
    }

    for (std::size_t c = 0; c < slotModels.size() && c < channels; ++c)
    {
        float* x = block.getChannelPointer(c);
        if (c == 1 && follow)
            std::memcpy(x, block.getChannelPointer(0), sizeof(float) * static_cast<std::size_t>(n));
        else
            runChannel(slot, c, x, n);
    }

    // Both instances ran. Once the inputs have matched for as long as
    // anything either instance still holds reaches back, they hold the same.
    if (link.capable && link.inStep && channelLinking && !link.linked && link.identical >= linkHistory(slot)
        && (slotChains.size() < 2 || slotChains[1].fifoMatches(slotChains[0])))
        link.linked = true;
}

void ModelStage::runChannel(Slot slot, std::size_t c, float* x, int n) noexcept
{
    auto* model = models[slot][c].get();
    if (model == nullptr)
        return;
    auto& slotChains = chains[slot];
    if (resampling && c < slotChains.size())
    {
        slotChains[c].process(x, n, *model, scratch.data(), modelBlockSize);
        return;
    }

    for (int i = 0; i < n; ++i)
        scratch[static_cast<std::size_t>(i)] = x[i];
    double* io[] = {scratch.data()};
    model->process(io, io, n);
    for (int i = 0; i < n; ++i)
        x[i] = static_cast<float>(scratch[static_cast<std::size_t>(i)]);
}

const neural::DSP* ModelStage::firstModel(Slot slot) const noexcept
{
    return models[slot].empty() ? nullptr : models[slot].front().get();
}

const ModelStage::ResampleChain* ModelStage::firstChain(Slot slot) const noexcept
{
    return chains[slot].empty() ? nullptr : &chains[slot].front();
}
} // namespace vq6
