// The controls of the main window, built apart from its behaviour so that the one can be read without
// the other: the window's frame and page control in MainFormLayout.cpp, its own pages' controls in
// AboutPageLayout.cpp and DetailViewLayout.cpp, and each other page in its page's folder.
#pragma once

#include "AppIdentity.h"

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QWidget;

namespace tarvimo::ui {

class TrafficTabs;
class ClickableLabel;
class HistoryPage;
class ProgramsPage;
class SettingsPage;
class LinkLabel;

// Every control of the window, by the name it carries (QObject::objectName is the same).
struct TMainFormControls {
    QFrame* pnlMain = nullptr;
    QFrame* pnlBottom = nullptr;
    QTabWidget* pc = nullptr;
    QWidget* tsAbout = nullptr;
    QWidget* tsTraffic = nullptr;
    HistoryPage* tsHistory = nullptr;
    ProgramsPage* tsPrograms = nullptr;
    SettingsPage* tsSettings = nullptr;
    QPushButton* ExitButton = nullptr;
    tarvimo::ui::TrafficTabs* TrafficTabs = nullptr;
    QGroupBox* GroupBox = nullptr;
    QLineEdit* ledAdapterDescription = nullptr;
    QPushButton* UnFreezeButton = nullptr;
    QPushButton* FreezeButton = nullptr;
    QPushButton* ClearCountersButton = nullptr;
    QLineEdit* ledMACAddress = nullptr;
    QGroupBox* gbIN = nullptr;
    QLineEdit* ledOctInSec = nullptr;
    QLineEdit* ledAvgINSec = nullptr;
    QLineEdit* ledPeakINSec = nullptr;
    QLineEdit* ledTotalIN = nullptr;
    QGroupBox* gbOUT = nullptr;
    QLineEdit* ledOctOUTSec = nullptr;
    QLineEdit* ledAvgOUTSec = nullptr;
    QLineEdit* ledPeakOUTSec = nullptr;
    QLineEdit* ledTotalOUT = nullptr;
    QGroupBox* gbTime = nullptr;
    QLineEdit* ledStartedAt = nullptr;
    QLineEdit* ledActiveFor = nullptr;
    QPushButton* RemoveInactiveButton = nullptr;
    QLabel* StatusText = nullptr;
    QCheckBox* cbOnTop = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Label3 = nullptr;
    ClickableLabel* ProgramIcon = nullptr;
    LinkLabel* StaticText1 = nullptr;
    QLineEdit* ledSpeed = nullptr;
};

// Creates every control as a descendant of `form` (the window, not yet shown) with its name, place,
// size, alignment, caption, colour, font and tab order, in the state the window has before its
// creation handler runs. Connects nothing.
TMainFormControls BuildMainFormControls(QWidget* form);

} // namespace tarvimo::ui
