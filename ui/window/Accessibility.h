// What screen readers are told about the window's own kinds of control, where Qt's defaults say
// something else: the main window is a frame, the panels are unnamed panels, the mail link is a link,
// read-only fields are read-only text, and the page control's hidden scroll buttons are out of reach.
#pragma once

#include <QFrame>

namespace tarvimo::ui {

// A panel of the window: it only holds other controls and has no name of its own.
class Panel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

// Installs the interfaces above for every widget created from now on. Called again, it does nothing.
void InstallAccessibleInterfaces();

} // namespace tarvimo::ui
