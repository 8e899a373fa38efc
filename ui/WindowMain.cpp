// The window. Loaded by the program (app/main.cpp) only when it is wanted, so that the commands without a
// window never load Qt.
#include "WindowMain.h"
#include "CompositorDecorations.h"
#include "MainFormUnit.h"
#include "QuitOnSignals.h"
#include "iphelper/linux/LinuxInterfaceSource.h"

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

// The window takes no option of its own yet; the arguments stay in the entry so that it can.
int tarvimo_window_main([[maybe_unused]] const tarvimo::cli::Arguments& arguments, char* program) {
    // Qt's own options (-style, -reverse and the like) are arguments too, and are ignored with the rest.
    int qtArgc = 1;
    char* qtArgv[] = {program, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Tarvimo"));
    QApplication::setApplicationVersion(QStringLiteral(TARVIMO_VERSION));
    // Lets the desktop match the window to the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QLatin1String(tarvimo::ui::kApplicationId));
    QApplication::setWindowIcon(tarvimo::ui::ApplicationIcon());

    tarvimo::LinuxInterfaceSource source;
    tarvimo::ui::TMainForm form(source);
    if (const QScreen* screen = form.screen())
        form.setGeometry(
            QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, form.size(), screen->availableGeometry()));
    if (qgetenv("TARVIMO_EXIT_AFTER_FIRST_PAINT") == "1")
        form.installEventFilter(new QuitAfterFirstPaint(&form));
    // A logout, Ctrl+C or a closed terminal leave the way the close box does.
    tarvimo::ui::QuitOnSignals quitOnSignals([&form] { form.close(); });
    tarvimo::ui::ShowFirstWindow(form);
    return QApplication::exec();
}
