#pragma once
// Drives a VQ6Processor the way a host does: a bus layout, parameters in
// their own units, prepareToPlay, then blocks of audio.

#include "ParameterIds.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace testsupport
{
using Channels = std::vector<std::vector<float>>;

/** Which captures the processor loads at preparation. The frame, tremolo and
    bypass tests run with none, so each path is a plain pass-through they can
    reason about; tests of the product's sound load the embedded ones. */
enum class Captures
{
    none,
    embedded
};

class ProcessorRig
{
public:
    explicit ProcessorRig(int inChannels = 2, int outChannels = 2, Captures captures = Captures::none)
        : processor(std::make_unique<vq6::VQ6Processor>())
    {
        if (captures == Captures::none)
            processor->getModelStage().setCaptureTable(nullptr, 0);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inChannels));
        layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outChannels));
        EXPECT_TRUE(processor->setBusesLayout(layout));
    }

    /** Sets a parameter in its own units (Hz, 0..1, 0|1, choice index, dBu). */
    void set(const char* id, float value)
    {
        auto* param = processor->parameters.getParameter(id);
        ASSERT_NE(param, nullptr) << id;
        param->setValueNotifyingHost(param->convertTo0to1(value));
    }

    float get(const char* id) const { return processor->parameters.getRawParameterValue(id)->load(); }

    void prepare(double sampleRate, int samplesPerBlock)
    {
        processor->setRateAndBufferSizeDetails(sampleRate, samplesPerBlock);
        processor->prepareToPlay(sampleRate, samplesPerBlock);
    }

    /** Processes `input` (one vector per input channel) in host blocks of
        `block` samples; returns one vector per output channel. */
    Channels run(const Channels& input, int block)
    {
        const int outChannels = processor->getTotalNumOutputChannels();
        const int inChannels = static_cast<int>(input.size());
        const int n = input.empty() ? 0 : static_cast<int>(input[0].size());
        Channels output(static_cast<std::size_t>(outChannels), std::vector<float>(static_cast<std::size_t>(n)));
        juce::AudioBuffer<float> buffer(std::max(inChannels, outChannels), block);
        juce::MidiBuffer midi;
        for (int pos = 0; pos < n; pos += block)
        {
            const int len = std::min(block, n - pos);
            buffer.setSize(buffer.getNumChannels(), len, false, false, true);
            buffer.clear();
            for (int c = 0; c < inChannels; ++c)
                buffer.copyFrom(c, 0, input[static_cast<std::size_t>(c)].data() + pos, len);
            processor->processBlock(buffer, midi);
            for (int c = 0; c < outChannels; ++c)
                std::copy_n(buffer.getReadPointer(c), len, output[static_cast<std::size_t>(c)].begin() + pos);
        }
        return output;
    }

    std::unique_ptr<vq6::VQ6Processor> processor;
};

/** A processor some host forced into a layout VQ-6 does not offer. */
struct ForcedLayoutProcessor : vq6::VQ6Processor
{
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }

    /** Three channels (LCR) in and out, no captures, prepared at 48 kHz for blocks of 64. */
    void forceLcrAndPrepare()
    {
        getModelStage().setCaptureTable(nullptr, 0);
        BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::createLCR());
        layout.outputBuses.add(juce::AudioChannelSet::createLCR());
        ASSERT_TRUE(setBusesLayout(layout));
        setRateAndBufferSizeDetails(48000.0, 64);
        prepareToPlay(48000.0, 64);
    }
};
} // namespace testsupport
