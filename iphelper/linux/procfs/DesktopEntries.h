// An application's name and icon from its desktop entry, applications/ID.desktop in the data folders.
// Every text here is untrusted: a desktop entry is any file in the user's data folders.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarvimo::procfs {

struct AppEntry {
    std::string name; // the Name in the best locale the entry has, else its plain Name; may be empty
    std::string icon; // a theme name or a path; may be empty
};

// The entry of `desktopId` from the first of `dataDirs` whose applications folder holds one that can be
// read, its values' escapes read; `localeNames` are the Name[...] keys to try, best first. None when no
// folder holds it, or when the id could name a file outside the applications folder.
std::optional<AppEntry> ReadDesktopEntry(const std::vector<std::string>& dataDirs,
                                         const std::string& desktopId,
                                         const std::vector<std::string>& localeNames);

} // namespace tarvimo::procfs
