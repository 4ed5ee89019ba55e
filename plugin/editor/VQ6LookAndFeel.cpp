/*
 * Draws a knob as a single pointer line at the angle its slider position sets. Buttons get empty
 * overrides, which leave them invisible but still clickable.
 */
#include "VQ6LookAndFeel.h"

#include <algorithm>
#include <cmath>

namespace vq6
{
namespace
{
constexpr float kPointerInner = 0.3f;
constexpr float kPointerOuter = 0.58f;
constexpr float kPointerThickness = 0.07f;
constexpr float kMinimumThickness = 2.2f;
} // namespace

void VQ6LookAndFeel::drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) {}

void VQ6LookAndFeel::drawButtonText(juce::Graphics&, juce::TextButton&, bool, bool) {}

bool VQ6LookAndFeel::shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&)
{
    // Returning false keeps popup menus from being scaled by the transform of the component they
    // open from.
    return false;
}

juce::Path VQ6LookAndFeel::pointerPath(juce::Rectangle<float> bounds, float angle)
{
    const float r = std::min(bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const auto c = bounds.getCentre();
    // Angle 0 points up, (0, −1), and π/2 points right, (1, 0). Angles therefore run clockwise on
    // screen, where y grows downward.
    const juce::Point<float> direction(std::sin(angle), -std::cos(angle));
    const auto p1 = c + direction * (kPointerInner * r);
    const auto p2 = c + direction * (kPointerOuter * r);
    juce::Path path;
    // For a 79-pixel knob, r = 39.5. The line runs from 11.85 to 22.9 pixels out and is 0.07 ·
    // 39.5 ≈ 2.77 pixels thick, above the 2.2 floor.
    path.addLineSegment({p1, p2}, std::max(kPointerThickness * r, kMinimumThickness));
    return path;
}

void VQ6LookAndFeel::drawRotarySlider(juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                      float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    g.setColour(juce::Colour(kPointerColour));
    g.fillPath(pointerPath(juce::Rectangle<int>(x, y, width, height).toFloat(), angle));
}
} // namespace vq6
