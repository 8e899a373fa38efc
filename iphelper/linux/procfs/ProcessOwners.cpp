#include "iphelper/linux/procfs/ProcessOwners.h"

#include "base/Places.h"
#include "iphelper/linux/procfs/Locales.h"
#include "iphelper/linux/procfs/UserNames.h"

#include <string>
#include <unistd.h>
#include <utility>

namespace tarvimo::netlink {

namespace {

// Caches that nothing else empties are dropped whole past this many entries.
constexpr std::size_t kCacheEntries = 4096;

std::string UserKey(std::uint32_t uid) {
    return "user:" + std::to_string(uid);
}

OwnerPlaces OwnPlaces() {
    OwnerPlaces places;
    places.uid = ::getuid();
    return places;
}

} // namespace

ProcessOwners::ProcessOwners() : ProcessOwners(OwnPlaces()) {}

ProcessOwners::ProcessOwners(OwnerPlaces places)
    : places_(std::move(places)), localeNames_(procfs::LocaleNamesFromEnvironment()) {
    if (places_.dataDirs.empty())
        places_.dataDirs = XdgDataFolders();
}

void ProcessOwners::BeginTick() {
    procScanAllowed_ = true;
    cgroupScanAllowed_ = true;
}

Owner ProcessOwners::Resolve(const SocketRecord& socket) {
    // Another user's scope is named by that user's desktop entries, which are not ours to read: their
    // sockets are theirs, not one of our apps'.
    if (socket.cgroupId && socket.uid == places_.uid) {
        if (std::optional<Owner> app = AppOwner(*socket.cgroupId)) {
            app->uid = socket.uid;
            return *std::move(app);
        }
    }
    if (socket.uid == places_.uid && socket.inode != 0) {
        if (std::optional<Owner> process = ProcessOwner(socket.inode)) {
            process->uid = socket.uid;
            return *std::move(process);
        }
    }
    return UserOwner(socket.uid);
}

std::optional<Owner> ProcessOwners::AppOwner(std::uint64_t cgroupId) {
    if (!cgroupV2Root_)
        cgroupV2Root_ = procfs::FindCgroupV2Root(places_.cgroupRoot);
    if (cgroupV2Root_->empty())
        return std::nullopt;
    auto found = cgroupApps_.find(cgroupId);
    if (found == cgroupApps_.end()) {
        if (!cgroupScanAllowed_ || cgroupsMissed_.contains(cgroupId))
            return std::nullopt;
        ScanCgroups();
        found = cgroupApps_.find(cgroupId);
        if (found == cgroupApps_.end()) {
            cgroupsMissed_.insert(cgroupId);
            return std::nullopt;
        }
    }
    if (!found->second)
        return std::nullopt;
    const std::string& id = *found->second;
    Owner owner;
    owner.kind = Owner::Kind::App;
    owner.key = "app:" + id;
    owner.detail = id;
    owner.name = id;
    if (const AppEntry* entry = EntryOf(id)) {
        if (!entry->name.empty())
            owner.name = entry->name;
        owner.icon = entry->icon;
    }
    return owner;
}

std::optional<Owner> ProcessOwners::ProcessOwner(std::uint32_t inode) {
    auto found = holders_.find(inode);
    if (found == holders_.end() || !procfs::StillHolds(places_.proc, found->second, inode)) {
        if (found != holders_.end()) {
            names_.erase(found->second.pid);
            holders_.erase(found);
        } else if (inodesMissed_.contains(inode)) {
            return std::nullopt;
        }
        if (!procScanAllowed_)
            return std::nullopt;
        ScanProcesses();
        found = holders_.find(inode);
        if (found == holders_.end()) {
            inodesMissed_.insert(inode);
            return std::nullopt;
        }
    }
    const procfs::SocketHolder holder = found->second;
    const ProcessNames* names = NamesOf(holder.pid);
    if (names == nullptr)
        return std::nullopt;
    Owner owner;
    owner.kind = Owner::Kind::Process;
    owner.key = "process:" + names->comm;
    owner.name = names->comm;
    owner.detail = names->cmdline;
    owner.pid = holder.pid;
    return owner;
}

Owner ProcessOwners::UserOwner(std::uint32_t uid) {
    auto found = userNames_.find(uid);
    if (found == userNames_.end()) {
        if (userNames_.size() >= kCacheEntries)
            userNames_.clear();
        found = userNames_.emplace(uid, procfs::LoginName(uid).value_or(std::to_string(uid))).first;
    }
    Owner owner;
    owner.kind = Owner::Kind::User;
    owner.key = UserKey(uid);
    owner.name = found->second;
    owner.uid = uid;
    return owner;
}

void ProcessOwners::ScanProcesses() {
    procScanAllowed_ = false;
    inodesMissed_.clear();
    names_.clear();
    procfs::ScanSocketHolders(places_.proc, places_.uid, holders_);
}

void ProcessOwners::ScanCgroups() {
    cgroupScanAllowed_ = false;
    cgroupsMissed_.clear();
    procfs::ScanCgroupApps(*cgroupV2Root_, cgroupApps_);
}

const ProcessOwners::ProcessNames* ProcessOwners::NamesOf(std::int32_t pid) {
    if (const auto found = names_.find(pid); found != names_.end())
        return &found->second;
    std::optional<ProcessNames> names = procfs::ReadProcessNames(places_.proc, pid);
    if (!names)
        return nullptr;
    return &names_.insert_or_assign(pid, *std::move(names)).first->second;
}

const ProcessOwners::AppEntry* ProcessOwners::EntryOf(const std::string& desktopId) {
    if (const auto found = entries_.find(desktopId); found != entries_.end())
        return found->second ? &*found->second : nullptr;
    if (entries_.size() >= kCacheEntries)
        entries_.clear();
    const auto stored =
        entries_.emplace(desktopId, procfs::ReadDesktopEntry(places_.dataDirs, desktopId, localeNames_))
            .first;
    return stored->second ? &*stored->second : nullptr;
}

} // namespace tarvimo::netlink
