/*
 * Computes the fit from the sizes alone, using one uniform factor: the smaller of the width and
 * height ratios. The spare space on the other axis is split evenly. A picture with a zero side
 * fills the whole window instead.
 */
#include "PedalFit.h"

#include <algorithm>

namespace vq6
{
PedalFit PedalFit::of(int pictureWidth, int pictureHeight, int windowWidth, int windowHeight) noexcept
{
    PedalFit fit;
    const auto w = static_cast<float>(windowWidth);
    const auto h = static_cast<float>(windowHeight);
    if (pictureWidth > 0 && pictureHeight > 0)
    {
        const auto iw = static_cast<float>(pictureWidth);
        const auto ih = static_cast<float>(pictureHeight);
        // Worked: 472 x 848 into 360 x 647 gives k = min(0.7627, 0.7630) = 0.7627, a 360 x 646.8
        // drawing, and originY ≈ 0.11.
        const float k = std::min(w / iw, h / ih);
        fit.width = k * iw;
        fit.height = k * ih;
        fit.originX = (w - fit.width) / 2.0f;
        fit.originY = (h - fit.height) / 2.0f;
    }
    else
    {
        fit.width = w;
        fit.height = h;
    }
    // A picture narrower than 2 pixels counts as 1 wide.
    const float pictureForScale = pictureWidth < 2 ? 1.0f : static_cast<float>(pictureWidth);
    fit.scale = fit.width / pictureForScale;
    return fit;
}

juce::Rectangle<float> PedalFit::toWindow(juce::Rectangle<float> picture) const noexcept
{
    return {originX + picture.getX() * scale, originY + picture.getY() * scale, picture.getWidth() * scale,
            picture.getHeight() * scale};
}
} // namespace vq6
