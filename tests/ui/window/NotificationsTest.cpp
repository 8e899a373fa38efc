// A plan's notices reach the desktop's notification server: a stand-in server on a private session bus
// takes them as org.freedesktop.Notifications does, and what it received is compared with the notice.
#include "tests/support/HostileNoticeCases.h"
#include "tests/support/PrivateBus.h"
#include "ui/window/AppIdentity.h"
#include "ui/window/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace tarvimo::ui {
namespace {

using testing::PrivateBus;

struct Received {
    QString app;
    uint replaces = 0;
    QString icon;
    QString summary;
    QString body;
    int timeout = 0;
};

// The server's side of Notify, as the desktop's servers have it.
class StandInServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Received> notices;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int timeout) {
        notices.push_back({app, replaces, icon, summary, body, timeout});
        return static_cast<uint>(notices.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

class NotificationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { bus_ = new PrivateBus; }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
    }

    void SetUp() override { ASSERT_FALSE(bus_->address.isEmpty()) << "no dbus-daemon"; }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    }

    // The server on a connection of its own, so that the call goes between two peers.
    void StartServer() {
        QDBusConnection bus = QDBusConnection::connectToBus(bus_->address, QStringLiteral("server"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server_,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    static QDBusConnection Sender() {
        return QDBusConnection::connectToBus(bus_->address, QStringLiteral("sender"));
    }

    static plans::DueNotice Notice(std::string summary, std::string body) {
        plans::DueNotice notice;
        notice.plan = "Home line";
        notice.kind = plans::PlanNotice::Used80;
        notice.summary = std::move(summary);
        notice.body = std::move(body);
        return notice;
    }

    static inline PrivateBus* bus_ = nullptr;
    StandInServer server_;
};

TEST_F(NotificationsTest, TheServerGetsTheSummaryAndTheBodyEscapedForMarkup) {
    StartServer();
    DesktopNotifications notifications(Sender());
    struct Case {
        std::string summary;
        std::string body;
        const char* sentBody;
    };
    const Case cases[] = {
        {"Home line: 80% of the plan used",
         "Home line: 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st.",
         "Home line: 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st."},
        // A plan's name is untrusted: what a server could read as markup or an entity goes as text.
        {"<b>Phone</b> & \"co\": 90% of the plan used", "<b>Phone</b> & 'co' &amp; <a href=\"x\">",
         "&lt;b&gt;Phone&lt;/b&gt; &amp; 'co' &amp;amp; &lt;a href=\"x\"&gt;"},
    };
    for (const Case& c : cases) {
        const std::size_t before = server_.notices.size();
        EXPECT_TRUE(notifications.Send(Notice(c.summary, c.body)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_.notices.size() > before; }, 5000));
        const Received& got = server_.notices.back();
        EXPECT_EQ(got.app.toStdString(), "Tarvimo");
        EXPECT_EQ(got.icon.toStdString(), kApplicationId);
        EXPECT_EQ(got.replaces, 0U);
        EXPECT_EQ(got.timeout, -1);
        EXPECT_EQ(got.summary.toStdString(), c.summary);
        EXPECT_EQ(got.body.toStdString(), c.sentBody);
    }
}

// No bus: the notice cannot go anywhere, which Send says. No server: the call goes and its failure is
// only logged, as Send does not wait for the server.
TEST_F(NotificationsTest, WithoutABusTheNoticeIsNotSent) {
    DesktopNotifications nowhere(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("none")));
    EXPECT_FALSE(nowhere.Send(Notice("Home line: 80% of the plan used", "body")));
    QDBusConnection::disconnectFromBus(QStringLiteral("none"));

    DesktopNotifications noServer(Sender());
    EXPECT_TRUE(noServer.Send(Notice("Home line: 80% of the plan used", "body")));
    QTest::qWait(100);
    EXPECT_TRUE(server_.notices.empty());
}

// The window sends a hostile plan's notice as `tarvimo --record` does: tests/plans runs this table on
// the recorder's sender.
class HostileNotices : public NotificationsTest,
                       public ::testing::WithParamInterface<tarvimo::testing::HostileNoticeCase> {};

TEST_P(HostileNotices, ReachTheServerAsFromEveryFace) {
    const tarvimo::testing::HostileNoticeCase& c = GetParam();
    StartServer();
    DesktopNotifications notifications(Sender());
    EXPECT_TRUE(notifications.Send(tarvimo::testing::HostileNotice(c)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.notices.empty(); }, 5000));
    EXPECT_EQ(server_.notices.back().summary.toStdString(), c.summary);
    EXPECT_EQ(server_.notices.back().body.toStdString(), c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileNotices, ::testing::ValuesIn(tarvimo::testing::HostileNoticeCases()),
                         tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::ui

#include "NotificationsTest.moc"
