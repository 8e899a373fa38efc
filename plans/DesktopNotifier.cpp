#include "DesktopNotifier.h"

#include "NoticeText.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-journal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace tarvimo::plans {

namespace {

const char* Lookup(const EnvironmentLookup& getenv, const char* name) {
    return getenv ? getenv(name) : std::getenv(name);
}

// A D-Bus address value: the bytes it may hold as they are, the rest as %XX.
std::string AddressValue(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || c == '-' ||
            c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

struct MessageRelease {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageRelease>;

// sd_bus_error's owner: what a failed call filled in is freed however the call ends.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &error_; }

private:
    sd_bus_error error_{}; // zeroed, as SD_BUS_ERROR_NULL is: that macro is a compound literal of C
};

// sd_journal_send does nothing and returns 0 when journald's socket is not there (its manual says so), so
// a success is believed only with the socket in its place. It can still go between the look and the send;
// the notice is then lost as it would be to a journal that fails a moment later.
bool JournalThere(const std::string& socket) {
    struct stat info {};
    return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

bool WriteToJournal(const std::string& line, const std::string& socket) {
    if (!JournalThere(socket))
        return false;
    return sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=4", "SYSLOG_IDENTIFIER=tarvimo", nullptr) >=
           0;
}

} // namespace

std::string SessionBusAddress(const EnvironmentLookup& getenv) {
    if (const char* address = Lookup(getenv, "DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && address[0] != '\0')
        return address;
    const char* runtime = Lookup(getenv, "XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/')
        return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    return "unix:path=" + AddressValue(socket);
}

// Without a flush: every call waits for its reply, so nothing is left to send, and a flush would wait for a
// connection that never became ready.
void DesktopNotifier::BusRelease::operator()(sd_bus* bus) const {
    sd_bus_close_unref(bus);
}

DesktopNotifier::DesktopNotifier(DesktopNotifierOptions options) : options_(std::move(options)) {}

DesktopNotifier::~DesktopNotifier() = default;

bool DesktopNotifier::Send(const DueNotice& notice) {
    if (Notify(notice))
        return true;
    // A bus that failed once is opened again for the next notice: the session may have come back.
    bus_.reset();
    return Journal(notice);
}

bool DesktopNotifier::CanDeliver() {
    // The journal first: it is a look at a file, where a bus may take the call's timeout to fail.
    return options_.journal || JournalThere(options_.journalSocket) || Connect();
}

bool DesktopNotifier::Connect() {
    if (bus_)
        return true;
    const std::string address = SessionBusAddress(options_.getenv);
    if (address.empty())
        return false;
    sd_bus* raw = nullptr;
    if (sd_bus_new(&raw) < 0)
        return false;
    std::unique_ptr<sd_bus, BusRelease> bus(raw);
    if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_set_bus_client(raw, 1) < 0 ||
        sd_bus_set_method_call_timeout(raw, static_cast<std::uint64_t>(options_.callTimeout.count())) < 0 ||
        sd_bus_start(raw) < 0)
        return false;
    // sd-bus gives the authentication and the Hello a minute and a half of their own; a socket that
    // accepts and never answers must not hold the recorder's cycle that long.
    const auto deadline = std::chrono::steady_clock::now() + options_.callTimeout;
    for (;;) {
        const int ready = sd_bus_is_ready(raw);
        if (ready < 0)
            return false;
        if (ready > 0)
            break;
        const int processed = sd_bus_process(raw, nullptr);
        if (processed < 0)
            return false;
        if (processed > 0)
            continue;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || sd_bus_wait(raw, static_cast<std::uint64_t>(left.count())) < 0)
            return false;
    }
    bus_ = std::move(bus);
    return true;
}

bool DesktopNotifier::Notify(const DueNotice& notice) {
    if (!Connect())
        return false;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &raw, "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                       "Notify") < 0)
        return false;
    const Message call(raw);
    const NoticeText text = TextOf(notice);
    // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout (-1: the server's).
    if (sd_bus_message_append(call.get(), "susss", "Tarvimo", 0u, TARVIMO_APP_ID, text.summary.c_str(),
                              text.body.c_str()) < 0 ||
        sd_bus_message_append(call.get(), "as", 0) < 0 ||
        sd_bus_message_append(call.get(), "a{sv}", 1, "desktop-entry", "s", TARVIMO_APP_ID) < 0 ||
        sd_bus_message_append(call.get(), "i", -1) < 0)
        return false;
    BusError error;
    sd_bus_message* reply = nullptr;
    const int called =
        sd_bus_call(bus_.get(), call.get(), static_cast<std::uint64_t>(options_.callTimeout.count()),
                    error.get(), &reply);
    const Message owned(reply);
    return called >= 0;
}

bool DesktopNotifier::Journal(const DueNotice& notice) {
    const std::string line = TextOf(notice).line;
    return options_.journal ? options_.journal(line) : WriteToJournal(line, options_.journalSocket);
}

} // namespace tarvimo::plans
