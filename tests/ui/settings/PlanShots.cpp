// Shows the window with two plans near their caps on the platform it is given (xcb, wayland), on the
// Settings page or the History page's plans, and holds it there for a screenshot taken from outside:
//
//     plan_shots settings|editor|plans HOLD_MS [GRAB.png]
//
// The plans and their usage are made up here: a settings file and a ledger in a folder of its own,
// filled by a scripted interface source.
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/history/HistoryPage.h"
#include "ui/settings/SettingsPage.h"
#include "ui/window/CompositorDecorations.h"
#include "ui/window/MainFormUnit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

using namespace tarvimo;
using testing::MakeIfRow;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: plan_shots settings|editor|plans HOLD_MS [GRAB.png]\n");
        return 2;
    }
    const QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    QApplication app(argc, argv);

    tarvimo::ui::UsageLedgerKeeper::Places places;
    places.settingsFile = home.filePath(QStringLiteral("config/tarvimo/tarvimo.conf"));
    places.ledgerPath = home.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
    places.bootId = "shots";
    QDir().mkpath(QFileInfo(places.settingsFile).path());
    QFile settings(places.settingsFile);
    if (!settings.open(QIODevice::WriteOnly))
        return 1;
    settings.write("[History]\nKeepUsage=true\n"
                   "[Plan1]\nName=Home line\nCap=50 GB\nInterfaces=eth0\nResetDay=1\n"
                   "[Plan2]\nName=Phone \"hotspot\" <b>&</b>\nCap=10 GiB\nCounts=received\n"
                   "Interfaces=wlan0 usb0\nResetDay=15\n");
    settings.close();

    tarvimo::testing::ScriptedInterfaceSource source;
    const auto table = [](std::uint64_t eth0, std::uint64_t wlan0) {
        MIB_IFROW wired = MakeIfRow({.index = 2, .in = eth0, .out = eth0 / 20, .name = "eth0"});
        MIB_IFROW wireless = MakeIfRow({.index = 3, .in = wlan0, .out = wlan0 / 10, .name = "wlan0"});
        wired.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
        wireless.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
        return TMIBIfArray{wired, wireless};
    };
    // Five weeks of traffic, a reading every six hours, then the clock of the machine.
    constexpr int kSteps = 35 * 4;
    // The hotspot took most of its cap in the last two days, the new cycle's.
    constexpr int kBurst = 8;
    for (int step = 0; step <= kSteps; ++step) {
        const std::uint64_t burst =
            step > kSteps - kBurst ? 9126805504ULL / kBurst * (step - (kSteps - kBurst)) : 0;
        source.PushTable(table(100000000000ULL / kSteps * step, 300000000ULL / kSteps * step + burst));
    }
    std::optional<TimePoint> shown = std::chrono::system_clock::now() - std::chrono::hours(6 * kSteps);
    tarvimo::ui::TMainForm form(
        source, [&shown] { return shown.value_or(std::chrono::system_clock::now()); }, nullptr, places);
    form.Timer()->stop();
    for (int step = 0; step <= kSteps; ++step) {
        form.PollInterfaces();
        *shown += std::chrono::hours(6);
    }
    shown.reset();
    form.Timer()->start();

    const tarvimo::ui::TMainFormControls& c = form.Controls();
    const bool editor = std::strcmp(argv[1], "editor") == 0;
    if (editor || std::strcmp(argv[1], "settings") == 0) {
        c.pc->setCurrentWidget(c.tsSettings);
        c.tsSettings->PlanList()->setCurrentItem(c.tsSettings->PlanList()->topLevelItem(1));
    } else {
        c.pc->setCurrentWidget(c.tsHistory);
        c.tsHistory->Views()->setCurrentWidget(c.tsHistory->PlansArea());
    }
    tarvimo::ui::ShowFirstWindow(form);
    if (editor) {
        QTest::qWait(500);
        form.SettingsView().btnEditPlanClick(1);
    }
    QTest::qWait(std::atoi(argv[2]));
    if (argc > 3)
        form.grab().save(QString::fromLocal8Bit(argv[3]));
    return 0;
}
