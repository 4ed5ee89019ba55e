#pragma once
// Where the pedal picture lands in a window of any size: scaled to fit,
// aspect kept, centred. Every control is placed from this fit, in picture
// pixels times the fit's scale.

#include <juce_graphics/juce_graphics.h>

namespace vq6
{
struct PedalFit
{
    float originX = 0.0f, originY = 0.0f; ///< where the picture's top-left lands
    float width = 0.0f, height = 0.0f;   ///< the drawn size
    float scale = 1.0f;                  ///< window pixels per picture pixel

    /** The fit of a picture of pictureWidth x pictureHeight (0 x 0 when it
        failed to load: the whole window, scale from a width of 1) into a
        window of windowWidth x windowHeight. */
    static PedalFit of(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight) noexcept;

    /** A picture-pixel rectangle in window coordinates. */
    juce::Rectangle<float> toWindow(juce::Rectangle<float> picture) const noexcept;

    juce::Rectangle<float> drawnArea() const noexcept { return {originX, originY, width, height}; }
};
} // namespace vq6
