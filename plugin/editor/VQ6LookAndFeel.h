#pragma once
// The pedal's drawing style for its knobs and the footswitch's hit area.
//
// Caps, skirts, scales and labels are all in the background picture, so a
// knob draws only its cream pointer line, and a button using this style
// draws nothing at all (it still takes clicks). Everything else in the
// editor keeps the framework's default look.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vq6
{
class VQ6LookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** The pointer colour: an off-white cream. */
    static constexpr juce::uint32 kPointerColour = 0xfff2eee6;

    void drawButtonBackground(juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                              bool highlighted, bool down) override;
    void drawButtonText(juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    bool shouldPopupMenuScaleWithTargetComponent(const juce::PopupMenu::Options&) override;

    /** A line from 0.3 to 0.58 of the radius at the slider's angle (0 up, clockwise),
        at least 2.2 pixels thick. */
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    /** The pointer's outline, for the knob at `bounds` with its angle. */
    static juce::Path pointerPath(juce::Rectangle<float> bounds, float angle);
};
} // namespace vq6
