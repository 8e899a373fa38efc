// The window on a real Wayland compositor: weston's headless backend, which this program starts and
// stops itself. A compositor may impose a maximised or full-screen size on any window, and xdg-shell
// says the window must take it; weston ends a client whose surface does not. Qt's own showMaximized()
// does not get that far for a fixed-size window, but the maximise button of Qt's title bar sends the
// request straight to the compositor, and so does this test, on the window's own xdg_toplevel.
//
// The first window as the program shows it is also run on sway's headless backend, which draws title
// bars itself (skipped where sway is not installed): there the process maps none of Mesa's EGL. On
// sway too, the window with its tray item is closed the compositor's way (`swaymsg kill`), and must
// only hide; and the window, which has one size, floats at that size instead of filling a tile.
//
// Each case runs the window in a child process (this program again, with --window=STATES), so that a
// protocol error, which ends the client, shows as the child's exit status. The child writes what it
// found to a report of key=value lines; the parent checks it.
#include "tests/support/ScriptedInterfaceSource.h"
#include "tests/support/StandInWatcher.h"
#include "ui/tray/TrayController.h"
#include "ui/window/CompositorDecorations.h"
#include "ui/window/MainFormUnit.h"
#include "ui/window/QuitOnSignals.h"
#include "ui/window/TrafficTabs.h"

#include "xdg-shell-client-protocol.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QResizeEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvimo::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr QSize kFixedSize(570, 405);

// ---- The child: the window on the compositor ------------------------------------------------------

// Waits for the compositor to have handled every request sent so far, on a queue of our own so that
// none of Qt's events is dispatched here. False when the connection has failed (a protocol error).
bool RoundTrip(wl_display* display) {
    wl_event_queue* queue = wl_display_create_queue(display);
    const int result = wl_display_roundtrip_queue(display, queue);
    wl_event_queue_destroy(queue);
    return result >= 0 && wl_display_get_error(display) == 0;
}

// Where every widget of the window sits relative to the main panel's top-left corner, by its path of
// object names and class names.
std::map<QString, QRect> LayoutOf(const QWidget& form, const QWidget& origin) {
    std::map<QString, QRect> layout;
    const QPoint base = origin.mapTo(&form, QPoint(0, 0));
    for (const QWidget* widget : form.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&form))
            continue;
        QString path;
        for (const QWidget* w = widget; w != &form; w = w->parentWidget())
            path = QString::fromLatin1(w->metaObject()->className()) + u':' + w->objectName() + u'/' + path;
        // Unnamed siblings of one class (the page control's inner widgets) are told apart by place.
        path += QString::number(widget->parentWidget()->children().indexOf(const_cast<QWidget*>(widget)));
        layout[path] = QRect(widget->mapTo(&form, QPoint(0, 0)) - base, widget->size());
    }
    return layout;
}

// Every size other than its own that a widget took, even for a moment: one frame with it may reach the
// screen.
class SizeWatch : public QObject {
public:
    explicit SizeWatch(QWidget* widget) : own_(widget->size()) { widget->installEventFilter(this); }
    std::string seen;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            const QSize size = static_cast<QResizeEvent*>(event)->size();
            if (size != own_)
                seen += std::to_string(size.width()) + 'x' + std::to_string(size.height()) + ' ';
        }
        return false;
    }

private:
    QSize own_;
};

QString Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// Shows the window, asks the compositor for each state of `states` in turn ("maximized",
// "fullscreen", "normal") through the window's xdg_toplevel, repaints, and reports.
int RunWindow(const std::string& states, const std::string& reportPath, int holdMs) {
    int argc = 1;
    char name[] = "wayland_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::ofstream report(reportPath);
    // Written through at once: a protocol error ends the process without unwinding.
    report.setf(std::ios::unitbuf);
    report << "platform=" << QGuiApplication::platformName().toStdString() << '\n';

    testing::ScriptedInterfaceSource source;
    source.addrTable = TMibIPAddrArray{{testing::Ipv4(127, 0, 0, 1), 1}, {testing::Ipv4(198, 18, 0, 2), 2}};
    source.PushTable({testing::MakeIfRow({.index = 1, .in = 1000, .out = 2000, .descr = "lo"}),
                      testing::MakeIfRow({.index = 2, .in = 5000, .out = 7000, .descr = "eth0"})});
    TMainForm form(source);
    form.Timer()->stop();
    form.PollInterfaces();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form, 10000)) {
        report << "error=the window was never exposed\n";
        return 2;
    }
    const TMainFormControls& c = form.Controls();
    const std::map<QString, QRect> before = LayoutOf(form, *c.pnlMain);
    const SizeWatch mainPanel(c.pnlMain);

    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display = static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display"));
    auto* toplevel =
        static_cast<xdg_toplevel*>(native->nativeResourceForWindow("xdg_toplevel", form.windowHandle()));
    if (!display || !toplevel) {
        report << "error=no wl_display or xdg_toplevel from Qt's native interface\n";
        return 2;
    }

    std::stringstream wanted(states);
    for (std::string state; std::getline(wanted, state, ',');) {
        Qt::WindowState flag = Qt::WindowNoState;
        if (state == "maximized") {
            xdg_toplevel_set_maximized(toplevel);
            flag = Qt::WindowMaximized;
        } else if (state == "fullscreen") {
            xdg_toplevel_set_fullscreen(toplevel, nullptr);
            flag = Qt::WindowFullScreen;
        } else {
            xdg_toplevel_unset_fullscreen(toplevel);
            xdg_toplevel_unset_maximized(toplevel);
        }
        if (!RoundTrip(display)) {
            report << "error=protocol error after the request\n";
            return 3;
        }
        // Qt applies the compositor's configure from its own queue.
        const auto applied = [&] {
            const Qt::WindowStates now = form.windowHandle()->windowStates();
            return flag == Qt::WindowNoState ? !(now & (Qt::WindowMaximized | Qt::WindowFullScreen))
                                             : now.testFlag(flag);
        };
        for (int i = 0; i < 250 && !applied(); ++i)
            QTest::qWait(20);
        QTest::qWait(50);
        form.repaint();
        // A surface of the wrong size is refused when it is committed.
        if (!RoundTrip(display)) {
            report << "error=protocol error after the repaint\n";
            return 3;
        }
        QTest::qWait(50);
    }

    report << "maximized=" << form.windowHandle()->windowStates().testFlag(Qt::WindowMaximized) << '\n';
    report << "fullscreen=" << form.windowHandle()->windowStates().testFlag(Qt::WindowFullScreen) << '\n';
    report << "window=" << form.width() << 'x' << form.height() << '\n';
    report << "native=" << form.windowHandle()->width() << 'x' << form.windowHandle()->height() << '\n';
    const QRect content(c.pnlMain->pos(),
                        QSize(c.pnlMain->width(), c.pnlBottom->geometry().bottom() + 1 - c.pnlMain->y()));
    report << "content=" << Text(content).toStdString() << '\n';
    std::string moved;
    const std::map<QString, QRect> after = LayoutOf(form, *c.pnlMain);
    for (const auto& [path, place] : before) {
        const auto found = after.find(path);
        if (found == after.end())
            moved += path.toStdString() + " gone; ";
        else if (found->second != place)
            moved += path.toStdString() + ' ' + Text(place).toStdString() + " -> " +
                     Text(found->second).toStdString() + "; ";
    }
    report << "moved=" << moved << '\n';
    report << "main_panel_sizes=" << mainPanel.seen << '\n';
    report << "ontop_enabled=" << c.cbOnTop->isEnabled() << '\n';
    report << "ontop_tooltip=" << c.cbOnTop->toolTip().simplified().toStdString() << '\n';

    if (const QByteArray dir = qgetenv("TARVIMO_SHOT_DIR"); !dir.isEmpty())
        form.grab().save(QString::fromLocal8Bit(dir) + u'/' + QString::fromStdString(states) + u".png");
    if (holdMs > 0)
        QTest::qWait(holdMs);
    report << "done=1\n";
    return 0;
}

// Shows the window as the program shows its first, and reports who drew its title bar and which of
// Mesa's libraries the process has mapped. With `stay`, the window stays until SIGTERM.
int RunFirstWindow(const std::string& reportPath, bool stay) {
    int argc = 1;
    char name[] = "wayland_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    std::ofstream report(reportPath);
    report.setf(std::ios::unitbuf);
    testing::ScriptedInterfaceSource source;
    source.PushTable({testing::MakeIfRow({.index = 1, .in = 1000, .out = 2000, .descr = "lo"})});
    TMainForm form(source);
    form.Timer()->stop();
    form.PollInterfaces();
    ShowFirstWindow(form);
    if (!QTest::qWaitForWindowExposed(&form, 10000)) {
        report << "error=the window was never exposed\n";
        return 2;
    }
    // The compositor's decoration mode comes with a configure of its own.
    QTest::qWait(300);
    form.repaint();
    report << "platform=" << QGuiApplication::platformName().toStdString() << '\n';
    report << "client_title_bar=" << (form.windowHandle()->frameMargins().top() > 0) << '\n';
    std::string mesa;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const std::string file = line.substr(line.rfind('/') + 1);
        const bool isMesa = file.rfind("libEGL_mesa", 0) == 0 || file.rfind("libLLVM", 0) == 0 ||
                            file.rfind("libgallium", 0) == 0 || file.find("_dri.so") != std::string::npos;
        if (isMesa && mesa.find(file) == std::string::npos)
            mesa += file + ' ';
    }
    report << "mesa=" << mesa << '\n';
    // What Qt was told is for its first window alone: programs started from the window inherit none of it.
    report << "environment_kept=" << !qEnvironmentVariableIsSet("QT_WAYLAND_DISABLE_WINDOWDECORATION")
           << '\n';
    report << "done=1\n";
    if (!stay)
        return 0;
    QuitOnSignals quitOnSignals([&form] { form.Quit(); });
    return QApplication::exec();
}

// Counts the window's hidings and showings into the report as they happen.
class VisibilityReport : public QObject {
public:
    VisibilityReport(QWidget* window, std::ofstream& report) : report_(report) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Show)
            report_ << "shows=" << ++shows_ << '\n';
        else if (event->type() == QEvent::Hide)
            report_ << "hides=" << ++hides_ << '\n';
        return false;
    }

private:
    std::ofstream& report_;
    int shows_ = 0;
    int hides_ = 0;
};

// The window with its tray item shown by a stand-in panel on the session bus, run as the program runs
// it: the event loop until the program quits, SIGTERM ending it the program's own way.
int RunTrayWindow(const std::string& reportPath) {
    int argc = 1;
    char name[] = "wayland_tests";
    char* argv[] = {name, nullptr};
    // Neither the settings nor the history of the user running the tests.
    const QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::ofstream report(reportPath);
    report.setf(std::ios::unitbuf);

    QDBusConnection panel = QDBusConnection::connectToBus(
        QString::fromLocal8Bit(qgetenv("DBUS_SESSION_BUS_ADDRESS")), QStringLiteral("panel"));
    testing::StandInWatcher watcher;
    if (!panel.isConnected() || !watcher.Serve(panel)) {
        report << "error=no stand-in panel on the session bus\n";
        return 2;
    }
    testing::ScriptedInterfaceSource source;
    source.PushTable({testing::MakeIfRow({.index = 2, .in = 5000, .out = 7000, .descr = "eth0"})});
    TMainForm form(source);
    form.Timer()->stop();
    form.PollInterfaces();
    QuitOnSignals quitOnSignals([&form] { form.Quit(); });
    TrayController tray(form);
    tray.SetWanted(true);
    if (!QTest::qWaitFor([&] { return tray.ClosesToTray(); }, 10000)) {
        report << "error=the stand-in panel never showed the item\n";
        return 2;
    }
    report << "item=" << tray.Item().ServiceName().toStdString() << '\n';
    const VisibilityReport visibility(&form, report);
    ShowFirstWindow(form);
    if (!QTest::qWaitForWindowExposed(&form, 10000)) {
        report << "error=the window was never exposed\n";
        return 2;
    }
    report << "exposed=1\n";
    const int status = QApplication::exec();
    report << "quit=" << status << '\n';
    return status;
}

// ---- The parent: the compositor and the child processes ---------------------------------------------

// Runs `argv` with `extraEnv` added to this program's environment, its output into `log`.
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            const std::optional<fs::path>& log) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('=') + 1);
        bool overridden = false;
        for (const std::string& extra : extraEnv)
            overridden = overridden || extra.rfind(key, 0) == 0;
        if (!overridden)
            env.push_back(entry);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (log) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// Waits up to `limit` for `pid`; kills it when it takes longer. The wait status, or nothing.
std::optional<int> Reap(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return status;
        if (done < 0)
            return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return std::nullopt;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A headless compositor in a runtime directory of its own; stopped, and the directory removed, when the
// object goes.
class Compositor {
public:
    // weston's headless backend, on a socket named here.
    static std::unique_ptr<Compositor> Weston() {
        auto weston = std::unique_ptr<Compositor>(new Compositor("weston"));
        const std::string socket = "tarvimo-test-" + std::to_string(getpid());
        weston->Start({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0",
                       "--no-config", "--use-pixman"},
                      {}, socket);
        return weston;
    }

    // sway's headless backend, which draws title bars itself; nothing when sway is not installed. sway
    // names its socket itself, and refuses to run as root: under root it runs as nobody.
    static std::unique_ptr<Compositor> Sway() {
        if (Spawnable("sway") == false)
            return nullptr;
        auto sway = std::unique_ptr<Compositor>(new Compositor("sway"));
        if (sway->runtimeDir_.empty())
            return sway;
        const fs::path config = sway->runtimeDir_ / "config";
        std::ofstream(config) << "xwayland disable\n";
        std::vector<std::string> argv{"sway", "--config", config.string()};
        if (getuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || chown(sway->runtimeDir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
                chown(config.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return sway;
            argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                       "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
        }
        sway->Start(argv, {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                    "wayland-");
        return sway;
    }

    ~Compositor() {
        Stop();
        if (!runtimeDir_.empty()) {
            std::error_code ignored;
            fs::remove_all(runtimeDir_, ignored);
        }
    }

    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    bool Running() const { return pid_ > 0; }
    const std::string& Name() const { return name_; }
    std::string Log() const { return ReadFile(runtimeDir_ / "compositor.log"); }
    const fs::path& RuntimeDir() const { return runtimeDir_; }
    const std::string& Socket() const { return socket_; }

private:
    explicit Compositor(std::string name) : name_(std::move(name)) {
        char dir[] = "/tmp/tarvimo-wayland-XXXXXX";
        if (mkdtemp(dir)) // mode 0700, as a runtime directory must be
            runtimeDir_ = dir;
    }

    // Whether `program` is on the PATH.
    static bool Spawnable(const std::string& program) {
        const char* path = std::getenv("PATH");
        std::stringstream folders(path ? path : "/usr/bin:/bin");
        for (std::string folder; std::getline(folders, folder, ':');)
            if (access((fs::path(folder) / program).c_str(), X_OK) == 0)
                return true;
        return false;
    }

    // Starts `argv`; ready once a socket whose name starts with `socketPrefix` is in the runtime
    // directory. A compositor that cannot start ends at once.
    void Start(const std::vector<std::string>& argv, std::vector<std::string> env,
               const std::string& socketPrefix) {
        if (runtimeDir_.empty())
            return;
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir_.string());
        env.push_back("WAYLAND_DISPLAY=");
        env.push_back("DISPLAY=");
        pid_ = Spawn(argv, env, runtimeDir_ / "compositor.log");
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            std::error_code ignored;
            for (const fs::directory_entry& entry : fs::directory_iterator(runtimeDir_, ignored)) {
                const std::string name = entry.path().filename().string();
                if (name.rfind(socketPrefix, 0) == 0 && entry.is_socket(ignored)) {
                    socket_ = name;
                    return;
                }
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        Stop();
    }

    void Stop() {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGTERM);
        if (!Reap(pid_, 5s))
            ADD_FAILURE() << name_ << " did not stop on SIGTERM";
        pid_ = -1;
    }

    std::string name_;
    fs::path runtimeDir_;
    std::string socket_;
    pid_t pid_ = -1;
};

using Report = std::map<std::string, std::string>;

// Runs this program again, with `args`, as a window on `compositor`; fails the test unless the child
// ended well. The child writes its report to the file that the argument --report= names.
// `env` adds to the child's environment.
Report RunChild(const Compositor& compositor, std::vector<std::string> args,
                std::vector<std::string> env = {}) {
    static int children = 0;
    const fs::path reportPath = compositor.RuntimeDir() / ("report-" + std::to_string(++children));
    args.insert(args.begin(), "/proc/self/exe");
    args.push_back("--report=" + reportPath.string());
    env.insert(env.end(), {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + compositor.Socket(),
                           "XDG_RUNTIME_DIR=" + compositor.RuntimeDir().string()});
    const pid_t child = Spawn(args, env, std::nullopt);
    Report report;
    if (child <= 0) {
        ADD_FAILURE() << "could not start the window";
        return report;
    }
    const std::optional<int> status = Reap(child, 60s);
    const std::string text = ReadFile(reportPath);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "the window ended badly (" << (status ? *status : -1) << "):\n"
        << text << compositor.Name() << ":\n"
        << compositor.Log();
    EXPECT_EQ(report["done"], "1") << text;
    return report;
}

class WaylandTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { weston_ = Compositor::Weston().release(); }
    static void TearDownTestSuite() {
        delete weston_;
        weston_ = nullptr;
    }

    void SetUp() override { ASSERT_TRUE(weston_->Running()) << "weston did not start:\n" << weston_->Log(); }

    // Runs the window through `states`.
    Report RunChild(const std::string& states, std::vector<std::string> env = {}) {
        SCOPED_TRACE("after " + states);
        return tarvimo::ui::RunChild(*weston_, {"--window=" + states}, std::move(env));
    }

    static QSize SizeOf(const std::string& text) {
        const auto x = text.find('x');
        if (x == std::string::npos)
            return {};
        return {std::atoi(text.c_str()), std::atoi(text.c_str() + x + 1)};
    }

    static Compositor* weston_;
};

Compositor* WaylandTest::weston_ = nullptr;

// The compositor's size is taken; the content keeps its fixed layout, centred in the larger window.
TEST_F(WaylandTest, ImposedSizesAreTakenWithTheLayoutIntact) {
    struct Case {
        const char* states;
        const char* stateKey;
    };
    for (const Case& test : {Case{"maximized", "maximized"}, Case{"fullscreen", "fullscreen"}}) {
        SCOPED_TRACE(test.states);
        Report report = RunChild(test.states);
        EXPECT_EQ(report["platform"], "wayland");
        EXPECT_EQ(report[test.stateKey], "1");
        const QSize window = SizeOf(report["window"]);
        EXPECT_EQ(SizeOf(report["native"]), window);
        EXPECT_GT(window.width(), kFixedSize.width());
        EXPECT_GT(window.height(), kFixedSize.height());
        const QPoint centred((window.width() - kFixedSize.width()) / 2,
                             (window.height() - kFixedSize.height()) / 2);
        EXPECT_EQ(report["content"], Text(QRect(centred, kFixedSize)).toStdString());
        EXPECT_EQ(report["moved"], "");
        EXPECT_EQ(report["main_panel_sizes"], "");
    }
}

TEST_F(WaylandTest, BackFromMaximisedTheWindowHasItsOwnSizeAgain) {
    Report report = RunChild("maximized,normal");
    EXPECT_EQ(report["maximized"], "0");
    EXPECT_EQ(report["window"], "570x405");
    EXPECT_EQ(report["content"], "0,0 570x405");
    EXPECT_EQ(report["moved"], "");
    EXPECT_EQ(report["main_panel_sizes"], "");
}

// Wayland has no request for staying on top: the box is off, says why, and tells how this desktop does it
// (the words for each desktop are WindowingTest's).
TEST_F(WaylandTest, StayOnTopIsLeftToTheDesktop) {
    Report report = RunChild("", {"XDG_CURRENT_DESKTOP=KDE"});
    EXPECT_EQ(report["ontop_enabled"], "0");
    EXPECT_NE(report["ontop_tooltip"].find("Wayland"), std::string::npos) << report["ontop_tooltip"];
    EXPECT_NE(report["ontop_tooltip"].find("Keep Above Others"), std::string::npos)
        << report["ontop_tooltip"];
    EXPECT_NE(report["ontop_tooltip"].find("Alt+F3"), std::string::npos) << report["ontop_tooltip"];
}

// Qt draws the title bar where the compositor does not: the window the program shows first keeps it.
TEST_F(WaylandTest, TheFirstWindowHasQtsTitleBarWhereTheCompositorDrawsNone) {
    Report report = tarvimo::ui::RunChild(*weston_, {"--first-window"});
    EXPECT_EQ(report["platform"], "wayland");
    EXPECT_EQ(report["client_title_bar"], "1");
    EXPECT_EQ(report["environment_kept"], "1");
}

// Where the compositor draws title bars, the first window starts none of Mesa's EGL: Qt before 6.8 does
// so only to learn whether it may draw its own, which it then does not.
TEST(WaylandTitleBarsTest, TheFirstWindowStartsNoEglWhereTheCompositorDrawsTitleBars) {
    const std::unique_ptr<Compositor> sway = Compositor::Sway();
    if (!sway)
        GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway->Running()) << "sway did not start:\n" << sway->Log();
    Report report = RunChild(*sway, {"--first-window"});
    EXPECT_EQ(report["platform"], "wayland");
    EXPECT_EQ(report["client_title_bar"], "0");
    EXPECT_EQ(report["mesa"], "");
    EXPECT_EQ(report["environment_kept"], "1");
}

// A report the child writes as it goes, read again until `key` has `value`; false when the child ended
// first or took too long.
// Whether `child` has ended, leaving it to be reaped.
bool Ended(pid_t child) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
           info.si_pid != 0;
}

bool WaitForReport(const fs::path& path, pid_t child, const std::string& key, const std::string& value) {
    for (int i = 0; i < 1000; ++i) {
        std::istringstream lines(ReadFile(path));
        for (std::string line; std::getline(lines, line);)
            if (line == key + '=' + value)
                return true;
        if (Ended(child))
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Runs `argv` to its end; what it wrote, or nothing when it failed.
std::optional<std::string> Output(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = Spawn(argv, {}, log);
    if (pid <= 0)
        return std::nullopt;
    const std::optional<int> status = Reap(pid, 20s);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return std::nullopt;
    return ReadFile(log);
}

// sway's IPC socket in its runtime directory.
std::string SwaySocket(const Compositor& sway) {
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(sway.RuntimeDir(), ignored))
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0)
            return entry.path().string();
    return {};
}

// Whether sway's tree holds a window of the process `pid`.
bool SwayShowsWindowOf(const Compositor& sway, pid_t pid) {
    const std::optional<std::string> tree =
        Output({"swaymsg", "-s", SwaySocket(sway), "-t", "get_tree", "-r"}, sway.RuntimeDir() / "tree.json");
    return tree && tree->find("\"pid\": " + std::to_string(pid) + ',') != std::string::npos;
}

// The compositor's close (xdg_toplevel.close, which sway's `kill` sends, as KWin's title bar, Alt+F4 and
// a task bar's Close do) hides the window while a panel shows its item: the process goes on, and the
// item brings the window back. SIGTERM still ends it, with status 0.
TEST(WaylandTrayTest, TheCompositorsCloseHidesTheWindowInTheTray) {
    const std::unique_ptr<Compositor> sway = Compositor::Sway();
    if (!sway)
        GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway->Running()) << "sway did not start:\n" << sway->Log();
    const testing::PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no session bus of the test's own";
    const fs::path reportPath = sway->RuntimeDir() / "tray-report";
    const pid_t child = Spawn({"/proc/self/exe", "--tray-window", "--report=" + reportPath.string()},
                              {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + sway->Socket(),
                               "XDG_RUNTIME_DIR=" + sway->RuntimeDir().string()},
                              sway->RuntimeDir() / "tray-window.log");
    ASSERT_GT(child, 0);
    // Whatever fails, the window goes before the compositor.
    const std::unique_ptr<void, std::function<void(void*)>> reaper(reinterpret_cast<void*>(1),
                                                                   [child](void*) {
                                                                       if (!Ended(child))
                                                                           kill(child, SIGKILL);
                                                                       waitpid(child, nullptr, 0);
                                                                   });
    const auto childLog = [&] {
        return ReadFile(reportPath) + ReadFile(sway->RuntimeDir() / "tray-window.log") + "sway:\n" +
               sway->Log();
    };
    ASSERT_TRUE(WaitForReport(reportPath, child, "exposed", "1")) << childLog();
    ASSERT_TRUE(SwayShowsWindowOf(*sway, child)) << childLog();

    ASSERT_TRUE(Output({"swaymsg", "-s", SwaySocket(*sway), "[pid=" + std::to_string(child) + "] kill"},
                       sway->RuntimeDir() / "kill.log"))
        << ReadFile(sway->RuntimeDir() / "kill.log");
    EXPECT_TRUE(WaitForReport(reportPath, child, "hides", "1")) << childLog();
    // The close has been handled once the window is gone from the tree; the process must still be there.
    for (int i = 0; i < 250 && SwayShowsWindowOf(*sway, child); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(SwayShowsWindowOf(*sway, child));
    ASSERT_FALSE(Ended(child)) << "the close ended the program:\n" << childLog();

    // The item's click, as the panel sends it, shows the window again.
    std::string item;
    std::istringstream lines(ReadFile(reportPath));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("item=", 0) == 0)
            item = line.substr(5);
    EXPECT_TRUE(Output({"dbus-send", "--session", "--type=method_call", "--print-reply", "--dest=" + item,
                        "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", "int32:0", "int32:0"},
                       sway->RuntimeDir() / "activate.log"))
        << ReadFile(sway->RuntimeDir() / "activate.log");
    EXPECT_TRUE(WaitForReport(reportPath, child, "shows", "2")) << childLog();
    for (int i = 0; i < 250 && !SwayShowsWindowOf(*sway, child); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(SwayShowsWindowOf(*sway, child));

    kill(child, SIGTERM);
    for (int i = 0; i < 1000 && !Ended(child); ++i)
        std::this_thread::sleep_for(20ms);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_TRUE(info.si_code == CLD_EXITED && info.si_status == 0) << childLog();
    std::istringstream ended(ReadFile(reportPath));
    std::string last;
    for (std::string line; std::getline(ended, line);)
        last = line;
    EXPECT_EQ(last, "quit=0") << childLog();
}

// A tiling compositor floats a window of one size at that size rather than stretching it over a tile
// with its content in the middle. With TARVIMO_SHOT_DIR set, sway's screen is kept there
// (sway-floating.png), for a look at it.
TEST(WaylandTilingTest, TheWindowFloatsAtItsOwnSize) {
    const std::unique_ptr<Compositor> sway = Compositor::Sway();
    if (!sway)
        GTEST_SKIP() << "sway is not installed";
    ASSERT_TRUE(sway->Running()) << "sway did not start:\n" << sway->Log();
    const fs::path reportPath = sway->RuntimeDir() / "floating-report";
    const pid_t child =
        Spawn({"/proc/self/exe", "--first-window", "--stay", "--report=" + reportPath.string()},
              {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + sway->Socket(),
               "XDG_RUNTIME_DIR=" + sway->RuntimeDir().string()},
              sway->RuntimeDir() / "floating-window.log");
    ASSERT_GT(child, 0);
    const std::unique_ptr<void, std::function<void(void*)>> reaper(reinterpret_cast<void*>(1),
                                                                   [child](void*) {
                                                                       if (!Ended(child))
                                                                           kill(child, SIGKILL);
                                                                       waitpid(child, nullptr, 0);
                                                                   });
    ASSERT_TRUE(WaitForReport(reportPath, child, "done", "1"))
        << ReadFile(reportPath) << ReadFile(sway->RuntimeDir() / "floating-window.log");

    // The window's node in sway's tree: its kind and the size of the surface sway gave it.
    const std::string query =
        "swaymsg -s '" + SwaySocket(*sway) +
        "' -t get_tree -r | jq -r '.. | objects | select(.pid == " + std::to_string(child) +
        ") | \"\\(.type) \\(.window_rect.width)x\\(.window_rect.height)\"'";
    const std::optional<std::string> node = Output({"sh", "-c", query}, sway->RuntimeDir() / "node.txt");
    ASSERT_TRUE(node) << ReadFile(sway->RuntimeDir() / "node.txt");
    EXPECT_EQ(*node, "floating_con 570x405\n");

    if (const char* dir = std::getenv("TARVIMO_SHOT_DIR"); dir && *dir)
        Output({"env", "WAYLAND_DISPLAY=" + sway->Socket(), "XDG_RUNTIME_DIR=" + sway->RuntimeDir().string(),
                "grim", (fs::path(dir) / "sway-floating.png").string()},
               sway->RuntimeDir() / "grim.log");

    kill(child, SIGTERM);
    for (int i = 0; i < 1000 && !Ended(child); ++i)
        std::this_thread::sleep_for(20ms);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_TRUE(info.si_code == CLD_EXITED && info.si_status == 0);
}

} // namespace
} // namespace tarvimo::ui

int main(int argc, char** argv) {
    std::string window;
    std::string report;
    bool firstWindow = false;
    bool trayWindow = false;
    bool stay = false;
    int holdMs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--window=", 0) == 0)
            window = arg.substr(9);
        else if (arg == "--first-window")
            firstWindow = true;
        else if (arg == "--tray-window")
            trayWindow = true;
        else if (arg == "--stay") // until SIGTERM
            stay = true;
        else if (arg.rfind("--report=", 0) == 0)
            report = arg.substr(9);
        else if (arg.rfind("--hold-ms=", 0) == 0) // keeps the window up, for a look at it
            holdMs = std::atoi(arg.c_str() + 10);
    }
    if (!report.empty() && trayWindow)
        return tarvimo::ui::RunTrayWindow(report);
    if (!report.empty() && firstWindow)
        return tarvimo::ui::RunFirstWindow(report, stay);
    if (!report.empty())
        return tarvimo::ui::RunWindow(window, report, holdMs);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
