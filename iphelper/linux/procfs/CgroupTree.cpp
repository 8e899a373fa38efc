#include "iphelper/linux/procfs/CgroupTree.h"

#include "base/UniqueFd.h"
#include "iphelper/linux/procfs/Reading.h"
#include "iphelper/linux/procfs/UnitNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace tarvimo::procfs {

namespace {

constexpr int kCgroupDepth = 32;

bool IsDots(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Walks the cgroup directories under `dir`, each one's inode to its name's desktop id.
void WalkCgroups(DIR* dir, int depth, CgroupApps& out) {
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDots(entry->d_name) || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        UniqueFd fd(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0)
            continue;
        out[st.st_ino] = netlink::DesktopIdOfUnit(entry->d_name);
        if (depth + 1 >= kCgroupDepth)
            continue;
        DirPtr child(::fdopendir(fd.get()));
        if (!child)
            continue;
        fd.release();
        WalkCgroups(child.get(), depth + 1, out);
    }
}

} // namespace

std::string FindCgroupV2Root(const std::string& root) {
    for (const std::string& candidate : {root, root + "/unified"}) {
        struct stat st {};
        if (::stat((candidate + "/cgroup.controllers").c_str(), &st) == 0)
            return candidate;
    }
    return {};
}

void ScanCgroupApps(const std::string& v2Root, CgroupApps& apps) {
    apps.clear();
    const DirPtr root(OpenDirAt(AT_FDCWD, v2Root.c_str()));
    if (!root)
        return;
    struct stat st {};
    if (::fstat(::dirfd(root.get()), &st) == 0)
        apps[st.st_ino] = std::nullopt;
    WalkCgroups(root.get(), 0, apps);
}

} // namespace tarvimo::procfs
