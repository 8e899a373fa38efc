#include "iphelper/linux/procfs/UnitNames.h"

#include "iphelper/linux/procfs/Reading.h"

#include <algorithm>
#include <vector>

namespace tarvimo::netlink {

namespace {

using procfs::Split;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

bool IsAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// systemd escapes a byte of a unit name as "\xNN"; none for an escaped NUL.
std::optional<std::string> UnescapeUnitPart(std::string_view part) {
    std::string text;
    text.reserve(part.size());
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '\\' && i + 3 < part.size() && part[i + 1] == 'x' && IsHexDigit(part[i + 2]) &&
            IsHexDigit(part[i + 3])) {
            const char byte = static_cast<char>(HexValue(part[i + 2]) * 16 + HexValue(part[i + 3]));
            if (byte == '\0')
                return std::nullopt;
            text += byte;
            i += 3;
        } else {
            text += part[i];
        }
    }
    return text;
}

bool RemoveSuffix(std::string_view& text, std::string_view suffix) {
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
        return false;
    text.remove_suffix(suffix.size());
    return true;
}

} // namespace

std::optional<std::string> DesktopIdOfUnit(std::string_view unit) {
    const bool scope = RemoveSuffix(unit, ".scope");
    if (!scope && !RemoveSuffix(unit, ".service"))
        return std::nullopt;
    constexpr std::string_view kPrefix = "app-";
    if (unit.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    std::string_view rest = unit.substr(kPrefix.size());

    // app[-LAUNCHER]-ID-RANDOM.scope, app[-LAUNCHER]-ID[@RANDOM].service. A '-' inside the id is escaped,
    // so what is left of the name once the random part is off starts with the launcher when it has two
    // parts or more; more than two are taken as an id whose launcher did not escape it.
    const std::size_t at = rest.find('@');
    if (scope && at != std::string_view::npos)
        return std::nullopt;
    if (at != std::string_view::npos) {
        const std::string_view instance = rest.substr(at + 1);
        if (instance.empty() || instance.find('@') != std::string_view::npos)
            return std::nullopt;
        rest = rest.substr(0, at);
    }
    std::vector<std::string_view> parts = Split(rest, '-');
    if (scope) {
        const std::string_view random = parts.back();
        if (parts.size() < 2 || random.empty() || !std::all_of(random.begin(), random.end(), IsAlnum))
            return std::nullopt;
        parts.pop_back();
    }
    if (parts.size() >= 2) {
        if (parts.front().empty())
            return std::nullopt;
        parts.erase(parts.begin());
    }
    std::string id;
    for (const std::string_view part : parts) {
        if (part.empty())
            return std::nullopt;
        const std::optional<std::string> text = UnescapeUnitPart(part);
        if (!text)
            return std::nullopt;
        if (!id.empty())
            id += '-';
        id += *text;
    }
    if (id.empty())
        return std::nullopt;
    return id;
}

} // namespace tarvimo::netlink
