#pragma once
// The pedal's two kinds of control, as Linux host users expect them.
//
// A knob turns by dragging up/right (down/left lowers it), by the mouse
// wheel, and finely with Shift held (a tenth of the speed, switchable in
// mid-drag without a jump); a double-click returns it to its default. A
// right-click on a knob or on the footswitch asks the host for that
// parameter's menu (`onHostMenu`) and never turns or toggles anything.
// Neither takes the keyboard: a click must leave the host's shortcuts working.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <utility>

namespace vq6
{
/** Tracks a press that asks for the host's menu (a right-click) from the
    press to its release, so neither control acts on it. */
class HostMenuClick
{
public:
    /** At a press: true when it asks for the menu (then `onHostMenu` has run). */
    bool press(const juce::MouseEvent& e, const std::function<void(juce::Point<int>)>& onHostMenu)
    {
        active = e.mods.isPopupMenu();
        if (active && onHostMenu)
            onHostMenu(e.getPosition());
        return active;
    }
    /** During the press: true while it is a menu click. */
    bool isActive() const noexcept { return active; }
    /** At the release: true when the press was a menu click. */
    bool release() noexcept { return std::exchange(active, false); }

private:
    bool active = false;
};

class PedalKnob : public juce::Slider
{
public:
    PedalKnob();

    /** Pixels of drag for the whole range; Shift multiplies it by kFineFactor. */
    static constexpr double kPixelsForFullTurn = 250.0;
    static constexpr double kFineFactor = 10.0;

    /** Called for a right-click, with the click's position in this component. */
    std::function<void(juce::Point<int>)> onHostMenu;
    /** The pointer came over the knob, or left it. */
    std::function<void()> onPointerEnter, onPointerExit;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

private:
    juce::Point<float> lastDragPosition;
    double dragProportion = 0.0;
    HostMenuClick menuClick;
};

class FootswitchPad : public juce::TextButton
{
public:
    FootswitchPad();

    /** Called for a right-click, with the click's position in this component. */
    std::function<void(juce::Point<int>)> onHostMenu;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;

private:
    HostMenuClick menuClick;
};
} // namespace vq6
