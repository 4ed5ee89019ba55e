/*
 * Three parameter kinds built on JUCE's float, bool and choice parameters, each turning host or
 * user text into a normalised value and a normalised value back into display text. Every
 * getValueForText goes through normalisedForText and falls back to the parameter's current value
 * when the text is not recognised. Number parameters strip their unit label, accept only a strict
 * decimal, scale percent displays by 100, then clamp and snap to the range. Switches match the
 * text against their on and off word lists, and choices match a choice name.
 */
#include "TextParameters.h"

#include <charconv>
#include <cmath>

namespace vq6
{
namespace
{
// A stored 0.25 is shown and typed as 25.
constexpr float kPercentPerUnit = 100.0f;

/** The text with a trailing unit removed (ignoring case and the space before it). */
juce::String withoutUnit(const juce::String& text, const juce::String& unit)
{
    const auto trimmed = text.trim();
    // With unit "dB", " 3 DB " becomes "3"; an empty unit only trims.
    if (unit.isNotEmpty() && trimmed.endsWithIgnoreCase(unit))
        return trimmed.dropLastCharacters(unit.length()).trimEnd();
    return trimmed;
}

/** A whole decimal number and nothing else; no infinities or NaN. */
std::optional<double> parseNumber(const juce::String& text)
{
    auto s = text.toStdString();
    // std::from_chars rejects a leading plus sign, so it is dropped first.
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    if (s.empty())
        return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole string must be consumed, so "12abc" or "1 2" give no value.
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

juce::String cut(juce::String text, int maximumLength)
{
    // A maximumLength of 0 or less means no limit.
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}

juce::String percentText(float value, int maximumLength)
{
    // Rounds to tenths of a percent: 0.1234 gives 123.4, rounded to 123, shown as "12.3"; 0.25
    // gives 250, a whole number, shown as "25" with no decimals.
    const float tenths = std::round(value * kPercentPerUnit * 10.0f);
    const bool whole = std::fmod(tenths, 10.0f) == 0.0f;
    return cut(juce::String(tenths / 10.0f, whole ? 0 : 1), maximumLength);
}

/** The parameter's current normalised value: what a text that names no value leaves it at. */
float currentValue(const juce::AudioProcessorParameter& parameter)
{
    return parameter.getValue();
}

bool matchesAny(const juce::String& text, const juce::StringArray& words)
{
    // Case-insensitive whole-text comparison after trimming; an empty word list matches nothing.
    const auto trimmed = text.trim();
    for (const auto& w : words)
        if (trimmed.equalsIgnoreCase(w))
            return true;
    return false;
}
} // namespace

//==============================================================================
NumberParameter::NumberParameter(const juce::ParameterID& id, const juce::String& name,
                                 juce::NormalisableRange<float> range, float defaultValue, const juce::String& unit,
                                 Display displayKind)
    : juce::AudioParameterFloat(id, name, range, defaultValue,
                                juce::AudioParameterFloatAttributes()
                                    .withLabel(unit)
                                    .withStringFromValueFunction(displayKind == Display::percent
                                                                     ? std::function<juce::String(float, int)>(percentText)
                                                                     : nullptr)),
      display(displayKind)
{
}

std::optional<float> NumberParameter::normalisedForText(const juce::String& text) const
{
    // label holds the unit given to withLabel in the constructor.
    const auto number = parseNumber(withoutUnit(text, label));
    if (!number)
        return std::nullopt;
    const auto& r = getNormalisableRange();
    const double value = display == Display::percent ? *number / kPercentPerUnit : *number;
    // Out-of-range numbers are clamped rather than rejected: on a 0 to 1 percent range, "150"
    // gives 1.5, clamped to 1, then snapped to the range's step before normalising.
    const float clamped = static_cast<float>(juce::jlimit(static_cast<double>(r.start), static_cast<double>(r.end), value));
    return r.convertTo0to1(r.snapToLegalValue(clamped));
}

juce::String NumberParameter::textWithUnit(float normalised, int maximumLength) const
{
    const auto& asParameter = static_cast<const juce::AudioProcessorParameter&>(*this);
    // Asks for the unlimited text so the unit is appended first and the cut below applies to the
    // whole string.
    auto text = asParameter.getText(normalised, 0);
    if (label.isNotEmpty())
        text << " " << label;
    return cut(text, maximumLength);
}

float NumberParameter::getValueForText(const juce::String& text) const
{
    // Unrecognised text leaves the parameter where it is.
    return normalisedForText(text).value_or(currentValue(*this));
}

//==============================================================================
SwitchParameter::SwitchParameter(const juce::ParameterID& id, const juce::String& name, bool defaultValue,
                                 const juce::String& onText, const juce::String& offText,
                                 const juce::StringArray& onAlternatives, const juce::StringArray& offAlternatives)
    : juce::AudioParameterBool(id, name, defaultValue,
                               juce::AudioParameterBoolAttributes().withStringFromValueFunction(
                                   [onText, offText](bool on, int maximumLength) {
                                       return cut(on ? onText : offText, maximumLength);
                                   })),
      onWords(onAlternatives), offWords(offAlternatives)
{
    // The displayed texts go first in the word lists, so whatever the switch shows is accepted
    // back as input.
    onWords.insert(0, onText);
    offWords.insert(0, offText);
}

std::optional<float> SwitchParameter::normalisedForText(const juce::String& text) const
{
    // On words are tested first, so a word in both lists switches on.
    if (matchesAny(text, onWords))
        return 1.0f;
    if (matchesAny(text, offWords))
        return 0.0f;
    return std::nullopt;
}

juce::String SwitchParameter::textWithUnit(float normalised, int maximumLength) const
{
    return static_cast<const juce::AudioProcessorParameter&>(*this).getText(normalised, maximumLength);
}

float SwitchParameter::getValueForText(const juce::String& text) const
{
    return normalisedForText(text).value_or(currentValue(*this));
}

//==============================================================================
NamedChoiceParameter::NamedChoiceParameter(const juce::ParameterID& id, const juce::String& name,
                                           const juce::StringArray& choiceNames, int defaultIndex)
    : juce::AudioParameterChoice(id, name, choiceNames, defaultIndex)
{
}

std::optional<float> NamedChoiceParameter::normalisedForText(const juce::String& text) const
{
    // Case-insensitive match on the trimmed text; the index then maps through the choice range, so
    // with three choices index 1 gives 0.5.
    const int index = choices.indexOf(text.trim(), true);
    if (index < 0)
        return std::nullopt;
    return convertTo0to1(static_cast<float>(index));
}

juce::String NamedChoiceParameter::textWithUnit(float normalised, int maximumLength) const
{
    // No unit is added; the length limit goes straight to the base text.
    return static_cast<const juce::AudioProcessorParameter&>(*this).getText(normalised, maximumLength);
}

float NamedChoiceParameter::getValueForText(const juce::String& text) const
{
    return normalisedForText(text).value_or(currentValue(*this));
}
} // namespace vq6
