// Every parameter's text reads back to its value; garbage names no value.

#include "JuceTestEnvironment.h"
#include "PluginProcessor.h"
#include "TextParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace
{
// Fetches the ParameterText view of the parameter with that id and returns it by reference; a null
// result is reported against the id.
const vq6::ParameterText& textOf(vq6::VQ6Processor& processor, const char* id)
{
    const auto* text = vq6::ParameterText::of(processor.parameters.getParameter(id));
    EXPECT_NE(text, nullptr) << id;
    return *text;
}

struct TextCase
{
    const char* id;
    const char* text;
    std::optional<float> value; // in the parameter's own units; nothing: refused
};

// Each row is a text typed for a parameter and the value it must read as. Rows cover unit spelling
// and case, surrounding whitespace, a leading plus, clamping to the range's end, snapping onto the
// step, and refusals: a wrong or bare unit, nan, inf, a comma decimal and a second point.
const TextCase kTexts[] = {
    {"rate", "2.875", 2.875f},
    {"rate", "2.875 Hz", 2.875f},
    {"rate", " 5hz ", 5.0f},
    {"rate", "+7.5 HZ", 7.5f},
    {"rate", "99", 10.0f},   // beyond the range: its end
    {"rate", "1.2345", 1.235f}, // onto the 0.005 Hz step
    {"rate", "abc", std::nullopt},
    {"rate", "", std::nullopt},
    {"rate", "Hz", std::nullopt},
    {"rate", "2.5 kHz", std::nullopt},
    {"rate", "nan", std::nullopt},
    {"rate", "inf Hz", std::nullopt},
    {"rate", "1,5", std::nullopt},
    {"depth", "50", 0.5f},
    {"depth", "50 %", 0.5f},
    {"depth", "12.3%", 0.123f},
    {"depth", "-5", 0.0f},
    {"depth", "0.5.0", std::nullopt},
    {"wave", "100 %", 1.0f},
    {"calibrationLevel", "12.2 dBu", 12.2f},
    {"calibrationLevel", "-20DBU", -20.0f},
    {"calibrationLevel", "12.2 dB", std::nullopt},
    {"footswitch", "NORMAL", 1.0f},
    {"footswitch", "normal", 1.0f},
    {"footswitch", "Effect", 0.0f},
    {"footswitch", "on", std::nullopt},
    {"bypass", "On", 1.0f},
    {"bypass", "off", 0.0f},
    {"bypass", "TRUE", 1.0f},
    {"bypass", "0", 0.0f},
    {"bypass", "maybe", std::nullopt},
    {"bufferedBypass", "Off", 0.0f},
    {"calibrationSource", "di", 1.0f},
    {"calibrationSource", "Line", 0.0f},
    {"calibrationSource", "Mic", std::nullopt},
    {"calibrationSource", "1", std::nullopt},
};
} // namespace

TEST(ParameterText, ReadsValuesWithOrWithoutUnitsAndRefusesAnythingElse)
{
    vq6::VQ6Processor processor;
    for (const auto& c : kTexts)
    {
        SCOPED_TRACE(std::string(c.id) + " '" + c.text + "'");
        auto* parameter = processor.parameters.getParameter(c.id);
        const auto parsed = textOf(processor, c.id).normalisedForText(c.text);
        ASSERT_EQ(parsed.has_value(), c.value.has_value());
        if (c.value)
        {
            // The parsed result is normalised, so it is mapped back to the parameter's own units
            // before comparing.
            EXPECT_NEAR(parameter->convertFrom0to1(*parsed), *c.value, 1e-4f);
        }
    }
}

TEST(ParameterText, TextsCarryTheUnitAndPercentagesHaveAtMostOneDecimal)
{
    vq6::VQ6Processor processor;
    const struct
    {
        const char* id;
        float value; // own units
        const char* plain;
        const char* withUnit;
    } cases[] = {
        {"rate", 2.875f, "2.875", "2.875 Hz"},
        {"rate", 0.5f, "0.500", "0.500 Hz"},
        {"depth", 0.5f, "50", "50 %"},
        {"depth", 0.123f, "12.3", "12.3 %"},
        {"wave", 1.0f, "100", "100 %"},
        {"wave", 0.0f, "0", "0 %"},
        {"calibrationLevel", 12.2f, "12.2", "12.2 dBu"},
        {"footswitch", 1.0f, "NORMAL", "NORMAL"},
        {"bypass", 0.0f, "Off", "Off"},
        {"calibrationSource", 1.0f, "DI", "DI"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        auto* parameter = processor.parameters.getParameter(c.id);
        const float normalised = parameter->convertTo0to1(c.value);
        // getText gives the bare number, and textWithUnit appends the unit. Choice and toggle
        // names carry no unit and read the same both ways.
        EXPECT_EQ(parameter->getText(normalised, 100), c.plain);
        EXPECT_EQ(textOf(processor, c.id).textWithUnit(normalised, 0), c.withUnit);
    }
}

// Whatever a host shows, typed back, gives the value it showed: across each
// parameter's whole range, with and without the unit.
TEST(ParameterText, EveryShownTextReadsBackToItsValue)
{
    vq6::VQ6Processor processor;
    for (auto* p : processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p);
        ASSERT_NE(parameter, nullptr);
        SCOPED_TRACE(parameter->getParameterID().toStdString());
        const auto& text = *vq6::ParameterText::of(parameter);
        // 998 evenly spaced points from 0 to 1 inclusive.
        constexpr int kSteps = 997;
        for (int i = 0; i <= kSteps; ++i)
        {
            const float shownValue = parameter->convertFrom0to1(static_cast<float>(i) / kSteps);
            // The trip out to the parameter's units and back puts normalised on a value the
            // parameter itself produces, such as a point on its step.
            const float normalised = parameter->convertTo0to1(shownValue);
            for (const auto& shown : {parameter->getText(normalised, 0), text.textWithUnit(normalised, 0)})
            {
                const auto back = text.normalisedForText(shown);
                ASSERT_TRUE(back.has_value()) << shown;
                // Compared as text rather than numbers: the parsed value only has to display the
                // same, so anything inside the shown rounding passes.
                EXPECT_EQ(parameter->getText(*back, 0), parameter->getText(normalised, 0)) << shown;
            }
        }
    }
}

// The framework's text entry (VST3 hosts' typed values) cannot refuse, so
// garbage leaves the parameter where it is.
TEST(ParameterText, GarbageTypedIntoAHostLeavesTheValueUnchanged)
{
    vq6::VQ6Processor processor;
    for (const char* id : {"rate", "depth", "footswitch", "bypass", "calibrationSource", "calibrationLevel"})
    {
        SCOPED_TRACE(id);
        auto* parameter = processor.parameters.getParameter(id);
        // Sets each parameter to 1.0, the top of the normalised range, before probing.
        parameter->setValueNotifyingHost(1.0f);
        const float now = parameter->getValue();
        // getValueForText must return a number, so garbage returns the current value, and the
        // parameter's own shown text maps back to exactly that value.
        EXPECT_EQ(parameter->getValueForText("abc"), now);
        EXPECT_EQ(parameter->getValueForText(parameter->getText(now, 0)), now);
    }
}
