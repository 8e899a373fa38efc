// Who owns a socket: ProcessOwners over a /proc, a cgroup tree and data folders made for the test (processes
// that hand sockets on or vanish, hostile desktop entries), and over the real ones with sockets of this
// test's own.
#include "iphelper/linux/procfs/ProcessOwners.h"
#include "iphelper/linux/sockdiag/SockDiagChannel.h"
#include "tests/support/CaseNames.h"
#include "tests/support/NetNamespace.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tarvimo::netlink {
namespace {

namespace fs = std::filesystem;
using testing::CaseName;
using testing::NamedCase;

// ---------------------------------------------------------------------------------------------------
// Places of the test's own

// Sets an environment variable, or removes it, for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::uint32_t InodeOf(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return static_cast<std::uint32_t>(st.st_ino);
}

// A /proc, a cgroup v2 tree and two data folders in a temporary folder.
class FakePlaces : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tarvimo-owners-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        WriteFile(root_ / "cgroup/cgroup.controllers", "cpu memory\n");
        fs::create_directories(root_ / "proc");
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    OwnerPlaces Places() const {
        OwnerPlaces places;
        places.proc = root_ / "proc";
        places.cgroupRoot = root_ / "cgroup";
        places.dataDirs = {root_ / "data1", root_ / "data2"};
        places.uid = ::geteuid(); // the fake /proc's folders are this user's
        return places;
    }

    fs::path Process(int pid) const { return root_ / "proc" / std::to_string(pid); }

    // A process with its comm and command line (NUL-separated as the kernel has it).
    void AddProcess(int pid, const std::string& comm, const std::string& cmdline) {
        WriteFile(Process(pid) / "comm", comm + "\n");
        WriteFile(Process(pid) / "cmdline", cmdline);
        fs::create_directories(Process(pid) / "fd");
    }

    void Hold(int pid, int fd, std::uint32_t inode) {
        fs::create_symlink("socket:[" + std::to_string(inode) + "]",
                           Process(pid) / "fd" / std::to_string(fd));
    }

    // A cgroup folder under the tree's root; its inode is its id.
    std::uint64_t AddCgroup(const std::string& path) {
        fs::create_directories(root_ / "cgroup" / path);
        return InodeOf(root_ / "cgroup" / path);
    }

    void AddEntry(const std::string& dataDir, const std::string& id, const std::string& text) {
        WriteFile(root_ / dataDir / "applications" / (id + ".desktop"), text);
    }

    SocketRecord Socket(std::uint32_t inode, std::optional<std::uint64_t> cgroupId = std::nullopt) const {
        SocketRecord socket;
        socket.uid = ::geteuid();
        socket.inode = inode;
        socket.cgroupId = cgroupId;
        return socket;
    }

    fs::path root_;
};

constexpr const char* kSlice = "user.slice/user-1000.slice/user@1000.service/app.slice/";

TEST_F(FakePlaces, AppScopeIsNamedByItsDesktopEntry) {
    const ScopedEnv noLocale("LC_ALL", "C");
    const std::uint64_t editor = AddCgroup(std::string(kSlice) + "app-gnome-org.example.Editor-1234.scope");
    const std::uint64_t bare = AddCgroup(std::string(kSlice) + "app-org.example.NoEntry-77.scope");
    AddEntry("data1", "org.example.Editor",
             "# a comment\n[Desktop Action new]\nName=Wrong group\nIcon=wrong\n"
             "[Desktop Entry]\nType=Application\nName=" +
                 std::string(2000, 'L') +
                 "\nName = Editor\nIcon=accessories-text-editor\n"
                 "[Desktop Action other]\nName=Later group\n");
    AddEntry("data2", "org.example.Editor", "[Desktop Entry]\nName=Shadowed\nIcon=shadowed\n");
    // A process of the user's holds the socket too: the scope comes first.
    AddProcess(500, "editor", std::string("editor\0--new", 12));
    Hold(500, 3, 9001);

    ProcessOwners owners(Places());
    const Owner app = owners.Resolve(Socket(9001, editor));
    EXPECT_EQ(app.kind, Owner::Kind::App);
    EXPECT_EQ(app.key, "app:org.example.Editor");
    EXPECT_EQ(app.name, "Editor");
    EXPECT_EQ(app.icon, "accessories-text-editor");
    EXPECT_EQ(app.detail, "org.example.Editor");
    EXPECT_EQ(app.uid, ::geteuid());

    // Another user's socket in a scope of that name is that user's: our entries do not name it.
    SocketRecord theirs = Socket(9003, editor);
    theirs.uid = ::geteuid() + 1;
    EXPECT_EQ(owners.Resolve(theirs).key, "user:" + std::to_string(theirs.uid));

    const Owner noEntry = owners.Resolve(Socket(9002, bare));
    EXPECT_EQ(noEntry.kind, Owner::Kind::App);
    EXPECT_EQ(noEntry.key, "app:org.example.NoEntry");
    EXPECT_EQ(noEntry.name, "org.example.NoEntry");
    EXPECT_EQ(noEntry.icon, "");
}

TEST_F(FakePlaces, LaterDataFolderHoldsWhatTheFirstLacks) {
    const std::uint64_t scope = AddCgroup(std::string(kSlice) + "app-org.example.Viewer-5.scope");
    AddEntry("data2", "org.example.Viewer", "[Desktop Entry]\nName=Viewer\\sTwo\nIcon=/opt/viewer.png\n");
    ProcessOwners owners(Places());
    const Owner app = owners.Resolve(Socket(1, scope));
    EXPECT_EQ(app.name, "Viewer Two");
    EXPECT_EQ(app.icon, "/opt/viewer.png");
}

struct LocaleCase : NamedCase {
    const char* lcAll;
    const char* shown;
};

class LocalizedName : public FakePlaces, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(LocalizedName, FollowsTheMessagesLocale) {
    const ScopedEnv locale("LC_ALL", GetParam().lcAll);
    const std::uint64_t scope = AddCgroup("app-org.example.Editor-1.scope");
    AddEntry("data1", "org.example.Editor",
             "[Desktop Entry]\nName[pt_BR]=Editor BR\nName=Editor\nName[de]=Bearbeiter\n"
             "Name[sr@latin]=Urednik\nName[sr]=Уредник\nName[fr]=\n");
    ProcessOwners owners(Places());
    EXPECT_EQ(owners.Resolve(Socket(1, scope)).name, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Locales, LocalizedName,
                         ::testing::Values(LocaleCase{{"C"}, "C", "Editor"},
                                           LocaleCase{{"LanguageOfACountry"}, "de_AT.UTF-8", "Bearbeiter"},
                                           LocaleCase{{"CountryFirst"}, "pt_BR.UTF-8", "Editor BR"},
                                           LocaleCase{{"OtherCountry"}, "pt_PT", "Editor"},
                                           LocaleCase{{"Modifier"}, "sr_RS.UTF-8@latin", "Urednik"},
                                           LocaleCase{{"WithoutModifier"}, "sr_RS", "Уредник"},
                                           LocaleCase{{"EmptyLocalizedName"}, "fr_FR", "Editor"}),
                         CaseName());

TEST_F(FakePlaces, HostileEntryTextIsKeptAsItsBytes) {
    const std::string name = "Ed\x01it\x1b[31mor \xff\xfe\xc3";
    const std::string icon = "\x7f\xc0\xaf/../icon";
    const std::uint64_t scope = AddCgroup("app-org.example.Hostile-1.scope");
    AddEntry("data1", "org.example.Hostile", "[Desktop Entry]\nName=" + name + "\r\nIcon=" + icon + "\n");
    ProcessOwners owners(Places());
    const Owner app = owners.Resolve(Socket(1, scope));
    EXPECT_EQ(app.name, name);
    EXPECT_EQ(app.icon, icon);
}

TEST_F(FakePlaces, IdThatLeavesTheApplicationsFolderGetsNoEntry) {
    // "data1/applications/../secret.desktop" and "data1/applications/.hidden.desktop" both exist.
    WriteFile(root_ / "data1/secret.desktop", "[Desktop Entry]\nName=Leaked\nIcon=leaked\n");
    AddEntry("data1", ".hidden", "[Desktop Entry]\nName=Hidden\n");
    const std::uint64_t escaping = AddCgroup("app-\\x2e\\x2e\\x2fsecret-1.scope");
    const std::uint64_t dotted = AddCgroup("app-\\x2ehidden-1.scope");
    ProcessOwners owners(Places());
    for (const auto& [cgroup, id] : {std::pair(escaping, "../secret"), std::pair(dotted, ".hidden")}) {
        const Owner app = owners.Resolve(Socket(1, cgroup));
        EXPECT_EQ(app.kind, Owner::Kind::App) << id;
        EXPECT_EQ(app.name, id);
        EXPECT_EQ(app.icon, "") << id;
    }
}

TEST_F(FakePlaces, OtherCgroupsFallToTheProcess) {
    const std::uint64_t session = AddCgroup("user.slice/user-1000.slice/session-2.scope");
    AddProcess(700, "curl", std::string("curl\0https://example.org\0", 25));
    Hold(700, 4, 4242);
    ProcessOwners owners(Places());
    const std::uint64_t unknown = session + 100000;
    for (const std::optional<std::uint64_t>& cgroup :
         {std::optional(session), std::optional(unknown), std::optional<std::uint64_t>()}) {
        const Owner owner = owners.Resolve(Socket(4242, cgroup));
        EXPECT_EQ(owner.kind, Owner::Kind::Process);
        EXPECT_EQ(owner.name, "curl");
    }
}

TEST_F(FakePlaces, NoCgroupV2HierarchyMeansNoApps) {
    const std::uint64_t scope = AddCgroup("app-firefox-1.scope");
    fs::remove(root_ / "cgroup/cgroup.controllers");
    ProcessOwners owners(Places());
    EXPECT_EQ(owners.Resolve(Socket(1, scope)).kind, Owner::Kind::User);
}

TEST_F(FakePlaces, HybridLayoutFindsTheUnifiedHierarchy) {
    fs::remove(root_ / "cgroup/cgroup.controllers");
    WriteFile(root_ / "cgroup/unified/cgroup.controllers", "");
    fs::create_directories(root_ / "cgroup/memory/app-firefox-1.scope"); // a v1 hierarchy: not read
    const std::uint64_t v1 = InodeOf(root_ / "cgroup/memory/app-firefox-1.scope");
    const std::uint64_t v2 = AddCgroup("unified/app-firefox-1.scope");
    ProcessOwners owners(Places());
    EXPECT_EQ(owners.Resolve(Socket(1, v2)).key, "app:firefox");
    owners.BeginTick();
    EXPECT_EQ(owners.Resolve(Socket(1, v1)).kind, Owner::Kind::User);
}

TEST_F(FakePlaces, NewScopeIsFoundAtTheNextTick) {
    ProcessOwners owners(Places());
    const std::uint64_t first = AddCgroup("app-first-1.scope");
    EXPECT_EQ(owners.Resolve(Socket(1, first)).key, "app:first");
    const std::uint64_t second = AddCgroup("app-second-2.scope");
    // The tree was walked once this tick already.
    EXPECT_EQ(owners.Resolve(Socket(1, second)).kind, Owner::Kind::User);
    owners.BeginTick();
    EXPECT_EQ(owners.Resolve(Socket(1, second)).key, "app:second");
    EXPECT_EQ(owners.Resolve(Socket(1, first)).key, "app:first");
}

TEST_F(FakePlaces, ProcessHoldingTheSocket) {
    AddProcess(321, "my prog", std::string("/usr/bin/my prog\0-v\0\0", 22));
    Hold(321, 0, 77); // a pipe or file beside it is no socket
    fs::create_symlink("pipe:[78]", Process(321) / "fd/1");
    fs::create_symlink("socket:[79]", Process(321) / "fd/2");
    Hold(321, 17, 80);
    ProcessOwners owners(Places());
    const Owner owner = owners.Resolve(Socket(80));
    EXPECT_EQ(owner.kind, Owner::Kind::Process);
    EXPECT_EQ(owner.key, "process:my prog");
    EXPECT_EQ(owner.name, "my prog");
    EXPECT_EQ(owner.detail, "/usr/bin/my prog -v");
    EXPECT_EQ(owner.pid, 321);
    EXPECT_EQ(owner.uid, ::geteuid());
    EXPECT_EQ(owners.Resolve(Socket(78)).kind, Owner::Kind::User);
}

TEST_F(FakePlaces, HighestPidOfSeveralHoldersWins) {
    for (const int pid : {120, 4000, 35}) {
        // Appended, not "p" + text: GCC 12 at -O3 takes that for an overlapping copy (-Wrestrict).
        std::string comm = "p";
        comm += std::to_string(pid);
        AddProcess(pid, comm, "");
        Hold(pid, 5, 900);
    }
    ProcessOwners owners(Places());
    EXPECT_EQ(owners.Resolve(Socket(900)).pid, 4000);
}

TEST_F(FakePlaces, HandedOnSocketIsFoundInTheChild) {
    AddProcess(100, "server", "server");
    Hold(100, 5, 555);
    ProcessOwners owners(Places());
    ASSERT_EQ(owners.Resolve(Socket(555)).pid, 100);

    // The parent forked a worker with the socket and closed its own descriptor; the worker execs.
    fs::remove(Process(100) / "fd/5");
    AddProcess(101, "worker", "worker");
    Hold(101, 3, 555);
    owners.BeginTick();
    const Owner owner = owners.Resolve(Socket(555));
    EXPECT_EQ(owner.pid, 101);
    EXPECT_EQ(owner.name, "worker");

    // The same descriptor number reused for another socket is no longer ours.
    fs::remove(Process(101) / "fd/3");
    Hold(101, 3, 556);
    owners.BeginTick();
    EXPECT_EQ(owners.Resolve(Socket(555)).kind, Owner::Kind::User);
    EXPECT_EQ(owners.Resolve(Socket(556)).pid, 101);
}

TEST_F(FakePlaces, ProcStaysUnreadUntilTheNextTick) {
    AddProcess(10, "first", "first");
    Hold(10, 3, 1);
    ProcessOwners owners(Places());
    ASSERT_EQ(owners.Resolve(Socket(1)).name, "first");
    AddProcess(11, "second", "second");
    Hold(11, 3, 2);
    EXPECT_EQ(owners.Resolve(Socket(2)).kind, Owner::Kind::User);
    owners.BeginTick();
    EXPECT_EQ(owners.Resolve(Socket(2)).name, "second");
}

TEST_F(FakePlaces, ProcessThatVanishesIsItsUser) {
    // What is gone when the names are read: the scan reads only the descriptors.
    for (const char* gone : {"comm", "cmdline"}) {
        SCOPED_TRACE(gone);
        const int pid = gone == std::string("comm") ? 30 : 31;
        AddProcess(pid, "brief", "brief");
        Hold(pid, 3, static_cast<std::uint32_t>(pid));
        fs::remove(Process(pid) / gone);
        ProcessOwners owners(Places());
        const Owner owner = owners.Resolve(Socket(static_cast<std::uint32_t>(pid)));
        EXPECT_EQ(owner.kind, Owner::Kind::User);
        EXPECT_EQ(owner.key, "user:" + std::to_string(::geteuid()));
    }

    // Found at one tick, gone at the next: neither the cache nor a new scan has it.
    AddProcess(40, "brief", "brief");
    Hold(40, 3, 40);
    ProcessOwners owners(Places());
    ASSERT_EQ(owners.Resolve(Socket(40)).pid, 40);
    fs::remove_all(Process(40));
    owners.BeginTick();
    EXPECT_EQ(owners.Resolve(Socket(40)).kind, Owner::Kind::User);
}

TEST_F(FakePlaces, SocketsOfOtherUsersAreTheirUsers) {
    AddProcess(200, "ours", "ours");
    Hold(200, 3, 60);
    ProcessOwners owners(Places());

    SocketRecord rootsSocket = Socket(60);
    rootsSocket.uid = ::geteuid() == 0 ? 4'000'000'000u : 0;
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    const bool named = ::getpwuid_r(rootsSocket.uid, &entry, buffer, sizeof buffer, &found) == 0 && found;
    const Owner other = owners.Resolve(rootsSocket);
    EXPECT_EQ(other.kind, Owner::Kind::User);
    EXPECT_EQ(other.key, "user:" + std::to_string(rootsSocket.uid));
    EXPECT_EQ(other.name, named ? std::string(found->pw_name) : std::to_string(rootsSocket.uid));
    EXPECT_EQ(other.uid, rootsSocket.uid);
    EXPECT_EQ(other.pid, 0);

    // uid 0 is root everywhere; 4,000,000,000 is nobody's.
    OwnerPlaces elsewhere = Places();
    elsewhere.uid = 12345;
    ProcessOwners asOther(elsewhere);
    SocketRecord socket = Socket(60);
    socket.uid = 0;
    EXPECT_EQ(asOther.Resolve(socket).name, "root");
    socket.uid = 4'000'000'000u;
    EXPECT_EQ(asOther.Resolve(socket).name, "4000000000");
}

TEST_F(FakePlaces, ProcessesOfAnotherUserAreNotRead) {
    // The folders are this user's; the socket and the places say another's.
    AddProcess(200, "theirs", "theirs");
    Hold(200, 3, 61);
    OwnerPlaces places = Places();
    places.uid = ::geteuid() + 1;
    ProcessOwners owners(places);
    SocketRecord socket = Socket(61);
    socket.uid = places.uid;
    const Owner owner = owners.Resolve(socket);
    EXPECT_EQ(owner.kind, Owner::Kind::User);
    EXPECT_EQ(owner.uid, places.uid);
}

// ---------------------------------------------------------------------------------------------------
// The real /proc and cgroup tree

std::string OwnComm() {
    std::ifstream in("/proc/self/comm");
    std::string comm;
    std::getline(in, comm);
    return comm;
}

SocketRecord LiveSocket(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    SocketRecord socket;
    socket.uid = ::getuid();
    socket.inode = static_cast<std::uint32_t>(st.st_ino);
    return socket;
}

TEST(ProcessOwnersLive, OwnSocketIsThisProcess) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    ProcessOwners owners;
    const Owner owner = owners.Resolve(LiveSocket(fd.get()));
    EXPECT_EQ(owner.kind, Owner::Kind::Process);
    EXPECT_EQ(owner.pid, ::getpid());
    EXPECT_EQ(owner.name, OwnComm());
    EXPECT_EQ(owner.key, "process:" + OwnComm());
}

TEST(ProcessOwnersLive, ChildHoldingTheOnlyDescriptorOwnsTheSocket) {
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    const SocketRecord socket = LiveSocket(fd.get());
    ProcessOwners owners;
    ASSERT_EQ(owners.Resolve(socket).pid, ::getpid());

    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Holds the socket until the parent closes the pipe.
        writeEnd.reset();
        char byte;
        while (::read(readEnd.get(), &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    readEnd.reset();
    fd.reset();
    owners.BeginTick();
    const Owner owner = owners.Resolve(socket);
    writeEnd.reset();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(owner.kind, Owner::Kind::Process);
    EXPECT_EQ(owner.pid, child);
}

// Moves this process into a cgroup for the life of the object and back into the one it was in.
class CgroupVisit {
public:
    CgroupVisit(const std::string& v2Root, const std::string& name) {
        std::ifstream groups("/proc/self/cgroup");
        std::string line;
        while (std::getline(groups, line))
            if (line.rfind("0::", 0) == 0)
                original_ = v2Root + line.substr(3);
        path_ = v2Root + "/" + name;
        if (original_.empty() || ::mkdir(path_.c_str(), 0755) != 0) {
            path_.clear();
            return;
        }
        entered_ = MoveInto(path_);
    }
    ~CgroupVisit() {
        if (entered_ && !MoveInto(original_))
            std::abort(); // the tests after this one would run in the wrong cgroup
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    CgroupVisit(const CgroupVisit&) = delete;
    CgroupVisit& operator=(const CgroupVisit&) = delete;

    bool Entered() const { return entered_; }
    const std::string& Path() const { return path_; }

private:
    static bool MoveInto(const std::string& cgroup) {
        std::ofstream procs(cgroup + "/cgroup.procs");
        procs << ::getpid() << std::flush;
        return static_cast<bool>(procs);
    }

    std::string original_;
    std::string path_;
    bool entered_ = false;
};

std::string CgroupV2Mount() {
    std::ifstream mounts("/proc/self/mounts");
    std::string device, point, type, rest;
    while (mounts >> device >> point >> type && std::getline(mounts, rest))
        if (type == "cgroup2")
            return point;
    return {};
}

// A socket made in a scope of an app, as a desktop would start it, is that app's: the kernel's cgroup id
// of the socket is the scope's folder.
TEST(ProcessOwnersLive, SocketOfAnAppScopeIsTheApp) {
    const std::string v2 = CgroupV2Mount();
    if (v2.empty())
        GTEST_SKIP() << "no cgroup v2 hierarchy";
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a cgroup and a network namespace needs root";
    const std::string pid = std::to_string(::getpid());
    testing::NamespaceGuard spaces;
    const std::string space = "tvowners" + pid;
    if (const auto added = spaces.Add(space); added.status != 0)
        GTEST_SKIP() << "no network namespace: " << added.output;
    // A connection to an address of a veth end of the namespace's own: not loopback, so it is dumped.
    const std::string ip = "ip -n " + space + " ";
    for (const std::string& command :
         {ip + "link set lo up", ip + "link add v0 type veth peer name v1",
          ip + "address add 198.18.79.1/24 dev v0", ip + "link set v0 up", ip + "link set v1 up"}) {
        const auto result = testing::Shell(command);
        ASSERT_EQ(result.status, 0) << command << ": " << result.output;
    }
    const testing::EnterNamespace inside(space);
    ASSERT_TRUE(inside.Entered());

    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47200);
    ::inet_pton(AF_INET, "198.18.79.1", &address.sin_addr);
    const auto* at = reinterpret_cast<const sockaddr*>(&address);
    ASSERT_EQ(::bind(listener.get(), at, sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.get(), 1), 0);

    const CgroupVisit visit(v2, "app-gnome-tarvimo\\x2dtest-" + pid + ".scope");
    ASSERT_TRUE(visit.Entered()) << visit.Path();
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(client.get(), at, sizeof address), 0) << std::strerror(errno);
    const SockDiagBatch batch = DumpTcpSockets(TcpDumpForm::PerFamily);
    ASSERT_EQ(batch.end, SockDiagEnd::Done) << std::strerror(batch.error);
    const SocketRecord own = LiveSocket(client.get());
    const SocketRecord* dumped = nullptr;
    for (const SocketRecord& socket : batch.sockets)
        if (socket.inode == own.inode)
            dumped = &socket;
    ASSERT_NE(dumped, nullptr);
    if (!dumped->cgroupId)
        GTEST_SKIP() << "the kernel gives no cgroup ids";
    struct stat st {};
    ASSERT_EQ(::stat(visit.Path().c_str(), &st), 0);
    EXPECT_EQ(*dumped->cgroupId, st.st_ino);

    ProcessOwners owners;
    const Owner owner = owners.Resolve(*dumped);
    EXPECT_EQ(owner.kind, Owner::Kind::App);
    EXPECT_EQ(owner.key, "app:tarvimo-test");
    EXPECT_EQ(owner.uid, ::getuid());
}

} // namespace
} // namespace tarvimo::netlink
