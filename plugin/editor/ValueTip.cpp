/*
 * Shows a small rounded label holding a value text just below a target component, drawn inside
 * this component's parent. hoverOver arms a one-shot timer of kDelayMs and timerCallback places
 * the tip when it fires; showNow stops that timer and places it at once; dismiss stops the timer
 * and hides it. pendingTarget is a SafePointer, so a target deleted before the timer fires reads
 * as null and the callback does nothing. placeBeside sizes the tip from the text width and does
 * nothing until the tip has a parent, so it must be added to one first.
 */
#include "ValueTip.h"

namespace vq6
{
namespace
{
constexpr float kFontHeight = 14.0f;
constexpr int kPaddingX = 8, kHeight = 22;
// The knob's printed name sits just under its skirt: the tip goes below it,
// a third of the knob's size further down.
constexpr float kLabelClearance = 0.33f;
constexpr juce::uint32 kBackground = 0xe6202022, kOutline = 0x66f2eee6, kText = 0xfff2eee6;
} // namespace

ValueTip::ValueTip()
{
    // Clicks and hover pass through to whatever lies underneath, so the tip never steals the
    // pointer from the knob it describes.
    setInterceptsMouseClicks(false, false);
    setWantsKeyboardFocus(false);
    setVisible(false);
}

void ValueTip::hoverOver(juce::Component& target, const juce::String& newText)
{
    pendingTarget = &target;
    text = newText;
    startTimer(kDelayMs);
}

void ValueTip::showNow(juce::Component& target, const juce::String& newText)
{
    stopTimer();
    pendingTarget = &target;
    text = newText;
    placeBeside(target);
}

void ValueTip::dismiss()
{
    stopTimer();
    pendingTarget = nullptr;
    setVisible(false);
}

void ValueTip::timerCallback()
{
    // Stopping first makes the timer one-shot: the tip is placed once per hover, not every
    // kDelayMs.
    stopTimer();
    if (pendingTarget != nullptr)
        placeBeside(*pendingTarget);
}

void ValueTip::placeBeside(juce::Component& target)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;
    const juce::Font font(kFontHeight);
    // Same font height as paint uses, so the measured width fits the drawn text plus 8 px on each
    // side.
    const int width = font.getStringWidth(text) + 2 * kPaddingX;
    // The target's bounds are in its own parent's space; converting them into this tip's parent
    // lets a knob nested deeper still be found.
    const auto area = parent->getLocalArea(target.getParentComponent(), target.getBounds());
    // Centred under the knob's name, kept inside the editor.
    const int top = area.getBottom() + juce::roundToInt(kLabelClearance * static_cast<float>(area.getHeight()));
    // Example: a 60 px knob ending at y = 200 gives top = 200 + round(0.33 × 60) = 220, so the tip
    // spans y 220 to 242.
    auto bounds = juce::Rectangle<int>(width, kHeight).withCentre({area.getCentreX(), top + kHeight / 2});
    // Shifted back inside the parent without resizing, unless it is larger than the parent, in
    // which case that side shrinks.
    bounds = bounds.constrainedWithin(parent->getLocalBounds());
    setBounds(bounds);
    setVisible(true);
    toFront(false);
    repaint();
}

void ValueTip::paint(juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced(0.5f);
    g.setColour(juce::Colour(kBackground));
    g.fillRoundedRectangle(r, 4.0f);
    g.setColour(juce::Colour(kOutline));
    g.drawRoundedRectangle(r, 4.0f, 1.0f);
    g.setColour(juce::Colour(kText));
    g.setFont(juce::Font(kFontHeight));
    g.drawText(text, getLocalBounds(), juce::Justification::centred, false);
}
} // namespace vq6
