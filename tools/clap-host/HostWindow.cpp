/*
 * Gives a test its own X connection and a plain black top-level window on it, plus helpers that
 * query, capture and drive any window through that connection. The constructor either fills
 * `problem` and leaves the window id at 0, or installs a process-wide error handler and creates
 * the window unmapped, so ok() must be checked first. Input is synthesized with XTest in root
 * coordinates, and nearly every request is followed by XSync so the server has handled it before
 * the call returns.
 */
#include "HostWindow.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace vq6::host
{
namespace
{
// Installed for the whole process: returning 0 lets Xlib carry on after a protocol error instead
// of running its default handler, which exits, so a query on a window that has gone just fails and
// callers test the return value.
int ignoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

/** Waits, polling, for the server to report `w`'s map state as wanted (at most 2 s). */
void awaitMapState(Display* d, Window w, bool mapped)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        // IsUnviewable counts as mapped, like IsViewable; if the query fails `a` stays zeroed, and
        // map_state 0 is IsUnmapped, so a vanished window reads as unmapped. Reaching the deadline
        // simply returns.
        if ((a.map_state != IsUnmapped) == mapped)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
} // namespace

HostWindow::HostWindow(int width, int height, int x, int y)
{
    connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
    {
        problem = "no X display (DISPLAY is not set or refuses connections)";
        return;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    // On this early return the window stays 0, so ok() is false; the destructor still closes the
    // connection.
    if (!XTestQueryExtension(connection, &event, &error, &major, &minor))
    {
        problem = "the X server has no XTest extension";
        return;
    }
    XSetErrorHandler(ignoreErrors);
    const int screen = DefaultScreen(connection);
    window = XCreateSimpleWindow(connection, RootWindow(connection, screen), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, BlackPixel(connection, screen),
                                 BlackPixel(connection, screen));
    XStoreName(connection, window, "VQ-6 test host");
    // Flushes the creation so id() names a window the server already has before it is handed to
    // another connection.
    XSync(connection, False);
}

HostWindow::~HostWindow()
{
    if (connection != nullptr)
    {
        if (window != 0)
            XDestroyWindow(connection, window);
        XCloseDisplay(connection);
    }
}

void HostWindow::map()
{
    // XSync only waits for the request to be handled; the poll below waits for the map state
    // itself to change.
    XMapRaised(connection, window);
    XSync(connection, False);
    awaitMapState(connection, window, true);
}

void HostWindow::unmap()
{
    XUnmapWindow(connection, window);
    XSync(connection, False);
    awaitMapState(connection, window, false);
}

void HostWindow::resize(unsigned width, unsigned height)
{
    XResizeWindow(connection, window, width, height);
    XSync(connection, False);
}

std::vector<Window> HostWindow::childrenOf(Display* display, Window w)
{
    Window root = 0, parent = 0, *list = nullptr;
    unsigned count = 0;
    std::vector<Window> result;
    // The list comes in stacking order, bottom first; a failed query gives an empty result, and
    // the Xlib-allocated list is freed only when one was returned.
    if (XQueryTree(display, w, &root, &parent, &list, &count) != 0 && list != nullptr)
    {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

bool HostWindow::isMapped(Window w) const
{
    XWindowAttributes a{};
    return XGetWindowAttributes(connection, w, &a) != 0 && a.map_state != IsUnmapped;
}

bool HostWindow::isViewable(Window w) const
{
    XWindowAttributes a{};
    return XGetWindowAttributes(connection, w, &a) != 0 && a.map_state == IsViewable;
}

// x and y are relative to the parent's origin; a failed query gives an all-zero rect, which
// capture() treats as nothing to read.
PixelRect HostWindow::geometry(Window w) const
{
    XWindowAttributes a{};
    if (XGetWindowAttributes(connection, w, &a) == 0)
        return {};
    return {a.x, a.y, a.width, a.height};
}

RgbImage HostWindow::capture(Window w) const
{
    const auto area = geometry(w);
    if (area.width <= 0 || area.height <= 0)
        return {};
    XImage* image = XGetImage(connection, w, 0, 0, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    RgbImage result(area.width, area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
        {
            // The fixed shifts take red from bits 16–23, green from 8–15 and blue from 0–7, e.g.
            // 0x00FF8040 becomes (255, 128, 64).
            const unsigned long p = XGetPixel(image, x, y);
            auto* out = result.pixel(x, y);
            out[0] = static_cast<std::uint8_t>((p & image->red_mask) >> 16);
            out[1] = static_cast<std::uint8_t>((p & image->green_mask) >> 8);
            out[2] = static_cast<std::uint8_t>(p & image->blue_mask);
        }
    XDestroyImage(image);
    return result;
}

void HostWindow::moveTo(Window w, int x, int y)
{
    int rootX = 0, rootY = 0;
    Window child = 0;
    // Fake motion is absolute on the screen, hence the translation: if w's inside starts at root
    // (100, 50), (10, 20) becomes (110, 70). Screen -1 means the pointer's current screen.
    XTranslateCoordinates(connection, w, DefaultRootWindow(connection), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(connection, -1, rootX, rootY, CurrentTime);
    XSync(connection, False);
}

void HostWindow::press(Window w, int x, int y, unsigned button)
{
    moveTo(w, x, y);
    XTestFakeButtonEvent(connection, button, True, CurrentTime);
    XSync(connection, False);
}

void HostWindow::release(unsigned button)
{
    XTestFakeButtonEvent(connection, button, False, CurrentTime);
    XSync(connection, False);
}

void HostWindow::click(Window w, int x, int y, unsigned button)
{
    press(w, x, y, button);
    release(button);
}

void HostWindow::wheel(Window w, int x, int y, bool up)
{
    // Buttons 4 and 5 are the X wheel up and down; each notch is a full press and release.
    click(w, x, y, up ? 4u : 5u);
}

void HostWindow::releaseStuckInput()
{
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &rootX, &rootY, &x, &y, &mask);
    const unsigned buttonMasks[] = {Button1Mask, Button2Mask, Button3Mask, Button4Mask, Button5Mask};
    for (unsigned button = 1; button <= 5; ++button)
        if ((mask & buttonMasks[button - 1]) != 0)
            XTestFakeButtonEvent(connection, button, False, CurrentTime);
    // Of the held modifiers only Shift is let go of, through the Shift_L keycode.
    if ((mask & ShiftMask) != 0)
        XTestFakeKeyEvent(connection, XKeysymToKeycode(connection, XK_Shift_L), False, CurrentTime);
    XSync(connection, False);
}

void HostWindow::key(unsigned long keysym, bool down)
{
    XTestFakeKeyEvent(connection, XKeysymToKeycode(connection, keysym), down ? True : False, CurrentTime);
    XSync(connection, False);
}

Window HostWindow::focus() const
{
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(connection, &focused, &revert);
    return focused;
}

void HostWindow::takeFocus()
{
    // Call after map(): focusing an unviewable window is a BadMatch error, which the handler
    // swallows. RevertToParent passes focus to the parent if this window later becomes unviewable.
    XSetInputFocus(connection, window, RevertToParent, CurrentTime);
    XSync(connection, False);
}
} // namespace vq6::host
