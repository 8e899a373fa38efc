#include "iphelper/linux/procfs/DesktopEntries.h"

#include "iphelper/linux/procfs/Reading.h"

#include <cstddef>
#include <string_view>
#include <utility>

namespace tarvimo::netlink::procfs {

namespace {

constexpr std::size_t kDesktopFileBytes = 64 * 1024;
constexpr std::size_t kDesktopLineBytes = 1024;

// A desktop entry's string value with its escapes (\s \n \t \r \\) read.
std::string UnescapeDesktopValue(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's':
            text += ' ';
            break;
        case 'n':
            text += '\n';
            break;
        case 't':
            text += '\t';
            break;
        case 'r':
            text += '\r';
            break;
        case '\\':
            text += '\\';
            break;
        default:
            text += '\\';
            text += value[i];
        }
    }
    return text;
}

// Whether a desktop id could name a file of its own in an applications folder, and nothing outside it.
bool IsSafeDesktopId(std::string_view id) {
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find("..") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

} // namespace

std::optional<DesktopEntry> ReadDesktopEntry(const std::vector<std::string>& dataDirs,
                                             const std::string& desktopId,
                                             const std::vector<std::string>& localeNames) {
    std::optional<std::string> text;
    if (IsSafeDesktopId(desktopId)) {
        for (const std::string& dir : dataDirs) {
            text = ReadSmallFile(dir + "/applications/" + desktopId + ".desktop", kDesktopFileBytes);
            if (text)
                break;
        }
    }
    if (!text)
        return std::nullopt;
    DesktopEntry entry;
    std::optional<std::string> plainName;
    std::vector<std::optional<std::string>> localized(localeNames.size());
    bool inGroup = false;
    for (std::string_view line : Split(*text, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kDesktopLineBytes || line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const std::size_t equals = line.find('=');
        if (!inGroup || equals == std::string_view::npos)
            continue;
        std::string_view key = line.substr(0, equals);
        std::string_view value = line.substr(equals + 1);
        while (!key.empty() && key.back() == ' ')
            key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ')
            value.remove_prefix(1);
        if (key == "Name" && !plainName) {
            plainName = UnescapeDesktopValue(value);
        } else if (key == "Icon" && entry.icon.empty()) {
            entry.icon = UnescapeDesktopValue(value);
        } else if (key.size() > 6 && key.substr(0, 5) == "Name[" && key.back() == ']') {
            const std::string_view locale = key.substr(5, key.size() - 6);
            for (std::size_t i = 0; i < localeNames.size(); ++i)
                if (!localized[i] && locale == localeNames[i])
                    localized[i] = UnescapeDesktopValue(value);
        }
    }
    for (std::optional<std::string>& name : localized)
        if (name && !name->empty()) {
            entry.name = *std::move(name);
            break;
        }
    if (entry.name.empty() && plainName)
        entry.name = *std::move(plainName);
    return entry;
}

} // namespace tarvimo::netlink::procfs
