// Shows the window's Programs page on the platform it is given (xcb, wayland) with a made-up reading and
// holds it there for a screenshot taken from outside:
//
//     program_shots closing|noclosing HOLD_MS [GRAB.png [tip]]
//
// The reading has an application with a themed icon, one with an icon file, a process, another user, a
// name made of markup and control bytes, and the remainder; "noclosing" reads as on a system that does not
// report closing connections. The window's own machinery is given stand-ins that see no sockets, and its
// timer is stopped once the reading is shown, so that nothing replaces it.
#include "tests/support/ScriptedInterfaceSource.h"
#include "ui/programs/ProgramsPage.h"
#include "ui/window/CompositorDecorations.h"
#include "ui/window/MainFormUnit.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace tarvimo;
using testing::MakeIfRow;

namespace {

class NoSockets final : public netlink::SocketSource {
public:
    netlink::SockDiagBatch Dump() override {
        netlink::SockDiagBatch batch;
        batch.end = netlink::SockDiagEnd::Done;
        return batch;
    }
    std::vector<netlink::SocketRecord> Closed() override { return {}; }
    bool ReportsClosing() const override { return true; }
};

class NoOwners final : public netlink::SocketOwners {
public:
    netlink::Owner Resolve(const netlink::SocketRecord&) override { return {}; }
};

ProgramRow Row(netlink::Owner::Kind kind, std::string name, std::string icon, std::string detail,
               std::int32_t pid, std::uint32_t uid, Octets lastTick, Octets sinceStart) {
    ProgramRow row;
    row.owner.kind = kind;
    row.owner.key = name;
    row.owner.name = std::move(name);
    row.owner.icon = std::move(icon);
    row.owner.detail = std::move(detail);
    row.owner.pid = pid;
    row.owner.uid = uid;
    row.lastTick = lastTick;
    row.sinceStart = sinceStart;
    row.openSockets = 3;
    return row;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: program_shots closing|noclosing HOLD_MS [GRAB.png [tip]]\n");
        return 2;
    }
    const QTemporaryDir home;
    if (!home.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    QApplication app(argc, argv);
    // Without a desktop's platform theme, Qt knows no icon theme; the machine's is named here.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));

    tarvimo::ui::UsageLedgerKeeper::Places places;
    places.settingsFile = home.filePath(QStringLiteral("config/tarvimo/tarvimo.conf"));
    places.ledgerPath = home.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
    places.bootId = "shots";

    tarvimo::testing::ScriptedInterfaceSource source;
    MIB_IFROW wired = MakeIfRow({.index = 2, .in = 1000000, .out = 100000, .name = "eth0"});
    wired.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
    source.PushTable({wired});
    tarvimo::ui::TMainForm form(source, {}, nullptr, places, [] {
        tarvimo::ui::ProgramsMachinery machinery;
        machinery.sockets = std::make_unique<NoSockets>();
        machinery.owners = std::make_unique<NoOwners>();
        return machinery;
    });
    form.Timer()->stop();
    form.PollInterfaces();

    const tarvimo::ui::TMainFormControls& c = form.Controls();
    c.pc->setCurrentWidget(c.tsPrograms);
    tarvimo::ui::ShowFirstWindow(form);

    using K = netlink::Owner::Kind;
    ProgramsReading reading;
    reading.programs = {
        Row(K::App, "Firefox", "web-browser", "firefox.desktop", 0, 1000, {1843200, 52100},
            {734003200, 12582912}),
        Row(K::App, "Vim", "/usr/share/icons/hicolor/48x48/apps/gvim.png", "gvim.desktop", 0, 1000, {0, 0},
            {20480, 4096}),
        Row(K::App, "Terminal", "utilities-terminal", "org.gnome.Terminal.desktop", 0, 1000, {0, 120},
            {65536, 81920}),
        Row(K::Process, "ssh", "", "ssh -p 2222 build@host.example", 31337, 1000, {8200, 3100},
            {5242880, 1048576}),
        Row(K::Process, "<b>x</b>\n\x1b[31mevil\xff", "", "./evil --name '<i>'", 4242, 1000, {512, 512},
            {2048, 2048}),
        Row(K::User, "postgres", "", "", 0, 117, {0, 204800}, {0, 104857600}),
    };
    reading.notAttributedLastTick = Octets{96000, 24000};
    reading.notAttributedSinceStart = Octets{157286400, 20971520};
    reading.reportsClosing = std::strcmp(argv[1], "noclosing") != 0;
    reading.ticks = 60;
    // After the window's cycle, whose stand-ins read nothing.
    const bool tip = argc > 4 && std::strcmp(argv[4], "tip") == 0;
    QTimer::singleShot(300, [&] {
        form.PollInterfaces();
        c.tsPrograms->Show(reading, {});
        if (!tip)
            return;
        // The tooltip of the row with the hostile name, where the pointer would be over it.
        QTableView* table = c.tsPrograms->Table();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            const QModelIndex cell = table->model()->index(row, 0);
            if (!cell.data().toString().startsWith(QLatin1String("<b>")))
                continue;
            const QRect place = table->visualRect(cell);
            QToolTip::showText(table->viewport()->mapToGlobal(place.center()),
                               cell.data(Qt::ToolTipRole).toString(), table->viewport(), place);
        }
    });
    QTest::qWait(std::atoi(argv[2]));
    if (argc > 3)
        form.grab().save(QString::fromLocal8Bit(argv[3]));
    return 0;
}
