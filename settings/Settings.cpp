#include "Settings.h"

#include "base/Ascii.h"
#include "base/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tarvimo::settings {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

constexpr std::string_view kHistory = "History";
constexpr std::string_view kKeepUsage = "KeepUsage";
constexpr std::string_view kMonthStartsOn = "MonthStartsOn";
constexpr std::string_view kTray = "Tray";
constexpr std::string_view kShowInTray = "ShowInTray";

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// QSettings' reading of a value: quotes removed, escapes resolved, unquoted space around it dropped; a
// comma outside quotes makes a list, which no setting here is.
std::optional<std::string> Unescaped(std::string_view raw) {
    raw = Trimmed(raw);
    std::string out;
    bool quoted = false;
    std::size_t kept = 0; // the length up to the last character that was quoted or not space
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') {
            quoted = !quoted;
            kept = out.size();
            continue;
        }
        if (c == ',' && !quoted)
            return std::nullopt;
        if (c != '\\' || i + 1 == raw.size()) {
            out += c;
            if (quoted || !IsSpace(c))
                kept = out.size();
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case 'a':
            out += '\a';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'v':
            out += '\v';
            break;
        case 'x': {
            unsigned code = 0;
            while (i + 1 < raw.size() && HexDigit(raw[i + 1]) >= 0)
                code = (code * 16 + static_cast<unsigned>(HexDigit(raw[++i]))) & 0xFFFF;
            AppendUtf8(out, code);
            break;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned code = static_cast<unsigned>(e - '0');
                while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7')
                    code = (code * 8 + static_cast<unsigned>(raw[++i] - '0')) & 0xFFFF;
                AppendUtf8(out, code);
            } else {
                out += e; // \" \' \\ \? and anything else stand for themselves
            }
        }
        kept = out.size();
    }
    out.resize(kept);
    return out;
}

bool ReadBool(const std::optional<std::string>& value) {
    if (!value)
        return false;
    // As the window read it before: a hand-written "yes" or "on" means on; only nothing, "0" and
    // "false" mean off, and so does a list, which is no single value.
    const std::string_view text = Trimmed(*value);
    return !text.empty() && text != "0" && !EqualsNoCase(text, "false") && text.find(',') == text.npos;
}

int ReadMonthStartsOn(const std::optional<std::string>& value) {
    if (!value)
        return kDefaultMonthStartsOn;
    std::string_view text = Trimmed(*value);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int day = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), day);
    if (problem != std::errc() || end != text.data() + text.size() || text.empty())
        return kDefaultMonthStartsOn;
    return day >= 1 && day <= 31 ? day : kDefaultMonthStartsOn;
}

} // namespace

std::string SettingsPath(const EnvironmentLookup& getenv) {
    const std::string base = XdgBaseDirectory("XDG_CONFIG_HOME", ".config", getenv);
    return base.empty() ? std::string() : base + "/tarvimo/tarvimo.conf";
}

std::string ReadBootId(const std::string& path) {
    // An id is 36 characters and a newline; more is none.
    const SmallFile file = ReadSmallFile(path, 64);
    if (!file)
        return {};
    return file.text.substr(0, file.text.find('\n'));
}

IniText::IniText(std::string text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines_.push_back(text.substr(start));
            finalNewline_ = false;
            break;
        }
        lines_.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    Parse();
}

void IniText::Parse() {
    entries_.clear();
    sectionEnds_.clear();
    std::string section;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = Trimmed(lines_[i]);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            section =
                std::string(Trimmed(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)));
            sectionEnds_.emplace_back(section, i + 1);
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        // A backslash at the end of a line is the value's own (`BackupDir=D:\`), never a value going on
        // over the next line: what that line holds stays its own. We and QSettings write a backslash
        // doubled, which reads as one either way, and never break a value over lines.
        Entry entry{i, section, std::string(Trimmed(line.substr(0, equals))),
                    std::string(line.substr(equals + 1))};
        // A semicolon outside quotes starts a comment.
        bool quoted = false;
        for (std::size_t c = 0; c < entry.rawValue.size(); ++c) {
            if (entry.rawValue[c] == '\\')
                ++c;
            else if (entry.rawValue[c] == '"')
                quoted = !quoted;
            else if (entry.rawValue[c] == ';' && !quoted) {
                entry.rawValue.resize(c);
                break;
            }
        }
        entries_.push_back(std::move(entry));
        if (!sectionEnds_.empty())
            sectionEnds_.back().second = i + 1;
    }
}

std::optional<std::string> IniText::Value(std::string_view section, std::string_view key) const {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->section != section || entry->key != key)
            continue;
        std::optional<std::string> value = Unescaped(entry->rawValue);
        // A text that starts with '@' is written with it doubled, so that it is no @ByteArray(...) or the
        // like of QSettings: one of the two goes.
        if (value && value->size() >= 2 && (*value)[0] == '@' && (*value)[1] == '@')
            value->erase(0, 1);
        return value;
    }
    return std::nullopt;
}

void IniText::Set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string line = std::string(key) + "=" + std::string(value);
    bool found = false;
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->section != section || entry->key != key)
            continue;
        lines_[entry->line] = line;
        found = true;
    }
    if (!found) {
        const auto last = std::find_if(sectionEnds_.rbegin(), sectionEnds_.rend(),
                                       [&](const auto& end) { return end.first == section; });
        if (last != sectionEnds_.rend()) {
            lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last->second), line);
        } else {
            if (!lines_.empty() && !Trimmed(lines_.back()).empty())
                lines_.emplace_back();
            // Built by appending: GCC 12 at -O3 misreads "[" + string (-Wrestrict).
            std::string heading = "[";
            heading.append(section).append("]");
            lines_.push_back(std::move(heading));
            lines_.push_back(line);
        }
    }
    Parse();
}

void IniText::RemoveSection(std::string_view section) {
    std::vector<std::string> kept;
    bool inside = false;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const std::string_view line = Trimmed(lines_[i]);
        if (!line.empty() && line.front() == '[') {
            const std::size_t close = line.find(']');
            inside =
                Trimmed(line.substr(1, close == std::string_view::npos ? line.npos : close - 1)) == section;
        }
        if (!inside)
            kept.push_back(lines_[i]);
    }
    // No blank line left at the end where a section went.
    while (!kept.empty() && Trimmed(kept.back()).empty() && kept.size() < lines_.size())
        kept.pop_back();
    lines_ = std::move(kept);
    Parse();
}

std::vector<std::string> IniText::Sections() const {
    std::vector<std::string> sections;
    for (const Entry& entry : entries_)
        if (std::find(sections.begin(), sections.end(), entry.section) == sections.end())
            sections.push_back(entry.section);
    return sections;
}

std::string IniText::Escaped(std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
    if (!value.empty() && value.front() == '@')
        out += '@';
    bool afterHex = false; // a hex digit right after \x would be read as part of the escape
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (afterHex && HexDigit(c) >= 0) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
            continue;
        }
        afterHex = false;
        switch (c) {
        case '\a':
            out += "\\a";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\v':
            out += "\\v";
            break;
        case '"':
        case '\\':
            out += '\\';
            out += c;
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\x";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
                afterHex = true;
            } else {
                quote = quote || c == ';' || c == ',' || c == '=';
                out += c;
            }
        }
    }
    return quote ? '"' + out + '"' : out;
}

std::string IniText::Text() const {
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    if (!finalNewline_ && !text.empty())
        text.pop_back();
    return text;
}

Settings Settings::Read(const std::string& path) {
    SmallFile file = ReadSmallFile(path, kLargestSettingsFile);
    const IniText ini(std::move(file.text));
    Settings settings;
    if (!file && !file.Missing())
        settings.problem = SmallFileProblem(path, file);
    settings.keepUsage = ReadBool(ini.Value(kHistory, kKeepUsage));
    settings.monthStartsOn = ReadMonthStartsOn(ini.Value(kHistory, kMonthStartsOn));
    settings.showInTray = ReadBool(ini.Value(kTray, kShowInTray));
    return settings;
}

namespace {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}

// Whether another user than this one (and root) can change what `folder` holds: it is theirs, or they
// may write in it. `below` is true for the folders above the one written in: there a sticky folder that
// anyone may write in (/tmp) is fine, as no one but the owner can move what is in it.
bool OthersCanChange(const struct stat& folder, bool below) {
    if (folder.st_uid != 0 && folder.st_uid != geteuid())
        return true;
    const bool othersWrite =
        (folder.st_mode & S_IWOTH) != 0 || ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != getegid());
    return othersWrite && !(below && (folder.st_mode & S_ISVTX) != 0);
}

// Where a write to `path` goes: the path itself, or, when it is a symbolic link (as dotfile managers make
// the settings file), the file its links end at, under a folder whose real path only this user or root
// can change. "" with the reason in `error` otherwise.
std::string WriteTarget(const std::string& path, std::string& error) {
    constexpr int kMostLinks = 40; // as the kernel follows
    std::string at = path;
    for (int links = 0;; ++links) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT)
                break;
            error = Reason("cannot look at", at);
            return {};
        }
        if (!S_ISLNK(info.st_mode))
            break;
        if (links == kMostLinks) {
            error =
                "cannot write " + path + ": more than " + std::to_string(kMostLinks) + " links, or a loop";
            return {};
        }
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
            error = Reason("cannot read the link", at);
            return {};
        }
        target.resize(static_cast<std::size_t>(length));
        at = !target.empty() && target.front() == '/' ? target : FolderOf(at) + "/" + target;
    }
    if (at == path)
        return path;

    const std::string folder = FolderOf(at);
    char* resolved = ::realpath(folder.c_str(), nullptr);
    if (resolved == nullptr) {
        error = Reason("cannot write " + path + " through its link: no folder", folder);
        return {};
    }
    const std::string real = resolved;
    std::free(resolved);
    // The folder written in, and each one above it, must be out of other users' reach: one of theirs
    // could have the file replaced between this look and the write.
    for (std::string above = real;; above = FolderOf(above)) {
        struct stat info {};
        if (::stat(above.c_str(), &info) != 0) {
            error = Reason("cannot look at", above);
            return {};
        }
        if (OthersCanChange(info, above != real)) {
            error = "will not write " + path + " through its link into " + folder +
                    ": another user can change " + above;
            return {};
        }
        if (above == "/")
            break;
    }
    return (real == "/" ? "" : real) + "/" + at.substr(at.rfind('/') + 1);
}

} // namespace

bool RewriteSettingsFile(const std::string& path, const std::function<void(IniText&)>& change,
                         std::string& error) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && !MakeFolders(path.substr(0, slash), error))
        return false;
    // Through a link to the file it ends at, which is replaced in its own folder: the link stays.
    const std::string target = WriteTarget(path, error);
    if (target.empty())
        return false;
    SmallFile file = ReadSmallFile(target, kLargestSettingsFile);
    if (!file && !file.Missing()) {
        error = SmallFileProblem(path, file) + (target == path ? "" : " (a link to " + target + ")");
        return false;
    }
    const mode_t mode = file ? file.mode : 0600;
    IniText ini(std::move(file.text));
    change(ini);
    return ReplaceFile(target, ini.Text(), mode, error);
}

namespace {

// Sets `key` in `section` to `value`, plain text that needs no quoting, as the writers above promise.
bool WriteValue(const std::string& path, std::string_view section, std::string_view key,
                std::string_view value, std::string& error) {
    return RewriteSettingsFile(
        path, [&](IniText& ini) { ini.Set(section, key, value); }, error);
}

} // namespace

bool WriteKeepUsage(const std::string& path, bool on, std::string& error) {
    return WriteValue(path, kHistory, kKeepUsage, on ? "true" : "false", error);
}

bool WriteShowInTray(const std::string& path, bool on, std::string& error) {
    return WriteValue(path, kTray, kShowInTray, on ? "true" : "false", error);
}

bool WriteMonthStartsOn(const std::string& path, int day, std::string& error) {
    if (day < 1 || day > 31) {
        error = "no month starts on day " + std::to_string(day);
        return false;
    }
    return WriteValue(path, kHistory, kMonthStartsOn, std::to_string(day), error);
}

} // namespace tarvimo::settings
