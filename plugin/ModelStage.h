#pragma once
// The pedal's two embedded neural captures and the chains that run them.
//
// Slot Primary is the engaged circuit, slot BufferedBypass the pedal's
// buffered bypass. Both were captured at 48 kHz. At any other host rate
// (more than 0.5 Hz away) each model instance sits in a ResampleChain:
// host rate → 48 kHz → model → host rate, with a small output FIFO that
// turns the varying number of samples a chain yields per block into exactly
// one block. One model instance (and chain) per channel.
//
// Contract: prepare() and loadEmbedded() run off the audio thread while
// nothing is processed; process() runs on the audio thread and never
// allocates; reset() may allocate (the engine re-sizes and prewarms). A slot
// whose model failed to load (or was never loaded) passes audio unchanged.

#include "captures/EmbeddedCaptures.h"
#include "StreamResampler.h"

#include "neural/DSP.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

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

    /** Host rate → 48 kHz → model → host rate for one channel. */
    struct ResampleChain
    {
        StreamResampler up;
        StreamResampler down;
        std::vector<float> modelIn;
        std::vector<float> modelOut;
        std::vector<float> hostOut;
        std::vector<float> fifo;
        std::int32_t fifoFill = 3;

        /** Sizes both resamplers and buffers for the host configuration; allocates. */
        void prepare(double hostRate, int hostBlockSize, int modelBlockSize);
        /** Silent history, FIFO back to its 3 leading zeros. */
        void reset() noexcept;
        /** Delay in host samples: up half-length + down half-length × host/48 k + 3. */
        double latency() const noexcept;
        /** Runs n host samples of x through the chain and model, in place.
            scratch holds at least modelBlockSize doubles. */
        void process(float* x, int n, neural::DSP& model, double* scratch, int modelBlockSize) noexcept;
    };

    ModelStage();
    ModelStage(const ModelStage&) = delete;
    ModelStage& operator=(const ModelStage&) = delete;

    /** The captures loadEmbedded() looks names up in (the compiled-in ones by default). */
    void setCaptureTable(const EmbeddedCapture* table, std::size_t count) noexcept;

    void prepare(double sampleRate, int blockSize, int channelCount);
    void loadEmbedded(Slot slot, const char* captureName);
    void reset();
    void process(Slot slot, juce::dsp::AudioBlock<float>& block) noexcept;

    bool isResampling() const noexcept { return resampling; }
    int getModelBlockSize() const noexcept { return modelBlockSize; }

    /** The slot's first model (for its level metadata); null when the slot is empty. */
    const neural::DSP* firstModel(Slot slot) const noexcept;
    /** The slot's first chain (for its latency); null without resampling. */
    const ResampleChain* firstChain(Slot slot) const noexcept;
    std::size_t numModels(Slot slot) const noexcept { return models[slot].size(); }

private:
    std::vector<std::unique_ptr<neural::DSP>> models[kNumSlots];
    std::vector<ResampleChain> chains[kNumSlots];
    bool resampling = false;
    double hostRate = kModelRate;
    std::int32_t modelBlockSize = 512;
    std::int32_t hostBlockSize = 512;
    std::int32_t numChannels = 2;
    std::vector<double> scratch;

    const EmbeddedCapture* captureTable = nullptr;
    std::size_t captureCount = 0;
};
} // namespace vq6
