#include "DesktopEntry.h"

#include <algorithm>

namespace tarvimo {

namespace {

constexpr std::size_t kLongestLine = 1024;

// A value with its escapes (\s \n \t \r \\) read; any other backslash stays as it is.
std::string Unescaped(std::string_view value) {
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

} // namespace

std::optional<DesktopEntry> DesktopEntry::Parse(std::string_view text) {
    DesktopEntry entry;
    bool found = false;
    bool inGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kLongestLine || line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
            found = found || inGroup;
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
        const bool known = std::any_of(entry.values_.begin(), entry.values_.end(),
                                       [&](const auto& pair) { return pair.first == key; });
        if (!known)
            entry.values_.emplace_back(std::string(key), Unescaped(value));
    }
    if (!found)
        return std::nullopt;
    return entry;
}

std::optional<std::string> DesktopEntry::Value(std::string_view key) const {
    for (const auto& [name, value] : values_)
        if (name == key)
            return value;
    return std::nullopt;
}

std::optional<std::string> DesktopEntry::Localized(std::string_view key,
                                                   const std::vector<std::string>& locales) const {
    for (const std::string& locale : locales) {
        std::string localized(key);
        localized.append("[").append(locale).append("]");
        if (std::optional<std::string> value = Value(localized); value && !value->empty())
            return value;
    }
    return Value(key);
}

} // namespace tarvimo
