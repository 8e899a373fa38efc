// What the windowing system leaves to the program and what it decides itself, and how the window
// fits in with that.
#pragma once

#include <QString>

class QCheckBox;
class QWidget;

namespace tarvimo::ui {

struct WindowingTraits {
    // The program can keep its window above the others. Wayland has no request for that: there only
    // the desktop can, from its window menu.
    bool canStayOnTop = true;
    // The compositor may give the window any size (maximised, full screen, tiled), and the window must
    // take it: a Wayland compositor ends a client whose surface does not match.
    bool compositorSizesWindow = false;
};

// The traits of the Qt platform named `platformName`, as QGuiApplication::platformName() gives it.
WindowingTraits WindowingTraitsOf(const QString& platformName);

// The stay-on-top box's tooltip where the desktop, not the program, keeps windows on top: why, and how
// the desktop named by `currentDesktop` (XDG_CURRENT_DESKTOP, a list split by colons) does it, with
// the key of its window menu where it has a known one.
QString OnTopByDesktopHint(const QString& currentDesktop);

// Fits `form`, a window laid out at a fixed size, and its stay-on-top box `onTop` to `traits`. Where the
// compositor sizes windows, the compositor is asked for the window's own size alone (a tiling one then
// floats it), and the window takes any size of at least its own that is imposed all the same and keeps
// its content at that size, centred; where the program cannot keep it on top, the box is disabled and
// says why and how the desktop does it.
void FitToWindowing(QWidget* form, QCheckBox* onTop, const WindowingTraits& traits);

} // namespace tarvimo::ui
