// The desktop's places for a user's files, as the XDG base directories give them, looked up the same way
// by every face of the program.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarvimo {

// Stands for the environment's getenv; empty: the process's own.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The base directory `variable` names when it is absolute, else $HOME/`fallback`; "" when neither.
std::string XdgBaseDirectory(const char* variable, const char* fallback,
                             const EnvironmentLookup& getenv = {});

// $XDG_CONFIG_DIRS' absolute folders in order, or /etc/xdg when it names none.
std::vector<std::string> XdgConfigDirs(const EnvironmentLookup& getenv = {});

// The user's configuration folder and the system's below it, most important first: where the settings
// and the autostart entries are looked for.
struct ConfigFolders {
    std::string configHome; // $XDG_CONFIG_HOME or ~/.config; "" when no place is known
    std::vector<std::string> configDirs;
};
ConfigFolders XdgConfigFolders(const EnvironmentLookup& getenv = {});

// The folders that hold the desktop's data (applications/*.desktop among it), most important first:
// $XDG_DATA_HOME (or ~/.local/share), then $XDG_DATA_DIRS' absolute folders, or /usr/local/share and
// /usr/share when it names none.
std::vector<std::string> XdgDataFolders(const EnvironmentLookup& getenv = {});

} // namespace tarvimo
