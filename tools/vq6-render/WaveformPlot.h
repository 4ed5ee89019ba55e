#pragma once
// A picture of a render: the input and output waveforms (first channel) one
// above the other on a shared time axis, each with its 10 ms RMS envelope, so
// the tremolo's pulse and the captures' level can be seen at a glance.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace vq6::render
{
/** Writes a PNG; false when the file cannot be written. */
bool writeWaveformPlot(const juce::File& png, const juce::AudioBuffer<float>& input,
                       const juce::AudioBuffer<float>& output, double sampleRate, const juce::String& title);
} // namespace vq6::render
