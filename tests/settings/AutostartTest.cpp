// "Start at login": the entries the desktop would start, read and written in folders of the tests' own.
#include "settings/Autostart.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace tarvimo::settings {

// Shown by name in failure messages.
void PrintTo(AutostartState state, std::ostream* out) {
    // GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the
    // namespace of AutostartState, outside the unnamed one below.
    std::ostream& os = *out;
    switch (state) {
    case AutostartState::Off:
        os << "Off";
        return;
    case AutostartState::On:
        os << "On";
        return;
    case AutostartState::DisabledByUser:
        os << "DisabledByUser";
        return;
    }
    // Reached by a value that matches none of the enumerators, such as one cast from an integer.
    // With no default label, a compiler that checks switches can point out an enumerator added
    // later.
    os << "?";
}

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty text instead of an error, so the result can go
// straight into a failure message.
std::string ReadText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Makes the parent folders first, since opening a stream does not. The temporary stream closes at
// the end of its statement, so the bytes are in the file before the code under test reads it.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Taken from the code under test, so the cases follow when the entry changes. Cases that append a
// key, such as Hidden=false, count on this text ending in a line break.
const std::string kOurs = AutostartEntryText();
// Holds a comment, a translated name, different arguments and an unknown key, so that a rewrite
// which drops or reorders the user's lines shows up in the comparison of the whole text.
const std::string kHiddenByUser = "[Desktop Entry]\n"
                                  "# started by hand when I want it\n"
                                  "Type=Application\n"
                                  "Name=Tarvimo\n"
                                  "Name[de]=Tarvimo Netz\n"
                                  "Exec=tarvimo --tray --interface=eth0\n"
                                  "NotShowIn=KDE;\n"
                                  "Hidden=true\n"
                                  "X-Mine=kept\n";
// Disabled without a Hidden key: the GNOME key alone has to make it read as DisabledByUser.
const std::string kGnomeOff = "[Desktop Entry]\nType=Application\nName=Tarvimo\nExec=tarvimo --tray\n"
                              "X-GNOME-Autostart-enabled=false\n";

// One case's folders: the user's config home, one system config folder, and a folder elsewhere that links
// may point into.
struct Places {
    fs::path home;
    fs::path system;
    fs::path elsewhere;

    fs::path UserEntry() const { return home / "autostart" / AutostartFileName(); }
    fs::path SystemEntry() const { return system / "autostart" / AutostartFileName(); }
    // The first folder is never created, so lookups have to pass over a missing one before they
    // reach the system folder. For the base folder 1 these are 1/missing and 1/etc-xdg.
    std::vector<std::string> Dirs() const {
        return {(system.parent_path() / "missing").string(), system.string()};
    }
};

class AutostartTest : public ::testing::Test {
protected:
    AutostartTest() {
        // mkdtemp writes the final name over the X's in place, so the pattern has to be a writable
        // string.
        std::string pattern = (fs::temp_directory_path() / "tarvimo-autostart-XXXXXX").string();
        root_ = mkdtemp(pattern.data());
    }
    ~AutostartTest() override {
        // Errors go into this variable because a destructor must not throw. Rights are given back
        // before the removal, since one test leaves a folder read-only and its contents could not
        // be deleted otherwise.
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        // The iterator enters a folder when it advances, after the body has restored that folder's
        // rights. Links are skipped because permissions() follows them and would change the
        // target.
        for (const auto& entry : fs::recursive_directory_iterator(root_, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    // The number goes up with each call, so no two arrangements in a test share files. The
    // autostart folders are left out on purpose: whether they exist is part of what the cases
    // arrange and check.
    Places NextPlaces() {
        const fs::path base = root_ / std::to_string(++case_);
        Places places{base / "home", base / "etc-xdg", base / "elsewhere"};
        fs::create_directories(places.home);
        fs::create_directories(places.system);
        fs::create_directories(places.elsewhere);
        return places;
    }

    fs::path root_;
    int case_ = 0;
};

TEST_F(AutostartTest, ReadsWhatTheDesktopWouldStartAndWritesOnAndOff) {
    using S = AutostartState;
    struct Case {
        const char* name;
        std::function<void(const Places&)> arrange;
        // The state before any write, then the state after turning on and after turning off, each
        // from a fresh arrangement.
        S read;
        S afterOn;
        S afterOff;
        // False where something in the way makes turning on fail. Turning off is expected to
        // succeed in every case.
        bool onWrites = true;
    };
    // The returned function keeps its own copy of the text, because the argument may be a
    // temporary that is gone by the time the case is arranged.
    const auto user = [](const std::string& text) {
        return [text](const Places& p) {
            WriteText(p.UserEntry(), text);
        };
    };
    const auto link = [](const std::string& text) {
        return [text](const Places& p) {
            WriteText(p.elsewhere / "entry.desktop", text);
            // WriteText made the folder elsewhere, not this one, and a link cannot be created in a
            // missing folder.
            fs::create_directories(p.UserEntry().parent_path());
            fs::create_symlink(p.elsewhere / "entry.desktop", p.UserEntry());
        };
    };
    const auto system = [](const std::string& text) {
        return [text](const Places& p) {
            WriteText(p.SystemEntry(), text);
        };
    };
    // The three states are read, afterOn and afterOff. Turning off gives DisabledByUser instead of
    // Off when a system entry would still start the program: "the system's" goes from On to
    // DisabledByUser, while the same entry with Hidden=true stays Off.
    const Case cases[] = {
        {"absent", [](const Places&) {}, S::Off, S::On, S::Off},
        {"ours", user(kOurs), S::On, S::On, S::Off},
        {"hidden by the user", user(kHiddenByUser), S::DisabledByUser, S::On, S::DisabledByUser},
        {"turned off in GNOME", user(kGnomeOff), S::DisabledByUser, S::On, S::DisabledByUser},
        {"Hidden=false", user(kOurs + "Hidden=false\n"), S::On, S::On, S::Off},
        {"for other desktops only", user(kOurs + "OnlyShowIn=XFCE;\n"), S::On, S::On, S::Off},
        {"a link to ours", link(kOurs), S::On, S::On, S::Off},
        {"a link to a hidden entry", link(kHiddenByUser), S::DisabledByUser, S::On, S::DisabledByUser},
        {"a dangling link",
         [](const Places& p) {
             fs::create_directories(p.UserEntry().parent_path());
             fs::create_symlink(p.elsewhere / "gone.desktop", p.UserEntry());
         },
         S::Off, S::On, S::Off},
        {"a link to a device",
         [](const Places& p) {
             fs::create_directories(p.UserEntry().parent_path());
             // This device never reaches an end of file, so a reader that simply read to the end
             // would hang here.
             fs::create_symlink("/dev/zero", p.UserEntry());
         },
         S::Off, S::On, S::Off},
        {"not UTF-8", user("[Desktop Entry]\nType=Application\nName=Tarv\xff\xfeimo\nExec=tarvimo\n"), S::Off,
         S::On, S::Off},
        {"a NUL byte", user(std::string("[Desktop Entry]\nType=Application\nName=T\0x\nExec=tarvimo\n", 50)),
         S::Off, S::On, S::Off},
        {"no [Desktop Entry] group", user("Type=Application\nExec=tarvimo\n"), S::Off, S::On, S::Off},
        {"a folder in its place", [](const Places& p) { fs::create_directories(p.UserEntry() / "x"); },
         S::Off, S::Off, S::Off, false},
        {"a file in the folder's place", [](const Places& p) { WriteText(p.home / "autostart", "x"); },
         S::Off, S::Off, S::Off, false},
        {"the system's", system(kOurs), S::On, S::On, S::DisabledByUser},
        {"the system's, hidden", system(kOurs + "Hidden=true\n"), S::Off, S::On, S::Off},
        {"the user's hides the system's",
         [&](const Places& p) {
             WriteText(p.SystemEntry(), kOurs);
             WriteText(p.UserEntry(), kHiddenByUser);
         },
         S::DisabledByUser, S::On, S::DisabledByUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Places places = NextPlaces();
        c.arrange(places);
        EXPECT_EQ(ReadAutostart(places.home.string(), places.Dirs()), c.read);

        // On and off each start from the arrangement again, so the second result does not depend
        // on the first write.
        for (const bool on : {true, false}) {
            SCOPED_TRACE(on ? "on" : "off");
            places = NextPlaces();
            c.arrange(places);
            std::string error;
            const bool wrote = WriteAutostart(places.home.string(), places.Dirs(), on, error);
            // For a folder in the entry's place, on expects false and off expects true, as
            // onWrites counts for turning on alone.
            EXPECT_EQ(wrote, !on || c.onWrites) << error;
            // The error text has to be empty exactly when the write succeeded.
            EXPECT_EQ(wrote, error.empty()) << error;
            EXPECT_EQ(ReadAutostart(places.home.string(), places.Dirs()), on ? c.afterOn : c.afterOff);
        }
    }
}

TEST_F(AutostartTest, AFolderThatCannotBeWrittenIsReportedAndLeftAsItWas) {
    // Root passes over permission bits, so the write would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes in read-only folders";
    const Places places = NextPlaces();
    fs::create_directories(places.home / "autostart");
    // Read and execute stay, so the folder can still be listed and entered by the checks below;
    // without write, no file can be created in it.
    fs::permissions(places.home / "autostart", fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    EXPECT_FALSE(WriteAutostart(places.home.string(), {}, true, error));
    EXPECT_NE(error.find("autostart"), std::string::npos) << error;
    EXPECT_EQ(ReadAutostart(places.home.string(), {}), AutostartState::Off);
    // Also catches a temporary file left behind by the failed write.
    EXPECT_TRUE(fs::is_empty(places.home / "autostart"));
}

TEST_F(AutostartTest, TurningOnAgainKeepsTheUsersOwnLines) {
    const Places places = NextPlaces();
    WriteText(places.UserEntry(), kHiddenByUser);
    std::string error;
    ASSERT_TRUE(WriteAutostart(places.home.string(), {}, true, error)) << error;
    std::string expected = kHiddenByUser;
    // 11 is the length of "Hidden=true". The changed value has to stand in the same place, with
    // every other byte as it was.
    expected.replace(expected.find("Hidden=true"), 11, "Hidden=false");
    EXPECT_EQ(ReadText(places.UserEntry()), expected);
}

TEST_F(AutostartTest, ALinkInTheEntrysPlaceIsReplacedOrRemovedNeverWrittenThrough) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        const Places places = NextPlaces();
        // Each direction starts from the opposite state, so the write has something to change.
        const std::string target = on ? kHiddenByUser : kOurs;
        WriteText(places.elsewhere / "entry.desktop", target);
        fs::create_directories(places.UserEntry().parent_path());
        fs::create_symlink(places.elsewhere / "entry.desktop", places.UserEntry());
        std::string error;
        ASSERT_TRUE(WriteAutostart(places.home.string(), {}, on, error)) << error;
        EXPECT_EQ(ReadText(places.elsewhere / "entry.desktop"), target);
        // exists() follows links and would report a dangling one as absent, so the link itself is
        // checked separately.
        EXPECT_FALSE(fs::is_symlink(places.UserEntry()));
        EXPECT_EQ(fs::exists(places.UserEntry()), on);
    }
}

TEST_F(AutostartTest, ReadingWritesNothingAndWritingMakesTheFolderForTheOwnerAlone) {
    const Places places = NextPlaces();
    EXPECT_EQ(ReadAutostart(places.home.string(), places.Dirs()), AutostartState::Off);
    EXPECT_FALSE(fs::exists(places.home / "autostart"));
    std::string error;
    // Turning off when nothing would start succeeds without creating the folder.
    ASSERT_TRUE(WriteAutostart(places.home.string(), places.Dirs(), false, error)) << error;
    EXPECT_FALSE(fs::exists(places.home / "autostart"));

    ASSERT_TRUE(WriteAutostart(places.home.string(), places.Dirs(), true, error)) << error;
    struct stat info {};
    ASSERT_EQ(stat((places.home / "autostart").c_str(), &info), 0);
    // The mask drops the file type bits. A usual umask of 022 would leave 0755, so 0700 shows that
    // the rights were set deliberately.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const std::string entry = ReadText(places.UserEntry());
    // The leading line break ties the match to a whole line, so a key that merely ends in Exec
    // does not count.
    EXPECT_NE(entry.find("\nExec=tarvimo --tray\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=io.github.tarvimo.Tarvimo\n"), std::string::npos) << entry;
}

// The entries we write, ours and one the user had disabled, as the desktop's own validator sees them.
TEST_F(AutostartTest, TheWrittenEntriesPassDesktopFileValidate) {
    // scripts/setup.sh installs it, as the installation's checks need it too: a missing validator fails.
    ASSERT_EQ(std::system("command -v desktop-file-validate >/dev/null 2>&1"), 0)
        << "desktop-file-validate is missing: scripts/setup.sh installs desktop-file-utils";
    for (const std::string& before : {std::string(), kHiddenByUser, kGnomeOff}) {
        const Places places = NextPlaces();
        // The empty text stands for no entry at all, not for an empty file.
        if (!before.empty())
            WriteText(places.UserEntry(), before);
        std::string error;
        ASSERT_TRUE(WriteAutostart(places.home.string(), {}, true, error)) << error;
        SCOPED_TRACE(ReadText(places.UserEntry()));
        const fs::path output = places.elsewhere / "validate.out";
        // The output goes to the folder elsewhere, away from the entry. 2>&1 comes after the
        // redirection so that both streams land in the file.
        const std::string command =
            "desktop-file-validate '" + places.UserEntry().string() + "' >'" + output.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadText(output);
        const std::string said = ReadText(output);
        EXPECT_EQ(said.find("error:"), std::string::npos) << said;
        // The exit status alone is not relied on: a complaint printed alongside status 0 fails the
        // test too.
        EXPECT_EQ(said.find("warning:"), std::string::npos) << said;
    }
}

} // namespace
} // namespace tarvimo::settings
