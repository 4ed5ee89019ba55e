/*
 * Builds the pedal editor. The constructor wires the three knobs and the pad to the processor's
 * parameter tree through attachments, loads the 1x and 2x backgrounds, cuts the logo patch from
 * each, and starts the timer. resized() and paint() both place everything from currentFit(). The
 * timer compares the footswitch's atomic value with effectOn and eases pressLevel toward the pad's
 * held state. It repaints only on change and stops itself when still; wake() restarts it from the
 * pad's callbacks.
 */
#include "VQ6Editor.h"

#include "EmbeddedResources.h"
#include "ParameterIds.h"
#include "PluginProcessor.h"
#include "TextParameters.h"

#include <cmath>

namespace vq6
{
namespace
{
// The picture's geometry, in pixels of the 1x picture (472 x 848).
constexpr float kRateX = 103.0f, kDepthX = 369.0f, kTopKnobY = 103.0f;
constexpr float kWaveX = 236.0f, kWaveY = 226.0f;
constexpr float kKnobRadius = 52.0f;
constexpr float kPadTop = 544.0f, kPadHeight = 272.0f; // the footswitch's hit area: rows 544 to 816
// The logo rectangle that sinks while the pad is held, and how far.
constexpr int kPatchX = 136, kPatchY = 608, kPatchRight = 336, kPatchBottom = 738;
constexpr float kPatchCentreX = 236.0f, kPatchCentreY = 673.0f;
constexpr float kPatchHalfWidth = 100.0f, kPatchHalfHeight = 65.0f;
constexpr float kPressTravel = 7.0f;

// The knob sweeps from 1.2π to 2.8π, 1.6π in all, centred on 2π, which the pointer drawing shows
// straight up.
constexpr float kRotaryStart = 1.2f * juce::MathConstants<float>::pi;
constexpr float kRotaryEnd = 2.8f * juce::MathConstants<float>::pi;
constexpr juce::uint32 kBackdropColour = 0xff2a2a2c;
constexpr int kTimerMs = 16;
constexpr float kPressVisible = 0.001f;
// Above this many physical pixels per picture pixel the 2x pictures are drawn.
constexpr float kHighDensityScale = 1.3f;

int roundToInt(float x) noexcept
{
    return static_cast<int>(std::lround(x));
}

juce::Image loadImage(const char* fileName)
{
    // A missing resource gives an invalid image. paint() skips an invalid image, and PedalFit
    // treats it as a 0 x 0 picture.
    const auto resource = resources::find(fileName);
    if (!resource.exists())
        return {};
    return juce::ImageCache::getFromMemory(resource.data, static_cast<int>(resource.size));
}

/** The logo rectangle of a background `density` times the 1x size, clipped to
    the picture; empty when nothing of it is inside. */
juce::Image cutPadPatch(const juce::Image& background, int density)
{
    if (!background.isValid())
        return {};
    // At density 2 the patch starts at (272, 1216) and spans at most 400 x 260 pixels, fewer if
    // the picture ends sooner.
    const int x = kPatchX * density, y = kPatchY * density;
    const int w = std::min(background.getWidth(), kPatchRight * density) - x;
    const int h = std::min(background.getHeight(), kPatchBottom * density) - y;
    if (w <= 0 || h <= 0)
        return {};
    return background.getClippedImage({x, y, w, h});
}
} // namespace

VQ6Editor::VQ6Editor(VQ6Processor& p) : juce::AudioProcessorEditor(p), processor(p)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);

    for (auto* knob : {&rateKnob, &waveKnob, &depthKnob})
    {
        knob->setColour(juce::Slider::rotarySliderFillColourId, juce::Colours::transparentBlack);
        knob->setColour(juce::Slider::rotarySliderOutlineColourId, juce::Colours::transparentBlack);
        knob->setOpaque(false);
        knob->setLookAndFeel(&lookAndFeel);
        knob->setMouseDragSensitivity(static_cast<int>(PedalKnob::kPixelsForFullTurn));
        addAndMakeVisible(*knob);
    }

    footswitchButton.setButtonText({});
    footswitchButton.setOpaque(false);
    footswitchButton.setColour(juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    footswitchButton.setColour(juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    footswitchButton.setLookAndFeel(&lookAndFeel);
    // Each click flips the button's toggle state, which the attachment below turns into the
    // footswitch parameter's value.
    footswitchButton.setClickingTogglesState(true);
    addAndMakeVisible(footswitchButton);

    backgroundOn = loadImage("PedalBackground.png");
    backgroundOff = loadImage("PedalBackgroundOff.png");
    backgroundOn2x = loadImage("PedalBackground@2x.png");
    backgroundOff2x = loadImage("PedalBackgroundOff@2x.png");
    // Both patches come from the on backgrounds only, so the sinking logo looks the same whichever
    // background is shown.
    padPatch = cutPadPatch(backgroundOn, 1);
    padPatch2x = cutPadPatch(backgroundOn2x, 2);

    auto& tree = processor.parameters;
    rateAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(tree, ids::rate, rateKnob);
    waveAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(tree, ids::wave, waveKnob);
    depthAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(tree, ids::depth, depthKnob);
    updateKnobTooltips();
    footswitchAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(tree, ids::footswitch, footswitchButton);

    const struct
    {
        PedalKnob& knob;
        const char* id;
    } knobs[] = {{rateKnob, ids::rate}, {waveKnob, ids::wave}, {depthKnob, ids::depth}};
    for (const auto& k : knobs)
    {
        auto* parameter = tree.getParameter(k.id);
        // The slider holds values in the parameter's own range, so the normalised default is
        // converted before it becomes the double-click value.
        k.knob.setDoubleClickReturnValue(true, static_cast<double>(parameter->convertFrom0to1(parameter->getDefaultValue())));
        k.knob.onValueChange = [this, &knob = k.knob] {
            updateKnobTooltips();
            // While the knob is being dragged, its tip follows the value at once. On other
            // changes, only the tooltip text is updated.
            if (knob.isMouseButtonDown())
                valueTip.showNow(knob, knob.getTooltip());
            repaint();
        };
        k.knob.onPointerEnter = [this, &knob = k.knob] { valueTip.hoverOver(knob, knob.getTooltip()); };
        k.knob.onPointerExit = [this] { valueTip.dismiss(); };
        k.knob.onHostMenu = [this, parameter, &knob = k.knob](juce::Point<int> at) { showHostMenu(parameter, knob, at); };
    }
    // The timer runs while something moves: the pad pressed or settling, the
    // footswitch changed (by a click or by the host, through the attachment).
    footswitchButton.onClick = [this] { wake(); };
    // onStateChange also fires when the pad goes down or up, so holding it starts the press
    // animation before any click completes.
    footswitchButton.onStateChange = [this] { wake(); };
    footswitchButton.onHostMenu = [this](juce::Point<int> at) {
        showHostMenu(processor.parameters.getParameter(ids::footswitch), footswitchButton, at);
    };

    // The knobs' value tips, over everything else.
    addChildComponent(valueTip);

    // A footswitch value below 0.5 counts as the effect on. Reading it here lets the first paint
    // show the right LED before any tick.
    effectOn = processor.parameters.getRawParameterValue(ids::footswitch)->load() < 0.5f;
    setSize(kWidth, kHeight);
    startTimer(kTimerMs);
}

VQ6Editor::~VQ6Editor()
{
    stopTimer();
    // A menu still open over the editor must not outlive it.
    juce::PopupMenu::dismissAllActiveMenus();
    // The controls drop their pointer to lookAndFeel before that member is destroyed.
    for (auto* knob : {&rateKnob, &waveKnob, &depthKnob})
        knob->setLookAndFeel(nullptr);
    footswitchButton.setLookAndFeel(nullptr);
}

PedalFit VQ6Editor::currentFit() const noexcept
{
    return PedalFit::of(backgroundOn.getWidth(), backgroundOn.getHeight(), getWidth(), getHeight());
}

void VQ6Editor::resized()
{
    const auto fit = currentFit();
    const float s = fit.scale, ox = fit.originX, oy = fit.originY;
    // The knob diameter is 2·r·s. At s = 0.7627, 104 · 0.7627 = 79.3, so the knob is 79 pixels.
    const int d = roundToInt(kKnobRadius * s + kKnobRadius * s);
    const int topY = roundToInt(oy + kTopKnobY * s - kKnobRadius * s);
    for (auto* knob : {&rateKnob, &waveKnob, &depthKnob})
        knob->setRotaryParameters(kRotaryStart, kRotaryEnd, true);
    rateKnob.setBounds(roundToInt(ox + kRateX * s - kKnobRadius * s), topY, d, d);
    depthKnob.setBounds(roundToInt(kDepthX * s + ox - kKnobRadius * s), topY, d, d);
    waveKnob.setBounds(roundToInt(kWaveX * s + ox - kKnobRadius * s), roundToInt(kWaveY * s + oy - kKnobRadius * s), d,
                       d);
    footswitchButton.setBounds(roundToInt(ox), roundToInt(kPadTop * s + oy), roundToInt(fit.width),
                               roundToInt(kPadHeight * s));
}

const juce::Image& VQ6Editor::backgroundFor(bool on, bool highDensity) const noexcept
{
    const auto& chosenOn = highDensity ? backgroundOn2x : backgroundOn;
    const auto& chosenOff = highDensity ? backgroundOff2x : backgroundOff;
    // Without an off picture at that density, the on picture is shown in both states.
    if (on || !chosenOff.isValid())
        return chosenOn;
    return chosenOff;
}

void VQ6Editor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(kBackdropColour));
    const auto fit = currentFit();
    // Worked: s = 0.7627 on a display with 2 physical pixels per point gives 1.525, which is above
    // 1.3. So the 2x pictures are drawn, but only when both of them loaded.
    const float physicalScale = fit.scale * g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool highDensity = physicalScale > kHighDensityScale && backgroundOn2x.isValid() && backgroundOff2x.isValid();

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const auto& background = backgroundFor(effectOn, highDensity);
    if (background.isValid())
        g.drawImage(background, fit.drawnArea(), juce::RectanglePlacement::stretchToFit);

    const auto& patch = highDensity ? padPatch2x : padPatch;
    if (pressLevel > kPressVisible && patch.isValid())
    {
        const float s = fit.scale;
        const float cx = fit.originX + kPatchCentreX * s, cy = fit.originY + kPatchCentreY * s;
        // The patch is shifted down by kPressTravel · s · pressLevel, which is 7 · 0.7627 ≈ 5.3
        // pixels when fully pressed.
        const juce::Rectangle<float> area(cx - kPatchHalfWidth * s, cy - kPatchHalfHeight * s + kPressTravel * s * pressLevel,
                                          2.0f * kPatchHalfWidth * s, 2.0f * kPatchHalfHeight * s);
        g.drawImage(patch, area, juce::RectanglePlacement::stretchToFit);
    }
}

void VQ6Editor::timerCallback()
{
    bool changed = false;

    const bool on = processor.parameters.getRawParameterValue(ids::footswitch)->load() < 0.5f;
    if (on != effectOn)
    {
        effectOn = on;
        changed = true;
    }

    const float target = footswitchButton.isDown() ? 1.0f : 0.0f;
    // Worked, held from rest: 0.38, 0.616, 0.762, approaching 1 until a step is 0.004 or less.
    // Released from 1: 0.62, 0.384, and so on, until the level falls below 0.02 and snaps to 0.
    const float next = pressLevel + (target - pressLevel) * kPressFollow;
    // A released pad keeps stepping even when its step is tiny, so it always reaches exactly 0 and
    // the idle test below can pass.
    if (std::abs(next - pressLevel) > kPressMinimumStep || (target == 0.0f && pressLevel > 0.0f))
    {
        pressLevel = (target == 0.0f && next < kPressSnapToRest) ? 0.0f : next;
        changed = true;
    }

    // While the pad is held, the timer keeps running even with nothing to repaint, so a release is
    // seen on the next tick.
    if (changed)
        repaint();
    else if (pressLevel == 0.0f && !footswitchButton.isDown())
        stopTimer(); // idle: an open editor costs nothing until the next change
}

void VQ6Editor::wake()
{
    // startTimer on a running timer restarts its interval, so this check keeps a stream of state
    // changes from postponing the next tick.
    if (!isTimerRunning())
        startTimer(kTimerMs);
}

void VQ6Editor::updateKnobTooltips()
{
    const struct
    {
        const char* id;
        PedalKnob& knob;
    } knobs[] = {{ids::rate, rateKnob}, {ids::depth, depthKnob}, {ids::wave, waveKnob}};
    for (const auto& k : knobs)
    {
        auto* parameter = processor.parameters.getParameter(k.id);
        if (parameter == nullptr)
            continue;
        // With the unit: a bare "50" says little in a tooltip.
        const auto* text = ParameterText::of(parameter);
        // A maximum length of 0 means the text is not cut. getValue() supplies the normalised
        // value that textWithUnit expects.
        k.knob.setTooltip(text != nullptr ? text->textWithUnit(parameter->getValue(), 0)
                                          : parameter->getCurrentValueAsText());
    }
}

void VQ6Editor::showHostMenu(juce::RangedAudioParameter* parameter, juce::Component& source, juce::Point<int> position)
{
    auto* context = getHostContext();
    if (context == nullptr || parameter == nullptr)
        return;
    auto menu = context->getContextMenuForParameter(parameter);
    if (menu == nullptr)
        return;
    // Shown as the editor's own child, over the pedal, so it never lands
    // behind the host's window.
    const auto at = getLocalPoint(&source, position);
    // A 1 x 1 target area at the click makes the menu open where the pointer was.
    menu->getEquivalentPopupMenu().showMenuAsync(juce::PopupMenu::Options()
                                                     .withParentComponent(this)
                                                     .withTargetScreenArea(localAreaToGlobal(juce::Rectangle<int>(at.x, at.y, 1, 1))));
}
} // namespace vq6
