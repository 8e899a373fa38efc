// Tarvimo: shows the traffic of this machine's network interfaces, sampled once a second.
#include "MainFormUnit.h"
#include "QuitOnSignals.h"
#include "cli/CommandLine.h"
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
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr char kUsageText[] =
    "Usage: tarvimo [--help | --version]\n"
    "       tarvimo --snapshot [--json] [--interface NAME]\n"
    "       tarvimo --watch [--json] [--interface NAME]\n"
    "       tarvimo --usage [--interface NAME] [--json]\n"
    "Shows the traffic of this computer's network interfaces in a window, sampled\n"
    "once a second: per second, peak, average and total, for download and upload.\n"
    "\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "  --snapshot        no window: read the interface table twice, one second apart,\n"
    "                    print every interface's figures and exit\n"
    "  --watch           no window: print the figures once a second until interrupted\n"
    "  --usage           no window: print the usage history (today, yesterday, this and\n"
    "                    last month, the last 31 days and 12 months) and exit\n"
    "  --json            with --snapshot, --watch or --usage: JSON instead of a table\n"
    "                    (one document per line with --watch)\n"
    "  --interface NAME  with --snapshot, --watch or --usage: only the interface NAME\n"
    "\n"
    "JSON fields: timestamp, interfaces: name, index, description, hardware_address,\n"
    "speed_bps, up, ipv4, rx_bytes, tx_bytes, rx_bytes_per_second,\n"
    "tx_bytes_per_second (see man tarvimo).\n"
    "Exit status of --snapshot and --watch: 0 done, interrupted or the reader went\n"
    "away; 1 the interface table could not be read; 2 an unknown option or interface.\n"
    "Exit status of --usage: 0 shown, 1 no usage history, 2 no such interface in it.\n"
    "\n"
    "Without --snapshot, --watch or --usage, any other argument is ignored.\n";

// --usage and the arguments after it: the usage history, printed without a display. The month start
// day is the window's setting, read from the same file.
int AnswerUsage(int argc, char** argv) {
    tarvimo::ledger::UsageCommandOptions options;
    std::string error;
    if (!tarvimo::ledger::ParseUsageArguments(argc, argv, options, error)) {
        std::fprintf(stderr, "tarvimo: %s\n", error.c_str());
        return 2;
    }
    std::setlocale(LC_ALL, "");
    options.Separators = tarvimo::SeparatorsFromCLocale();
    options.LedgerPath = tarvimo::ledger::UsageLedgerPath();
    options.Now = std::chrono::system_clock::now();
    const std::string config = tarvimo::ledger::XdgBaseDirectory("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        const QSettings settings(QString::fromStdString(config + "/tarvimo/tarvimo.conf"),
                                 QSettings::IniFormat);
        options.MonthStartDay = tarvimo::ledger::ClampMonthStartDay(
            settings.value(QStringLiteral("History/MonthStartsOn"), tarvimo::ledger::kDefaultMonthStartDay)
                .toInt());
    }
    return tarvimo::ledger::RunUsageCommand(options, stdout, stderr);
}

// Answers --help, --version and --usage before anything needs a display, the way a terminal user or a
// packaging script expects. The first of them that appears wins. Returns the exit status when the program is
// done, nothing when the window is to open.
std::optional<int> AnswerCommandLine(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* text = nullptr;
        if (std::strcmp(argv[i], "--help") == 0)
            text = kUsageText;
        else if (std::strcmp(argv[i], "--version") == 0)
            text = "tarvimo " TARVIMO_VERSION "\n";
        else if (std::strcmp(argv[i], "--usage") == 0)
            return AnswerUsage(argc - i - 1, argv + i + 1);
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
    // The figures on standard output: no display, and a command line read strictly.
    if (tarvimo::cli::IsCommand(argc, argv))
        return tarvimo::cli::Main(argc, argv);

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
    // A logout, Ctrl+C or a closed terminal leave the way the close box does.
    tarvimo::ui::QuitOnSignals quitOnSignals([&form] { form.close(); });
    form.show();
    return QApplication::exec();
}
