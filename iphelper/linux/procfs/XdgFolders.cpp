#include "iphelper/linux/procfs/XdgFolders.h"

#include "iphelper/linux/procfs/Reading.h"

#include <cstdlib>
#include <string_view>

namespace tarvimo::netlink::procfs {

namespace {

bool IsAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

} // namespace

std::vector<std::string> DataDirsFromEnvironment() {
    std::vector<std::string> dirs;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (dataHome != nullptr && IsAbsolute(dataHome))
        dirs.emplace_back(dataHome);
    else if (home != nullptr && IsAbsolute(home))
        dirs.push_back(std::string(home) + "/.local/share");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string_view list =
        dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    for (const std::string_view dir : Split(list, ':'))
        if (IsAbsolute(dir))
            dirs.emplace_back(dir);
    return dirs;
}

} // namespace tarvimo::netlink::procfs
