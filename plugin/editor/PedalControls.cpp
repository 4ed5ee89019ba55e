/*
 * Both controls send every press through HostMenuClick first. A right-click is claimed at the
 * press, and its drag and release are swallowed, so the base class never starts or ends a gesture
 * for it. The knob replaces the slider's own drag with a relative one, kept in dragProportion.
 */
#include "PedalControls.h"

namespace vq6
{
PedalKnob::PedalKnob() : juce::Slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    setScrollWheelEnabled(true);
}

void PedalKnob::mouseDown(const juce::MouseEvent& e)
{
    if (menuClick.press(e, onHostMenu))
        return;
    lastDragPosition = e.position;
    // Starting from the current value makes the drag relative, so the knob never jumps to the
    // pointer.
    dragProportion = valueToProportionOfLength(getValue());
    juce::Slider::mouseDown(e); // starts the host's change gesture, handles double-click
}

void PedalKnob::mouseDrag(const juce::MouseEvent& e)
{
    if (menuClick.isActive() || !isEnabled())
        return;
    // Incremental, so pressing or releasing Shift mid-drag changes only the
    // speed from here on. Right and up raise the value.
    const auto delta = e.position - lastDragPosition;
    lastDragPosition = e.position;
    const double pixels = kPixelsForFullTurn * (e.mods.isShiftDown() ? kFineFactor : 1.0);
    // Worked: 25 px right and 0 px vertical adds 25 / 250 = 0.1 of the range, or 0.01 with Shift.
    // Moving up gives a negative delta.y, which also raises the value.
    dragProportion = juce::jlimit(0.0, 1.0, dragProportion + (delta.x - delta.y) / pixels);
    setValue(proportionOfLengthToValue(dragProportion), juce::sendNotificationSync);
}

void PedalKnob::mouseUp(const juce::MouseEvent& e)
{
    if (menuClick.release())
        return;
    juce::Slider::mouseUp(e); // ends the gesture
}

void PedalKnob::mouseEnter(const juce::MouseEvent& e)
{
    juce::Slider::mouseEnter(e);
    if (onPointerEnter)
        onPointerEnter();
}

void PedalKnob::mouseExit(const juce::MouseEvent& e)
{
    juce::Slider::mouseExit(e);
    if (onPointerExit)
        onPointerExit();
}

FootswitchPad::FootswitchPad()
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void FootswitchPad::mouseDown(const juce::MouseEvent& e)
{
    if (menuClick.press(e, onHostMenu))
        return;
    juce::TextButton::mouseDown(e);
}

void FootswitchPad::mouseUp(const juce::MouseEvent& e)
{
    if (menuClick.release())
        return;
    juce::TextButton::mouseUp(e);
}

void FootswitchPad::mouseDrag(const juce::MouseEvent& e)
{
    // A menu click's drag never reaches the button, so its pressed look stays untouched.
    if (!menuClick.isActive())
        juce::TextButton::mouseDrag(e);
}
} // namespace vq6
