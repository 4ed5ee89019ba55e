// The audio path of VQ6Processor: one chunk of at most maxBlockSize samples
// through clean-up, silence gate, the three paths and the crossfades.

#include "PluginProcessor.h"

#include <cmath>
#include <limits>

namespace vq6
{
namespace
{
// Samples beyond ±64 (including infinities) are clamped before any model sees
// them, and again on the way out.
constexpr float kSampleClamp = 64.0f;
// A chunk whose every sample is at most this loud counts as silent (compared in float).
constexpr float kSilenceThreshold = 1e-7f;
// Calibration target of "Line", in dBu.
constexpr float kLineLevelDbu = 4.0f;
// A gain in dB at or below this mutes exactly.
constexpr float kGainFloorDb = -100.0f;

float dbToGain(float db) noexcept
{
    return db <= kGainFloorDb ? 0.0f : std::pow(10.0f, db / 20.0f);
}

/** Equal within the float resolution of the larger operand; non-finite
    operands compare plainly. */
bool approximatelyEqual(float a, float b) noexcept
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return a == b;
    const float diff = std::abs(a - b);
    return diff <= std::numeric_limits<float>::min()
           || diff <= std::numeric_limits<float>::epsilon() * std::max(std::abs(a), std::abs(b));
}
} // namespace

void VQ6Processor::processChunk(juce::AudioBuffer<float>& chunk) noexcept
{
    juce::ScopedNoDenormals noDenormals;
    const int n = chunk.getNumSamples();
    const int ch = chunk.getNumChannels();

    const bool fs = isOn(footswitchValue);
    const bool hb = isOn(bypassValue);
    const bool bb = isOn(bufferedBypassValue);
    updateSwitchBookkeeping(fs, hb, bb);

    bool silent = true;
    for (int c = 0; c < ch; ++c)
    {
        float* x = chunk.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            float v = x[i];
            if (std::isnan(v))
                v = 0.0f;
            else if (std::abs(v) > kSampleClamp)
                v = std::copysign(kSampleClamp, v);
            x[i] = v;
            if (std::abs(v) > kSilenceThreshold)
                silent = false;
        }
    }

    if (resetPending)
    {
        resetPending = false;
        resetDspState();
    }

    // After 0.75 s of silence nothing is computed and nothing advances: LFO,
    // delay lines and model histories resume where they stopped.
    if (silent)
    {
        silentSamples += n;
        if (silentSamples >= silenceLimit)
        {
            chunk.clear();
            return;
        }
    }
    else
    {
        silentSamples = 0;
    }

    setMixTargets(fs, hb, bb);
    const bool needBuffered = bb || bufferedBypassMix.getCurrentValue() > 0.0f || bufferedBypassMix.isSmoothing();

    for (int c = 0; c < std::min(dryBuffer.getNumChannels(), ch); ++c)
    {
        dryBuffer.copyFrom(c, 0, chunk, c, 0, n);
        dryDelay.process(c, dryBuffer.getWritePointer(c), n);
    }

    if (needBuffered)
    {
        const int bc = std::min(bufferedBuffer.getNumChannels(), ch);
        for (int c = 0; c < bc; ++c)
            bufferedBuffer.copyFrom(c, 0, chunk, c, 0, n);
        juce::dsp::AudioBlock<float> block(bufferedBuffer.getArrayOfWritePointers(), static_cast<size_t>(bc),
                                           static_cast<size_t>(n));
        processCalibrated(ModelStage::BufferedBypass, block);
        for (int c = 0; c < bc; ++c)
            bufferedDelay.process(c, bufferedBuffer.getWritePointer(c), n);
    }

    {
        juce::dsp::AudioBlock<float> block(chunk.getArrayOfWritePointers(), static_cast<size_t>(ch),
                                           static_cast<size_t>(n));
        processCalibrated(ModelStage::Primary, block);
    }

    tremolo.process(chunk.getArrayOfWritePointers(), ch, n, rateValue != nullptr ? rateValue->load() : 2.875f,
                    waveValue != nullptr ? waveValue->load() : 0.5f,
                    depthValue != nullptr ? depthValue->load() : 0.5f);

    if (ch > 0 && primaryPathDelay > 0)
        for (int c = 0; c < ch; ++c)
            primaryDelay.process(c, chunk.getWritePointer(c), n);

    // The host-bypass fade comes last so a host bypass always ends on the dry
    // signal, whatever the buffered mix is doing.
    if (needBuffered)
        crossfadeTo(chunk, bufferedBuffer, bufferedBypassMix, n);
    crossfadeTo(chunk, dryBuffer, hostBypassMix, n);

    // Output clean-up: non-finite samples become silence (and reset the
    // models), and a model driven far beyond its training range is held to
    // the same ±64 as the input, so a feedback loop in a session is never
    // made louder than what we were fed.
    bool nonFinite = false;
    for (int c = 0; c < ch; ++c)
    {
        float* x = chunk.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            if (!std::isfinite(x[i]))
            {
                x[i] = 0.0f;
                nonFinite = true;
            }
            else if (std::abs(x[i]) > kSampleClamp)
            {
                x[i] = std::copysign(kSampleClamp, x[i]);
            }
        }
    }
    if (nonFinite)
        resetPending = true;
}

void VQ6Processor::crossfadeTo(juce::AudioBuffer<float>& chunk, const juce::AudioBuffer<float>& other,
                               juce::SmoothedValue<float>& mix, int n) noexcept
{
    const int channels = std::min(other.getNumChannels(), chunk.getNumChannels());

    if (mix.isSmoothing())
    {
        for (int i = 0; i < n; ++i)
        {
            const float v = mix.getNextValue();
            for (int c = 0; c < channels; ++c)
            {
                float* out = chunk.getWritePointer(c);
                out[i] += (other.getReadPointer(c)[i] - out[i]) * v;
            }
        }
    }
    else if (mix.getCurrentValue() >= 1.0f)
    {
        for (int c = 0; c < channels; ++c)
        {
            if (other.hasBeenCleared())
                chunk.clear(c, 0, n);
            else
                chunk.copyFrom(c, 0, other, c, 0, n);
        }
    }
}

float VQ6Processor::calibrationTargetDbu() const noexcept
{
    const bool line = calibrationSourceValue == nullptr || std::lround(calibrationSourceValue->load()) == 0;
    if (line)
        return kLineLevelDbu;
    return calibrationLevelValue != nullptr ? calibrationLevelValue->load() : kLineLevelDbu;
}

void VQ6Processor::processCalibrated(ModelStage::Slot slot, juce::dsp::AudioBlock<float>& block) noexcept
{
    const auto* model = stage.firstModel(slot);
    if (model == nullptr || !model->HasInputLevel())
    {
        stage.process(slot, block);
        return;
    }

    // The input gain maps the user's interface level onto the level the
    // capture was made at; the output gain undoes it relative to the model's
    // own output level, plus the slot's fixed correction.
    const float target = calibrationTargetDbu();
    applyGainRamped(block, inputGainState[slot], dbToGain(target - model->GetInputLevel()));

    stage.process(slot, block);

    if (model->HasOutputLevel())
    {
        const float d = static_cast<float>(ModelStage::kCaptureGainCorrectionDb[slot])
                        + (model->GetOutputLevel() - target);
        applyGainRamped(block, outputGainState[slot], dbToGain(d));
    }
}

void VQ6Processor::applyGainRamped(juce::dsp::AudioBlock<float>& block, float& current, float target) noexcept
{
    const auto n = static_cast<int>(block.getNumSamples());
    if (n <= 0)
        return;

    if (n > 1 && target > 0.0f && current > 0.0f && !approximatelyEqual(current, target))
    {
        const auto r = static_cast<float>(std::pow(static_cast<double>(target) / current, 1.0 / (n - 1)));
        for (size_t c = 0; c < block.getNumChannels(); ++c)
        {
            float* x = block.getChannelPointer(c);
            float h = current;
            for (int i = 0; i < n - 1; ++i)
            {
                x[i] *= h;
                h *= r;
            }
            x[n - 1] *= target;
        }
        current = target;
        return;
    }

    current = target;
    block.multiplyBy(target);
}

void VQ6Processor::resetDspState()
{
    stage.reset();
    tremolo.reset();
    primaryDelay.clear();
    bufferedDelay.clear();
    for (int s = 0; s < ModelStage::kNumSlots; ++s)
    {
        inputGainState[s] = -1.0f;
        outputGainState[s] = -1.0f;
    }
}
} // namespace vq6
