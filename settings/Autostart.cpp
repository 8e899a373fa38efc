#include "Autostart.h"

#include "base/DesktopEntry.h"
#include "base/Files.h"
#include "base/Utf8.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tarvimo::settings {

namespace {

constexpr std::string_view kGroup = "Desktop Entry";
constexpr std::string_view kHidden = "Hidden";
constexpr std::string_view kGnomeEnabled = "X-GNOME-Autostart-enabled";
// Far above any real entry; a link to something endless is no entry.
constexpr std::size_t kLargestEntry = 64 * 1024;

enum class EntryKind { Missing, Invalid, Enabled, Disabled };

struct Entry {
    EntryKind kind = EntryKind::Missing;
    std::string text;
    mode_t mode = 0644;
};

// The entry at `path`, through a link if it is one, as the desktop would load it.
Entry LoadEntry(const std::string& path) {
    Entry entry;
    // Through a link, as the desktop reads it; one to a pipe or a device is refused at once, never
    // waited on.
    SmallFile file = ReadSmallFile(path, kLargestEntry);
    if (file.Missing())
        return entry;
    entry.kind = EntryKind::Invalid;
    if (!file)
        return entry;
    entry.mode = file.mode & 0777;
    entry.text = std::move(file.text);
    if (!IsValidUtf8(entry.text) || entry.text.find('\0') != std::string::npos)
        return entry;
    const std::optional<DesktopEntry> read = DesktopEntry::Parse(entry.text);
    if (!read)
        return entry;
    const bool hidden = read->Value(kHidden) == "true";
    const bool gnomeOff = read->Value(kGnomeEnabled) == "false";
    entry.kind = hidden || gnomeOff ? EntryKind::Disabled : EntryKind::Enabled;
    return entry;
}

std::string UserEntryPath(const std::string& configHome) {
    return configHome + "/autostart/" + AutostartFileName();
}

// The first system entry there is; Missing when none.
Entry SystemEntry(const std::vector<std::string>& configDirs) {
    for (const std::string& dir : configDirs) {
        Entry entry = LoadEntry(dir + "/autostart/" + AutostartFileName());
        if (entry.kind != EntryKind::Missing)
            return entry;
    }
    return {};
}

bool WriteEntry(const std::string& configHome, const std::string& text, mode_t mode, std::string& error) {
    return MakeFolders(configHome + "/autostart", error) &&
           ReplaceFile(UserEntryPath(configHome), text, mode, error);
}

} // namespace

std::string AutostartFileName() {
    return std::string(TARVIMO_APP_ID) + ".desktop";
}

std::string AutostartEntryText() {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" TARVIMO_APP_NAME "\n"
           "Comment=" TARVIMO_APP_COMMENT "\n"
           "Exec=" TARVIMO_APP_EXEC " --tray\n"
           "Icon=" TARVIMO_APP_ID "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

AutostartState ReadAutostart(const std::string& configHome, const std::vector<std::string>& configDirs) {
    Entry entry = configHome.empty() ? Entry{} : LoadEntry(UserEntryPath(configHome));
    const bool users = entry.kind != EntryKind::Missing;
    if (!users)
        entry = SystemEntry(configDirs);
    switch (entry.kind) {
    case EntryKind::Enabled:
        return AutostartState::On;
    case EntryKind::Disabled:
        return users ? AutostartState::DisabledByUser : AutostartState::Off;
    case EntryKind::Missing:
    case EntryKind::Invalid:
        break;
    }
    return AutostartState::Off;
}

bool WriteAutostart(const std::string& configHome, const std::vector<std::string>& configDirs, bool on,
                    std::string& error) {
    if (configHome.empty()) {
        error = "there is no folder for the settings: neither XDG_CONFIG_HOME nor HOME is set";
        return false;
    }
    const std::string path = UserEntryPath(configHome);
    const Entry user = LoadEntry(path);
    const bool systemStarts = SystemEntry(configDirs).kind == EntryKind::Enabled;
    if (on) {
        switch (user.kind) {
        case EntryKind::Enabled:
            return true;
        case EntryKind::Disabled: {
            IniText ini(user.text);
            if (ini.Value(kGroup, kHidden))
                ini.Set(kGroup, kHidden, "false");
            if (ini.Value(kGroup, kGnomeEnabled))
                ini.Set(kGroup, kGnomeEnabled, "true");
            return WriteEntry(configHome, ini.Text(), user.mode, error);
        }
        case EntryKind::Missing:
            if (systemStarts)
                return true;
            [[fallthrough]];
        case EntryKind::Invalid:
            return WriteEntry(configHome, AutostartEntryText(), 0644, error);
        }
        return true;
    }
    if (user.kind == EntryKind::Disabled || (user.kind != EntryKind::Enabled && !systemStarts))
        return true;
    if (systemStarts) {
        IniText ini(user.kind == EntryKind::Enabled ? user.text : AutostartEntryText());
        ini.Set(kGroup, kHidden, "true");
        return WriteEntry(configHome, ini.Text(), user.kind == EntryKind::Enabled ? user.mode : 0644, error);
    }
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = Reason("cannot remove", path);
        return false;
    }
    return true;
}

} // namespace tarvimo::settings
