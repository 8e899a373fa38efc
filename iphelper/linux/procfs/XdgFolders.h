// The folders where desktop entries are looked for, as the XDG base directories give them.
#pragma once

#include <string>
#include <vector>

namespace tarvimo::netlink::procfs {

// $XDG_DATA_HOME (or ~/.local/share), then each of $XDG_DATA_DIRS (or /usr/local/share and /usr/share),
// most important first; a relative folder is left out.
std::vector<std::string> DataDirsFromEnvironment();

} // namespace tarvimo::netlink::procfs
