#include "iphelper/linux/procfs/Processes.h"

#include "iphelper/linux/procfs/Reading.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvimo::procfs {

namespace {

constexpr std::size_t kCommBytes = 64;
constexpr std::size_t kCmdlineBytes = 4096;

// The inode of "socket:[INODE]", none for any other link.
std::optional<std::uint32_t> SocketInodeOfLink(std::string_view link) {
    constexpr std::string_view kPrefix = "socket:[";
    if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
        return std::nullopt;
    return ParseNumber<std::uint32_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

// The inode of the socket the descriptor link `path` (from the folder `at`) stands for; none when it is no
// socket or cannot be read.
std::optional<std::uint32_t> SocketInodeAt(int at, const char* path) {
    char link[64];
    const ssize_t length = ::readlinkat(at, path, link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
        return std::nullopt;
    return SocketInodeOfLink(std::string_view(link, static_cast<std::size_t>(length)));
}

} // namespace

void ScanSocketHolders(const std::string& proc, std::uint32_t uid, SocketHolders& holders) {
    holders.clear();
    const DirPtr procDir(OpenDirAt(AT_FDCWD, proc.c_str()));
    if (!procDir)
        return;
    while (const dirent* entry = ::readdir(procDir.get())) {
        const std::optional<std::int32_t> pid = ParseNumber<std::int32_t>(entry->d_name);
        if (!pid || *pid <= 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(procDir.get()), entry->d_name, &st, 0) != 0 || st.st_uid != uid)
            continue;
        const std::string fdPath = std::string(entry->d_name) + "/fd";
        const DirPtr fds(OpenDirAt(::dirfd(procDir.get()), fdPath.c_str()));
        if (!fds)
            continue;
        while (const dirent* fdEntry = ::readdir(fds.get())) {
            const std::optional<std::int32_t> fd = ParseNumber<std::int32_t>(fdEntry->d_name);
            if (!fd)
                continue;
            const std::optional<std::uint32_t> inode = SocketInodeAt(::dirfd(fds.get()), fdEntry->d_name);
            if (!inode)
                continue;
            auto [held, fresh] = holders.try_emplace(*inode, SocketHolder{*pid, *fd});
            if (!fresh && held->second.pid < *pid)
                held->second = SocketHolder{*pid, *fd};
        }
    }
}

bool StillHolds(const std::string& proc, const SocketHolder& holder, std::uint32_t inode) {
    const std::string path = proc + "/" + std::to_string(holder.pid) + "/fd/" + std::to_string(holder.fd);
    const std::optional<std::uint32_t> held = SocketInodeAt(AT_FDCWD, path.c_str());
    return held && *held == inode;
}

std::optional<ProcessNames> ReadProcessNames(const std::string& proc, std::int32_t pid) {
    const std::string base = proc + "/" + std::to_string(pid) + "/";
    std::optional<std::string> comm = ReadFileStart(base + "comm", kCommBytes);
    if (!comm)
        return std::nullopt;
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();
    std::optional<std::string> cmdline = ReadFileStart(base + "cmdline", kCmdlineBytes);
    if (!cmdline)
        return std::nullopt;
    while (!cmdline->empty() && cmdline->back() == '\0')
        cmdline->pop_back();
    std::replace(cmdline->begin(), cmdline->end(), '\0', ' ');
    return ProcessNames{*std::move(comm), *std::move(cmdline)};
}

} // namespace tarvimo::procfs
