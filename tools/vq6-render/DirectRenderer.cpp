/*
 * Runs VQ-6 in-process, with no plug-in file. normaliseSetting turns a command-line value in the
 * parameter's own units into a normalised value, using the parameters of a reference processor.
 * renderDirect builds a processor with the requested channel layout, loads the state, applies
 * those normalised values, saves the state if asked, prepares, and renders block by block. Output
 * is trimmed by the reported latency so it lines up sample for sample with the input.
 */
#include "Renderer.h"

#include "ParameterIds.h"
#include "PluginProcessor.h"

namespace vq6::render
{
namespace
{
constexpr int kExitUsage = 2;
} // namespace

// Scans every parameter. If two parameters had the same ID, the last match would win.
std::pair<std::string, float> normaliseSetting(const juce::AudioProcessor& reference, const std::string& id,
                                               const std::string& text)
{
    juce::RangedAudioParameter* param = nullptr;
    for (auto* candidate : reference.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(candidate); ranged != nullptr && ranged->getParameterID() == juce::String(id))
            param = ranged;
    if (param == nullptr)
        throw RenderFailure{kExitUsage, "unknown parameter '" + id
                                            + "' (rate, wave, depth, footswitch, bypass, bufferedBypass, "
                                              "calibrationSource, calibrationLevel)"};
    float value = 0.0f;
    const juce::String t(text);
    // Accepts the names Line and DI (case-insensitive) or the indices 0 and 1, in the parameter's
    // own units. convertTo0to1 maps the result below.
    if (id == ids::calibrationSource)
    {
        if (t.equalsIgnoreCase("Line") || t == "0")
            value = 0.0f;
        else if (t.equalsIgnoreCase("DI") || t == "1")
            value = 1.0f;
        else
            throw RenderFailure{kExitUsage, "calibrationSource must be Line or DI, got '" + text + "'"};
    }
    else if (dynamic_cast<juce::AudioParameterBool*>(param) != nullptr)
    {
        // Words match in any case; digits must be exactly 0 or 1.
        if (t == "1" || t.equalsIgnoreCase("on") || t.equalsIgnoreCase("true"))
            value = 1.0f;
        else if (t == "0" || t.equalsIgnoreCase("off") || t.equalsIgnoreCase("false"))
            value = 0.0f;
        else
            throw RenderFailure{kExitUsage, id + " must be 0 or 1, got '" + text + "'"};
    }
    else
    {
        const auto& range = param->getNormalisableRange();
        char* end = nullptr;
        value = std::strtof(text.c_str(), &end);
        // The whole text must parse as a number, so "2x" fails. NaN fails because the negated
        // comparison rejects it. Both range ends are inclusive.
        if (text.empty() || *end != '\0' || !(value >= range.start && value <= range.end))
            throw RenderFailure{kExitUsage, id + " must be a number from " + juce::String(range.start).toStdString()
                                                + " to " + juce::String(range.end).toStdString() + ", got '" + text
                                                + "'"};
    }
    return {id, param->convertTo0to1(value)};
}

RenderResult renderDirect(const RenderRequest& request)
{
    const auto& input = *request.input;
    const int inChannels = input.getNumChannels();

    VQ6Processor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inChannels));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(request.outChannels));
    // A layout the processor rejects is reported as a usage error, because it comes from --stereo
    // or the input file's channel count.
    if (!processor.setBusesLayout(layout))
        throw RenderFailure{kExitUsage, "VQ-6 does not support this channel layout"};

    if (request.stateIn != nullptr)
        processor.setStateInformation(request.stateIn->getData(), static_cast<int>(request.stateIn->getSize()));
    for (const auto& [id, normalised] : request.settings)
        processor.parameters.getParameter(id)->setValueNotifyingHost(normalised);

    RenderResult result;
    if (request.saveState)
        processor.getStateInformation(result.stateOut);

    // The rate and block size are set before prepareToPlay, so preparation sees them.
    processor.setRateAndBufferSizeDetails(request.sampleRate, request.block);
    processor.prepareToPlay(request.sampleRate, request.block);
    // Read after prepareToPlay, which may change it.
    result.latency = processor.getLatencySamples();

    // Run `latency` extra samples of silence through and drop the first
    // `latency` outputs, so output sample k lines up with input sample k.
    const int n = input.getNumSamples();
    const int latency = result.latency;
    result.output.setSize(request.outChannels, n);
    // Has as many channels as the input or the output, whichever is more, so the processor can
    // write every output channel in place.
    juce::AudioBuffer<float> block(std::max(inChannels, request.outChannels), request.block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < n + latency; pos += request.block)
    {
        const int len = std::min(request.block, n + latency - pos);
        // Keeps the existing storage and avoids reallocating, so the short last block reuses the
        // buffer.
        block.setSize(block.getNumChannels(), len, true, false, true);
        // Clears channels beyond the input and the tail past n, so both read as silence.
        block.clear();
        for (int c = 0; c < inChannels; ++c)
            if (pos < n)
                block.copyFrom(c, 0, input, c, pos, std::min(len, n - pos));
        processor.processBlock(block, midi);

        // Uses the same alignment as the CLAP path. With latency 0, first is always 0, dest equals
        // pos, and each block copies straight across.
        const int first = std::max(0, latency - pos);
        const int dest = pos + first - latency;
        const int count = std::min(len - first, n - dest);
        for (int c = 0; c < request.outChannels && count > 0; ++c)
            result.output.copyFrom(c, dest, block, c, first, count);
        if (request.progress)
            request.progress(static_cast<double>(pos + len) / (n + latency));
    }
    // Releases what prepareToPlay set up; it runs only if no step above threw.
    processor.releaseResources();
    return result;
}
} // namespace vq6::render
