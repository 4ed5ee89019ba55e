#include "ModelStage.h"

#include <cmath>

namespace vq6
{
void ModelStage::prepare(double sampleRate, int blockSize, int channelCount)
{
    resampling = std::abs(sampleRate - kModelRate) > 0.5;
    hostRate = sampleRate;
    hostBlockSize = blockSize;
    numChannels = channelCount;
    modelBlockSize = resampling
                         ? static_cast<int>(std::ceil(blockSize * kModelRate / sampleRate)) + 8
                         : blockSize;
}

void ModelStage::loadEmbedded(Slot, const char*)
{
    // No capture is embedded in this build: every slot stays empty.
}

void ModelStage::reset() {}

void ModelStage::process(Slot, juce::dsp::AudioBlock<float>&) noexcept {}

bool ModelStage::hasModel(Slot) const noexcept
{
    return false;
}

std::optional<double> ModelStage::inputLevelDbu(Slot) const noexcept
{
    return std::nullopt;
}

std::optional<double> ModelStage::outputLevelDbu(Slot) const noexcept
{
    return std::nullopt;
}

std::optional<double> ModelStage::chainLatency(Slot) const noexcept
{
    return std::nullopt;
}
} // namespace vq6
