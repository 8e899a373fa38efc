// The window. Loaded by the program (app/main.cpp) only when it is wanted, so that the commands without a
// window never load Qt.
#include "WindowMain.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "ui/tray/TrayController.h"
#include "ui/window/CompositorDecorations.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/QuitOnSignals.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStyle>

namespace {

// Ends the program once the window has painted for the first time, so that start-up can be timed
// from outside. Deletes itself on the way.
class QuitAfterFirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }
};

} // namespace

namespace {

// How long `--tray` waits for a panel to take the item before it shows the window after all: a session
// may start its programs before its panel.
constexpr int kTrayGraceMs = 5000;

} // namespace

int tarvimo_window_main(const tarvimo::commands::Arguments& arguments, char* program) {
    // Qt sees no argument of ours: the command line refuses its options (-style, -platform), and Qt takes its
    // settings from the environment instead.
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Tarvimo"));
    QApplication::setApplicationVersion(QStringLiteral(TARVIMO_VERSION));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QLatin1String(tarvimo::ui::kApplicationId));
    QApplication::setWindowIcon(tarvimo::ui::ApplicationIcon());

    // Set up before the window, whose first cycle already takes the usage history's lock: a logout in
    // that moment must still end it the way the close box does. The event loop, which runs the quit, does
    // not start before the window exists.
    tarvimo::ui::TMainForm* shown = nullptr;
    bool quitEarly = false;
    tarvimo::ui::QuitOnSignals quitOnSignals([&shown, &quitEarly] {
        if (shown)
            shown->Quit();
        else
            quitEarly = true;
    });

    tarvimo::LinuxInterfaceSource source;
    tarvimo::ui::TMainForm form(source);
    shown = &form;
    if (const QScreen* screen = form.screen())
        form.setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(), screen->availableGeometry()));
    if (qgetenv("TARVIMO_EXIT_AFTER_FIRST_PAINT") == "1")
        form.installEventFilter(new QuitAfterFirstPaint(&form));
    // The tray ends the program when the window closes for good: a window hidden in it is not the last.
    QApplication::setQuitOnLastWindowClosed(false);
    tarvimo::ui::TrayController tray(form);
    if (quitEarly) {
        form.Quit();
        return 0;
    }
    if (arguments.tray) {
        tray.StartInTray(kTrayGraceMs);
    } else {
        tarvimo::ui::ShowFirstWindow(form);
        tray.SetWanted(form.ShowInTray());
    }
    return QApplication::exec();
}
