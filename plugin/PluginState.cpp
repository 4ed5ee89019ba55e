// What outlives a VQ6Processor: the state blob the host keeps in its project,
// and the per-machine calibration file every new instance starts from.

#include "PluginProcessor.h"

#include "ParameterIds.h"
#include "../vendor/AtomicFile.h"

#include <cmath>
#include <cstdlib>

namespace vq6
{
namespace
{
const juce::Identifier kDeviceAttribute{"lastCalibratedDeviceName"};
const juce::Identifier kParamTag{"PARAM"};
const juce::Identifier kIdAttribute{"id"};
const juce::Identifier kValueAttribute{"value"};

constexpr double kMinCalibrationDbu = -20.0;
constexpr double kMaxCalibrationDbu = 40.0;

/** A parameter value in a blob must be a finite number, or the host would
    load NaN into the audio path. */
bool isFiniteNumber(const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return true;
    if (value.isDouble())
        return std::isfinite(static_cast<double>(value));
    if (!value.isString())
        return false;
    const auto text = value.toString().trim();
    if (text.isEmpty())
        return false;
    const char* begin = text.toRawUTF8();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    return end != begin && *end == '\0' && std::isfinite(parsed);
}
} // namespace

juce::File VQ6Processor::getCalibrationFile() const
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("VQ-6")
        .getChildFile("calibration.json");
}

juce::File VQ6Processor::getFirstRunFile() const
{
    return getCalibrationFile().getSiblingFile("first_run.json");
}

void VQ6Processor::getStateInformation(juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (auto xml = state.createXml())
    {
        xml->setAttribute(kDeviceAttribute, lastCalibratedDeviceName.get());
        copyXmlToBinary(*xml, destData);
    }
}

void VQ6Processor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        return;

    lastCalibratedDeviceName.set(xml->getStringAttribute(kDeviceAttribute));

    auto restored = juce::ValueTree::fromXml(*xml);
    // The blob decides only what it holds validly: the framework would reset a
    // parameter it does not mention to its default, and would load a
    // non-numeric value as NaN or 0. Such parameters keep their current value.
    for (auto* param : getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*>(param);
        if (withId == nullptr)
            continue;
        auto child = restored.getChildWithProperty(kIdAttribute, withId->getParameterID());
        if (!child.isValid())
        {
            child = juce::ValueTree(kParamTag);
            child.setProperty(kIdAttribute, withId->getParameterID(), nullptr);
            restored.appendChild(child, nullptr);
        }
        if (!isFiniteNumber(child.getProperty(kValueAttribute)))
            child.setProperty(kValueAttribute, withId->convertFrom0to1(withId->getValue()), nullptr);
    }
    parameters.replaceState(restored);

    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
        syncLinkedBypass();
}

void VQ6Processor::loadCalibrationFile()
{
    const auto file = getCalibrationFile();
    if (file.getFullPathName().isEmpty() || !file.existsAsFile())
        return;

    const auto parsed = juce::JSON::parse(file.loadFileAsString());
    // The framework counts arrays as objects; only a JSON object is a calibration.
    if (!parsed.isObject() || parsed.isArray() || parsed.getDynamicObject() == nullptr)
        return;

    // Read as a number, not an int: the framework's conversion of 1e47 to int
    // is undefined. At least 1 is what a whole-number source above 0 means.
    const double source = static_cast<double>(parsed["source"]);
    const double level = static_cast<double>(parsed["level"]);
    const auto device = parsed["device"].toString();
    if (!std::isfinite(level))
        return;

    if (auto* param = parameters.getParameter(ids::calibrationSource))
        param->setValueNotifyingHost(param->convertTo0to1(source >= 1.0 ? 1.0f : 0.0f));
    if (auto* param = parameters.getParameter(ids::calibrationLevel))
        param->setValueNotifyingHost(
            param->convertTo0to1(static_cast<float>(juce::jlimit(kMinCalibrationDbu, kMaxCalibrationDbu, level))));

    lastCalibratedDeviceName.set(device);
}

bool VQ6Processor::persistCalibration()
{
    auto* object = new juce::DynamicObject();
    const juce::var root(object);

    if (auto* param = parameters.getParameter(ids::calibrationSource))
        object->setProperty("source", juce::roundToInt(param->getValue()));
    if (auto* param = dynamic_cast<juce::RangedAudioParameter*>(parameters.getParameter(ids::calibrationLevel)))
        object->setProperty("level", static_cast<double>(juce::jlimit(
                                         static_cast<float>(kMinCalibrationDbu), static_cast<float>(kMaxCalibrationDbu),
                                         param->convertFrom0to1(param->getValue()))));
    object->setProperty("device", lastCalibratedDeviceName.get());

    return veltmoor::writeTextAtomically(getCalibrationFile(), juce::JSON::toString(root, true, 15));
}
} // namespace vq6
