// vq6-render: renders an audio file (or the built-in demo) through VQ-6.
// Exit codes: 0 done, 1 input/output could not be read or written, 2 bad usage.

#include "DemoPhrase.h"
#include "RenderOptions.h"
#include "WaveformPlot.h"

#include "ParameterIds.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
using vq6::render::RenderOptions;

constexpr int kExitIo = 1;
constexpr int kExitUsage = 2;
// Files longer than this show a progress bar on a terminal.
constexpr double kProgressSeconds = 20.0;

struct Failure
{
    int code;
    std::string message;
};

/** Applies one --set in the parameter's own units. */
void applySetting(vq6::VQ6Processor& processor, const std::string& id, const std::string& text)
{
    auto* param = dynamic_cast<juce::RangedAudioParameter*>(processor.parameters.getParameter(id));
    if (param == nullptr)
        throw Failure{kExitUsage, "unknown parameter '" + id
                                      + "' (rate, wave, depth, footswitch, bypass, bufferedBypass, "
                                        "calibrationSource, calibrationLevel)"};

    float value = 0.0f;
    const juce::String t(text);
    if (id == vq6::ids::calibrationSource)
    {
        if (t.equalsIgnoreCase("Line") || t == "0")
            value = 0.0f;
        else if (t.equalsIgnoreCase("DI") || t == "1")
            value = 1.0f;
        else
            throw Failure{kExitUsage, "calibrationSource must be Line or DI, got '" + text + "'"};
    }
    else if (dynamic_cast<juce::AudioParameterBool*>(param) != nullptr)
    {
        if (t == "1" || t.equalsIgnoreCase("on") || t.equalsIgnoreCase("true"))
            value = 1.0f;
        else if (t == "0" || t.equalsIgnoreCase("off") || t.equalsIgnoreCase("false"))
            value = 0.0f;
        else
            throw Failure{kExitUsage, id + " must be 0 or 1, got '" + text + "'"};
    }
    else
    {
        const auto& range = param->getNormalisableRange();
        char* end = nullptr;
        value = std::strtof(text.c_str(), &end);
        if (*end != '\0' || !(value >= range.start && value <= range.end))
            throw Failure{kExitUsage, id + " must be a number from " + juce::String(range.start).toStdString()
                                          + " to " + juce::String(range.end).toStdString() + ", got '" + text
                                          + "'"};
    }
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

juce::AudioBuffer<float> readInput(const RenderOptions& options, double& sampleRate)
{
    if (options.demo)
    {
        sampleRate = options.demoRate;
        const auto phrase = vq6::render::makeDemoPhrase(sampleRate);
        juce::AudioBuffer<float> buffer(1, static_cast<int>(phrase.size()));
        std::copy(phrase.begin(), phrase.end(), buffer.getWritePointer(0));
        return buffer;
    }

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(options.input);
    if (!file.existsAsFile())
        throw Failure{kExitIo, "cannot read '" + options.input + "': no such file"};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw Failure{kExitIo, "cannot read '" + options.input + "': not a WAV, AIFF, FLAC or Ogg file"};
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw Failure{kExitIo, "'" + options.input + "' has " + std::to_string(reader->numChannels)
                                   + " channels; VQ-6 takes mono or stereo"};
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        throw Failure{kExitIo, "'" + options.input + "' is too long"};
    if (!(reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        throw Failure{kExitIo, "'" + options.input + "' has an unsupported sample rate"};

    sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    if (!reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true))
        throw Failure{kExitIo, "cannot read '" + options.input + "': the audio data is damaged"};
    return buffer;
}

class ProgressBar
{
public:
    explicit ProgressBar(bool enabled) : enabled(enabled) {}
    void show(double fraction)
    {
        if (!enabled)
            return;
        const int percent = static_cast<int>(fraction * 100.0);
        if (percent == last)
            return;
        last = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    void finish()
    {
        if (enabled)
            std::fprintf(stderr, "\n");
    }

private:
    bool enabled;
    int last = -1;
};

int run(const RenderOptions& options)
{
    double sampleRate = 48000.0;
    const auto input = readInput(options, sampleRate);
    const int inChannels = input.getNumChannels();
    const int outChannels = options.stereo ? 2 : inChannels;

    vq6::VQ6Processor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(juce::AudioChannelSet::canonicalChannelSet(inChannels));
    layout.outputBuses.add(juce::AudioChannelSet::canonicalChannelSet(outChannels));
    if (!processor.setBusesLayout(layout))
        throw Failure{kExitUsage, "VQ-6 does not support this channel layout"};

    if (!options.stateIn.empty())
    {
        juce::MemoryBlock blob;
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.stateIn);
        if (!file.existsAsFile() || !file.loadFileAsData(blob))
            throw Failure{kExitIo, "cannot read state '" + options.stateIn + "'"};
        processor.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    }
    for (const auto& [id, value] : options.sets)
        applySetting(processor, id, value);
    if (!options.stateOut.empty())
    {
        juce::MemoryBlock blob;
        processor.getStateInformation(blob);
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.stateOut);
        if (!file.replaceWithData(blob.getData(), blob.getSize()))
            throw Failure{kExitIo, "cannot write state '" + options.stateOut + "'"};
    }

    processor.setRateAndBufferSizeDetails(sampleRate, options.block);
    processor.prepareToPlay(sampleRate, options.block);
    const int latency = processor.getLatencySamples();

    // Output sample k lines up with input sample k: run `latency` extra
    // samples of silence through and drop the first `latency` outputs.
    const int n = input.getNumSamples();
    juce::AudioBuffer<float> output(outChannels, n);
    juce::AudioBuffer<float> block(std::max(inChannels, outChannels), options.block);
    juce::MidiBuffer midi;
    ProgressBar progress(::isatty(2) && n > kProgressSeconds * sampleRate);

    for (int pos = 0; pos < n + latency; pos += options.block)
    {
        const int len = std::min(options.block, n + latency - pos);
        block.setSize(block.getNumChannels(), len, true, false, true);
        block.clear();
        for (int c = 0; c < inChannels; ++c)
            if (pos < n)
                block.copyFrom(c, 0, input, c, pos, std::min(len, n - pos));
        processor.processBlock(block, midi);

        // Block sample i is output sample pos + i − latency.
        const int first = std::max(0, latency - pos);
        const int dest = pos + first - latency;
        const int count = std::min(len - first, n - dest);
        if (count > 0)
            for (int c = 0; c < outChannels; ++c)
                output.copyFrom(c, dest, block, c, first, count);
        progress.show(static_cast<double>(pos + len) / (n + latency));
    }
    progress.finish();
    processor.releaseResources();

    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile(options.output);
    outFile.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(outFile);
    if (!static_cast<juce::FileOutputStream*>(stream.get())->openedOk())
        throw Failure{kExitIo, "cannot write '" + options.output + "'"};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned>(outChannels), 32, {}, 0));
    if (writer == nullptr)
        throw Failure{kExitIo, "cannot write '" + options.output + "'"};
    stream.release(); // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer(output, 0, n))
        throw Failure{kExitIo, "cannot write '" + options.output + "'"};
    writer.reset();

    if (!options.plot.empty())
    {
        const auto png = juce::File::getCurrentWorkingDirectory().getChildFile(options.plot);
        const auto title = juce::String("VQ-6  ") + (options.demo ? "demo" : juce::String(options.input)) + "  @ "
                           + juce::String(sampleRate, 0) + " Hz, latency " + juce::String(latency) + " samples";
        if (!vq6::render::writeWaveformPlot(png, input, output, sampleRate, title))
            throw Failure{kExitIo, "cannot write '" + options.plot + "'"};
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = vq6::render::parseRenderOptions(args);
    if (parsed.helpRequested)
    {
        std::cout << vq6::render::kRenderUsage;
        return 0;
    }
    if (!parsed.options)
    {
        std::cerr << "vq6-render: " << parsed.error << " (see vq6-render --help)\n";
        return kExitUsage;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        return run(*parsed.options);
    }
    catch (const Failure& failure)
    {
        std::cerr << "vq6-render: " << failure.message << "\n";
        return failure.code;
    }
}
