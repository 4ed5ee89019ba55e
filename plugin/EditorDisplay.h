#pragma once
// Where an editor may open: the X display DISPLAY names, and never a guess.
//
// Loading, scanning, processing and state calls touch no display: a host
// that shows no editor (a scanner, a headless render) must not depend on an
// X server, because Xlib ends the whole process when its server goes away.
// The display is opened by the first editor, and only when DISPLAY names one;
// without it the plug-in offers no editor rather than trying ":0.0", which on
// a shared machine is somebody else's screen.

namespace vq6::display
{
/** DISPLAY is set and not empty. Opens no connection. */
bool isNamed();

/** The display DISPLAY names accepts a connection: one is opened and closed,
    unless that display accepted one before. Message thread. */
bool canOpen();

/** True inside the framework's LV2 description program, which builds an
    editor at build time, without a display, to describe the plug-in's UI. */
bool isDescribingPlugin();
} // namespace vq6::display
