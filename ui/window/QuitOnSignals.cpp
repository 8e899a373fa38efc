#include "QuitOnSignals.h"

#include "base/UniqueFd.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <sys/socket.h>
#include <unistd.h>

namespace tarvimo::ui {

namespace {

constexpr std::array<int, 3> kCaughtSignals = {SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing but a plain global; it only writes one byte to wake the event loop.
std::atomic<int> wakeFd{-1};

extern "C" void WakeEventLoop(int /*signal*/) {
    const int savedErrno = errno;
    const char byte = 1;
    // A full socket already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd.load(), &byte, 1);
    errno = savedErrno;
}

} // namespace

struct QuitOnSignals::Installed {
    UniqueFd readFd;
    UniqueFd writeFd;
    std::array<struct sigaction, kCaughtSignals.size()> previous{};
    std::size_t count = 0; // handlers installed so far

    ~Installed() {
        for (std::size_t i = 0; i < count; ++i)
            ::sigaction(kCaughtSignals[i], &previous[i], nullptr);
        if (writeFd) {
            int mine = writeFd.get();
            wakeFd.compare_exchange_strong(mine, -1);
        }
    }
};

QuitOnSignals::QuitOnSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)), installed_(std::make_unique<Installed>()) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    installed_->readFd.reset(fds[0]);
    installed_->writeFd.reset(fds[1]);
    int none = -1;
    if (!wakeFd.compare_exchange_strong(none, installed_->writeFd.get()))
        throw std::system_error(std::make_error_code(std::errc::device_or_resource_busy),
                                "signal handling is already set up");

    notifier_ = new QSocketNotifier(installed_->readFd.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::Drain);

    struct sigaction action = {};
    action.sa_handler = &WakeEventLoop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kCaughtSignals) {
        struct sigaction& previous = installed_->previous[installed_->count];
        if (::sigaction(signal, nullptr, &previous) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
        // A signal ignored by whoever started us stays ignored: `nohup tarvimo` must outlive its terminal.
        if (previous.sa_handler == SIG_IGN) {
            ++installed_->count;
            continue;
        }
        if (::sigaction(signal, &action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
        ++installed_->count;
    }
}

QuitOnSignals::~QuitOnSignals() = default;

void QuitOnSignals::Drain() noexcept {
    char bytes[64];
    bool woken = false;
    while (::read(installed_->readFd.get(), bytes, sizeof bytes) > 0)
        woken = true;
    if (!woken || !quit_)
        return;
    try {
        quit_();
    } catch (...) {
        // Leaving is all that was asked; a failure on the way must not cross the event loop, nor keep
        // the program running.
        QCoreApplication::quit();
    }
}

} // namespace tarvimo::ui
