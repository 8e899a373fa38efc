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
#include <unordered_map>
#include <unordered_set>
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
    // A process that held a socket at the last scan, and the descriptor it held it by.
    struct Holder {
        std::int32_t pid = 0;
        std::int32_t fd = 0;
    };
    struct ProcessNames {
        std::string comm;
        std::string cmdline;
    };
    // What an application's desktop entry says of it.
    struct AppEntry {
        std::string name;
        std::string icon;
    };

    std::optional<Owner> AppOwner(std::uint64_t cgroupId);
    std::optional<Owner> ProcessOwner(std::uint32_t inode);
    Owner UserOwner(std::uint32_t uid);

    bool HolderStillHolds(const Holder& holder, std::uint32_t inode) const;
    void ScanProcesses();
    void ScanCgroups();
    const ProcessNames* NamesOf(std::int32_t pid);
    const AppEntry* EntryOf(const std::string& desktopId);

    OwnerPlaces places_;
    std::vector<std::string> localeNames_; // the Name[...] keys to try, best first

    std::optional<std::string> cgroupV2Root_; // none until looked for; empty: no cgroup v2 hierarchy
    std::unordered_map<std::uint64_t, std::optional<std::string>> cgroupApps_; // cgroup id -> desktop id
    std::unordered_set<std::uint64_t> cgroupsMissed_; // ids the last walk did not find
    bool cgroupScanAllowed_ = true;

    std::unordered_map<std::uint32_t, Holder> holders_; // socket inode -> its process
    std::unordered_set<std::uint32_t> inodesMissed_;    // inodes the last scan found no process for
    std::unordered_map<std::int32_t, ProcessNames> names_;
    bool procScanAllowed_ = true;

    std::unordered_map<std::string, std::optional<AppEntry>> entries_;
    std::unordered_map<std::uint32_t, std::string> userNames_;
};

} // namespace tarvimo::netlink
