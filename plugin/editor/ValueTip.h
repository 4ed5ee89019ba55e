#pragma once
// ValueTip: a knob's value shown beside it, the editor's tooltip.
//
// A tip appears 300 ms after the pointer comes to rest over a knob, and at
// once while the knob is turned (so the value reads as it changes); it goes
// when the pointer leaves. It is a child of the editor, drawn over the pedal,
// never a window of its own (those land behind a host's window or in a
// screen corner in some hosts), and it runs its timer only while a tip is
// pending: an editor nobody points at costs nothing.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vq6
{
class ValueTip : public juce::Component, private juce::Timer
{
public:
    static constexpr int kDelayMs = 300;

    ValueTip();

    /** The pointer rests on `target`: show `text` beside it after the delay. */
    void hoverOver(juce::Component& target, const juce::String& text);
    /** Show `text` beside `target` now (a knob being turned). */
    void showNow(juce::Component& target, const juce::String& text);
    /** The pointer left: no tip. */
    void dismiss();

    const juce::String& getText() const noexcept { return text; }
    bool isPending() const { return isTimerRunning(); }

    void paint(juce::Graphics&) override;

private:
    void timerCallback() override;
    void placeBeside(juce::Component& target);

    juce::Component::SafePointer<juce::Component> pendingTarget;
    juce::String text;
};
} // namespace vq6
