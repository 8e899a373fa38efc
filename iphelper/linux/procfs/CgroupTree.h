// The cgroup v2 tree: where it is mounted, and which of its cgroups are a desktop application's scope
// or service, by their inode (the cgroup id a socket carries).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarvimo::procfs {

// cgroup id -> the desktop id its unit names, none for a cgroup of no application.
using CgroupApps = std::unordered_map<std::uint64_t, std::optional<std::string>>;

// The folder of the cgroup v2 hierarchy: `root` itself, or its "unified" folder where v1 hierarchies sit
// beside it; empty when there is none.
std::string FindCgroupV2Root(const std::string& root);

// Every cgroup of the hierarchy at `v2Root` (the root itself included) into `apps`, which is emptied
// first; nothing when the folder cannot be opened.
void ScanCgroupApps(const std::string& v2Root, CgroupApps& apps);

} // namespace tarvimo::procfs
