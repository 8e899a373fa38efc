// Who draws a window's title bar on Wayland, and showing the first window without starting EGL where
// the compositor draws it.
#pragma once

class QWidget;
struct wl_display;

namespace tarvimo::ui {

// Whether the compositor on `display` draws the title bar and borders of a window that leaves the
// choice to it, as Qt's windows do: asked through xdg-decoration with a window that is never mapped, on
// an event queue of its own. False where the compositor has no xdg-decoration (weston, GNOME) or
// chooses the client's own decorations.
bool CompositorDecoratesWindows(wl_display* display);

// Shows `window`, the program's first. Qt's Wayland client before 6.8 starts EGL when its first window
// is shown, only to learn whether it may draw title bars (Mesa's driver, and with it LLVM: some 50 MiB
// for a window that paints with QPainter into shared memory). Where the compositor draws them, Qt is told
// it need not: it reads QT_WAYLAND_DISABLE_WINDOWDECORATION once, at that first window.
void ShowFirstWindow(QWidget& window);

} // namespace tarvimo::ui
