// The desktop notifier on a session bus of the test's own (a dbus-daemon with no services to start): a
// notification server played by the test that reads what arrives, one that holds the name and never
// answers, none at all, no bus, and a bus that goes and comes back. The journal is a fake that records
// the lines, so that the fallback shows on a machine without journald.
#include "tests/support/HostileNoticeCases.h"
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"

#include "base/UniqueFd.h"
#include "plans/DesktopNotifier.h"
#include "plans/NoticeText.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarvimo::usage {
namespace {

using namespace tarvimo::plans;

using namespace std::chrono_literals;
using testing::TempDir;

struct TextCase : tarvimo::testing::NamedCase {
    std::string in;
    std::string text;   // NotificationText
    std::string markup; // NotificationMarkup
};

class NotificationTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(NotificationTexts, AreValidTextWithoutControlsOrMarkup) {
    const TextCase& c = GetParam();
    EXPECT_EQ(NotificationText(c.in), c.text);
    EXPECT_EQ(NotificationMarkup(c.in), c.markup);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationTexts,
    ::testing::Values(
        TextCase{{"Plain"}, "Home line: 80% used", "Home line: 80% used", "Home line: 80% used"},
        TextCase{{"Markup"},
                 "<b>Home</b> & \"co\" 'x'",
                 "<b>Home</b> & \"co\" 'x'",
                 "&lt;b&gt;Home&lt;/b&gt; &amp; \"co\" 'x'"},
        TextCase{{"Entity"}, "&amp;", "&amp;", "&amp;amp;"},
        TextCase{{"Controls"},
                 "a\nb\tc\x1b[31md\x7f",
                 "a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD"
                 "c\xEF\xBF\xBD[31md\xEF\xBF\xBD",
                 "a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD"
                 "c\xEF\xBF\xBD[31md\xEF\xBF\xBD"},
        TextCase{{"C1AndLineSeparator"},
                 "a\xC2\x9B"
                 "b\xE2\x80\xA8",
                 "a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD",
                 "a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD"},
        TextCase{{"KeepsUtf8"},
                 "Kotiv\xC3\xA4yl\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB6",
                 "Kotiv\xC3\xA4yl\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB6",
                 "Kotiv\xC3\xA4yl\xC3\xA4 \xE2\x82\xAC \xF0\x9F\x93\xB6"},
        // Each invalid sequence, the longest prefix that looked valid or one byte, is one U+FFFD.
        TextCase{{"InvalidUtf8"},
                 "a\xFF"
                 "b\xE2\x82"
                 "c\xC0\xAF"
                 "d\xED\xA0\x80"
                 "e\xF4\x90",
                 "a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD"
                 "c\xEF\xBF\xBD\xEF\xBF\xBD"
                 "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                 "e\xEF\xBF\xBD\xEF\xBF\xBD",
                 "a\xEF\xBF\xBD"
                 "b\xEF\xBF\xBD"
                 "c\xEF\xBF\xBD\xEF\xBF\xBD"
                 "d\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                 "e\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{{"Truncated"}, "ab\xF0\x9F\x93", "ab\xEF\xBF\xBD", "ab\xEF\xBF\xBD"}),
    tarvimo::testing::CaseName());

// An environment of the test's own making.
EnvironmentLookup Environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST(SessionBusAddress, FromTheEnvironmentOrTheRuntimeFolder) {
    TempDir dir;
    const std::string runtime = dir / "run time";
    std::filesystem::create_directories(runtime);
    std::filesystem::create_directories(dir / "empty");
    std::ofstream(dir / "empty/bus") << "not a socket";
    {
        // A socket file at run time/bus.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = runtime + "/bus";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(SessionBusAddress(
                  Environment({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", runtime}})),
              "unix:path=/x");
    EXPECT_EQ(
        SessionBusAddress(Environment({{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", runtime}})),
        "unix:path=" + dir.Path() + "/run%20time/bus");
    EXPECT_EQ(SessionBusAddress(Environment({{"XDG_RUNTIME_DIR", dir / "empty"}})), "");
    EXPECT_EQ(SessionBusAddress(Environment({{"XDG_RUNTIME_DIR", "relative"}})), "");
    EXPECT_EQ(SessionBusAddress(Environment({})), "");
}

struct BusRelease {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusRelease>;

Bus Connect(const std::string& address) {
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0)
        return nullptr;
    Bus bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_start(raw) < 0)
        return nullptr;
    return bus;
}

// What a notification server was asked to show.
struct Shown {
    std::string app;
    std::uint32_t replaces = 1;
    std::string icon;
    std::string summary;
    std::string body;
    std::int32_t expires = 0;
};

// A dbus-daemon of the test's own, on a socket file in the test's folder, with nothing to start.
class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "dbus-daemon is missing (package dbus)";
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
               "Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket_
            << "</listen><auth>EXTERNAL</auth>"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        StartBus();
    }
    void TearDown() override { StopBus(); }

    void StartBus() {
        std::string config = "--config-file=" + (dir_ / "bus.conf");
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--nofork"), config.data(),
                        nullptr};
        ASSERT_EQ(::posix_spawn(&daemon_, "/usr/bin/dbus-daemon", nullptr, nullptr, argv, environ), 0);
        bool answers = false;
        for (int i = 0; i < 100 && !answers; ++i) {
            std::this_thread::sleep_for(50ms);
            const Bus bus = Connect(address_);
            answers =
                bus && sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, "") >= 0;
        }
        ASSERT_TRUE(answers) << "the test's dbus-daemon did not start";
    }
    void StopBus() {
        if (daemon_ <= 0)
            return;
        ::kill(daemon_, SIGTERM);
        int status = 0;
        ::waitpid(daemon_, &status, 0);
        daemon_ = 0;
        std::filesystem::remove(socket_);
    }

    DesktopNotifierOptions Options(std::chrono::microseconds timeout = 5s) {
        DesktopNotifierOptions options;
        options.getenv = Environment({{"DBUS_SESSION_BUS_ADDRESS", address_}});
        options.callTimeout = timeout;
        options.journal = [this](const std::string& line) {
            journal_.push_back(line);
            return journalWorks_;
        };
        return options;
    }

    // The notification server's name on the bus, held by a connection the test drives.
    Bus Server() {
        Bus server = Connect(address_);
        EXPECT_TRUE(server);
        if (server) {
            EXPECT_GE(sd_bus_request_name(server.get(), "org.freedesktop.Notifications", 0), 0);
        }
        return server;
    }

    // Sends `notice` from another thread and answers it as a server would; what was asked, and Send's
    // result.
    std::optional<Shown> SendAndServe(DesktopNotifier& notifier, const DueNotice& notice, bool& sent) {
        Bus server = Server();
        if (!server)
            return std::nullopt;
        auto sending = std::async(std::launch::async, [&] { return notifier.Send(notice); });
        std::optional<Shown> shown;
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!shown && std::chrono::steady_clock::now() < until) {
            sd_bus_message* raw = nullptr;
            const int processed = sd_bus_process(server.get(), &raw);
            std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)> message(raw,
                                                                                     sd_bus_message_unref);
            if (processed < 0)
                break;
            if (message &&
                sd_bus_message_is_method_call(message.get(), "org.freedesktop.Notifications", "Notify") > 0) {
                const char* app = nullptr;
                const char* icon = nullptr;
                const char* summary = nullptr;
                const char* body = nullptr;
                Shown read;
                EXPECT_GE(
                    sd_bus_message_read(message.get(), "susss", &app, &read.replaces, &icon, &summary, &body),
                    0);
                EXPECT_GE(sd_bus_message_skip(message.get(), "asa{sv}"), 0);
                EXPECT_GE(sd_bus_message_read(message.get(), "i", &read.expires), 0);
                read.app = app ? app : "";
                read.icon = icon ? icon : "";
                read.summary = summary ? summary : "";
                read.body = body ? body : "";
                shown = read;
                EXPECT_GE(sd_bus_reply_method_return(message.get(), "u", 7u), 0);
                sd_bus_flush(server.get());
            } else if (processed == 0) {
                sd_bus_wait(server.get(), 100000);
            }
        }
        sent = sending.get();
        return shown;
    }

    TempDir dir_;
    std::string socket_ = dir_ / "bus";
    std::string address_ = "unix:path=" + socket_;
    pid_t daemon_ = 0;
    std::vector<std::string> journal_;
    bool journalWorks_ = true;
};

DueNotice Hostile() {
    DueNotice notice;
    notice.plan = "\"<b>Home</b>\" & co\x1b[2J";
    notice.summary = notice.plan + ": 80% of the plan used";
    notice.body = notice.plan + ": 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st.";
    return notice;
}

TEST_F(DesktopNotifierTest, AServerGetsTheNoticeAsTextWithTheProgramsNameAndIcon) {
    DesktopNotifier notifier(Options());
    bool sent = false;
    const std::optional<Shown> shown = SendAndServe(notifier, Hostile(), sent);
    ASSERT_TRUE(shown) << "no notification reached the server";
    EXPECT_TRUE(sent);
    EXPECT_EQ(shown->app, "Tarvimo");
    EXPECT_EQ(shown->replaces, 0u);
    EXPECT_EQ(shown->icon, "io.github.tarvimo.Tarvimo");
    EXPECT_EQ(shown->summary, "\"<b>Home</b>\" & co\xEF\xBF\xBD[2J: 80% of the plan used");
    EXPECT_EQ(shown->body,
              "\"&lt;b&gt;Home&lt;/b&gt;\" &amp; co\xEF\xBF\xBD[2J: 41.2 of 50 GB used, 9 days left; at "
              "this rate 58 GB by the 1st.");
    EXPECT_EQ(shown->expires, -1);
    EXPECT_TRUE(journal_.empty());

    // The same connection serves the next notice.
    const std::optional<Shown> again = SendAndServe(notifier, Hostile(), sent);
    ASSERT_TRUE(again);
    EXPECT_TRUE(sent);
}

// `tarvimo --record` sends a hostile plan's notice as the window does: tests/ui/window runs this table on
// the window's sender.
class HostileNotices : public DesktopNotifierTest,
                       public ::testing::WithParamInterface<tarvimo::testing::HostileNoticeCase> {};

TEST_P(HostileNotices, ReachTheServerAsFromEveryFace) {
    const tarvimo::testing::HostileNoticeCase& c = GetParam();
    DesktopNotifier notifier(Options());
    bool sent = false;
    const std::optional<Shown> shown = SendAndServe(notifier, tarvimo::testing::HostileNotice(c), sent);
    ASSERT_TRUE(shown) << "no notification reached the server";
    EXPECT_TRUE(sent);
    EXPECT_EQ(shown->summary, c.summary);
    EXPECT_EQ(shown->body, c.body);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileNotices, ::testing::ValuesIn(tarvimo::testing::HostileNoticeCases()),
                         tarvimo::testing::CaseName());

// Wherever the desktop cannot take it, the notice is one line in the journal; false only when the
// journal cannot take it either. None of this waits for the call's timeout but the silent server.
struct FallbackCase : tarvimo::testing::NamedCase {
    enum Bus { NoBus, NoServer, SilentServer, BusGone, DeafSocket } bus;
    bool journalWorks;
};

class DesktopNotifierFallback : public DesktopNotifierTest,
                                public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(DesktopNotifierFallback, GoesToTheJournal) {
    const FallbackCase& c = GetParam();
    journalWorks_ = c.journalWorks;
    DesktopNotifierOptions options = Options(200ms);
    if (c.bus == FallbackCase::NoBus)
        options.getenv = Environment({{"XDG_RUNTIME_DIR", dir_ / "nowhere"}});
    Bus silent;
    if (c.bus == FallbackCase::SilentServer)
        silent = Server();
    if (c.bus == FallbackCase::BusGone)
        StopBus();
    // A socket that takes the connection and never says a word: no bus behind it.
    UniqueFd deaf;
    if (c.bus == FallbackCase::DeafSocket) {
        deaf = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = dir_ / "deaf";
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(deaf.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(deaf.get(), 4), 0);
        options.getenv = Environment({{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path}});
    }
    DesktopNotifier notifier(options);
    EXPECT_EQ(notifier.Send(Hostile()), c.journalWorks);
    ASSERT_EQ(journal_.size(), 1u);
    EXPECT_EQ(journal_[0],
              "\"<b>Home</b>\" & co\xEF\xBF\xBD[2J: 80% of the plan used: \"<b>Home</b>\" & "
              "co\xEF\xBF\xBD[2J: 41.2 of 50 GB used, 9 days left; at this rate 58 GB by the 1st.");
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopNotifierFallback,
                         ::testing::Values(FallbackCase{{"NoSessionBus"}, FallbackCase::NoBus, true},
                                           FallbackCase{
                                               {"NoSessionBusNoJournal"}, FallbackCase::NoBus, false},
                                           FallbackCase{{"NoServer"}, FallbackCase::NoServer, true},
                                           FallbackCase{{"NoServerNoJournal"}, FallbackCase::NoServer, false},
                                           FallbackCase{{"SilentServer"}, FallbackCase::SilentServer, true},
                                           FallbackCase{{"BusGone"}, FallbackCase::BusGone, false},
                                           FallbackCase{{"DeafSocket"}, FallbackCase::DeafSocket, true}),
                         tarvimo::testing::CaseName());

// With no bus and no journald (a container, a minimal system), nothing took the notice: the real
// journal's writer says so rather than trusting sd_journal_send, which succeeds when there is no journal.
TEST_F(DesktopNotifierTest, NoBusAndNoJournalIsNoNoticeSent) {
    const struct {
        const char* name;
        void (*make)(const std::string& path);
    } cases[] = {
        {"no socket",
         [](const std::string&) {
         }},
        {"a file in its place",
         [](const std::string& path) {
             std::ofstream(path) << "x";
         }},
        {"a folder in its place",
         [](const std::string& path) {
             ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string socket = dir_ / ("journal-" + std::to_string(++n));
        c.make(socket);
        DesktopNotifierOptions options = Options(200ms);
        options.getenv = Environment({{"XDG_RUNTIME_DIR", dir_ / "nowhere"},
                                      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_ / "nobus"}});
        options.journal = nullptr;
        options.journalSocket = socket;
        DesktopNotifier notifier(options);
        EXPECT_FALSE(notifier.CanDeliver());
        EXPECT_FALSE(notifier.Send(Hostile()));
        EXPECT_FALSE(notifier.Send(Hostile())) << "and again at the next one";
    }
}

// A session bus that went away (a logout, a restart of the daemon) is opened again at the next notice.
TEST_F(DesktopNotifierTest, ConnectsAgainAfterTheBusCameBack) {
    DesktopNotifier notifier(Options(1s));
    bool sent = false;
    ASSERT_TRUE(SendAndServe(notifier, Hostile(), sent));
    StopBus();
    EXPECT_TRUE(notifier.Send(Hostile()));
    EXPECT_EQ(journal_.size(), 1u);
    StartBus();
    EXPECT_TRUE(SendAndServe(notifier, Hostile(), sent)) << "the notifier kept its dead connection";
    EXPECT_TRUE(sent);
    EXPECT_EQ(journal_.size(), 1u);
}

} // namespace
} // namespace tarvimo::usage
