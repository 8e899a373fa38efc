// Data plans in the settings file: written and read back byte for byte whatever their names hold, read
// from files written by hand, and their caps as exact numbers of octets.
#include "plans/Plans.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tarvimo::plans {
namespace {

constexpr std::uint64_t kGB = 1'000'000'000;
constexpr std::uint64_t kGiB = 1ULL << 30;

class PlansFile : public ::testing::Test {
protected:
    // A file of its own for each case: QSettings keeps what it read of a file for the whole process.
    std::string NextPath() {
        return dir_.filePath(QString::number(++case_) + QStringLiteral(".conf")).toStdString();
    }
    static void WriteText(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string ReadText(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    static Plan Home(std::string name = "Home line") {
        return {std::move(name), 50 * kGB, CapUnit::GB, PlanCounts::ReceivedAndSent, {"eth0", "wlan0"}, 1};
    }

    QTemporaryDir dir_;
    int case_ = 0;
};

TEST_F(PlansFile, NamesReadBackAsTheSameBytesAndQSettingsReadsThemToo) {
    struct Case {
        const char* what;
        std::string name;
        bool utf8; // QSettings reads text as UTF-8: the name it sees is comparable only then
    };
    const Case cases[] = {
        {"quotes and backslashes", "\"Home\" \\ line\\", true},
        {"a semicolon, a comma and an equals sign", "a;b,c=d", true},
        {"spaces around it", "  home  ", true},
        {"control characters and a hex digit after one",
         std::string("a\nb\tc\x01"
                     "d\x7f"
                     "e\r\x1b[31m"),
         true},
        {"a NUL", std::string("a\0b", 3), true},
        {"a leading at sign", "@Variant(home)", true},
        {"a heading and a comment sign", "[Plan9] #x ;y", true},
        {"UTF-8", "Kotiyhteys \xc3\xa4 \xe2\x82\xac", true},
        {"bytes that are not UTF-8", "caf\xe9 \xff\xfe \xc3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = NextPath();
        WriteText(path, "[History]\nKeepUsage=true\n");
        std::vector<Plan> plans{Home(c.name), Home("Second")};
        plans[1].counts = PlanCounts::ReceivedOnly;
        plans[1].unit = CapUnit::GiB;
        plans[1].cap = 5 * kGiB / 2;
        plans[1].resetDay = 31;
        plans[1].interfaces = {"wwan0"};
        std::string error;
        ASSERT_TRUE(WritePlans(path, plans, error)) << error;
        const PlansRead read = ReadPlans(path);
        EXPECT_EQ(read.plans, plans) << ReadText(path);
        EXPECT_TRUE(read.problems.empty());
        EXPECT_TRUE(settings::Settings::Read(path).keepUsage);
        if (c.utf8) {
            const QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
            EXPECT_EQ(qt.value(QStringLiteral("Plan1/Name")).toString(), QString::fromStdString(c.name))
                << ReadText(path);
            EXPECT_EQ(qt.value(QStringLiteral("Plan2/Cap")).toString(), QStringLiteral("2.5 GiB"));
        }
        // Written again, the same plans give the same file.
        const std::string once = ReadText(path);
        ASSERT_TRUE(WritePlans(path, plans, error)) << error;
        EXPECT_EQ(ReadText(path), once);
    }
}

TEST_F(PlansFile, ReadsFilesWrittenByHandAndLeavesABrokenSectionAlone) {
    const std::string path = NextPath();
    const std::string broken = "[Plan2]\nName=No cap\nInterfaces=eth0\n";
    WriteText(path, "; my plans\n"
                    "[Plan10]\n"
                    "Name = Phone \n"
                    "Cap=2.5GiB\n"
                    "Counts = Received\n"
                    "Interfaces=  wwan0\t usb0 \n"
                    "[Window]\n"
                    "Geometry=@ByteArray(x)\n"
                    "\n"
                    "[Plan1]\n"
                    "# the line at home\n"
                    "Name=\"Home, line\" ; the name has a comma\n"
                    "Cap=50         ; decimal GB\n"
                    "Interfaces=eth0\n"
                    "ResetDay=15\n"
                    "\n" +
                        broken +
                        "[Plan3]\nName=Home, line\nCap=1 GB\nInterfaces=eth0\n"
                        "[Plan4]\nName=Bad day\nCap=1 GB\nInterfaces=eth0\nResetDay=32\n"
                        "[Plan5]\nName=Bad counts\nCap=1 GB\nInterfaces=eth0\nCounts=sent\n"
                        "[Plan6]\nName=Zero\nCap=0 GB\nInterfaces=eth0\n"
                        "[Plan7]\nName=Nowhere\nCap=1 GB\n"
                        "[Plan8]\nName=Twice\nCap=1 GB\nInterfaces=eth0\n"
                        "[Plan9]\nName=Twice\nCap=1 TB\nInterfaces=eth0\n"
                        "[Planet]\nName=Not a plan\nCap=1 GB\nInterfaces=eth0\n");
    const PlansRead read = ReadPlans(path);
    ASSERT_EQ(read.plans.size(), 3u) << ::testing::PrintToString(read.problems);
    EXPECT_EQ(read.plans[0],
              (Plan{"Home, line", 50 * kGB, CapUnit::GB, PlanCounts::ReceivedAndSent, {"eth0"}, 15}));
    EXPECT_EQ(read.plans[1].name, "Twice");
    EXPECT_EQ(read.plans[2],
              (Plan{"Phone", 5 * kGiB / 2, CapUnit::GiB, PlanCounts::ReceivedOnly, {"wwan0", "usb0"}, 1}));
    const std::vector<std::string> problems = read.problems;
    ASSERT_EQ(problems.size(), 7u) << ::testing::PrintToString(problems);
    const std::vector<std::string> sections{
        "[Plan2]:", "[Plan3]:", "[Plan4]:", "[Plan5]:", "[Plan6]:", "[Plan7]:", "[Plan9]:"};
    for (std::size_t i = 0; i < sections.size(); ++i)
        EXPECT_EQ(problems[i].rfind(sections[i], 0), 0u) << problems[i];
    EXPECT_NE(problems[0].find("cap is missing"), std::string::npos) << problems[0];

    // Writing the plans again replaces the good sections and keeps the broken ones, their numbers and
    // everything else.
    std::string error;
    ASSERT_TRUE(WritePlans(path, {Home("New")}, error)) << error;
    const std::string after = ReadText(path);
    EXPECT_NE(after.find("; my plans\n"), std::string::npos) << after;
    EXPECT_NE(after.find("[Window]\nGeometry=@ByteArray(x)\n"), std::string::npos) << after;
    EXPECT_NE(after.find(broken), std::string::npos) << after;
    EXPECT_EQ(after.find("Phone"), std::string::npos) << after;
    EXPECT_EQ(after.find("ResetDay=15"), std::string::npos) << after;
    const PlansRead again = ReadPlans(path);
    EXPECT_EQ(again.plans, std::vector<Plan>{Home("New")}) << after;
    EXPECT_EQ(again.problems.size(), 7u) << after;
    EXPECT_NE(
        after.find("[Plan1]\nName=New\nCap=50 GB\nCounts=received+sent\nInterfaces=eth0 wlan0\nResetDay=1"),
        std::string::npos)
        << after;
}

// A name that ends in a backslash, as a share's path does, is the name: the line after it is a line of
// its own, and the name is the same after every write.
TEST_F(PlansFile, ANameEndingInABackslashKeepsItsNameAndTheLinesAfterIt) {
    const struct {
        const char* what;
        std::string text;
        std::vector<Plan> want;
    } cases[] = {
        {"before the cap",
         "[Plan1]\nName=Share C:\\\nCap=50 GB\nInterfaces=eth0 wlan0\n",
         {Home("Share C:\\")}},
        {"before the next plan",
         "[Plan1]\nCap=50 GB\nInterfaces=eth0 wlan0\nName=Share C:\\\n[Plan2]\nName=D:\\\nCap=50 "
         "GB\nInterfaces=eth0 wlan0\n",
         {Home("Share C:\\"), Home("D:\\")}},
        {"interfaces too",
         "[Plan1]\nName=Home line\nInterfaces=eth0 wlan0\\\nCap=50 GB\n",
         {Plan{"Home line", 50 * kGB, CapUnit::GB, PlanCounts::ReceivedAndSent, {"eth0", "wlan0\\"}, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = NextPath();
        WriteText(path, c.text);
        const PlansRead read = ReadPlans(path);
        EXPECT_EQ(read.plans, c.want) << ::testing::PrintToString(read.problems);
        std::string error;
        ASSERT_TRUE(WritePlans(path, read.plans, error)) << error;
        EXPECT_EQ(ReadPlans(path).plans, c.want) << ReadText(path);
    }
}

// A file that is none of ours gives no plans and says why; writing leaves it in its place.
TEST_F(PlansFile, AFileThatIsNoneOfOursGivesNoPlansAndIsLeftAlone) {
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        const char* says;
    } cases[] = {
        {"a link to /dev/zero",
         [](const std::string& path) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
         "not a regular file"},
        {"a file of 100 MB",
         [](const std::string& path) {
             WriteText(path, "[Plan1]\nName=Home\nCap=1\nInterfaces=eth0\n");
             ASSERT_EQ(truncate(path.c_str(), 100'000'000), 0);
         },
         "larger than"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = NextPath();
        c.make(path);
        const PlansRead read = ReadPlans(path);
        EXPECT_TRUE(read.plans.empty());
        ASSERT_EQ(read.problems.size(), 1u);
        EXPECT_NE(read.problems[0].find(path), std::string::npos) << read.problems[0];
        EXPECT_NE(read.problems[0].find(c.says), std::string::npos) << read.problems[0];
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        std::string error;
        EXPECT_FALSE(WritePlans(path, {Home()}, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
    }
}

// A section that repeats an earlier plan's name is shadowed by it, and goes with it when the plans are
// written: the plans read back are the plans written, not that copy come back to life.
TEST_F(PlansFile, APlanWrittenTwiceByHandGoesWithTheFirst) {
    const std::string twice = "[Plan1]\nName=Home\nCap=1 GB\nInterfaces=eth0\n"
                              "[Plan2]\nName=Home\nCap=2 GB\nInterfaces=eth0\n"
                              "[Plan3]\nName=Broken\nInterfaces=eth0\n";
    const struct {
        const char* what;
        std::vector<Plan> plans;
    } cases[] = {
        {"none", {}},
        {"another", {Home("Away")}},
        {"the same name", {Home("Home")}},
        {"two", {Home("Away"), Home("Home")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = NextPath();
        WriteText(path, twice);
        const PlansRead before = ReadPlans(path);
        ASSERT_EQ(before.plans.size(), 1u);
        ASSERT_EQ(before.problems.size(), 2u);
        std::string error;
        ASSERT_TRUE(WritePlans(path, c.plans, error)) << error;
        const PlansRead after = ReadPlans(path);
        EXPECT_EQ(after.plans, c.plans) << ReadText(path);
        // The section that holds no plan at all stays for its owner to put right.
        EXPECT_NE(ReadText(path).find("[Plan3]\nName=Broken\nInterfaces=eth0\n"), std::string::npos)
            << ReadText(path);
    }
}

TEST_F(PlansFile, NoPlansAreNoneAndWritingNoneRemovesThem) {
    EXPECT_TRUE(ReadPlans(NextPath()).plans.empty()) << "a file that is missing";
    EXPECT_TRUE(ReadPlans(NextPath()).problems.empty()) << "a file that is missing";
    const std::string path = NextPath();
    WriteText(path, "[History]\nKeepUsage=true\n\n[Plan1]\nName=Home\nCap=1\nInterfaces=eth0\n");
    ASSERT_EQ(ReadPlans(path).plans.size(), 1u);
    std::string error;
    ASSERT_TRUE(WritePlans(path, {}, error)) << error;
    EXPECT_EQ(ReadText(path), "[History]\nKeepUsage=true\n");
}

TEST_F(PlansFile, APlanThatCannotBeKeptIsNotWrittenAndTheFileStaysAsItWas) {
    struct Case {
        const char* what;
        std::vector<Plan> plans;
        const char* reason;
    };
    const auto with = [](auto change) {
        Plan plan{"Home", kGB, CapUnit::GB, PlanCounts::ReceivedAndSent, {"eth0"}, 1};
        change(plan);
        return plan;
    };
    const Case cases[] = {
        {"no name", {with([](Plan& p) { p.name.clear(); })}, "name"},
        {"two of one name", {with([](Plan&) {}), with([](Plan& p) { p.cap = 2; })}, "two plans"},
        {"no cap", {with([](Plan& p) { p.cap = 0; })}, "more than 0"},
        {"no interface", {with([](Plan& p) { p.interfaces.clear(); })}, "interface"},
        {"an interface with a space", {with([](Plan& p) { p.interfaces = {"eth 0"}; })}, "interface"},
        {"reset day 0", {with([](Plan& p) { p.resetDay = 0; })}, "1 to 31"},
        {"reset day 32", {with([](Plan& p) { p.resetDay = 32; })}, "1 to 31"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = NextPath();
        const std::string before = "[Plan1]\nName=Old\nCap=1\nInterfaces=eth0\n";
        WriteText(path, before);
        std::string error;
        EXPECT_FALSE(WritePlans(path, c.plans, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(ReadText(path), before);
        if (c.plans.size() == 1) {
            EXPECT_NE(PlanProblem(c.plans.front()), "");
        }
    }
    EXPECT_EQ(PlanProblem(with([](Plan&) {})), "");
}

TEST(PlanCap, IsReadAndWrittenExactlyInDecimalAndBinaryUnits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> octets;
        CapUnit unit;
        const char* written; // CapText of the octets, "" when there are none
    };
    const Case cases[] = {
        {"50 GB", 50 * kGB, CapUnit::GB, "50 GB"},
        {"50", 50 * kGB, CapUnit::GB, "50 GB"},
        {" 2.5GiB ", 5 * kGiB / 2, CapUnit::GiB, "2.5 GiB"},
        {"0.001 gb", 1'000'000, CapUnit::GB, "0.001 GB"},
        {".5 gib", kGiB / 2, CapUnit::GiB, "0.5 GiB"},
        {"1.2345678901 GB", 1'234'567'890, CapUnit::GB, "1.23456789 GB"},
        // Half an octet and more rounds up.
        {"0.0000000005 GB", 1, CapUnit::GB, "0.000000001 GB"},
        {"0.0000000004999 GB", 0, CapUnit::GB, "0 GB"},
        {"0.000000000931322574615478515625 GiB", 1, CapUnit::GiB, "0.000000001 GiB"},
        // Shown in the fewest digits that read back as the same octets, not as 1.0999999996... GiB.
        {"1.1 GiB", 1'181'116'006, CapUnit::GiB, "1.1 GiB"},
        {"0.001 GiB", 1'073'742, CapUnit::GiB, "0.001 GiB"},
        {"9.99999999999 GB", 10 * kGB, CapUnit::GB, "10 GB"},
        {"18446744073.709551615 GB", UINT64_MAX, CapUnit::GB, "18446744073.709551615 GB"},
        {"18446744073.7095516155 GB", std::nullopt, CapUnit::GB, ""},
        {"18446744074 GB", std::nullopt, CapUnit::GB, ""},
        {"-1 GB", std::nullopt, CapUnit::GB, ""},
        {"GB", std::nullopt, CapUnit::GB, ""},
        {"5 MB", std::nullopt, CapUnit::GB, ""},
        {"1e3", std::nullopt, CapUnit::GB, ""},
        {"1,5 GB", std::nullopt, CapUnit::GB, ""},
        {"", std::nullopt, CapUnit::GB, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CapUnit unit = CapUnit::GiB == c.unit ? CapUnit::GB : CapUnit::GiB;
        const CapUnit before = unit;
        EXPECT_EQ(ParseCap(c.text, unit), c.octets);
        if (!c.octets) {
            EXPECT_EQ(unit, before) << "the unit changed for a text that is no cap";
            continue;
        }
        EXPECT_EQ(unit, c.unit);
        EXPECT_EQ(CapText(*c.octets, c.unit), c.written);
        CapUnit again = CapUnit::GB;
        EXPECT_EQ(ParseCap(CapText(*c.octets, c.unit), again), c.octets);
    }
}

} // namespace
} // namespace tarvimo::plans
