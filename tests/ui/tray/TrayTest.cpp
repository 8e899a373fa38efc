// The tray item on a private session bus, against a stand-in watcher on a connection of its own: what the
// item shows after known cycles, when it is registered, and what its click and menu do to the window.
// The real panels are tried in tests/tray.
#include "tests/support/ScriptedInterfaceSource.h"
#include "tests/support/StandInWatcher.h"
#include "ui/settings/SettingsPage.h"
#include "ui/tray/TrayController.h"
#include "ui/window/MainFormUnit.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using testing::MakeIfRow;
using testing::RowSpec;
using testing::ScriptedInterfaceSource;

MIB_IFROW Row(const RowSpec& wanted, std::uint32_t type = MIB_IF_TYPE_ETHERNET) {
    MIB_IFROW row = MakeIfRow(wanted);
    row.dwType = type;
    row.dwOperStatus = MIB_IF_OPER_STATUS_OPERATIONAL;
    return row;
}

using testing::PrivateBus;
using testing::StandInWatcher;

class TrayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateBus; }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    TrayTest() {
        places_.settingsFile = dir_.filePath(QStringLiteral("config/tarvimo/tarvimo.conf"));
        places_.ledgerPath = dir_.filePath(QStringLiteral("state/tarvimo/usage.sqlite3")).toStdString();
        qputenv("XDG_CONFIG_HOME", dir_.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_CONFIG_DIRS", dir_.filePath(QStringLiteral("xdg")).toUtf8());
        form_ = std::make_unique<TMainForm>(
            source_, [this] { return now_; }, nullptr, places_);
        form_->Timer()->stop();
        tray_ = std::make_unique<TrayController>(*form_);
    }

    ~TrayTest() override {
        tray_.reset();
        form_.reset();
        if (watcher_)
            StopWatcher();
    }

    void Cycle(std::vector<MIB_IFROW> rows) {
        source_.PushTable(std::move(rows));
        now_ += std::chrono::seconds(1);
        form_->PollInterfaces();
        tray_->Refresh();
    }

    // The watcher's own connection, so that its calls and the item's are between two peers.
    void StartWatcher() {
        watcherBus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus_->address, QStringLiteral("watcher%1").arg(++watcherStarts_)));
        ASSERT_TRUE(watcherBus_->isConnected());
        watcher_ = std::make_unique<StandInWatcher>();
        ASSERT_TRUE(watcher_->Serve(*watcherBus_));
    }

    void StopWatcher() {
        watcherBus_->unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        watcherBus_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        const QString name = watcherBus_->name();
        watcherBus_.reset();
        QDBusConnection::disconnectFromBus(name);
        watcher_.reset();
    }

    QDBusMessage CallItem(const QString& path, const QString& interface, const QString& method,
                          const QVariantList& arguments = {}) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(tray_->Item().ServiceName(), path, interface, method);
        call.setArguments(arguments);
        // The item answers from this thread: the call must let its events run.
        return watcherBus_->call(call, QDBus::BlockWithGui);
    }

    QVariant ItemProperty(const char* name) {
        const QDBusMessage reply = CallItem(
            QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QLatin1String(name)});
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }

    // The tooltip's text, read over the bus as a panel reads it.
    QString ToolTipText() {
        const QVariant toolTip = ItemProperty("ToolTip");
        const QDBusArgument argument = toolTip.value<QDBusArgument>();
        QString iconName;
        QString title;
        QString text;
        argument.beginStructure();
        argument >> iconName;
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray data;
            argument.beginStructure();
            argument >> width >> height >> data;
            argument.endStructure();
        }
        argument.endArray();
        argument >> title >> text;
        argument.endStructure();
        return text;
    }

    // A close from the window manager, as the close box sends it.
    void CloseBox() {
        QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
            form_->windowHandle());
    }

    static PrivateBus* bus_;
    QTemporaryDir dir_;
    UsageLedgerKeeper::Places places_;
    ScriptedInterfaceSource source_;
    TimePoint now_ = std::chrono::system_clock::now();
    std::unique_ptr<TMainForm> form_;
    std::unique_ptr<TrayController> tray_;
    std::unique_ptr<QDBusConnection> watcherBus_;
    std::unique_ptr<StandInWatcher> watcher_;
    int watcherStarts_ = 0;
};

PrivateBus* TrayTest::bus_ = nullptr;

const std::vector<MIB_IFROW> kStart = {
    Row({.index = 1, .in = 0, .out = 0, .name = "lo"}, MIB_IF_TYPE_LOOPBACK),
    Row({.index = 2, .in = 0, .out = 0, .name = "eth0"}),
    Row({.index = 3, .in = 0, .out = 0, .name = "wlan0"}),
};

struct RatesCase {
    const char* name;
    std::string chosen;
    std::vector<MIB_IFROW> second; // the table one second after kStart
    bool freezeFirst;              // eth0 frozen before the second cycle
    std::uint64_t received;        // bit/s
    std::uint64_t sent;
    TrayLink link;
};

TEST_F(TrayTest, ShownRatesAreTheSumButLoopbackOrTheChosenInterface) {
    const MIB_IFROW lo = Row({.index = 1, .in = 9000, .out = 9000, .name = "lo"}, MIB_IF_TYPE_LOOPBACK);
    const MIB_IFROW eth = Row({.index = 2, .in = 1000, .out = 10, .name = "eth0"});
    const MIB_IFROW wlan = Row({.index = 3, .in = 500, .out = 5, .name = "wlan0"});
    const RatesCase cases[] = {
        {"Sum", "", {lo, eth, wlan}, false, 12000, 120, TrayLink::Live},
        {"SumWithoutAGoneInterface", "", {lo, eth}, false, 8000, 80, TrayLink::Live},
        {"Chosen", "wlan0", {lo, eth, wlan}, false, 4000, 40, TrayLink::Live},
        {"ChosenLoopback", "lo", {lo, eth, wlan}, false, 72000, 72000, TrayLink::Live},
        {"ChosenGone", "wlan0", {lo, eth}, false, 0, 0, TrayLink::Disconnected},
        {"ChosenFrozen", "eth0", {lo, eth, wlan}, true, 0, 0, TrayLink::Frozen},
        {"SumPartlyFrozen", "", {lo, eth, wlan}, true, 4000, 40, TrayLink::Live},
    };
    for (const RatesCase& c : cases) {
        SCOPED_TRACE(c.name);
        form_->ForgetAllRecords();
        Cycle(kStart);
        if (c.freezeFirst)
            form_->Session().EntryAt(1)->record.Freeze();
        Cycle(c.second);
        const TrayRates rates = ShownRates(form_->Session(), c.chosen);
        EXPECT_EQ(rates.receivedBitsPerSecond, c.received);
        EXPECT_EQ(rates.sentBitsPerSecond, c.sent);
        EXPECT_EQ(rates.link, c.link);
    }
}

TEST_F(TrayTest, AWatcherThatComesLaterOrComesBackGetsTheItem) {
    tray_->SetWanted(true);
    ASSERT_TRUE(tray_->Item().Published());
    EXPECT_FALSE(tray_->Item().Hosted());
    EXPECT_FALSE(tray_->ClosesToTray());

    StartWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    EXPECT_EQ(watcher_->items, QStringList{tray_->Item().ServiceName()});
    EXPECT_TRUE(tray_->ClosesToTray());

    StopWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tray_->Item().Hosted(); }, 5000));
    StartWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    EXPECT_EQ(watcher_->items, QStringList{tray_->Item().ServiceName()});
}

TEST_F(TrayTest, PropertiesFollowTheTraffic) {
    StartWatcher();
    tray_->SetWanted(true);
    Cycle(kStart);
    Cycle({Row({.index = 1, .in = 50000, .out = 50000, .name = "lo"}, MIB_IF_TYPE_LOOPBACK),
           Row({.index = 2, .in = 125000, .out = 1250, .name = "eth0"}), Row({.index = 3, .name = "wlan0"})});
    EXPECT_EQ(ItemProperty("Title").toString(), QStringLiteral("Tarvimo"));
    EXPECT_EQ(ItemProperty("Status").toString(), QStringLiteral("Active"));
    EXPECT_EQ(ItemProperty("XAyatanaLabel").toString(), QStringLiteral("↓1.0M ↑10K"));
    EXPECT_EQ(ItemProperty("XAyatanaLabelGuide").toString(), TrayLabelGuide());
    const QString text = ToolTipText();
    EXPECT_TRUE(text.contains(QStringLiteral("Received: 1.00 Mbps"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Sent: 10.00 Kbps"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Today: no usage history"))) << text.toStdString();

    // The menu's pick of one interface.
    tray_->MenuClicked(TrayController::FirstInterfaceItem + 2); // lo, eth0, wlan0
    EXPECT_EQ(ItemProperty("XAyatanaLabel").toString(), QStringLiteral("↓0 ↑0"));
    EXPECT_TRUE(ToolTipText().startsWith(QStringLiteral("wlan0"))) << ToolTipText().toStdString();
}

// The plans' figures from the ledger, one line each, under the rates; none while the history is off.
TEST_F(TrayTest, TheTooltipHasALineForEachPlan) {
    QDir().mkpath(QFileInfo(places_.settingsFile).path());
    QFile file(places_.settingsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[History]\nKeepUsage=true\n"
               "[Plan1]\nName=Home line\nCap=50 GB\nInterfaces=eth0\nResetDay=1\n"
               "[Plan2]\nName=Phone\nCap=10 GiB\nCounts=received\nInterfaces=wlan0\nResetDay=15\n");
    file.close();
    tray_.reset();
    form_ = std::make_unique<TMainForm>(
        source_, [this] { return now_; }, nullptr, places_);
    form_->Timer()->stop();
    tray_ = std::make_unique<TrayController>(*form_);
    StartWatcher();
    tray_->SetWanted(true);
    Cycle({Row({.index = 2, .name = "eth0"}), Row({.index = 3, .name = "wlan0"})});
    Cycle({Row({.index = 2, .in = 40000000000, .out = 1200000000, .name = "eth0"}),
           Row({.index = 3, .in = 5368709120, .out = 999999999, .name = "wlan0"})});
    tray_->Choose({}); // today's usage and the plans are read again at once

    const auto daysLeft = [this](int resetDay) {
        return usage::DaysLeftIn(usage::BillingCycleAt(now_, resetDay), now_);
    };
    const QStringList lines = ToolTipText().split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[lines.size() - 2].toStdString(),
              "Home line: 41.2 of 50 GB, " + std::to_string(daysLeft(1)) + " days left");
    EXPECT_EQ(lines.back().toStdString(),
              "Phone: 5 of 10 GiB, " + std::to_string(daysLeft(15)) + " days left");

    // Off, the tooltip has no plan.
    form_->Controls().tsSettings->KeepUsageBox()->setChecked(false);
    tray_->Choose({});
    EXPECT_FALSE(ToolTipText().contains(QStringLiteral("Home line"))) << ToolTipText().toStdString();
}

TEST_F(TrayTest, TheWindowHidesInTheTrayOnlyWhileAPanelShowsTheItem) {
    tray_->SetWanted(true);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));

    // No panel: the close box closes, as without a tray.
    CloseBox();
    EXPECT_FALSE(form_->isVisible());
    form_->show();

    StartWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    CloseBox();
    EXPECT_FALSE(form_->isVisible());

    // A click on the item brings it back, and another hides it.
    CallItem(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
             QStringLiteral("Activate"), {0, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form_->isVisible(); }, 5000));
    CallItem(QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.kde.StatusNotifierItem"),
             QStringLiteral("Activate"), {0, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, 5000));

    // The panel going away for good brings the hidden window back.
    StopWatcher();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form_->isVisible(); }, 10000));

    // The tray switched off does too.
    StartWatcher();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    CloseBox();
    ASSERT_FALSE(form_->isVisible());
    tray_->SetWanted(false);
    EXPECT_TRUE(form_->isVisible());
}

// However the desktop closes the window, it is hidden in the tray while a panel shows the item: on X11
// the close box and Alt+F4 come as an input event, but Qt's Wayland plugin answers the compositor's close
// (KWin's title bar, Alt+F4 on Plasma and GNOME, a task bar's Close) with a plain QWindow::close(). Only
// the program's own ways end it. A close that is refused is one that only hid the window.
TEST_F(TrayTest, EveryCloseButTheProgramsOwnHidesInTheTrayWhileAPanelShowsTheItem) {
    struct Case {
        const char* name;
        std::function<bool(TMainForm&)> close; // whether the close was taken
        bool hides;
    };
    const Case cases[] = {
        {"TheCloseBoxAsAnInputEvent",
         [](TMainForm& form) {
             return QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(
                 form.windowHandle());
         },
         true},
        {"TheCompositorsCloseAsQtsWaylandPluginPassesItOn",
         [](TMainForm& form) { return form.windowHandle()->close(); }, true},
        {"TheWidgetsClose", [](TMainForm& form) { return form.close(); }, true},
        {"TheExitButton",
         [](TMainForm& form) {
             form.Controls().ExitButton->click();
             return !form.isVisible();
         },
         false},
        {"Quit", [](TMainForm& form) { return (form.Quit(), !form.isVisible()); }, false},
    };
    StartWatcher();
    tray_->SetWanted(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a window of its own: the program's own quit is for good.
        tray_.reset();
        form_ = std::make_unique<TMainForm>(
            source_, [this] { return now_; }, nullptr, places_);
        form_->Timer()->stop();
        tray_ = std::make_unique<TrayController>(*form_);
        tray_->SetWanted(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
        form_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
        const bool taken = c.close(*form_);
        EXPECT_FALSE(form_->isVisible());
        if (c.hides) {
            EXPECT_FALSE(taken) << "the window closed for good";
            // And the item brings it back.
            tray_->MenuClicked(TrayController::ShowWindowItem);
            EXPECT_TRUE(form_->isVisible());
        } else {
            EXPECT_TRUE(taken);
        }
    }
}

TEST_F(TrayTest, TheExitButtonAndTheMenuQuitEndTheProgramEvenWithAPanel) {
    StartWatcher();
    tray_->SetWanted(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);

    form_->Controls().ExitButton->click();
    EXPECT_FALSE(form_->isVisible());
    form_->show();

    // The menu as the panel reads it, and its Quit as the panel sends it.
    const QDBusMessage layout = CallItem(QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                                         QStringLiteral("GetLayout"), {0, -1, QStringList()});
    ASSERT_EQ(layout.type(), QDBusMessage::ReplyMessage) << layout.errorMessage().toStdString();
    std::vector<QString> labels;
    for (const TrayMenuItem& item : tray_->Item().Menu())
        labels.push_back(item.label);
    EXPECT_EQ(labels, (std::vector<QString>{QStringLiteral("Show window"), QStringLiteral("Freeze"),
                                            QStringLiteral("Interface"), QStringLiteral("Start at login"),
                                            QString(), QStringLiteral("Quit")}));
    const QDBusMessage clicked = CallItem(QStringLiteral("/MenuBar"),
                                          QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                                          {int(TrayController::QuitItem), QStringLiteral("clicked"),
                                           QVariant::fromValue(QDBusVariant(QString())), 0u});
    ASSERT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form_->isVisible(); }, 5000));
}

// The Settings page's box puts the item on the bus and takes it off, and its note says what the desktop
// has, whether or not the item is shown.
TEST_F(TrayTest, TheSettingsBoxShowsTheItemAndThePageSaysWhetherThereIsATray) {
    SettingsPage& page = *form_->Controls().tsSettings;
    form_->Controls().pc->setCurrentWidget(&page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.TrayStateText()->text().startsWith(u"No tray"); }, 5000))
        << page.TrayStateText()->text().toStdString();

    StartWatcher();
    page.ShowInTrayBox()->click();
    EXPECT_TRUE(tray_->Wanted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray_->Item().Hosted(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return page.TrayStateText()->text().contains(u"hides"); }, 5000))
        << page.TrayStateText()->text().toStdString();

    page.ShowInTrayBox()->click();
    EXPECT_FALSE(tray_->Wanted());
    EXPECT_FALSE(tray_->Item().Published());
}

TEST_F(TrayTest, StartAtLoginFromTheMenuWritesAndRemovesTheEntry) {
    tray_->SetWanted(true);
    const QString entry = dir_.filePath(QStringLiteral("config/autostart/io.github.tarvimo.Tarvimo.desktop"));
    const auto checked = [&] {
        for (const TrayMenuItem& item : tray_->Item().Menu()) {
            if (item.id == TrayController::StartAtLoginItem)
                return item.checked;
        }
        return false;
    };
    EXPECT_FALSE(checked());
    tray_->MenuClicked(TrayController::StartAtLoginItem);
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(checked());
    tray_->MenuClicked(TrayController::StartAtLoginItem);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(checked());
}

} // namespace
} // namespace tarvimo::ui
