// vq6-screen-probe: looks at and clicks into windows of programs we do not
// drive ourselves (jalv's LV2 UI, the standalone app), for on-screen host
// checks written as scripts.
//
//   vq6-screen-probe find NAME WIDTH HEIGHT [SECONDS]   window id of a WIDTH x HEIGHT window inside one named NAME
//                                                         (0 x 0: the named window itself, any size)
//   vq6-screen-probe capture WINDOW FILE.png
//   vq6-screen-probe click WINDOW X Y [BUTTON]
//   vq6-screen-probe artwork CAPTURE.png ARTWORK.png [X Y W H]  mean difference from the artwork scaled to the
//                                                         capture (or to its region X Y W H)
//   vq6-screen-probe region A.png B.png X Y W H            mean difference of two captures in a region
//
// Differences are per channel, 0..255, printed alone on a line.

#include "HostWindow.h"
#include "RgbImage.h"

#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vq6::host::HostWindow;
using vq6::host::PixelRect;
using vq6::host::RgbImage;

namespace
{
int usage()
{
    std::fprintf(stderr, "usage: vq6-screen-probe find|capture|click|artwork|region ... (see the source's header)\n");
    return 2;
}

/** The window's title in any encoding (toolkits set it as UTF-8, which XFetchName does not read). */
std::string nameOf(Display* d, Window w)
{
    XTextProperty property{};
    std::string result;
    if (XGetWMName(d, w, &property) == 0 || property.value == nullptr)
        return result;
    char** list = nullptr;
    int count = 0;
    if (Xutf8TextPropertyToTextList(d, &property, &list, &count) >= Success && count > 0 && list != nullptr)
    {
        result = list[0];
        XFreeStringList(list);
    }
    XFree(property.value);
    return result;
}

/** A viewable window of the size wanted, at or below one named `name`. */
Window findSized(Display* d, Window w, const std::string& name, int width, int height, bool insideNamed)
{
    insideNamed = insideNamed || nameOf(d, w) == name;
    XWindowAttributes a{};
    const bool anySize = width == 0 && height == 0;
    if (insideNamed && XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable
        && (anySize ? nameOf(d, w) == name : a.width == width && a.height == height))
        return w;
    for (Window child : HostWindow::childrenOf(d, w))
        if (Window found = findSized(d, child, name, width, height, insideNamed))
            return found;
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string command = argv[1];

    if (command == "artwork" && (argc == 4 || argc == 8))
    {
        auto capture = RgbImage::loadPng(argv[2]);
        if (argc == 8)
            capture = capture.cropped({std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])});
        const auto artwork = RgbImage::loadPng(argv[3]);
        if (!capture.valid() || !artwork.valid())
            return 1;
        std::printf("%.2f\n", capture.meanDifference(artwork.scaled(capture.width(), capture.height())));
        return 0;
    }
    if (command == "region" && argc == 8)
    {
        const auto a = RgbImage::loadPng(argv[2]), b = RgbImage::loadPng(argv[3]);
        const PixelRect area{std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
        if (!a.valid() || !b.valid())
            return 1;
        std::printf("%.2f\n", a.cropped(area).meanDifference(b.cropped(area)));
        return 0;
    }

    HostWindow probe(1, 1);
    if (!probe.ok())
    {
        std::fprintf(stderr, "vq6-screen-probe: %s\n", probe.error().c_str());
        return 1;
    }
    Display* d = probe.display();
    if (command == "find" && argc >= 5)
    {
        const double seconds = argc >= 6 ? std::atof(argv[5]) : 10.0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        do
        {
            if (Window w = findSized(d, DefaultRootWindow(d), argv[2], std::atoi(argv[3]), std::atoi(argv[4]), false))
            {
                std::printf("%lu\n", w);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        std::fprintf(stderr, "vq6-screen-probe: no %sx%s window in one named '%s'\n", argv[3], argv[4], argv[2]);
        return 1;
    }
    if (command == "capture" && argc == 4)
        return probe.capture(std::strtoul(argv[2], nullptr, 0)).savePng(argv[3]) ? 0 : 1;
    if (command == "click" && argc >= 5)
    {
        probe.click(std::strtoul(argv[2], nullptr, 0), std::atoi(argv[3]), std::atoi(argv[4]),
                    argc >= 6 ? static_cast<unsigned>(std::atoi(argv[5])) : 1u);
        return 0;
    }
    return usage();
}
