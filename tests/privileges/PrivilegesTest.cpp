// Tarvimo needs nothing but an ordinary user's rights: the interface source reads both tables, and the
// program starts and paints, in a process that has dropped to nobody with no capability left. And the
// program has no way to start another program: it imports none of the calls that would.
#include "iphelper/linux/LinuxInterfaceSource.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace tarvimo {
namespace {

using testing::UniqueFd;

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

struct Account {
    uid_t uid;
    gid_t gid;
    std::string home;
};

std::optional<Account> Nobody() {
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr)
        return std::nullopt;
    return Account{entry->pw_uid, entry->pw_gid, entry->pw_dir};
}

// A line of /proc/self/status such as "CapEff:\t0000000000000000", without its name.
std::string StatusField(std::string_view name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == ':') {
            const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

// Gives up root for good: no supplementary groups, nobody's group and user, no capability. Returns what
// went wrong, or an empty text.
std::string DropTo(const Account& account) {
    if (setgroups(0, nullptr) != 0)
        return Errno("setgroups");
    if (setgid(account.gid) != 0)
        return Errno("setgid");
    if (setuid(account.uid) != 0)
        return Errno("setuid");
    if (getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid ||
        getegid() != account.gid || getgroups(0, nullptr) != 0)
        return "the process kept other ids";
    if (setuid(0) == 0)
        return "root could be taken back";
    for (const char* set : {"CapEff", "CapPrm", "CapAmb"}) {
        const std::string caps = StatusField(set);
        if (caps.empty() || caps.find_first_not_of('0') != std::string::npos)
            return std::string(set) + " is '" + caps + "', not empty";
    }
    return {};
}

constexpr int kCannotDrop = 3;

struct ChildOutcome {
    int status = -1; // as waitpid gives it
    bool timedOut = false;
    std::string output; // the child's report and whatever it wrote to stdout and stderr
};

// Forks a child that drops to `account` and runs `body`, which returns what went wrong or an empty text
// (or does not return: it may exec). The child exits 0 when `body` succeeds, 1 when it fails and
// kCannotDrop when it could not drop its rights. A child that outlives `limit` is killed.
ChildOutcome RunAs(const Account& account, const std::function<std::string()>& body,
                   std::chrono::seconds limit) {
    ChildOutcome outcome;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        outcome.output = Errno("pipe2");
        return outcome;
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);

    const pid_t child = fork();
    if (child < 0) {
        outcome.output = Errno("fork");
        return outcome;
    }
    if (child == 0) {
        const int out = writeEnd.get();
        const auto report = [out](const std::string& text) {
            std::size_t done = 0;
            while (done < text.size()) {
                const ssize_t written = write(out, text.data() + done, text.size() - done);
                if (written <= 0)
                    break;
                done += std::size_t(written);
            }
        };
        if (dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) {
            report(Errno("dup2"));
            _exit(1);
        }
        if (const std::string failed = DropTo(account); !failed.empty()) {
            report(failed);
            _exit(kCannotDrop);
        }
        const std::string failed = body();
        report(failed);
        _exit(failed.empty() ? 0 : 1);
    }

    writeEnd.reset();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.timedOut = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd watch{readEnd.get(), POLLIN, 0};
        const int ready = poll(&watch, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            outcome.output += Errno("poll");
            kill(child, SIGKILL);
            break;
        }
        if (ready == 0)
            continue;
        char chunk[4096];
        const ssize_t got = read(readEnd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        outcome.output.append(chunk, std::size_t(got));
    }
    while (waitpid(child, &outcome.status, 0) < 0) {
        if (errno != EINTR) {
            outcome.output += Errno("waitpid");
            break;
        }
    }
    return outcome;
}

std::string Describe(const ChildOutcome& outcome) {
    std::string text = outcome.timedOut ? "killed when its time ran out, " : "";
    if (WIFEXITED(outcome.status))
        text += "exit status " + std::to_string(WEXITSTATUS(outcome.status));
    else if (WIFSIGNALED(outcome.status))
        text += "signal " + std::to_string(WTERMSIG(outcome.status));
    return text + "; it wrote:\n" + outcome.output;
}

bool CouldNotDrop(const ChildOutcome& outcome) {
    return WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == kCannotDrop;
}

class Privileges : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "dropping to nobody needs root";
        nobody_ = Nobody();
        if (!nobody_)
            GTEST_SKIP() << "this system has no user nobody";
    }

    std::optional<Account> nobody_;
};

TEST_F(Privileges, TheSourceReadsBothTablesAsNobodyWithNoCapability) {
    const ChildOutcome outcome = RunAs(
        *nobody_,
        [] {
            LinuxInterfaceSource source;
            TMIBIfArray rows;
            // Twice: the first read learns every link, later ones ask only for the counters.
            for (int read = 0; read < 2; ++read) {
                if (!source.ReadIfTable(rows))
                    return std::string("reading the interface table failed");
            }
            const bool lo = std::any_of(rows.begin(), rows.end(), [](const MIB_IFROW& row) {
                return row.dwIndex == 1 && std::string_view(row.szName) == "lo";
            });
            if (!lo)
                return "no lo with index 1 among " + std::to_string(rows.size()) + " interfaces";
            TMibIPAddrArray addresses;
            if (!source.ReadIpAddrTable(addresses))
                return std::string("reading the address table failed");
            const bool loopback =
                std::any_of(addresses.begin(), addresses.end(), [](const MIB_IPADDRROW& row) {
                    return row.dwIndex == 1 && row.dwAddr == htonl(INADDR_LOOPBACK);
                });
            if (!loopback)
                return "no 127.0.0.1 on index 1 among " + std::to_string(addresses.size()) + " addresses";
            return std::string();
        },
        std::chrono::seconds(60));

    if (CouldNotDrop(outcome))
        GTEST_SKIP() << "cannot drop to nobody here: " << outcome.output;
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << Describe(outcome);
}

// A directory of its own that anyone may enter, for what nobody must reach: the build tree may lie
// under a directory that nobody cannot enter.
class SharedDirectory {
public:
    SharedDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvimo-nobody-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            return;
        path_ = pattern;
        std::error_code failed;
        std::filesystem::permissions(path_, std::filesystem::perms(0755), failed);
        ok_ = !failed;
    }
    ~SharedDirectory() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    SharedDirectory(const SharedDirectory&) = delete;
    SharedDirectory& operator=(const SharedDirectory&) = delete;

    // A copy of `file` that anyone may read and run, at `name` (which may name folders, made as needed), or
    // an empty path when it could not be made.
    std::filesystem::path Copy(const std::filesystem::path& file, const std::filesystem::path& name) const {
        const std::filesystem::path copy = (path_ / name).lexically_normal();
        std::error_code failed;
        for (std::filesystem::path folder = copy.parent_path(); ok_ && !failed && folder != path_;
             folder = folder.parent_path()) {
            if (std::filesystem::create_directories(folder, failed))
                std::filesystem::permissions(folder, std::filesystem::perms(0755), failed);
        }
        if (ok_ && !failed)
            std::filesystem::copy_file(file, copy, failed);
        if (ok_ && !failed)
            std::filesystem::permissions(copy, std::filesystem::perms(0755), failed);
        return ok_ && !failed ? copy : std::filesystem::path();
    }

private:
    std::filesystem::path path_;
    bool ok_ = false;
};

// The environment of an ordinary user without a desktop: the caller's, less what names root's session
// or a display. A sanitizer's suppression file is handed over as a copy in `shared`.
std::vector<std::string> UserEnvironment(const Account& account, const SharedDirectory& shared) {
    static const std::set<std::string, std::less<>> dropped = {"HOME",
                                                               "USER",
                                                               "LOGNAME",
                                                               "DISPLAY",
                                                               "WAYLAND_DISPLAY",
                                                               "DBUS_SESSION_BUS_ADDRESS",
                                                               "XAUTHORITY",
                                                               "QT_QPA_PLATFORM",
                                                               "TARVIMO_EXIT_AFTER_FIRST_PAINT"};
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string variable(*entry);
        const std::string name = variable.substr(0, variable.find('='));
        if (dropped.contains(name) || name.starts_with("XDG_"))
            continue;
        const std::size_t key = variable.find("suppressions=");
        if (name.ends_with("SAN_OPTIONS") && key != std::string::npos) {
            const std::size_t from = key + std::strlen("suppressions=");
            const std::size_t to = std::min(variable.find(':', from), variable.size());
            const std::filesystem::path copy = shared.Copy(variable.substr(from, to - from), name + ".supp");
            variable.replace(from, to - from, copy.string());
        }
        variables.push_back(variable);
    }
    variables.push_back("HOME=" + account.home);
    variables.push_back("USER=nobody");
    variables.push_back("LOGNAME=nobody");
    variables.push_back("QT_QPA_PLATFORM=offscreen");
    variables.push_back("TARVIMO_EXIT_AFTER_FIRST_PAINT=1");
    return variables;
}

TEST_F(Privileges, TheProgramStartsAndPaintsAsNobody) {
    const SharedDirectory shared;
    // The program finds its window's module from its own place, so the copies keep the two apart as built.
    const std::filesystem::path program = shared.Copy(TARVIMO_PROGRAM, "bin/tarvimo");
    ASSERT_FALSE(program.empty()) << "cannot copy " << TARVIMO_PROGRAM;
    const std::filesystem::path module =
        std::filesystem::path("bin") /
        std::filesystem::path(TARVIMO_WINDOW_MODULE)
            .lexically_relative(std::filesystem::path(TARVIMO_PROGRAM).parent_path());
    ASSERT_FALSE(shared.Copy(TARVIMO_WINDOW_MODULE, module).empty())
        << "cannot copy " << TARVIMO_WINDOW_MODULE;
    const std::vector<std::string> variables = UserEnvironment(*nobody_, shared);
    // Built before the fork: the child only execs.
    std::vector<char*> envp;
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const std::string path = program.string();
    char name[] = "tarvimo";
    char* argv[] = {name, nullptr};

    const ChildOutcome outcome = RunAs(
        *nobody_,
        [&] {
            execve(path.c_str(), argv, envp.data());
            return Errno("execve");
        },
        std::chrono::seconds(120));

    if (CouldNotDrop(outcome))
        GTEST_SKIP() << "cannot drop to nobody here: " << outcome.output;
    EXPECT_FALSE(outcome.timedOut) << Describe(outcome);
    EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0) << Describe(outcome);
}

// The names of the functions an ELF file takes from shared libraries, from its dynamic symbol table.
std::optional<std::set<std::string>> ImportedSymbols(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto fits = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= bytes.size() && size <= bytes.size() - offset;
    };
    Elf64_Ehdr header;
    if (!fits(0, sizeof header))
        return std::nullopt;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) ||
        !fits(header.e_shoff, std::uint64_t(header.e_shnum) * sizeof(Elf64_Shdr)))
        return std::nullopt;
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));

    std::set<std::string> imported;
    for (const Elf64_Shdr& symbols : sections) {
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        if (symbols.sh_link >= sections.size() || !fits(symbols.sh_offset, symbols.sh_size))
            return std::nullopt;
        const Elf64_Shdr& names = sections[symbols.sh_link];
        if (!fits(names.sh_offset, names.sh_size))
            return std::nullopt;
        const std::string_view table(bytes.data() + names.sh_offset, names.sh_size);
        for (std::uint64_t at = 0; at + sizeof(Elf64_Sym) <= symbols.sh_size; at += sizeof(Elf64_Sym)) {
            Elf64_Sym symbol;
            std::memcpy(&symbol, bytes.data() + symbols.sh_offset + at, sizeof symbol);
            if (symbol.st_shndx != SHN_UNDEF || symbol.st_name == 0 || symbol.st_name >= table.size())
                continue;
            const std::string_view rest = table.substr(symbol.st_name);
            imported.emplace(rest.substr(0, rest.find('\0')));
        }
    }
    return imported;
}

// The program and the window's module it loads, which runs in the same process.
class PrivilegesProgram : public ::testing::TestWithParam<const char*> {};

TEST_P(PrivilegesProgram, ImportsNothingThatStartsAnotherProgram) {
    const char* const file = GetParam();
    const std::optional<std::set<std::string>> imported = ImportedSymbols(file);
    ASSERT_TRUE(imported.has_value()) << file << " is not an ELF file this test can read";
    // Proof that the table was read: the program starts through this, and the module uses the C library's
    // memory functions like any C++ code.
    ASSERT_TRUE(imported->contains("__libc_start_main") || imported->contains("memcpy"))
        << imported->size() << " imports";

    const std::string_view exact[] = {"system", "popen",   "execl",  "execlp",   "execle",  "execv",
                                      "execvp", "execvpe", "execve", "execveat", "fexecve", "fork",
                                      "vfork",  "_Fork",   "clone",  "clone3"};
    for (const std::string& name : *imported) {
        EXPECT_TRUE(std::find(std::begin(exact), std::end(exact), name) == std::end(exact)) << name;
        EXPECT_FALSE(name.starts_with("posix_spawn")) << name;
        // Nor through Qt's own way of starting programs.
        EXPECT_EQ(name.find("QProcess"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramAndWindow, PrivilegesProgram,
                         ::testing::Values(TARVIMO_PROGRAM, TARVIMO_WINDOW_MODULE));

} // namespace
} // namespace tarvimo
