// Who owns a TCP socket, as far as the user may see: the desktop application of the systemd scope the
// socket was made in (its cgroup id, an app-*.scope, named by its desktop entry), else the process of the
// user's own that holds the socket (its inode among /proc/PID/fd), else the socket's user. Everything read
// here may change or vanish while it is read; that is a normal answer, not an error.
#pragma once

#include "iphelper/linux/SocketSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::netlink {

// Where ProcessOwners looks; tests point it at folders of their own.
struct OwnerPlaces {
    std::string proc = "/proc";
    std::string cgroupRoot = "/sys/fs/cgroup";
    // The folders that hold applications/*.desktop, most important first ($XDG_DATA_HOME, then
    // $XDG_DATA_DIRS); empty: taken from the environment.
    std::vector<std::string> dataDirs;
    std::uint32_t uid = 0; // whose processes are looked for: getuid() unless a test says otherwise
};

// The desktop id an application's scope or service unit names, from the unit's name as systemd's desktop
// conventions make it ("app-firefox-1234.scope", "app-gnome-org.gnome.Terminal-5678.scope",
// "app-flatpak-org.mozilla.firefox-42.scope", "\x2d" for a '-' in the id); none for other units.
std::optional<std::string> DesktopIdOfUnit(std::string_view unit);

class ProcessOwners final : public SocketOwners {
public:
    ProcessOwners();
    explicit ProcessOwners(OwnerPlaces places);

    void BeginTick() override;
    Owner Resolve(const SocketRecord& socket) override;

private:
    OwnerPlaces places_;
};

} // namespace tarvimo::netlink
