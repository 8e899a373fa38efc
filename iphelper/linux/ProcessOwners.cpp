#include "iphelper/linux/ProcessOwners.h"

#include "base/DesktopEntry.h"
#include "base/Files.h"
#include "base/Places.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvimo::netlink {

namespace {

constexpr std::size_t kCommBytes = 64;
constexpr std::size_t kCmdlineBytes = 4096;
constexpr std::size_t kDesktopFileBytes = 64 * 1024;
constexpr int kCgroupDepth = 32;
// Caches that nothing else empties are dropped whole past this many entries.
constexpr std::size_t kCacheEntries = 4096;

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

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool RemoveSuffix(std::string_view& text, std::string_view suffix) {
    if (text.size() < suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
        return false;
    text.remove_suffix(suffix.size());
    return true;
}

// The first `limit` bytes of a small regular file; none when it cannot be read. A FIFO or device in its
// place is refused rather than waited on. Cut rather than refused past the limit: a long command line
// is shown by its start.
std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit) {
    SmallFile file = ReadSmallFile(path, limit, {.CutAtLimit = true});
    if (!file)
        return std::nullopt;
    return std::move(file.Text);
}

template <typename Number> std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

// The inode of "socket:[INODE]", none for any other link.
std::optional<std::uint32_t> SocketInodeOfLink(std::string_view link) {
    constexpr std::string_view kPrefix = "socket:[";
    if (link.size() < kPrefix.size() + 2 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
        return std::nullopt;
    return ParseNumber<std::uint32_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A directory opened for reading from a descriptor it then owns; null when it cannot be opened.
DirPtr OpenDirAt(int at, const char* name) {
    UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    DirPtr dir(::fdopendir(fd.get()));
    if (dir)
        fd.release();
    return dir;
}

bool IsDots(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Walks the cgroup directories under `dir`, each one's inode to its name's desktop id.
void WalkCgroups(DIR* dir, int depth, std::unordered_map<std::uint64_t, std::optional<std::string>>& out) {
    while (const dirent* entry = ::readdir(dir)) {
        if (IsDots(entry->d_name) || (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN))
            continue;
        UniqueFd fd(::openat(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0)
            continue;
        out[st.st_ino] = DesktopIdOfUnit(entry->d_name);
        if (depth + 1 >= kCgroupDepth)
            continue;
        DirPtr child(::fdopendir(fd.get()));
        if (!child)
            continue;
        fd.release();
        WalkCgroups(child.get(), depth + 1, out);
    }
}

// The folder of the cgroup v2 hierarchy: `root` itself, or its "unified" folder where v1 hierarchies sit
// beside it; empty when there is none.
std::string FindCgroupV2Root(const std::string& root) {
    for (const std::string& candidate : {root, root + "/unified"}) {
        struct stat st {};
        if (::stat((candidate + "/cgroup.controllers").c_str(), &st) == 0)
            return candidate;
    }
    return {};
}

// The locale keys of a localized Name, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER,
// lang, as the desktop entry format matches them.
std::vector<std::string> LocaleNamesFromEnvironment() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr)
        return {};
    std::string_view text = locale;
    std::string_view modifier;
    if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
        modifier = text.substr(at + 1);
        text = text.substr(0, at);
    }
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos)
        text = text.substr(0, dot);
    std::string_view country;
    std::string_view language = text;
    if (const std::size_t underscore = text.find('_'); underscore != std::string_view::npos) {
        country = text.substr(underscore + 1);
        language = text.substr(0, underscore);
    }
    if (language.empty() || language == "C" || language == "POSIX")
        return {};
    const std::string lang(language);
    std::vector<std::string> names;
    if (!country.empty() && !modifier.empty())
        names.push_back(lang + "_" + std::string(country) + "@" + std::string(modifier));
    if (!country.empty())
        names.push_back(lang + "_" + std::string(country));
    if (!modifier.empty())
        names.push_back(lang + "@" + std::string(modifier));
    names.push_back(lang);
    return names;
}

// Whether a desktop id could name a file of its own in an applications folder, and nothing outside it.
bool IsSafeDesktopId(std::string_view id) {
    return !id.empty() && id.front() != '.' && id.find('/') == std::string_view::npos &&
           id.find("..") == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::string UserKey(std::uint32_t uid) {
    return "user:" + std::to_string(uid);
}

std::optional<std::string> LoginName(std::uint32_t uid) {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = suggested > 0 ? static_cast<std::size_t>(suggested) : 1024;
    for (; size <= 1024 * 1024; size *= 2) {
        std::string buffer(size, '\0');
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE)
            continue;
        if (error != 0 || found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0')
            return std::nullopt;
        return std::string(found->pw_name);
    }
    return std::nullopt;
}

OwnerPlaces OwnPlaces() {
    OwnerPlaces places;
    places.uid = ::getuid();
    return places;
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

ProcessOwners::ProcessOwners() : ProcessOwners(OwnPlaces()) {}

ProcessOwners::ProcessOwners(OwnerPlaces places)
    : places_(std::move(places)), localeNames_(LocaleNamesFromEnvironment()) {
    if (places_.dataDirs.empty())
        places_.dataDirs = XdgDataFolders();
}

void ProcessOwners::BeginTick() {
    procScanAllowed_ = true;
    cgroupScanAllowed_ = true;
}

Owner ProcessOwners::Resolve(const SocketRecord& socket) {
    // Another user's scope is named by that user's desktop entries, which are not ours to read: their
    // sockets are theirs, not one of our apps'.
    if (socket.cgroupId && socket.uid == places_.uid) {
        if (std::optional<Owner> app = AppOwner(*socket.cgroupId)) {
            app->uid = socket.uid;
            return *std::move(app);
        }
    }
    if (socket.uid == places_.uid && socket.inode != 0) {
        if (std::optional<Owner> process = ProcessOwner(socket.inode)) {
            process->uid = socket.uid;
            return *std::move(process);
        }
    }
    return UserOwner(socket.uid);
}

std::optional<Owner> ProcessOwners::AppOwner(std::uint64_t cgroupId) {
    if (!cgroupV2Root_)
        cgroupV2Root_ = FindCgroupV2Root(places_.cgroupRoot);
    if (cgroupV2Root_->empty())
        return std::nullopt;
    auto found = cgroupApps_.find(cgroupId);
    if (found == cgroupApps_.end()) {
        if (!cgroupScanAllowed_ || cgroupsMissed_.contains(cgroupId))
            return std::nullopt;
        ScanCgroups();
        found = cgroupApps_.find(cgroupId);
        if (found == cgroupApps_.end()) {
            cgroupsMissed_.insert(cgroupId);
            return std::nullopt;
        }
    }
    if (!found->second)
        return std::nullopt;
    const std::string& id = *found->second;
    Owner owner;
    owner.kind = Owner::Kind::App;
    owner.key = "app:" + id;
    owner.detail = id;
    owner.name = id;
    if (const AppEntry* entry = EntryOf(id)) {
        if (!entry->name.empty())
            owner.name = entry->name;
        owner.icon = entry->icon;
    }
    return owner;
}

std::optional<Owner> ProcessOwners::ProcessOwner(std::uint32_t inode) {
    auto found = holders_.find(inode);
    if (found == holders_.end() || !HolderStillHolds(found->second, inode)) {
        if (found != holders_.end()) {
            names_.erase(found->second.pid);
            holders_.erase(found);
        } else if (inodesMissed_.contains(inode)) {
            return std::nullopt;
        }
        if (!procScanAllowed_)
            return std::nullopt;
        ScanProcesses();
        found = holders_.find(inode);
        if (found == holders_.end()) {
            inodesMissed_.insert(inode);
            return std::nullopt;
        }
    }
    const Holder holder = found->second;
    const ProcessNames* names = NamesOf(holder.pid);
    if (names == nullptr)
        return std::nullopt;
    Owner owner;
    owner.kind = Owner::Kind::Process;
    owner.key = "process:" + names->comm;
    owner.name = names->comm;
    owner.detail = names->cmdline;
    owner.pid = holder.pid;
    return owner;
}

Owner ProcessOwners::UserOwner(std::uint32_t uid) {
    auto found = userNames_.find(uid);
    if (found == userNames_.end()) {
        if (userNames_.size() >= kCacheEntries)
            userNames_.clear();
        found = userNames_.emplace(uid, LoginName(uid).value_or(std::to_string(uid))).first;
    }
    Owner owner;
    owner.kind = Owner::Kind::User;
    owner.key = UserKey(uid);
    owner.name = found->second;
    owner.uid = uid;
    return owner;
}

bool ProcessOwners::HolderStillHolds(const Holder& holder, std::uint32_t inode) const {
    const std::string path =
        places_.proc + "/" + std::to_string(holder.pid) + "/fd/" + std::to_string(holder.fd);
    char link[64];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
        return false;
    const std::optional<std::uint32_t> held =
        SocketInodeOfLink(std::string_view(link, static_cast<std::size_t>(length)));
    return held && *held == inode;
}

void ProcessOwners::ScanProcesses() {
    procScanAllowed_ = false;
    holders_.clear();
    inodesMissed_.clear();
    names_.clear();
    const DirPtr proc(OpenDirAt(AT_FDCWD, places_.proc.c_str()));
    if (!proc)
        return;
    while (const dirent* entry = ::readdir(proc.get())) {
        const std::optional<std::int32_t> pid = ParseNumber<std::int32_t>(entry->d_name);
        if (!pid || *pid <= 0)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(proc.get()), entry->d_name, &st, 0) != 0 || st.st_uid != places_.uid)
            continue;
        const std::string fdPath = std::string(entry->d_name) + "/fd";
        const DirPtr fds(OpenDirAt(::dirfd(proc.get()), fdPath.c_str()));
        if (!fds)
            continue;
        while (const dirent* fdEntry = ::readdir(fds.get())) {
            const std::optional<std::int32_t> fd = ParseNumber<std::int32_t>(fdEntry->d_name);
            if (!fd)
                continue;
            char link[64];
            const ssize_t length = ::readlinkat(::dirfd(fds.get()), fdEntry->d_name, link, sizeof link);
            if (length <= 0 || static_cast<std::size_t>(length) == sizeof link)
                continue;
            const std::optional<std::uint32_t> inode =
                SocketInodeOfLink(std::string_view(link, static_cast<std::size_t>(length)));
            if (!inode)
                continue;
            // After a fork both hold the socket; the child, with the higher PID, is the one likely to use it.
            auto [held, fresh] = holders_.try_emplace(*inode, Holder{*pid, *fd});
            if (!fresh && held->second.pid < *pid)
                held->second = Holder{*pid, *fd};
        }
    }
}

void ProcessOwners::ScanCgroups() {
    cgroupScanAllowed_ = false;
    cgroupApps_.clear();
    cgroupsMissed_.clear();
    const DirPtr root(OpenDirAt(AT_FDCWD, cgroupV2Root_->c_str()));
    if (!root)
        return;
    struct stat st {};
    if (::fstat(::dirfd(root.get()), &st) == 0)
        cgroupApps_[st.st_ino] = std::nullopt;
    WalkCgroups(root.get(), 0, cgroupApps_);
}

const ProcessOwners::ProcessNames* ProcessOwners::NamesOf(std::int32_t pid) {
    if (const auto found = names_.find(pid); found != names_.end())
        return &found->second;
    const std::string base = places_.proc + "/" + std::to_string(pid) + "/";
    std::optional<std::string> comm = ReadFileStart(base + "comm", kCommBytes);
    if (!comm)
        return nullptr;
    if (!comm->empty() && comm->back() == '\n')
        comm->pop_back();
    std::optional<std::string> cmdline = ReadFileStart(base + "cmdline", kCmdlineBytes);
    if (!cmdline)
        return nullptr;
    while (!cmdline->empty() && cmdline->back() == '\0')
        cmdline->pop_back();
    std::replace(cmdline->begin(), cmdline->end(), '\0', ' ');
    return &names_.insert_or_assign(pid, ProcessNames{*std::move(comm), *std::move(cmdline)}).first->second;
}

const ProcessOwners::AppEntry* ProcessOwners::EntryOf(const std::string& desktopId) {
    if (const auto found = entries_.find(desktopId); found != entries_.end())
        return found->second ? &*found->second : nullptr;
    if (entries_.size() >= kCacheEntries)
        entries_.clear();
    std::optional<AppEntry> entry;
    std::optional<std::string> text;
    if (IsSafeDesktopId(desktopId)) {
        for (const std::string& dir : places_.dataDirs) {
            text = ReadFileStart(dir + "/applications/" + desktopId + ".desktop", kDesktopFileBytes);
            if (text)
                break;
        }
    }
    if (const std::optional<DesktopEntry> read = text ? DesktopEntry::Parse(*text) : std::nullopt) {
        entry.emplace();
        entry->name = read->Localized("Name", localeNames_).value_or("");
        entry->icon = read->Value("Icon").value_or("");
    }
    const auto stored = entries_.emplace(desktopId, std::move(entry)).first;
    return stored->second ? &*stored->second : nullptr;
}

} // namespace tarvimo::netlink
