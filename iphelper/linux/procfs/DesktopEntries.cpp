#include "iphelper/linux/procfs/DesktopEntries.h"

#include "base/DesktopEntry.h"
#include "iphelper/linux/procfs/Reading.h"

#include <cstddef>
#include <string_view>

namespace tarvimo::procfs {

namespace {

constexpr std::size_t kDesktopFileBytes = 64 * 1024;

// Whether a desktop id could name a file of its own in an applications folder, and nothing outside it.
bool IsSafeDesktopId(std::string_view id) {
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find("..") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<AppEntry> ReadDesktopEntry(const std::vector<std::string>& dataDirs,
                                         const std::string& desktopId,
                                         const std::vector<std::string>& localeNames) {
    std::optional<std::string> text;
    if (IsSafeDesktopId(desktopId)) {
        for (const std::string& dir : dataDirs) {
            text = ReadFileStart(dir + "/applications/" + desktopId + ".desktop", kDesktopFileBytes);
            if (text)
                break;
        }
    }
    const std::optional<DesktopEntry> read = text ? DesktopEntry::Parse(*text) : std::nullopt;
    if (!read)
        return std::nullopt;
    AppEntry entry;
    entry.name = read->Localized("Name", localeNames).value_or("");
    entry.icon = read->Value("Icon").value_or("");
    return entry;
}

} // namespace tarvimo::procfs
