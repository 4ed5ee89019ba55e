// vq6-render: renders an audio file (or the built-in demo) through VQ-6.
// Exit codes: 0 done, 1 input/output could not be read or written, 2 bad usage.

#include "DemoPhrase.h"
#include "RenderOptions.h"
#include "Renderer.h"
#include "WaveformPlot.h"

#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
using vq6::render::RenderFailure;
using vq6::render::RenderOptions;

// Each read or write failure below is thrown as a RenderFailure with this code, and main turns it
// into the process exit status.
constexpr int kExitIo = 1;
// Files longer than this show a progress bar on a terminal.
constexpr double kProgressSeconds = 20.0;

// Relative paths from the command line are taken against the working directory the tool was
// started in.
juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(path);
}

// Returns the audio to render and sets sampleRate as an out-parameter. The demo is a single mono
// channel at demoRate; a file keeps its own channel count and rate after the checks below.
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

    const auto file = resolve(options.input);
    if (!file.existsAsFile())
        throw RenderFailure{kExitIo, "cannot read '" + options.input + "': no such file"};

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        throw RenderFailure{kExitIo, "cannot read '" + options.input + "': not a WAV, AIFF, FLAC or Ogg file"};
    if (reader->numChannels < 1 || reader->numChannels > 2)
        throw RenderFailure{kExitIo, "'" + options.input + "' has " + std::to_string(reader->numChannels)
                                         + " channels; VQ-6 takes mono or stereo"};
    // Longer files are refused before the length is cast to the int that AudioBuffer takes, so the
    // cast below cannot overflow.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() / 2)
        throw RenderFailure{kExitIo, "'" + options.input + "' is too long"};
    // The range test is written in negated form so that a NaN rate fails it as well.
    if (!(reader->sampleRate >= 8000.0 && reader->sampleRate <= 384000.0))
        throw RenderFailure{kExitIo, "'" + options.input + "' has an unsupported sample rate"};

    sampleRate = reader->sampleRate;
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    // Both channel flags are true, so a stereo file fills both buffer channels; a mono buffer has
    // only channel 0.
    if (!reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true))
        throw RenderFailure{kExitIo, "cannot read '" + options.input + "': the audio data is damaged"};
    return buffer;
}

/** The CLAP file to render through: --plugin, else the user's install, else the build's. */
std::string findPlugin(const RenderOptions& options)
{
    // An explicit --plugin path is returned without checking that it exists; only the two fallback
    // locations are tested.
    if (!options.plugin.empty())
        return resolve(options.plugin).getFullPathName().toStdString();
    const auto installed = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".clap/VQ-6.clap");
    if (installed.existsAsFile())
        return installed.getFullPathName().toStdString();
#ifdef VQ6_BUILD_CLAP_PATH
    if (juce::File(VQ6_BUILD_CLAP_PATH).existsAsFile())
        return VQ6_BUILD_CLAP_PATH;
#endif
    throw RenderFailure{kExitIo, "no VQ-6.clap found in ~/.clap or the build; give --plugin PATH or use --direct"};
}

// Redraws only when the whole percentage changes, so frequent callbacks cost little. Example:
// fraction 0.257 gives 25 %, which fills 25 * 40 / 100 = 10 of the 40 cells.
class ProgressBar
{
public:
    explicit ProgressBar(bool enabled) : enabled(enabled) {}
    void show(double fraction)
    {
        const int percent = static_cast<int>(fraction * 100.0);
        if (!enabled || percent == last)
            return;
        last = percent;
        constexpr int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\r[%s%s] %3d%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(width - filled), ' ').c_str(), percent);
        std::fflush(stderr);
    }
    // Ends the line only if a bar was drawn, so the next stderr output does not land on top of the
    // bar.
    ~ProgressBar()
    {
        if (enabled && last >= 0)
            std::fprintf(stderr, "\n");
    }

private:
    bool enabled;
    int last = -1;
};

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, const std::string& name)
{
    // FileOutputStream appends to an existing file, so any old output is removed first.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
        throw RenderFailure{kExitIo, "cannot write '" + name + "'"};
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned>(audio.getNumChannels()), 32, {}, 0));
    if (writer == nullptr)
        throw RenderFailure{kExitIo, "cannot write '" + name + "'"};
    stream.release(); // the writer owns it now
    if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
        throw RenderFailure{kExitIo, "cannot write '" + name + "'"};
}

int run(const RenderOptions& options)
{
    vq6::render::RenderRequest request;
    {
        // The settings are normalised before any file is opened, so a bad --set value fails early.
        // The scope destroys the reference processor before rendering starts.
        const vq6::VQ6Processor reference; // its parameters know every range, step and choice
        for (const auto& [id, value] : options.sets)
            request.settings.push_back(vq6::render::normaliseSetting(reference, id, value));
    }

    juce::MemoryBlock stateIn;
    if (!options.stateIn.empty())
    {
        const auto file = resolve(options.stateIn);
        if (!file.existsAsFile() || !file.loadFileAsData(stateIn))
            throw RenderFailure{kExitIo, "cannot read state '" + options.stateIn + "'"};
        // The request only points at the local block, which must stay alive until the render below
        // returns.
        request.stateIn = &stateIn;
    }
    // The plugin is located before the input is decoded, so a missing plugin is reported without
    // reading the audio first.
    const std::string pluginPath = options.direct ? std::string() : findPlugin(options);

    double sampleRate = 48000.0;
    const auto input = readInput(options, sampleRate);
    request.input = &input;
    request.sampleRate = sampleRate;
    request.block = options.block;
    // --stereo forces two output channels; otherwise the output has as many channels as the input.
    request.outChannels = options.stereo ? 2 : input.getNumChannels();
    request.saveState = !options.stateOut.empty();
    // The bar appears only when stderr is a terminal and the input is longer than 20 s. At 48000
    // Hz that means more than 960000 samples.
    ProgressBar progress(::isatty(2) && input.getNumSamples() > kProgressSeconds * sampleRate);
    // The lambda holds progress by reference; this is valid because both live until run returns.
    request.progress = [&progress](double f) { progress.show(f); };

    const auto result = options.direct ? vq6::render::renderDirect(request)
                                       : vq6::render::renderThroughClap(request, pluginPath);

    // The state file is written before the WAV. A failure here therefore leaves no new output
    // audio behind.
    if (!options.stateOut.empty() && !resolve(options.stateOut).replaceWithData(result.stateOut.getData(), result.stateOut.getSize()))
        throw RenderFailure{kExitIo, "cannot write state '" + options.stateOut + "'"};
    writeWav(resolve(options.output), result.output, sampleRate, options.output);

    if (!options.plot.empty())
    {
        // Example title: "VQ-6  demo  @ 48000 Hz, latency 0 samples, direct".
        const auto title = juce::String("VQ-6  ") + (options.demo ? "demo" : juce::String(options.input)) + "  @ "
                           + juce::String(sampleRate, 0) + " Hz, latency " + juce::String(result.latency)
                           + " samples, " + (options.direct ? "direct" : "through VQ-6.clap");
        if (!vq6::render::writeWaveformPlot(resolve(options.plot), input, result.output, sampleRate, title))
            throw RenderFailure{kExitIo, "cannot write '" + options.plot + "'"};
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Parsing happens before the framework starts, so --help and usage errors (exit 2) return
    // without initialising JUCE.
    const auto parsed = vq6::render::parseRenderOptions(args);
    if (parsed.helpRequested)
    {
        std::cout << vq6::render::kRenderUsage;
        return 0;
    }
    if (!parsed.options)
    {
        std::cerr << "vq6-render: " << parsed.error << " (see vq6-render --help)\n";
        return 2;
    }

    // The GUI initialiser stays alive for the whole run. Every RenderFailure thrown inside run is
    // turned into its code and message here.
    juce::ScopedJuceInitialiser_GUI framework;
    try
    {
        return run(*parsed.options);
    }
    catch (const RenderFailure& failure)
    {
        std::cerr << "vq6-render: " << failure.message << "\n";
        return failure.code;
    }
}
