#include "Places.h"

#include <cstdlib>
#include <string_view>

namespace tarvimo {

namespace {

const char* Lookup(const EnvironmentLookup& getenv, const char* name) {
    return getenv ? getenv(name) : std::getenv(name);
}

// The absolute folders of the list in `variable`, in order; `fallback`'s when it names none.
std::vector<std::string> FolderList(const char* variable, std::string_view fallback,
                                    const EnvironmentLookup& getenv) {
    const char* set = Lookup(getenv, variable);
    std::vector<std::string> dirs;
    for (const std::string_view list : {std::string_view(set != nullptr ? set : ""), fallback}) {
        std::size_t start = 0;
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string_view::npos)
                end = list.size();
            const std::string_view dir = list.substr(start, end - start);
            if (!dir.empty() && dir.front() == '/')
                dirs.emplace_back(dir);
            start = end + 1;
        }
        if (!dirs.empty())
            break;
    }
    return dirs;
}

} // namespace

std::string XdgBaseDirectory(const char* variable, const char* fallback, const EnvironmentLookup& getenv) {
    const char* set = Lookup(getenv, variable);
    if (set != nullptr && set[0] == '/')
        return set;
    const char* home = Lookup(getenv, "HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    std::string base = home;
    if (base.back() != '/')
        base += '/';
    return base + fallback;
}

std::vector<std::string> XdgConfigDirs(const EnvironmentLookup& getenv) {
    return FolderList("XDG_CONFIG_DIRS", "/etc/xdg", getenv);
}

ConfigFolders XdgConfigFolders(const EnvironmentLookup& getenv) {
    return {XdgBaseDirectory("XDG_CONFIG_HOME", ".config", getenv), XdgConfigDirs(getenv)};
}

std::vector<std::string> XdgDataFolders(const EnvironmentLookup& getenv) {
    std::vector<std::string> folders;
    if (std::string home = XdgBaseDirectory("XDG_DATA_HOME", ".local/share", getenv); !home.empty())
        folders.push_back(std::move(home));
    for (std::string& dir : FolderList("XDG_DATA_DIRS", "/usr/local/share:/usr/share", getenv))
        folders.push_back(std::move(dir));
    return folders;
}

} // namespace tarvimo
