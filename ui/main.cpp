// Tarvimo: shows the traffic of this machine's network interfaces, sampled once a second.
#include "MainFormUnit.h"
#include "iphelper/linux/LinuxInterfaceSource.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QStyle>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

constexpr char kUsageText[] = "Usage: tarvimo [--help | --version]\n"
                              "Shows the traffic of this computer's network interfaces in a window, sampled\n"
                              "once a second: per second, peak, average and total, for download and upload.\n"
                              "\n"
                              "  --help     show this help and exit\n"
                              "  --version  show the version and exit\n"
                              "\n"
                              "Tarvimo reads no other command line: any other argument is ignored.\n";

// Answers --help and --version before anything needs a display, the way a terminal user or a packaging
// script expects. The first of the two that appears wins. Returns the exit status when the program is
// done, nothing when the window is to open.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* text = nullptr;
        if (std::strcmp(argv[i], "--help") == 0)
            text = kUsageText;
        else if (std::strcmp(argv[i], "--version") == 0)
            text = "tarvimo " TARVIMO_VERSION "\n";
        else
            continue;
        // A full disk or a closed pipe must show in the exit status.
        const bool written = std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0;
        return written ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    return std::nullopt;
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

int main(int argc, char** argv) {
    if (const std::optional<int> status = AnswerCommandLine(argc, argv))
        return *status;

    // Qt's own options (-style, -reverse and the like) are arguments too, and are ignored with the rest.
    int qtArgc = 1;
    char programName[] = "tarvimo";
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr};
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
    form.show();
    return QApplication::exec();
}
