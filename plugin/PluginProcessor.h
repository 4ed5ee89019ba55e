#pragma once
// VQ6Processor: the plug-in's audio processor, one per plug-in instance.
//
// It owns the parameter tree (the single source of every parameter ID, range
// and default), the model stage, the tremolo and the three alignment delays,
// and runs each host block through the chain
//
//   input clean-up → silence gate → dry copy (delayed)
//   → [BufferedBypass model, delayed]  → Primary model between calibration gains
//   → tremolo → Primary delay → buffered crossfade → host-bypass crossfade
//   → output clean-up
//
// Threads: construction, destruction, the 50 ms timer and state calls on the
// message thread; prepareToPlay/releaseResources on a host thread while no
// block is processed; processBlock on the audio thread, which reads parameters
// only through the tree's atomic raw values, takes no lock and allocates
// nothing (the recovery reset after a non-finite output excepted).

#include "AlignDelay.h"
#include "AudioDiagnostics.h"
#include "ModelStage.h"
#include "Tremolo.h"
#include "../vendor/AtomicText.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>

namespace vq6
{
class VQ6Processor : public juce::AudioProcessor,
                     public juce::AudioProcessorValueTreeState::Listener,
                     private juce::Timer
{
public:
    VQ6Processor();
    ~VQ6Processor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==========================================================================
    const juce::String getName() const override { return "VQ-6"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    /** True where an editor can be shown: DISPLAY names a display. */
    bool hasEditor() const override;
    /** The editor, or null where the display cannot be opened. */
    juce::AudioProcessorEditor* createEditor() override;

    juce::AudioProcessorParameter* getBypassParameter() const override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    /** The one program is named so VST3 hosts list a readable entry
        (presets live in the editor, not in host programs). */
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    void parameterChanged(const juce::String& parameterID, float newValue) override;

    /** Keeps footswitch and host bypass equal in true-bypass mode. Message thread only. */
    void syncLinkedBypass();

    /** Writes calibration.json from the current calibration parameters and
        device name; false (previous file intact) when it cannot be written. */
    bool persistCalibration();
    juce::File getCalibrationFile() const;
    juce::File getFirstRunFile() const;

    //==========================================================================
    /** Multiplies the block by a gain moving geometrically from `current` to
        `target` over the block (exactly `target` on its last sample); a first
        call (current ≤ 0), a target of 0 or a one-sample block jump at once. */
    static void applyGainRamped(juce::dsp::AudioBlock<float>& block, float& current, float target) noexcept;

    /** The calibration level the model slots are aimed at, in dBu. */
    float calibrationTargetDbu() const noexcept;

    int getMaxBlockSize() const noexcept { return maxBlockSize; }
    int getPrimaryPathDelay() const noexcept { return primaryPathDelay; }
    int getBufferedPathDelay() const noexcept { return bufferedPathDelay; }
    const Tremolo& getTremolo() const noexcept { return tremolo; }
    /** The model stage, for tools and tests that load other captures before preparing. */
    ModelStage& getModelStage() noexcept { return stage; }

    /** The diagnostics log, statistics and capture of this instance. */
    AudioDiagnostics& getDiagnostics() noexcept { return diagnostics; }

    /** Processors alive in this process. */
    static std::atomic<std::int32_t> liveInstances;

private:
    void timerCallback() override;
    /** The settings a live capture was made with, for its info file. */
    juce::String diagnosticsInfoText() const;

    void processChunk(juce::AudioBuffer<float>& chunk) noexcept;
    void processCalibrated(ModelStage::Slot slot, juce::dsp::AudioBlock<float>& block) noexcept;
    void resetDspState();
    void loadCalibrationFile();
    void updateSwitchBookkeeping(bool fs, bool hb, bool bb) noexcept;
    void seedSwitchBookkeeping() noexcept;
    void setMixTargets(bool fs, bool hb, bool bb) noexcept;
    static void crossfadeTo(juce::AudioBuffer<float>& chunk, const juce::AudioBuffer<float>& other,
                            juce::SmoothedValue<float>& mix, int n) noexcept;
    static bool isOn(const std::atomic<float>* raw) noexcept { return raw != nullptr && raw->load() >= 0.5f; }

    std::int32_t maxBlockSize = 512;
    /** False when the host prepared a layout isBusesLayoutSupported refuses:
        the audio then passes through, delayed by the reported latency. */
    bool layoutProcessable = true;

public:
    juce::AudioProcessorValueTreeState parameters;
    /** Interface or preamp of the last calibration ("" if none). */
    veltmoor::AtomicText lastCalibratedDeviceName;

private:
    float inputGainState[ModelStage::kNumSlots]{-1.0f, -1.0f};
    float outputGainState[ModelStage::kNumSlots]{-1.0f, -1.0f};
    double sampleRate = 44100.0;
    Tremolo tremolo;
    ModelStage stage;

    std::atomic<float>* rateValue = nullptr;
    std::atomic<float>* waveValue = nullptr;
    std::atomic<float>* depthValue = nullptr;
    std::atomic<float>* footswitchValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* bufferedBypassValue = nullptr;
    std::atomic<float>* calibrationSourceValue = nullptr;
    std::atomic<float>* calibrationLevelValue = nullptr;

    AudioDiagnostics diagnostics{"VQ-6"};

    std::int32_t latencySamples = 16;
    AlignDelay dryDelay;
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> hostBypassMix{0.0f};
    juce::AudioBuffer<float> bufferedBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bufferedBypassMix{0.0f};
    std::int32_t bufferedPathDelay = 16;
    std::int32_t primaryPathDelay = 0;
    AlignDelay bufferedDelay;
    AlignDelay primaryDelay;

    bool syncing = false;
    bool syncedFootswitch = false;
    bool syncedBypass = false;
    bool syncedBuffered = false;
    bool footswitchLeads = true;
    bool lastFootswitch = false;
    bool lastBypass = false;
    bool lastBuffered = false;

    std::int64_t silentSamples = 0;
    std::int64_t silenceLimit = 36000;
    bool resetPending = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VQ6Processor)
};
} // namespace vq6
