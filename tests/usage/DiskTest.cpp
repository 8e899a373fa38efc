// Ledgers on disks that refuse: a read-only file system and a full one. Each case runs in a child
// process with a mount namespace of its own, on a tmpfs of a few hundred kilobytes; skipped where
// mount namespaces cannot be made (without root).
#include "tests/support/LedgerTestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace tarvimo::usage {
namespace {

using namespace std::chrono_literals;
using testing::ManualClock;
using testing::Row;
using testing::StoredTotal;
using testing::TempDir;

// What a case found wrong, one line each; "" when everything held.
class Findings {
public:
    void Check(bool held, const std::string& what) {
        if (!held)
            text_ += what + "\n";
    }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

struct Outcome {
    bool skipped = false;
    std::string text; // the findings, or why it was skipped
};

// Runs `body` in a child whose `dir` is a fresh tmpfs of `size` (mount namespace of its own).
Outcome OnOwnTmpfs(const std::string& dir, const char* size, const std::function<void(Findings&)>& body) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {false, "pipe: " + std::string(std::strerror(errno))};
    const pid_t child = ::fork();
    if (child < 0)
        return {false, "fork: " + std::string(std::strerror(errno))};
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string report;
        const std::string options = std::string("size=") + size + ",mode=0700";
        if (::unshare(CLONE_NEWNS) != 0)
            report = "SKIP unshare(CLONE_NEWNS): " + std::string(std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                 ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
            report = "SKIP mount: " + std::string(std::strerror(errno));
        else {
            Findings findings;
            body(findings);
            report = findings.Text();
        }
        const ssize_t written = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    char chunk[1024];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], chunk, sizeof chunk)) > 0)
        report.append(chunk, static_cast<std::size_t>(got));
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {false, "the child ended abnormally (status " + std::to_string(status) + "): " + report};
    if (report.rfind("SKIP ", 0) == 0)
        return {true, report.substr(5)};
    return {false, report};
}

class Disk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mount namespaces need root";
    }

    TempDir dir_;
    std::string path_ = dir_ / "usage.sqlite3";
    ManualClock clock_;
};

TEST_F(Disk, AReadOnlyFileSystemIsShownAsItIsAndNothingIsMadeOnIt) {
    const Outcome outcome = OnOwnTmpfs(dir_.Path(), "256k", [&](Findings& findings) {
        {
            UsageRecorder writer(path_, "boot", clock_.Function());
            writer.Cycle({Row("eth0", 2, 100, 0)});
            writer.Cycle({Row("eth0", 2, 140, 0)});
            findings.Check(writer.Flush(), "the first write failed: " + writer.Status().text);
        }
        if (::mount(nullptr, dir_.Path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            findings.Check(false, "remount: " + std::string(std::strerror(errno)));
            return;
        }
        const std::set<std::string> files = dir_.Files();
        UsageRecorder recorder(path_, "boot", clock_.Function());
        findings.Check(recorder.Status().state == LedgerState::CannotWrite,
                       "state: " + recorder.Status().text);
        findings.Check(!recorder.Status().writing && recorder.Status().readable, "writing or unreadable");
        findings.Check(recorder.Status().text.find("cannot be written") != std::string::npos,
                       "text: " + recorder.Status().text);
        const std::optional<UsageReport> shown = recorder.Report("eth0", 1);
        findings.Check(shown && shown->total == Amount{40, 0}, "the ledger is not shown as it is");
        recorder.Cycle({Row("eth0", 2, 500, 0)});
        findings.Check(!recorder.Flush(), "a write on a read-only disk reported success");
        findings.Check(dir_.Files() == files, "files appeared on a read-only disk");

        // No ledger yet, and its folder cannot be made.
        UsageRecorder nowhere(dir_ / "state/tarvimo/usage.sqlite3", "boot", clock_.Function());
        findings.Check(nowhere.Status().state == LedgerState::CannotWrite && !nowhere.Status().readable,
                       "without a folder: " + nowhere.Status().text);
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

TEST_F(Disk, AReadOnlyLedgerFileInAWritableFolderIsShownAndNotWritten) {
    const Outcome outcome = OnOwnTmpfs(dir_.Path(), "256k", [&](Findings& findings) {
        {
            UsageRecorder writer(path_, "boot", clock_.Function());
            writer.Cycle({Row("eth0", 2, 100, 0)});
            writer.Cycle({Row("eth0", 2, 140, 0)});
            findings.Check(writer.Flush(), "the first write failed: " + writer.Status().text);
        }
        // The file alone, bound onto itself read-only.
        if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            findings.Check(false, "bind mount: " + std::string(std::strerror(errno)));
            return;
        }
        const std::string before = testing::FileBytes(path_);
        UsageRecorder recorder(path_, "boot", clock_.Function());
        findings.Check(recorder.Status().state == LedgerState::CannotWrite,
                       "state: " + recorder.Status().text);
        findings.Check(!recorder.Status().writing && recorder.Status().readable, "writing or unreadable");
        const std::optional<UsageReport> shown = recorder.Report("eth0", 1);
        findings.Check(shown && shown->total == Amount{40, 0}, "the ledger is not shown as it is");
        recorder.Cycle({Row("eth0", 2, 500, 0)});
        findings.Check(!recorder.Flush(), "a write to a read-only file reported success");
        findings.Check(testing::FileBytes(path_) == before, "the read-only file changed");
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

TEST_F(Disk, AFullDiskKeepsTheAmountsInMemoryAndWritesThemOnceThereIsRoom) {
    const Outcome outcome = OnOwnTmpfs(dir_.Path(), "256k", [&](Findings& findings) {
        UsageRecorder recorder(path_, "boot", clock_.Function());
        recorder.Cycle({Row("eth0", 2, 0, 0), Row("eth1", 3, 0, 0)});
        recorder.Cycle({Row("eth0", 2, 100, 1), Row("eth1", 3, 0, 0)});
        findings.Check(recorder.Flush(), "the first write failed: " + recorder.Status().text);

        const std::string filler = dir_ / "filler";
        {
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            const std::string block(4096, 'f');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            while (::write(fd, block.data(), 1) > 0) {
            }
            findings.Check(errno == ENOSPC, "the disk did not fill: " + std::string(std::strerror(errno)));
            ::close(fd);
        }
        for (std::uint64_t rx = 200; rx <= 1000; rx += 200) {
            clock_.Advance(1s);
            recorder.Cycle({Row("eth0", 2, rx, 1), Row("eth1", 3, rx, rx)});
        }
        // Each write is copied into the file, so the log's pages are used again: a write that fits in
        // them finds room on a full disk. One with many new devices needs pages the log has not had.
        TMIBIfArray many{Row("eth0", 2, 1000, 1), Row("eth1", 3, 1000, 1000)};
        for (std::uint32_t index = 10; index < 400; ++index)
            many.push_back(Row("veth" + std::to_string(index), index, 0, 0));
        recorder.Cycle(many);
        findings.Check(!recorder.Flush(), "a write on a full disk reported success");
        findings.Check(recorder.Status().state == LedgerState::Retrying && recorder.Status().writing,
                       "state: " + recorder.Status().text);
        findings.Check(recorder.Status().text.find("full") != std::string::npos,
                       "text: " + recorder.Status().text);
        const std::optional<UsageReport> shown = recorder.Report("eth0", 1);
        findings.Check(shown && shown->total == Amount{1000, 1}, "the page does not show the kept amounts");

        clock_.Advance(1s);
        many[0] = Row("eth0", 2, 1100, 1);
        recorder.Cycle(many);
        ::unlink(filler.c_str());
        findings.Check(recorder.Flush(), "the write after freeing space failed: " + recorder.Status().text);
        findings.Check(recorder.Status().state == LedgerState::Recording,
                       "state after: " + recorder.Status().text);
        findings.Check(StoredTotal(path_, "eth0") == Amount{1100, 1}, "eth0's total is not exact");
        findings.Check(StoredTotal(path_, "eth1") == Amount{1000, 1000}, "eth1's total is not exact");
    });
    if (outcome.skipped)
        GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.text, "");
}

} // namespace
} // namespace tarvimo::usage
