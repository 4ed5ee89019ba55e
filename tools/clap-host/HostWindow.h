#pragma once
// The host's side of an embedded editor on X11: a top-level window whose id
// is handed to the plug-in's set_parent, and what an on-screen test needs
// around it — the child windows the plug-in created, captures of them, and
// real input (XTest) at window coordinates.
//
// One X connection of its own (from DISPLAY), separate from the plug-in's.

#include "RgbImage.h"

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace vq6::host
{
class HostWindow
{
public:
    /** An unmapped top-level window of width x height at (x, y) on the screen. */
    HostWindow(int width, int height, int x = 0, int y = 0);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    /** False (and error() says why) without a display or XTest. */
    bool ok() const noexcept { return window != 0; }
    const std::string& error() const noexcept { return problem; }

    Window id() const noexcept { return window; }
    Display* display() const noexcept { return connection; }

    /** Maps (or unmaps) the window and waits until the server has done so. */
    void map();
    void unmap();
    /** Resizes the window, as a host does to fit the editor's size. */
    void resize(unsigned width, unsigned height);

    /** The window's children as the server knows them now (XQueryTree). */
    std::vector<Window> children() const { return childrenOf(connection, window); }
    static std::vector<Window> childrenOf(Display* display, Window w);
    /** Mapped by its owner (IsViewable, or IsUnviewable under an unmapped parent). */
    bool isMapped(Window w) const;
    bool isViewable(Window w) const;
    PixelRect geometry(Window w) const;

    /** The window's pixels as the server holds them. */
    RgbImage capture(Window w) const;

    /** Real pointer input, as a user gives it: move, press and release. */
    void click(Window w, int x, int y, unsigned button = 1);
    void press(Window w, int x, int y, unsigned button = 1);
    void release(unsigned button = 1);
    void moveTo(Window w, int x, int y);
    void wheel(Window w, int x, int y, bool up);
    /** Lets go of any pointer button or Shift the server still holds down
        (left so by another program that faked a press and never its release). */
    void releaseStuckInput();
    /** Holds (or lets go of) a key such as XK_Shift_L. */
    void key(unsigned long keysym, bool down);

    /** The window holding the X keyboard focus. */
    Window focus() const;
    /** Gives this window the keyboard focus (as a host does for its own window). */
    void takeFocus();

private:
    Display* connection = nullptr;
    Window window = 0;
    std::string problem;
};
} // namespace vq6::host
