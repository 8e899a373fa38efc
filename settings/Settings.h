// The program's settings file, $XDG_CONFIG_HOME/tarvimo/tarvimo.conf, read and written without Qt, and the
// places and facts of this login and boot that every face of the program looks up the same way.
//
// The file is the INI that Qt's QSettings (IniFormat) writes, and files it wrote still read as it read
// them: `[History]` sections, `key=value` lines, values quoted with `"` and QSettings' backslash escapes,
// comments from `;` or a line starting with `#`. A line is a line: one that ends in a backslash by hand
// (`BackupDir=D:\`) is not taken on into the next, as QSettings would take it (neither it nor we ever
// break a value over lines). Writing changes the lines of the keys it sets and nothing else: other
// sections, keys, comments and a user's own lines stay as they were.
#pragma once

#include "base/Places.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvimo::settings {

// $XDG_CONFIG_HOME/tarvimo/tarvimo.conf, or ~/.config/tarvimo/tarvimo.conf; "" when there is no place.
std::string SettingsPath(const EnvironmentLookup& getenv = {});

// This boot's id, which changes at every boot; "" when it cannot be read.
std::string ReadBootId(const std::string& path = "/proc/sys/kernel/random/boot_id");

inline constexpr int kDefaultMonthStartsOn = 1;

// The largest settings file that is read. One is a few hundred bytes, and a thousand plans in it a few
// hundred KiB: a larger file is none of ours, and is taken as unreadable (the defaults, no plans) and
// never rewritten.
inline constexpr std::size_t kLargestSettingsFile = 1 << 20;

// The settings' values, each read with its own check: what cannot be read is the default.
struct Settings {
    bool keepUsage = false; // History/KeepUsage: off when missing, empty, 0, false or a list; else on
    int monthStartsOn = kDefaultMonthStartsOn; // History/MonthStartsOn: 1 to 31; anything else 1
    bool showInTray = false;                   // Tray/ShowInTray: read as KeepUsage is
    // Why the file could not be read ("cannot read PATH: larger than 1048576 bytes"); "" when it was read
    // or is not there.
    std::string problem;

    // A missing or unreadable file gives the defaults, and an unreadable one its Problem.
    static Settings Read(const std::string& path);
};

// Each sets its one key in the file at `path`, keeping the rest of it, and replaces the file in one
// step. They make the missing folders (mode 0700). They return false with the reason in `error` when the
// file could not be read or written, or the value is none the key can hold; the file is then as it was.
bool WriteKeepUsage(const std::string& path, bool on, std::string& error);     // History/KeepUsage
bool WriteShowInTray(const std::string& path, bool on, std::string& error);    // Tray/ShowInTray
bool WriteMonthStartsOn(const std::string& path, int day, std::string& error); // History/MonthStartsOn

// White space as the file's reader takes it, and `text` without it at either end.
bool IsSpace(char c);
std::string_view Trimmed(std::string_view text);

// The INI text as QSettings reads it, one line at a time, for the settings above and their tests.
class IniText {
public:
    explicit IniText(std::string text = {});

    // The value of `key` in `section`, unquoted and unescaped, a doubled '@' at its start made one; the
    // last of several; nothing when the key is absent or its value is a list (a comma outside quotes).
    std::optional<std::string> Value(std::string_view section, std::string_view key) const;
    // Sets `key` in `section` to `value` (plain text that needs no quoting), changing only its lines, or
    // adding one to the section, or the section at the end.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // Removes every part of the file headed `section`, with its comments, up to the next heading.
    void RemoveSection(std::string_view section);
    // The sections that hold at least one key, each once, in the order they first appear.
    std::vector<std::string> Sections() const;
    std::string Text() const;

    // `value` as QSettings writes a text: quoted when it holds `;` `,` `=` or starts or ends with a space,
    // `"` and `\` escaped, control characters as escapes, a leading `@` doubled; every other byte as it
    // is, so that any bytes read back the same.
    static std::string Escaped(std::string_view value);

private:
    struct Entry {
        std::size_t line = 0;
        std::string section;
        std::string key;
        std::string rawValue;
    };
    void Parse();

    std::vector<std::string> lines_;
    bool finalNewline_ = true;
    std::vector<Entry> entries_;
    std::vector<std::pair<std::string, std::size_t>> sectionEnds_; // a section's name and its last line + 1
};

// Reads the settings file at `path` (an empty one when there is none), lets `change` edit it and replaces
// the file in one step with what it made, keeping the file's mode (0600 for a new one) and making the
// missing folders (mode 0700). False with the reason in `error` when the file could not be read or
// written; it is then as it was.
bool RewriteSettingsFile(const std::string& path, const std::function<void(IniText&)>& change,
                         std::string& error);

} // namespace tarvimo::settings
