// Whatever is at the ledger's path, it never keeps a reader or the writer waiting: a FIFO, a folder, a
// socket, a device behind a link, or a FIFO in place of the log is refused at once, in words that say
// what is there, and the writer's lock is not held while the recorder cannot write. Each case runs in
// a child of its own, so that one that would block fails instead of holding up the suite.
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"
#include "usage/WriterLock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

namespace tarvimo::usage {
namespace {

using testing::TempDir;

struct KindCase : tarvimo::testing::NamedCase {
    std::function<void(const std::string& path)> make; // puts the thing at (or beside) the ledger's path
    std::string said;                                  // what the status must say of it
};

void MakeFifo(const std::string& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
}

void MakeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ::close(fd);
}

// Runs `what` in a child and returns what it wrote, or a failure when it did not end in time.
std::string InChild(const std::function<std::string()>& what) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const std::string said = what();
        const ssize_t sent = ::write(ends[1], said.data(), said.size());
        ::_exit(sent == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string said;
    pollfd ready{ends[0], POLLIN, 0};
    bool ended = false;
    // Generous: the child does nothing but open a file; only one that waits for ever comes near it.
    while (::poll(&ready, 1, 30'000) == 1) {
        char buffer[512];
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    if (!ended)
        ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended)
        return "[waited] " + said;
    return said;
}

class NotARegularFile : public ::testing::TestWithParam<KindCase> {
protected:
    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
};

TEST_P(NotARegularFile, IsRefusedAtOnceByTheReaderAndTheWriterInWordsThatSayWhatIsThere) {
    ASSERT_NO_FATAL_FAILURE(GetParam().make(path_));
    const std::string read = InChild([&] {
        const LedgerView view = OpenLedgerView(path_);
        return std::string(view.status.readable ? "[readable] " : "") + view.status.text;
    });
    EXPECT_NE(read.find(GetParam().said), std::string::npos) << read;
    EXPECT_EQ(read.find("[readable] "), std::string::npos) << read;
    EXPECT_FALSE(read.starts_with("[waited] ")) << read;

    const std::string written = InChild([&] {
        UsageRecorder recorder(path_, "boot");
        recorder.Cycle({testing::Row("eth0", 2, 10, 10)});
        int error = 0;
        const bool lockFree = WriterLock::Take(path_, error) != nullptr;
        return std::string(recorder.Status().writing ? "[writing] " : "") + (lockFree ? "" : "[lock held] ") +
               recorder.Status().text;
    });
    EXPECT_NE(written.find(GetParam().said), std::string::npos) << written;
    EXPECT_EQ(written.find("[writing] "), std::string::npos) << written;
    EXPECT_EQ(written.find("[lock held] "), std::string::npos) << written;
    EXPECT_FALSE(written.starts_with("[waited] ")) << written;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFile,
    ::testing::Values(KindCase{{"AFifo"}, MakeFifo, "is a FIFO"},
                      KindCase{{"AFolder"},
                               [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0); },
                               "is a folder"},
                      KindCase{{"ASocket"}, MakeSocket, "is a socket"},
                      KindCase{
                          {"ALinkToADevice"},
                          [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
                          "is a symbolic link"},
                      KindCase{{"ALinkToAFifo"},
                               [](const std::string& path) {
                                   MakeFifo(path + ".elsewhere");
                                   ASSERT_EQ(::symlink((path + ".elsewhere").c_str(), path.c_str()), 0);
                               },
                               "is a symbolic link"},
                      KindCase{{"AFifoInPlaceOfTheLog"},
                               [](const std::string& path) {
                                   {
                                       UsageRecorder made(path, "boot");
                                       made.Cycle({testing::Row("eth0", 2, 10, 10)});
                                       ASSERT_TRUE(made.Flush());
                                   }
                                   MakeFifo(path + "-wal");
                               },
                               "-wal is a FIFO"}),
    tarvimo::testing::CaseName());

} // namespace
} // namespace tarvimo::usage
