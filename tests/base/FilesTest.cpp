// A small file read whole: what is no regular file is refused without waiting, a file past the limit is
// refused (or cut, when asked), a link is followed or refused as asked.
#include "base/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace tarvimo {
namespace {

namespace fs = std::filesystem;

class ReadSmallFileTest : public ::testing::Test {
protected:
    ReadSmallFileTest() {
        std::string pattern = (fs::temp_directory_path() / "tarvimo-files-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~ReadSmallFileTest() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    std::string Write(const std::string& name, const std::string& text, fs::perms mode = fs::perms(0640)) {
        const fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << text;
        fs::permissions(path, mode);
        return path.string();
    }

    fs::path root_;
};

TEST_F(ReadSmallFileTest, ReadsARegularFileWholeWithItsMode) {
    const std::string path = Write("plain", std::string("two\0lines\n", 10) + "and more\n");
    const SmallFile file = ReadSmallFile(path, 1024);
    ASSERT_TRUE(file) << SmallFileProblem(path, file);
    EXPECT_EQ(file.text, std::string("two\0lines\nand more\n", 19));
    EXPECT_EQ(file.mode, 0640u);
    EXPECT_EQ(SmallFileProblem(path, file), "");

    const SmallFile empty = ReadSmallFile(Write("empty", ""), 1024);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.text, "");
}

TEST_F(ReadSmallFileTest, AMissingFileIsToldApartFromOneThatCannotBeRead) {
    const std::string missing = (root_ / "missing").string();
    const SmallFile file = ReadSmallFile(missing, 1024);
    EXPECT_FALSE(file);
    EXPECT_TRUE(file.Missing());
    EXPECT_EQ(SmallFileProblem(missing, file), "cannot read " + missing + ": No such file or directory");

    const SmallFile folder = ReadSmallFile(root_.string(), 1024);
    EXPECT_FALSE(folder);
    EXPECT_FALSE(folder.Missing());
    EXPECT_EQ(folder.error, SmallFile::Problem::NotRegularFile);
}

TEST_F(ReadSmallFileTest, TheLimitRefusesALargerFileOrCutsItWhenAsked) {
    const std::string fits = Write("fits", std::string(100, 'a'));
    const std::string over = Write("over", std::string(101, 'b'));
    EXPECT_TRUE(ReadSmallFile(fits, 100));
    const SmallFile refused = ReadSmallFile(over, 100);
    EXPECT_EQ(refused.error, SmallFile::Problem::TooLarge);
    EXPECT_EQ(refused.text, "");
    EXPECT_EQ(SmallFileProblem(over, refused), "cannot read " + over + ": larger than 100 bytes");

    const SmallFile cut = ReadSmallFile(over, 100, {.cutAtLimit = true});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut.text, std::string(100, 'b'));
}

// The files of /proc say they are empty and are not: the limit holds by what is read, not by their size.
TEST_F(ReadSmallFileTest, AFileThatGivesNoSizeIsReadUpToTheLimit) {
    const std::string path = "/proc/self/cmdline";
    const SmallFile whole = ReadSmallFile(path, 1 << 20);
    ASSERT_TRUE(whole) << SmallFileProblem(path, whole);
    ASSERT_GT(whole.text.size(), 4u);
    EXPECT_EQ(ReadSmallFile(path, 4).error, SmallFile::Problem::TooLarge);
    const SmallFile cut = ReadSmallFile(path, 4, {.cutAtLimit = true});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut.text, whole.text.substr(0, 4));
}

TEST_F(ReadSmallFileTest, ADeviceIsRefusedRatherThanReadWithoutEnd) {
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        SCOPED_TRACE(device);
        const SmallFile file = ReadSmallFile(device, 1024);
        EXPECT_EQ(file.error, SmallFile::Problem::NotRegularFile);
        EXPECT_EQ(SmallFileProblem(device, file),
                  std::string("cannot read ") + device + ": not a regular file");
    }
}

// A FIFO with no writer would hold a reader that waits for one for ever. Should the read wait, a writer
// comes and goes after a while to let it go, and the test sees that it was needed.
TEST_F(ReadSmallFileTest, AFifoIsRefusedWithoutWaitingForAWriter) {
    const std::string path = (root_ / "fifo").string();
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> rescued{false};
    std::thread rescuer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!returned && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (returned)
            return;
        rescued = true;
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    });
    const SmallFile file = ReadSmallFile(path, 1024);
    returned = true;
    rescuer.join();
    EXPECT_FALSE(rescued) << "the read waited for a writer";
    EXPECT_EQ(file.error, SmallFile::Problem::NotRegularFile);
}

TEST_F(ReadSmallFileTest, ALinkIsFollowedOrRefusedAsAsked) {
    const std::string target = Write("target", "through the link\n");
    const fs::path link = root_ / "link";
    fs::create_symlink(target, link);

    const SmallFile followed = ReadSmallFile(link.string(), 1024);
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed.text, "through the link\n");

    const SmallFile refused = ReadSmallFile(link.string(), 1024, {.followLinks = false});
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.Missing());
    EXPECT_EQ(refused.error, SmallFile::Problem::CannotOpen);
    EXPECT_EQ(refused.errnoCode, ELOOP);
    // A plain file reads the same either way.
    EXPECT_TRUE(ReadSmallFile(target, 1024, {.followLinks = false}));
}

} // namespace
} // namespace tarvimo
