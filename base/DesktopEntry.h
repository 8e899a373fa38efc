// The [Desktop Entry] group of a desktop entry file (an application's .desktop, an autostart entry), read
// as the desktop entry format has it: `Key=value` lines, `Key[locale]=value` for a translation, comments
// from a leading '#', and the escapes \s \n \t \r \\ in values. Only the first of several values of a key
// counts, as only the first of several such groups does not: the group's lines are all it reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvimo {

class DesktopEntry {
public:
    // The group of `text`; none when it has no [Desktop Entry] line. Lines longer than any real entry's
    // (more than 1024 bytes) are passed over.
    static std::optional<DesktopEntry> Parse(std::string_view text);

    // The first value of `key` ("Name", "Name[de]"), its escapes read; none when the key is absent.
    std::optional<std::string> Value(std::string_view key) const;

    // The value of `key` for the first of `locales` ("de_DE", "de") that has one that is not empty, else
    // `key`'s own; none when neither is there.
    std::optional<std::string> Localized(std::string_view key, const std::vector<std::string>& locales) const;

private:
    std::vector<std::pair<std::string, std::string>> values_; // key as written -> value, escapes read
};

} // namespace tarvimo
