// The pedal editor's own arithmetic and timer, driven directly: the fit of
// the picture, the knob pointer, the press animation and the LED.

#include "JuceTestEnvironment.h"
#include "PluginProcessor.h"
#include "editor/PedalControls.h"
#include "editor/PedalFit.h"
#include "editor/VQ6Editor.h"
#include "editor/VQ6LookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;

/** Editors need a display; the on-screen runs have one (xvfb-run). */
bool haveDisplay()
{
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && display[0] != '\0';
}

template <typename T>
T* findChild(juce::Component& parent)
{
    for (auto* child : parent.getChildren())
        if (auto* found = dynamic_cast<T*>(child))
            return found;
    return nullptr;
}
} // namespace

TEST(PedalFit, KeepsTheAspectCentredAndCoversTheWindowWithoutAPicture)
{
    const struct
    {
        int windowW, windowH;
        float originX, originY, width, height, scale;
    } cases[] = {
        {360, 647, 0.0f, 0.1102f, 360.0f, 646.78f, 360.0f / 472.0f}, // the editor: width decides
        {472, 1000, 0.0f, 76.0f, 472.0f, 848.0f, 1.0f},               // taller: centred vertically
        {1000, 848, 264.0f, 0.0f, 472.0f, 848.0f, 1.0f},              // wider: centred horizontally
        {944, 1696, 0.0f, 0.0f, 944.0f, 1696.0f, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.windowW) + "x" + std::to_string(c.windowH));
        const auto fit = vq6::PedalFit::of(472, 848, c.windowW, c.windowH);
        EXPECT_NEAR(fit.originX, c.originX, 0.01f);
        EXPECT_NEAR(fit.originY, c.originY, 0.01f);
        EXPECT_NEAR(fit.width, c.width, 0.01f);
        EXPECT_NEAR(fit.height, c.height, 0.01f);
        EXPECT_NEAR(fit.scale, c.scale, 1e-5f);
    }
    // A picture that failed to load: the whole window, scale from a width of 1.
    const auto none = vq6::PedalFit::of(0, 0, 360, 647);
    EXPECT_EQ(none.originX, 0.0f);
    EXPECT_EQ(none.width, 360.0f);
    EXPECT_EQ(none.height, 647.0f);
    EXPECT_EQ(none.scale, 360.0f);
}

// The pointer runs from 0.3 to 0.58 of the radius at the knob's angle (0 up,
// clockwise): lower left at the minimum, up at the middle, lower right at the
// maximum; never thinner than 2.2 pixels.
TEST(KnobPointer, PointsAtTheAngleAndKeepsItsMinimumThickness)
{
    const juce::Rectangle<float> knob(0.0f, 0.0f, 100.0f, 100.0f);
    const struct
    {
        float angle;
        float dx, dy; // direction from the centre
    } cases[] = {
        {1.2f * kPi, -std::sin(0.2f * kPi), std::cos(0.2f * kPi)}, // lower left
        {2.0f * kPi, 0.0f, -1.0f},                                  // straight up
        {2.8f * kPi, std::sin(0.2f * kPi), std::cos(0.2f * kPi)},  // lower right
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.angle);
        const auto bounds = vq6::VQ6LookAndFeel::pointerPath(knob, c.angle).getBounds();
        // The middle of the segment lies at 0.44 of the radius (50) along the direction.
        EXPECT_NEAR(bounds.getCentreX(), 50.0f + 0.44f * 50.0f * c.dx, 0.5f);
        EXPECT_NEAR(bounds.getCentreY(), 50.0f + 0.44f * 50.0f * c.dy, 0.5f);
    }
    // Upright: the bounds are the thickness wide and 0.28 r tall.
    const auto upright = vq6::VQ6LookAndFeel::pointerPath(knob, 2.0f * kPi).getBounds();
    EXPECT_NEAR(upright.getWidth(), 3.5f, 0.01f); // 0.07 r
    EXPECT_NEAR(upright.getHeight(), 14.0f, 0.01f);
    const auto tiny = vq6::VQ6LookAndFeel::pointerPath({0.0f, 0.0f, 10.0f, 20.0f}, 2.0f * kPi).getBounds();
    EXPECT_NEAR(tiny.getWidth(), 2.2f, 0.01f);
    EXPECT_NEAR(tiny.getCentreY(), 10.0f - 0.44f * 5.0f, 0.01f); // the smaller side is the radius, centred
}

TEST(EditorTimer, PressAnimationFollowsThePadAndRestsAtExactlyZero)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    vq6::VQ6Processor processor;
    vq6::VQ6Editor editor(processor);
    auto* pad = findChild<vq6::FootswitchPad>(editor);
    ASSERT_NE(pad, nullptr);

    pad->setState(juce::Button::buttonDown);
    float expected = 0.0f;
    for (int tick = 0; tick < 5; ++tick)
    {
        editor.tick();
        expected += (1.0f - expected) * vq6::VQ6Editor::kPressFollow;
        EXPECT_FLOAT_EQ(editor.getPressLevel(), expected) << tick;
    }
    pad->setState(juce::Button::buttonNormal);
    int ticks = 0;
    while (editor.getPressLevel() > 0.0f && ticks < 100)
    {
        const float before = editor.getPressLevel();
        editor.tick();
        const float decayed = before * (1.0f - vq6::VQ6Editor::kPressFollow);
        if (decayed < vq6::VQ6Editor::kPressSnapToRest)
            EXPECT_EQ(editor.getPressLevel(), 0.0f);
        else
            EXPECT_FLOAT_EQ(editor.getPressLevel(), decayed);
        ++ticks;
    }
    EXPECT_EQ(editor.getPressLevel(), 0.0f);
    EXPECT_LT(ticks, 20);
}

// Host automation of the footswitch changes the LED at the next tick, with
// no click; the knob tooltips carry the unit.
TEST(EditorTimer, LedFollowsTheFootswitchWithinOneTick)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    vq6::VQ6Processor processor;
    vq6::VQ6Editor editor(processor);
    EXPECT_TRUE(editor.isEffectOn());
    processor.parameters.getParameter("footswitch")->setValueNotifyingHost(1.0f);
    editor.tick();
    EXPECT_FALSE(editor.isEffectOn());
    processor.parameters.getParameter("footswitch")->setValueNotifyingHost(0.0f);
    editor.tick();
    EXPECT_TRUE(editor.isEffectOn());

    auto* knob = findChild<vq6::PedalKnob>(editor); // the first knob is RATE
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->getTooltip(), "2.875 Hz");
    EXPECT_TRUE(knob->isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ(knob->getDoubleClickReturnValue(), 2.875);
    EXPECT_EQ(editor.getWidth(), 360);
    EXPECT_EQ(editor.getHeight(), 647);
}
