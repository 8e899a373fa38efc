// What screen readers are told about the window's own kinds of control, where Qt's defaults say
// something else: the main window is a frame, the panels are unnamed panels, the mail link is a link,
// read-only fields are read-only text, the page control's hidden scroll buttons are out of reach, and the
// interface tabs (TrafficTabs) are a page tab list with a page tab for each tab.
#pragma once

#include <QFrame>

namespace tarvimo::ui {

class TrafficTabs;

// A panel of the window: it only holds other controls and has no name of its own.
class Panel : public QFrame {
    Q_OBJECT
public:
    using QFrame::QFrame;
};

// Installs the interfaces above for every widget created from now on. Called again, it does nothing.
void InstallAccessibleInterfaces();

// Lets go of the page tabs screen readers were given for tabs past the strip's present count.
void ForgetGoneTabs(TrafficTabs& strip);

} // namespace tarvimo::ui
