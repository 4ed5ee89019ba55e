/*
 * Draws a PNG comparing input and output. writeWaveformPlot paints a title, two panels and a
 * seconds axis; drawPanel fills each panel with a per-column min/max waveform of channel 0 and a
 * mirrored 10 ms RMS envelope. Both panels share one time scale, and the axis is derived from the
 * input's length. Returns false if the file cannot be opened or the image cannot be written.
 */
#include "WaveformPlot.h"

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace vq6::render
{
namespace
{
// With these values the image is 1400 by 670 pixels: 2×260 + 3×50 in height.
constexpr int kWidth = 1400;
constexpr int kPanelHeight = 260;
constexpr int kMargin = 50;
constexpr double kEnvelopeSeconds = 0.01;

void drawPanel(juce::Graphics& g, juce::Rectangle<int> area, const juce::AudioBuffer<float>& buffer,
               double sampleRate, const juce::String& label, juce::Colour colour)
{
    g.setColour(juce::Colour(0xff202024));
    g.fillRect(area);
    g.setColour(juce::Colour(0xff505058));
    g.drawHorizontalLine(area.getCentreY(), static_cast<float>(area.getX()), static_cast<float>(area.getRight()));

    const int n = buffer.getNumSamples();
    if (n == 0 || buffer.getNumChannels() == 0)
        return;
    const float* x = buffer.getReadPointer(0);
    const float half = static_cast<float>(area.getHeight()) * 0.5f;
    const float mid = static_cast<float>(area.getCentreY());

    // Min/max per pixel column: every peak shows, however long the file.
    g.setColour(colour.withAlpha(0.55f));
    for (int px = 0; px < area.getWidth(); ++px)
    {
        // Maps column px to samples [begin, end). For n = 48000 over 1300 columns, column 0 covers
        // samples 0..35. When n is smaller than the width, end is kept at begin + 1, so each
        // column still shows one sample.
        const int begin = static_cast<int>(static_cast<juce::int64>(px) * n / area.getWidth());
        const int end = std::max(begin + 1, static_cast<int>(static_cast<juce::int64>(px + 1) * n / area.getWidth()));
        // Starting at 0 means every column's line reaches the centre line.
        float lo = 0.0f, hi = 0.0f;
        for (int i = begin; i < end && i < n; ++i)
        {
            lo = std::min(lo, x[i]);
            hi = std::max(hi, x[i]);
        }
        // Clamped to full scale ±1. The +1 lets a silent column still draw one pixel.
        g.drawVerticalLine(area.getX() + px, mid - juce::jlimit(-1.0f, 1.0f, hi) * half,
                           mid - juce::jlimit(-1.0f, 1.0f, lo) * half + 1.0f);
    }

    // RMS envelope over 10 ms windows, mirrored.
    const int window = std::max(1, static_cast<int>(kEnvelopeSeconds * sampleRate));
    juce::Path upper, lower;
    bool started = false;
    for (int start = 0; start < n; start += window)
    {
        double sum = 0.0;
        const int end = std::min(n, start + window);
        for (int i = start; i < end; ++i)
            sum += static_cast<double>(x[i]) * x[i];
        const auto rms = static_cast<float>(std::sqrt(sum / (end - start)));
        // Each point is placed at the middle of its window.
        const float px = static_cast<float>(area.getX())
                         + static_cast<float>(start + window / 2) / static_cast<float>(n) * static_cast<float>(area.getWidth());
        // RMS is clamped to 1, so a full-scale signal reaches the panel edge.
        const float y = juce::jlimit(0.0f, 1.0f, rms) * half;
        if (!started)
        {
            upper.startNewSubPath(px, mid - y);
            lower.startNewSubPath(px, mid + y);
            started = true;
        }
        else
        {
            upper.lineTo(px, mid - y);
            lower.lineTo(px, mid + y);
        }
    }
    g.setColour(colour.brighter(0.6f));
    g.strokePath(upper, juce::PathStrokeType(1.5f));
    g.strokePath(lower, juce::PathStrokeType(1.5f));

    g.setColour(juce::Colours::white);
    g.setFont(14.0f);
    g.drawText(label, area.reduced(8, 4), juce::Justification::topLeft);
}
} // namespace

bool writeWaveformPlot(const juce::File& png, const juce::AudioBuffer<float>& input,
                       const juce::AudioBuffer<float>& output, double sampleRate, const juce::String& title)
{
    const int height = 2 * kPanelHeight + 3 * kMargin;
    juce::Image image(juce::Image::RGB, kWidth, height, true);
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff111114));
        g.setColour(juce::Colours::white);
        g.setFont(16.0f);
        g.drawText(title, 0, 10, kWidth, 24, juce::Justification::centred);

        const juce::Rectangle<int> top(kMargin, kMargin, kWidth - 2 * kMargin, kPanelHeight);
        // The bottom panel starts 25 pixels below the top one, at y = 335, and ends at 595. The
        // axis ticks start at y = 601.
        const auto bottom = top.translated(0, kPanelHeight + kMargin / 2);
        drawPanel(g, top, input, sampleRate, "input (channel 1), waveform and 10 ms RMS", juce::Colour(0xff4aa3ff));
        drawPanel(g, bottom, output, sampleRate, "output (channel 1), waveform and 10 ms RMS", juce::Colour(0xffffb347));

        // Time axis: one tick per second.
        const double seconds = input.getNumSamples() / sampleRate;
        g.setFont(12.0f);
        g.setColour(juce::Colours::lightgrey);
        const int axisY = bottom.getBottom() + 6;
        for (int s = 0; s <= static_cast<int>(seconds); ++s)
        {
            const int px = bottom.getX() + static_cast<int>(s / seconds * bottom.getWidth());
            g.drawVerticalLine(px, static_cast<float>(axisY), static_cast<float>(axisY + 5));
            g.drawText(juce::String(s) + " s", px - 20, axisY + 6, 40, 14, juce::Justification::centred);
        }
    }

    // Deleted first because a JUCE FileOutputStream appends to an existing file. Without this, a
    // rerun would append to the old image.
    png.deleteFile();
    juce::FileOutputStream out(png);
    if (!out.openedOk())
        return false;
    juce::PNGImageFormat format;
    return format.writeImageToStream(image, out);
}
} // namespace vq6::render
