#include "EditorDisplay.h"

#include <juce_core/juce_core.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace vq6::display
{
namespace
{
// The name of the framework's build-time LV2 description program.
constexpr const char* kLv2DescriptionProgram = "juce_lv2_helper";

// The display that last accepted a connection (editors live on the message thread).
std::string& lastOpened()
{
    static std::string name;
    return name;
}
} // namespace

bool isNamed()
{
    const char* name = std::getenv("DISPLAY");
    return name != nullptr && name[0] != '\0';
}

bool canOpen()
{
    if (!isNamed())
        return false;
    const std::string name = std::getenv("DISPLAY");
    if (name == lastOpened())
        return true;
    Display* probe = XOpenDisplay(name.c_str());
    if (probe == nullptr)
        return false;
    XCloseDisplay(probe);
    lastOpened() = name;
    return true;
}

bool isDescribingPlugin()
{
    static const bool describing =
        juce::File::getSpecialLocation(juce::File::hostApplicationPath).getFileName() == kLv2DescriptionProgram;
    return describing;
}
} // namespace vq6::display
