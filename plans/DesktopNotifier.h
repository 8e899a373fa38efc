// Plan notices on the desktop: org.freedesktop.Notifications on the user's session bus, through sd-bus,
// or the journal where there is no session bus or its notification server does not answer. Without Qt,
// so that `tarvimo --record` as a user service can warn.
#pragma once

#include "plans/Notices.h"
#include "settings/Settings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

struct sd_bus;

namespace tarvimo::plans {

// The session bus's address for sd-bus: $DBUS_SESSION_BUS_ADDRESS, or $XDG_RUNTIME_DIR/bus when that
// socket is there; "" when there is neither.
std::string SessionBusAddress(const EnvironmentLookup& getenv = {});

struct DesktopNotifierOptions {
    EnvironmentLookup getenv; // where the session bus is; the process's environment when empty
    // How long a notification server may take to answer before the notice goes to the journal.
    std::chrono::microseconds callTimeout = std::chrono::seconds(5);
    // Writes one line ("summary: body") to the journal; false when it could not. sd_journal_send (as
    // tarvimo, at warning priority) when empty.
    std::function<bool(const std::string& line)> journal;
    // Where journald takes messages: sd_journal_send says it sent a message when there is no journal
    // there at all, so that is looked at first.
    std::string journalSocket = "/run/systemd/journal/socket";
};

class DesktopNotifier final : public Notifier {
public:
    explicit DesktopNotifier(DesktopNotifierOptions options = {});
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // On the session bus when it answers (connected at the first notice, and again at the next one after
    // a failure), else in the journal; false when neither took it.
    bool Send(const DueNotice& notice) override;
    // The journal's socket is there, or else the session bus answers.
    bool CanDeliver() override;

private:
    struct BusRelease {
        void operator()(sd_bus* bus) const;
    };
    bool Connect();
    bool Notify(const DueNotice& notice);
    bool Journal(const DueNotice& notice);

    DesktopNotifierOptions options_;
    std::unique_ptr<sd_bus, BusRelease> bus_;
};

} // namespace tarvimo::plans
