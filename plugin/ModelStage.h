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
// Stereo at mono cost: a mono source on a stereo track puts the same samples
// on both channels, and both instances of a slot would compute the same
// output twice. The models are pure functions of their last R input samples
// (R their receptive field, GetInputHistory()) and the chains of their kernels'
// history and a phase both channels share, so once channel 1's input has
// equalled channel 0's bit for bit for linkHistory() samples, the two
// instances are interchangeable: channel 1 is then linked, its instance is
// not run and it gets channel 0's output. The first block whose inputs differ
// anywhere first copies channel 0's state into channel 1's instance (models
// and chain, no allocation), then runs both as usual. After a load or a reset
// both instances are fresh, so the slot starts linked. The output is the
// same, bit for bit, as running both instances on every block; models that
// cannot copy their state (or report no finite R) always run both.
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

        /** Takes other's resampler streams and FIFO (other prepared alike);
            false, changing nothing, when it was not. No allocation. */
        bool copyStateFrom(const ResampleChain& other) noexcept;
        /** Host samples of identical input that determine everything this
            chain will still hand out, around a model of receptive field R
            (48 kHz samples): the samples down's pending outputs read, the
            model inputs behind those, and the host input behind those. The
            FIFO's pending samples are not covered; see fifoMatches(). */
        std::int64_t historyFor(long long modelReceptiveField) const noexcept;
        /** True when both FIFOs hold the same pending samples, bit for bit. */
        bool fifoMatches(const ResampleChain& other) const noexcept;
    };

    ModelStage();
    ModelStage(const ModelStage&) = delete;
    ModelStage& operator=(const ModelStage&) = delete;

    /** The captures loadEmbedded() looks names up in (the compiled-in ones by default). */
    void setCaptureTable(const EmbeddedCapture* table, std::size_t count) noexcept;

    /** Also ends any link: until the slots are loaded again, every instance runs. */
    void prepare(double sampleRate, int blockSize, int channelCount);
    void loadEmbedded(Slot slot, const char* captureName);
    void reset();
    void process(Slot slot, juce::dsp::AudioBlock<float>& block) noexcept;

    /** Whether channel 1 may follow channel 0 while both carry the same audio;
        on by default. Off runs every instance on every block: the plain path
        the linked one is held to. Call while nothing is processed. */
    void setChannelLinking(bool enabled) noexcept;
    /** True while the slot runs channel 0's instance only and hands its output to channel 1. */
    bool isChannelLinked(Slot slot) const noexcept { return links[slot].linked; }
    /** Host samples of bit-identical input after which the slot links again:
        the model's receptive field, through the chain when resampling (it
        depends a little on the chain's phase); 0 when the slot cannot link. */
    std::int64_t linkHistory(Slot slot) const noexcept;

    bool isResampling() const noexcept { return resampling; }
    int getModelBlockSize() const noexcept { return modelBlockSize; }

    /** The slot's first model (for its level metadata); null when the slot is empty. */
    const neural::DSP* firstModel(Slot slot) const noexcept;
    /** The slot's first chain (for its latency); null without resampling. */
    const ResampleChain* firstChain(Slot slot) const noexcept;
    std::size_t numModels(Slot slot) const noexcept { return models[slot].size(); }

private:
    /** Whether channel 1's instance of a slot follows channel 0's. */
    struct ChannelLink
    {
        // The slot's models report a finite receptive field, and channel 1's
        // model and chain can take channel 0's state.
        bool capable = false;
        // Both instances have run every block since they were last fresh, so
        // their resamplers count the same samples and stand at the same phase.
        bool inStep = false;
        // Channel 1's instance is not run; its true state is channel 0's.
        bool linked = false;
        // Host samples since the two inputs last differed.
        std::int64_t identical = 0;
    };

    void runChannel(Slot slot, std::size_t c, float* x, int n) noexcept;
    /** Gives channel 1 channel 0's state and runs it again from the next block. */
    void unlink(Slot slot) noexcept;
    /** Both instances fresh and alike: after a load or a reset. */
    void startLinked(Slot slot) noexcept;

    std::vector<std::unique_ptr<neural::DSP>> models[kNumSlots];
    std::vector<ResampleChain> chains[kNumSlots];
    bool resampling = false;
    double hostRate = kModelRate;
    std::int32_t modelBlockSize = 512;
    std::int32_t hostBlockSize = 512;
    std::int32_t numChannels = 2;
    std::vector<double> scratch;
    ChannelLink links[kNumSlots];
    bool channelLinking = true;

    const EmbeddedCapture* captureTable = nullptr;
    std::size_t captureCount = 0;
};
} // namespace vq6
