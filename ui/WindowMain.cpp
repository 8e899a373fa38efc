// The window, and --usage, which reads the window's settings. Loaded by the program (app/main.cpp) only when
// one of them is wanted, so that the commands without a window never load Qt.
#include "WindowMain.h"
#include "MainFormUnit.h"
#include "QuitOnSignals.h"
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "ledger/UsageCommand.h"
#include "ledger/UsageRecorder.h"
#include "traffic/TextOut.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QSettings>
#include <QStyle>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// --usage: the usage history, printed without a display. The month start day is the window's setting, read
// from the same file.
int AnswerUsage(const tarvimo::cli::Arguments& arguments) {
    tarvimo::ledger::UsageCommandOptions options;
    options.Json = arguments.json;
    options.Interface = arguments.interface;
    std::setlocale(LC_ALL, "");
    options.Separators = tarvimo::SeparatorsFromCLocale();
    options.LedgerPath = tarvimo::ledger::UsageLedgerPath();
    options.Now = std::chrono::system_clock::now();
    const std::string config = tarvimo::settings::XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        const QSettings settings(QString::fromStdString(config + "/tarvimo/tarvimo.conf"),
                                 QSettings::IniFormat);
        options.MonthStartDay = tarvimo::ledger::ValidMonthStartDay(
            settings.value(QStringLiteral("History/MonthStartsOn"), tarvimo::ledger::kDefaultMonthStartDay)
                .toInt());
    }
    return tarvimo::ledger::RunUsageCommand(options, stdout, stderr);
}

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

int tarvimo_window_main(const tarvimo::cli::Arguments& arguments, char* program) {
    if (arguments.command == tarvimo::cli::Command::Usage)
        return AnswerUsage(arguments);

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
    form.show();
    return QApplication::exec();
}
