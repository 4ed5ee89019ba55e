#include "PluginProcessor.h"

#include "EditorDisplay.h"
#include "editor/VQ6Editor.h"
#include "ParameterIds.h"
#include "TextParameters.h"

#include <cmath>

namespace vq6
{
std::atomic<std::int32_t> VQ6Processor::liveInstances{0};

namespace
{
// Latencies of the two embedded captures, in 48 kHz samples.
constexpr double kPrimaryModelLatency = 16.0;
constexpr double kBufferedModelLatency = 15.9;

constexpr int kMinimumChunkSize = 512;
constexpr int kLinkTimerMs = 50;
constexpr double kSwitchFadeSeconds = 0.01;
constexpr double kSilenceGateSeconds = 0.75;

/** A bus layout as the diagnostics log names it: "LCR (3 ch)". */
juce::String layoutName(const juce::AudioChannelSet& set)
{
    return set.getDescription() + " (" + juce::String(set.size()) + " ch)";
}

/** Nearest integer, halves to the even one. */
int nearestEven(double x)
{
    return static_cast<int>(std::nearbyint(x));
}
} // namespace

VQ6Processor::VQ6Processor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, juce::Identifier(ids::treeType), createParameterLayout())
{
    ++liveInstances;
    setLatencySamples(latencySamples);
    diagnostics.instanceCount = &liveInstances;
    diagnostics.infoText = [this] { return diagnosticsInfoText(); };
    diagnostics.editorOpen = [this] { return getActiveEditor() != nullptr; };

    rateValue = parameters.getRawParameterValue(ids::rate);
    waveValue = parameters.getRawParameterValue(ids::wave);
    depthValue = parameters.getRawParameterValue(ids::depth);
    footswitchValue = parameters.getRawParameterValue(ids::footswitch);
    bypassValue = parameters.getRawParameterValue(ids::bypass);
    bufferedBypassValue = parameters.getRawParameterValue(ids::bufferedBypass);
    calibrationSourceValue = parameters.getRawParameterValue(ids::calibrationSource);
    calibrationLevelValue = parameters.getRawParameterValue(ids::calibrationLevel);

    loadCalibrationFile();

    seedSwitchBookkeeping();
    syncedFootswitch = lastFootswitch;
    syncedBypass = lastBypass;
    syncedBuffered = lastBuffered;

    parameters.addParameterListener(ids::footswitch, this);
    parameters.addParameterListener(ids::bypass, this);
    parameters.addParameterListener(ids::bufferedBypass, this);

    startTimer(kLinkTimerMs);
}

VQ6Processor::~VQ6Processor()
{
    stopTimer();
    parameters.removeParameterListener(ids::footswitch, this);
    parameters.removeParameterListener(ids::bypass, this);
    parameters.removeParameterListener(ids::bufferedBypass, this);
    --liveInstances;
}

juce::AudioProcessorValueTreeState::ParameterLayout VQ6Processor::createParameterLayout()
{
    using namespace juce;
    constexpr int version = 1;

    AudioProcessorValueTreeState::ParameterLayout layout;
    using Display = NumberParameter::Display;
    layout.add(std::make_unique<NumberParameter>(ParameterID{ids::rate, version}, "Rate",
                                                 NormalisableRange<float>(0.5f, 10.0f, 0.005f, 0.5f), 2.875f, "Hz",
                                                 Display::plain));
    layout.add(std::make_unique<NumberParameter>(ParameterID{ids::wave, version}, "Wave",
                                                 NormalisableRange<float>(0.0f, 1.0f, 0.001f, 1.0f), 0.5f, "%",
                                                 Display::percent));
    layout.add(std::make_unique<NumberParameter>(ParameterID{ids::depth, version}, "Depth",
                                                 NormalisableRange<float>(0.0f, 1.0f, 0.001f, 1.0f), 0.5f, "%",
                                                 Display::percent));
    layout.add(std::make_unique<SwitchParameter>(ParameterID{ids::footswitch, version}, "Footswitch", false,
                                                 "NORMAL", "EFFECT"));
    // The framework's words for a plain switch, so texts hosts stored keep reading back.
    const StringArray onWords{"true", "yes", "1"}, offWords{"false", "no", "0"};
    layout.add(std::make_unique<SwitchParameter>(ParameterID{ids::bypass, version}, "Bypass", false, "On", "Off",
                                                 onWords, offWords));
    layout.add(std::make_unique<SwitchParameter>(ParameterID{ids::bufferedBypass, version}, "Buffered Bypass",
                                                 false, "On", "Off", onWords, offWords));
    layout.add(std::make_unique<NamedChoiceParameter>(ParameterID{ids::calibrationSource, version},
                                                      "Calibration Source", StringArray{"Line", "DI"}, 0));
    layout.add(std::make_unique<NumberParameter>(ParameterID{ids::calibrationLevel, version}, "Calibration Level",
                                                 NormalisableRange<float>(-20.0f, 40.0f, 0.1f, 1.0f), 12.2f, "dBu",
                                                 Display::plain));
    return layout;
}

bool VQ6Processor::hasEditor() const
{
    return display::isDescribingPlugin() || display::isNamed();
}

juce::AudioProcessorEditor* VQ6Processor::createEditor()
{
    // Where no display can be opened the host gets no editor, never a crash.
    if (!display::isDescribingPlugin() && !display::canOpen())
        return nullptr;
    return new VQ6Editor(*this);
}

juce::AudioProcessorParameter* VQ6Processor::getBypassParameter() const
{
    return parameters.getParameter(ids::bypass);
}

bool VQ6Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Any pairing of mono and stereo: hosts choose differently for a mono
    // track (Ardour's strict I/O asks for stereo in, mono out), and refusing
    // one leaves a wrapper feeding the plug-in nothing.
    const auto monoOrStereo = [](const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    return monoOrStereo(layouts.getMainInputChannelSet()) && monoOrStereo(layouts.getMainOutputChannelSet());
}

void VQ6Processor::prepareToPlay(double newSampleRate, int samplesPerBlock)
{
    maxBlockSize = std::max(samplesPerBlock, kMinimumChunkSize);
    seedSwitchBookkeeping();

    sampleRate = newSampleRate;
    tremolo.prepare(newSampleRate);

    const int channels = getTotalNumOutputChannels();
    stage.prepare(newSampleRate, maxBlockSize, channels);
    stage.loadEmbedded(ModelStage::Primary, "Primary");
    stage.loadEmbedded(ModelStage::BufferedBypass, "BufferedBypass");

    // Every path is padded to the slower of the two model paths. A path's
    // latency is its model's own (scaled from 48 kHz samples) plus its
    // resampling chain, if any.
    const double r = newSampleRate / ModelStage::kModelRate;
    const auto pathLatency = [&](ModelStage::Slot slot, double modelLatency) {
        if (!stage.isResampling())
            return modelLatency;
        const auto* chain = stage.firstChain(slot);
        return modelLatency * r + (chain != nullptr ? chain->latency() : 0.0);
    };
    const double primary = pathLatency(ModelStage::Primary, kPrimaryModelLatency);
    const double buffered = stage.firstModel(ModelStage::BufferedBypass) != nullptr
                                ? pathLatency(ModelStage::BufferedBypass, kBufferedModelLatency)
                                : 0.0;

    latencySamples = std::max(0, nearestEven(std::max(primary, buffered)));
    // A slot without a model passes its audio straight through: its path is
    // padded by the whole latency, or it would run ahead of the dry signal.
    const double primaryActual = stage.firstModel(ModelStage::Primary) != nullptr ? primary : 0.0;
    bufferedPathDelay = std::max(0, latencySamples - nearestEven(buffered));
    primaryPathDelay = std::max(0, latencySamples - nearestEven(primaryActual));
    setLatencySamples(latencySamples);

    layoutProcessable = VQ6Processor::isBusesLayoutSupported(getBusesLayout());

    {
        const juce::ScopedLock logLock(diagnostics.fileLock);
        diagnostics.prepare(newSampleRate, samplesPerBlock, getTotalNumInputChannels(), channels, latencySamples,
                            juce::PluginHostType().getHostDescription());
        if (!layoutProcessable)
            diagnostics.write("LAYOUT NOT PROCESSABLE in=" + layoutName(getChannelLayoutOfBus(true, 0))
                              + " out=" + layoutName(getChannelLayoutOfBus(false, 0)));
    }

    const int fadeSteps = static_cast<int>(std::floor(kSwitchFadeSeconds * newSampleRate));
    // Every channel the host hands us can pass through this line (see processBlockBypassed).
    dryDelay.prepare(std::max(channels, getTotalNumInputChannels()), latencySamples);
    dryBuffer.setSize(channels, maxBlockSize, false, true, false);
    hostBypassMix.reset(fadeSteps);
    primaryDelay.prepare(channels, primaryPathDelay);
    bufferedDelay.prepare(channels, bufferedPathDelay);
    bufferedBuffer.setSize(channels, maxBlockSize, false, true, false);
    bufferedBypassMix.reset(fadeSteps);

    setMixTargets(isOn(footswitchValue), isOn(bypassValue), isOn(bufferedBypassValue));
    hostBypassMix.setCurrentAndTargetValue(hostBypassMix.getTargetValue());
    bufferedBypassMix.setCurrentAndTargetValue(bufferedBypassMix.getTargetValue());

    silenceLimit = static_cast<std::int64_t>(kSilenceGateSeconds * newSampleRate);
    silentSamples = 0;
    resetPending = false;

    // Touch every path's memory before the host's first real block.
    {
        juce::AudioBuffer<float> warmUp(channels, maxBlockSize);
        warmUp.clear();
        processChunk(warmUp);
        warmUp.clear();
        processChunk(warmUp);
    }
    resetDspState();
    silentSamples = 0;
}

void VQ6Processor::releaseResources()
{
    const juce::ScopedLock logLock(diagnostics.fileLock);
    diagnostics.write("RELEASE");
}

void VQ6Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto started = juce::Time::getHighResolutionTicks();
    const int n = buffer.getNumSamples();
    const int channels = std::min(buffer.getNumChannels(), getTotalNumOutputChannels());
    // What the host hears: the output channels (a view, no allocation).
    const auto reportOutput = [&] {
        const juce::AudioBuffer<float> heard(buffer.getArrayOfWritePointers(), channels, n);
        diagnostics.output(heard, juce::Time::highResolutionTicksToSeconds(juce::Time::getHighResolutionTicks()
                                                                           - started));
    };

    // A layout forced on us that we cannot process is still heard: the input
    // passes through, aligned with the latency we report.
    if (!layoutProcessable)
    {
        diagnostics.input(buffer);
        processBlockBypassed(buffer, midi);
        reportOutput();
        return;
    }

    const auto* in = getBus(true, 0);
    const int inChannels = in != nullptr ? in->getNumberOfChannels() : 0;
    if (n > 0 && !buffer.hasBeenCleared())
    {
        // A mono input reaches both halves of a stereo output. A stereo input
        // to a mono output is heard through its first channel: hosts that
        // give a mono track a stereo-input plug-in (Ardour's strict I/O) feed
        // the track to the first input and leave the second silent, so a
        // mean would halve the guitar's level.
        if (inChannels == 1 && channels >= 2)
            buffer.copyFrom(1, 0, buffer, 0, 0, n);
    }

    diagnostics.input(buffer);

    // Hosts may send more than they announced: process in announced-size
    // chunks that view the host's memory (no copy, no allocation). Only the
    // output channels are processed; an input-only channel is not heard.
    if (n > maxBlockSize)
        diagnostics.noteOversize(n, maxBlockSize);
    int start = 0;
    do
    {
        const int len = std::min(n - start, maxBlockSize);
        juce::AudioBuffer<float> chunk(buffer.getArrayOfWritePointers(), channels, start, len);
        processChunk(chunk);
        start += len;
    } while (start < n);

    reportOutput();
}

void VQ6Processor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    const auto* in = getBus(true, 0);
    const int inChannels = in != nullptr ? in->getNumberOfChannels() : 0;

    for (int c = inChannels; c < getTotalNumOutputChannels() && c < buffer.getNumChannels(); ++c)
    {
        if (buffer.hasBeenCleared())
            continue;
        if (inChannels == 1)
        {
            if (n > 0)
                buffer.copyFrom(c, 0, buffer, 0, 0, n);
        }
        else
        {
            buffer.clear(c, 0, n);
        }
    }

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        dryDelay.process(c, buffer.getWritePointer(c), n);
}

void VQ6Processor::timerCallback()
{
    syncLinkedBypass();
}

juce::String VQ6Processor::diagnosticsInfoText() const
{
    const auto raw = [](const std::atomic<float>* value) {
        return juce::String(value != nullptr ? static_cast<double>(value->load()) : 0.0);
    };
    return "rate=" + raw(rateValue) + "\nwave=" + raw(waveValue) + "\ndepth=" + raw(depthValue)
           + "\ncalibrationTargetDbu=" + juce::String(static_cast<double>(calibrationTargetDbu()))
           + "\nfootswitch(0=effect)=" + raw(footswitchValue) + "\nhostBypass=" + raw(bypassValue)
           + "\nbufferedBypass=" + raw(bufferedBypassValue) + "\nlatencyReported=" + juce::String(getLatencySamples());
}
} // namespace vq6

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vq6::VQ6Processor();
}
