#pragma once
// VQ6Editor: the pedal on screen. A fixed 360 x 647 window showing the pedal
// picture, three knobs that turn their pointers, an LED that follows the
// footswitch parameter (host automation included), and the footswitch pad,
// which toggles it and sinks while held.
//
// Message thread only. The 16 ms timer reads the footswitch's atomic value
// and repaints only when the LED or the press animation changes; it runs only
// while something moves (the pad held or settling, the footswitch changed by
// a click or by the host) and stops itself when all is still, so an idle
// editor wakes its host for nothing. The editor never takes the keyboard, so
// the host's shortcuts keep working after a click.

#include "PedalControls.h"
#include "PedalFit.h"
#include "VQ6LookAndFeel.h"
#include "ValueTip.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vq6
{
class VQ6Processor;

class VQ6Editor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit VQ6Editor(VQ6Processor&);
    ~VQ6Editor() override;

    static constexpr int kWidth = 360;
    static constexpr int kHeight = 647;

    void paint(juce::Graphics&) override;
    void resized() override;

    /** Sets each knob's tooltip to its parameter's value text. */
    void updateKnobTooltips();

    // For tests: the editor's state as its timer leaves it.
    const ValueTip& getValueTip() const noexcept { return valueTip; }
    bool isEffectOn() const noexcept { return effectOn; }
    float getPressLevel() const noexcept { return pressLevel; }
    /** One timer tick, as the framework's timer runs it. */
    void tick() { timerCallback(); }
    bool isAnimating() const { return isTimerRunning(); }

    static constexpr float kPressFollow = 0.38f;      ///< share of the remaining distance per tick
    static constexpr float kPressSnapToRest = 0.02f;  ///< below this, a released pad rests at 0
    static constexpr float kPressMinimumStep = 0.004f;

private:
    void timerCallback() override;
    /** Starts the timer if it is not running. */
    void wake();
    void showHostMenu(juce::RangedAudioParameter* parameter, juce::Component& source, juce::Point<int> position);
    PedalFit currentFit() const noexcept;
    /** The background and pad pictures for the current state, at the
        density the screen needs (the 2x pictures above ~1.3 window pixels
        per picture pixel). */
    const juce::Image& backgroundFor(bool on, bool highDensity) const noexcept;

    VQ6Processor& processor;

    ValueTip valueTip;
    VQ6LookAndFeel lookAndFeel;
    juce::Image backgroundOn, backgroundOff, backgroundOn2x, backgroundOff2x;
    juce::Image padPatch, padPatch2x;

    PedalKnob rateKnob, waveKnob, depthKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> rateAttachment, waveAttachment,
        depthAttachment;
    FootswitchPad footswitchButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> footswitchAttachment;

    bool effectOn = true;
    float pressLevel = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VQ6Editor)
};
} // namespace vq6
