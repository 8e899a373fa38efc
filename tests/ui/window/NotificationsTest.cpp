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
    QString App;
    uint Replaces = 0;
    QString Icon;
    QString Summary;
    QString Body;
    int Timeout = 0;
};

// The server's side of Notify, as the desktop's servers have it.
class StandInServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    std::vector<Received> Notices;

public slots:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap&, int timeout) {
        Notices.push_back({app, replaces, icon, summary, body, timeout});
        return static_cast<uint>(Notices.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body"), QStringLiteral("body-markup")}; }
};

class NotificationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Bus = new PrivateBus; }
    static void TearDownTestSuite() {
        delete Bus;
        Bus = nullptr;
    }

    void SetUp() override { ASSERT_FALSE(Bus->address.isEmpty()) << "no dbus-daemon"; }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("sender"));
    }

    // The server on a connection of its own, so that the call goes between two peers.
    void StartServer() {
        QDBusConnection bus = QDBusConnection::connectToBus(Bus->address, QStringLiteral("server"));
        ASSERT_TRUE(bus.isConnected());
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server_,
                                       QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }
    static QDBusConnection Sender() {
        return QDBusConnection::connectToBus(Bus->address, QStringLiteral("sender"));
    }

    static plans::DueNotice Notice(std::string summary, std::string body) {
        plans::DueNotice notice;
        notice.Plan = "Home line";
        notice.Kind = plans::PlanNotice::Used80;
        notice.Summary = std::move(summary);
        notice.Body = std::move(body);
        return notice;
    }

    static inline PrivateBus* Bus = nullptr;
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
        const std::size_t before = server_.Notices.size();
        EXPECT_TRUE(notifications.Send(Notice(c.summary, c.body)));
        ASSERT_TRUE(QTest::qWaitFor([&] { return server_.Notices.size() > before; }, 5000));
        const Received& got = server_.Notices.back();
        EXPECT_EQ(got.App.toStdString(), "Tarvimo");
        EXPECT_EQ(got.Icon.toStdString(), kApplicationId);
        EXPECT_EQ(got.Replaces, 0U);
        EXPECT_EQ(got.Timeout, -1);
        EXPECT_EQ(got.Summary.toStdString(), c.summary);
        EXPECT_EQ(got.Body.toStdString(), c.sentBody);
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
    EXPECT_TRUE(server_.Notices.empty());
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server_.Notices.empty(); }, 5000));
    EXPECT_EQ(server_.Notices.back().Summary.toStdString(), c.summary);
    EXPECT_EQ(server_.Notices.back().Body.toStdString(), c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileNotices, ::testing::ValuesIn(tarvimo::testing::HostileNoticeCases()),
                         tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::ui

#include "NotificationsTest.moc"
