#pragma once
// The pedal's two embedded neural captures and the chains that run them.
//
// Slot Primary is the engaged circuit, slot BufferedBypass the pedal's
// buffered bypass. Both were captured at 48 kHz; at other host rates each
// model instance sits between two stream resamplers. One instance (and chain)
// per channel.
//
// Contract: prepare() and loadEmbedded() run off the audio thread while
// nothing is processed; process() runs on the audio thread and never
// allocates; reset() may allocate (the engine re-sizes and prewarms).
// A slot that failed to load (or was never loaded) passes audio unchanged.

#include <juce_dsp/juce_dsp.h>

#include <optional>

namespace vq6
{
class ModelStage
{
public:
    enum Slot : int
    {
        Primary = 0,
        BufferedBypass = 1
    };
    static constexpr int kNumSlots = 2;

    /** The captures' own rate. */
    static constexpr double kModelRate = 48000.0;

    /** Level correction in dB added to each slot's output gain. */
    static constexpr double kCaptureGainCorrectionDb[kNumSlots]{5.87, 6.59};

    void prepare(double sampleRate, int blockSize, int channelCount);
    void loadEmbedded(Slot slot, const char* captureName);
    void reset();
    void process(Slot slot, juce::dsp::AudioBlock<float>& block) noexcept;

    bool isResampling() const noexcept { return resampling; }
    bool hasModel(Slot slot) const noexcept;

    /** Level metadata of the slot's first model, in dBu; empty without a model or the key. */
    std::optional<double> inputLevelDbu(Slot slot) const noexcept;
    std::optional<double> outputLevelDbu(Slot slot) const noexcept;

    /** Latency of the slot's first resampling chain in host samples; empty without a chain. */
    std::optional<double> chainLatency(Slot slot) const noexcept;

private:
    bool resampling = false;
    double hostRate = kModelRate;
    int modelBlockSize = 512;
    int hostBlockSize = 512;
    int numChannels = 2;
};
} // namespace vq6
