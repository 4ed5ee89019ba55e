#pragma once
// Parameters whose value texts read back.
//
// Every host shows a parameter as text and lets the user type one back. The
// framework's defaults break that round trip (a bool printed "NORMAL" reads
// back as false; "abc" reads as the minimum), so VQ-6's parameters parse
// their own texts:
//
//   - a number parameter prints its value (percent parameters 0..100 with at
//     most one decimal) and reads a number with or without its unit
//     ("2.875", "2.875 Hz", "2.875hz"), clamped to the range;
//   - a switch or choice reads exactly the words it prints, ignoring case;
//   - anything else is not a value of the parameter: `normalisedForText`
//     gives nothing, and the framework's `getValueForText` (all VST3 hosts
//     have) answers the current value, so a typo changes nothing.
//
// `textWithUnit` is the text for hosts that show no separate label (CLAP):
// "2.875 Hz", "50 %", "12.2 dBu", "NORMAL".

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace vq6
{
class ParameterText
{
public:
    virtual ~ParameterText() = default;

    /** The normalised value the text names; nothing when it names none. */
    virtual std::optional<float> normalisedForText(const juce::String& text) const = 0;

    /** The value's text followed by the unit, if any, cut to maximumLength
        characters when that is positive. */
    virtual juce::String textWithUnit(float normalised, int maximumLength) const = 0;

    /** The parameter's text interface, or null for a parameter that has none. */
    static const ParameterText* of(const juce::AudioProcessorParameter* parameter) noexcept
    {
        return dynamic_cast<const ParameterText*>(parameter);
    }
};

/** A continuous parameter in a unit ("Hz", "dBu"), or a fraction shown as
    a percentage. */
class NumberParameter : public juce::AudioParameterFloat, public ParameterText
{
public:
    enum class Display
    {
        plain,   ///< the value itself, as many decimals as the step needs
        percent, ///< value x 100, at most one decimal ("50", "12.3")
    };

    NumberParameter(const juce::ParameterID& id, const juce::String& name, juce::NormalisableRange<float> range,
                    float defaultValue, const juce::String& unit, Display display);

    std::optional<float> normalisedForText(const juce::String& text) const override;
    juce::String textWithUnit(float normalised, int maximumLength) const override;

private:
    float getValueForText(const juce::String& text) const override;

    Display display;
};

/** An on/off parameter with a word for each state. */
class SwitchParameter : public juce::AudioParameterBool, public ParameterText
{
public:
    /** Prints onText / offText; reads them back, and also any of the
        alternatives given, ignoring case. */
    SwitchParameter(const juce::ParameterID& id, const juce::String& name, bool defaultValue,
                    const juce::String& onText, const juce::String& offText,
                    const juce::StringArray& onAlternatives = {}, const juce::StringArray& offAlternatives = {});

    std::optional<float> normalisedForText(const juce::String& text) const override;
    juce::String textWithUnit(float normalised, int maximumLength) const override;

private:
    float getValueForText(const juce::String& text) const override;

    juce::StringArray onWords, offWords;
};

/** A choice read back by the name of one of its entries, ignoring case. */
class NamedChoiceParameter : public juce::AudioParameterChoice, public ParameterText
{
public:
    NamedChoiceParameter(const juce::ParameterID& id, const juce::String& name, const juce::StringArray& choices,
                         int defaultIndex);

    std::optional<float> normalisedForText(const juce::String& text) const override;
    juce::String textWithUnit(float normalised, int maximumLength) const override;

private:
    float getValueForText(const juce::String& text) const override;
};
} // namespace vq6
