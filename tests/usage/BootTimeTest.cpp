// When the boot began, from /proc/stat or whatever is at its place: a number only from a whole "btime"
// line, 0 for anything else, and a file that never ends read no further than a limit.
#include "tests/support/LedgerTestSupport.h"

#include "../support/CaseNames.h"
#include "usage/BootTime.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tarvimo::usage {
namespace {

using testing::TempDir;

struct BootTimeCase : tarvimo::testing::NamedCase {
    std::string text;   // the file's text; a path beginning with '/' is read instead
    std::int64_t btime; // what is read
};

class BootTimeFile : public ::testing::TestWithParam<BootTimeCase> {};

TEST_P(BootTimeFile, GivesTheBootTimeOrZero) {
    TempDir dir;
    std::string path = GetParam().text;
    if (!path.starts_with("/")) {
        path = dir / "stat";
        std::ofstream(path) << GetParam().text;
    }
    EXPECT_EQ(ReadBootTime(path), GetParam().btime);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BootTimeFile,
    ::testing::Values(
        BootTimeCase{{"AsTheKernelWritesIt"},
                     "cpu  10 0 5 100 0 0 0 0 0 0\ncpu0 10 0 5 100 0 0 0 0 0 0\nintr 5 1 2 2\nctxt 99\n"
                     "btime 1767225600\nprocesses 42\n",
                     1767225600},
        BootTimeCase{{"LastLineWithoutNewline"}, "ctxt 1\nbtime 1700000000", 1700000000},
        BootTimeCase{{"NoBtime"}, "cpu 1 2 3\n", 0}, BootTimeCase{{"NotANumber"}, "btime soon\n", 0},
        BootTimeCase{{"NoFile"}, "/nonexistent/stat", 0},
        // A file that never ends, and never has a newline.
        BootTimeCase{{"DevZero"}, "/dev/zero", 0}),
    tarvimo::testing::CaseName());

// Something that goes on and on in the file's place (here 64 MiB through a pipe, with no "btime" and no
// newline) is not read to its end: the feeder finds the reader gone before it has sent it all.
TEST(BootTime, StopsReadingWhatNeverEnds) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t feeder = ::fork();
    if (feeder == 0) {
        ::signal(SIGPIPE, SIG_IGN);
        ::close(ends[0]);
        const std::string block(1 << 16, 'x');
        for (int i = 0; i < 1024; ++i)
            if (::write(ends[1], block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                ::_exit(1);
        ::_exit(0);
    }
    ::close(ends[1]);
    EXPECT_EQ(ReadBootTime("/proc/self/fd/" + std::to_string(ends[0])), 0);
    ::close(ends[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(feeder, &status, 0), feeder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the whole stream was read";
}

// /proc/stat gives no size in advance; it is read all the same.
TEST(BootTime, IsReadFromTheKernel) {
    EXPECT_GT(ReadBootTime(), 0);
}

} // namespace
} // namespace tarvimo::usage
