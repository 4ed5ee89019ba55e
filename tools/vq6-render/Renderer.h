#pragma once
// The two ways vq6-render runs the pedal: through a CLAP plug-in file, acting
// as a host (the default, so the render exercises exactly what users
// install), or straight through the processor (--direct).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vq6::render
{
struct RenderFailure
{
    int code; // 1: input/output, 2: usage
    std::string message;
};

struct RenderRequest
{
    const juce::AudioBuffer<float>* input = nullptr;
    double sampleRate = 48000.0;
    int block = 512;
    int outChannels = 1;
    /** Parameter ID and normalised value, applied after the state. */
    std::vector<std::pair<std::string, float>> settings;
    const juce::MemoryBlock* stateIn = nullptr;
    bool saveState = false;
    std::function<void(double)> progress;
};

struct RenderResult
{
    juce::AudioBuffer<float> output; // aligned: output sample k belongs to input sample k
    int latency = 0;
    juce::MemoryBlock stateOut;
};

RenderResult renderDirect(const RenderRequest& request);
RenderResult renderThroughClap(const RenderRequest& request, const std::string& pluginPath);

/** Turns "--set ID=VALUE" (VALUE in the parameter's own units) into a
    normalised value with the parameters of `reference`, checking the ID and
    the range; throws RenderFailure. */
std::pair<std::string, float> normaliseSetting(const juce::AudioProcessor& reference, const std::string& id,
                                               const std::string& value);
} // namespace vq6::render
