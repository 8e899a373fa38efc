// Who owns a TCP socket, as far as the user may see: the desktop application of the systemd scope the
// socket was made in (its cgroup id, an app-*.scope, named by its desktop entry), else the process of the
// user's own that holds the socket (its inode among /proc/PID/fd), else the socket's user. Everything read
// here may change or vanish while it is read; that is a normal answer, not an error.
#pragma once

#include "iphelper/SocketSource.h"
#include "iphelper/linux/procfs/CgroupTree.h"
#include "iphelper/linux/procfs/DesktopEntries.h"
#include "iphelper/linux/procfs/Processes.h"

#include <cstdint>
#include <optional>
#include <string>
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

class ProcessOwners final : public SocketOwners {
public:
    ProcessOwners();
    explicit ProcessOwners(OwnerPlaces places);

    void BeginTick() override;
    Owner Resolve(const SocketRecord& socket) override;

private:
    using AppEntry = procfs::AppEntry;
    using ProcessNames = procfs::ProcessNames;

    std::optional<Owner> AppOwner(std::uint64_t cgroupId);
    std::optional<Owner> ProcessOwner(std::uint32_t inode);
    Owner UserOwner(std::uint32_t uid);

    void ScanProcesses();
    void ScanCgroups();
    const ProcessNames* NamesOf(std::int32_t pid);
    const AppEntry* EntryOf(const std::string& desktopId);

    OwnerPlaces places_;
    std::vector<std::string> localeNames_; // the Name[...] keys to try, best first

    std::optional<std::string> cgroupV2Root_; // none until looked for; empty: no cgroup v2 hierarchy
    procfs::CgroupApps cgroupApps_;
    std::unordered_set<std::uint64_t> cgroupsMissed_; // ids the last walk did not find
    bool cgroupScanAllowed_ = true;

    procfs::SocketHolders holders_;
    std::unordered_set<std::uint32_t> inodesMissed_; // inodes the last scan found no process for
    std::unordered_map<std::int32_t, ProcessNames> names_;
    bool procScanAllowed_ = true;

    std::unordered_map<std::string, std::optional<AppEntry>> entries_;
    std::unordered_map<std::uint32_t, std::string> userNames_;
};

} // namespace tarvimo::netlink
