// The XDG base directories as every face of the program finds them, from environments of the test's own.
#include "base/Places.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

using Folders = std::vector<std::string>;

EnvironmentLookup Environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST(XdgConfigDirsTest, TakesTheAbsoluteFoldersInOrderOrElseEtcXdg) {
    const auto dirs = [](const char* value) {
        return XdgConfigDirs(
            [value](const char* name) { return std::string(name) == "XDG_CONFIG_DIRS" ? value : nullptr; });
    };
    EXPECT_EQ(dirs(nullptr), Folders{"/etc/xdg"});
    EXPECT_EQ(dirs(""), Folders{"/etc/xdg"});
    EXPECT_EQ(dirs("relative:other"), Folders{"/etc/xdg"});
    EXPECT_EQ(dirs("relative:/a::/b/"), (Folders{"/a", "/b/"}));
}

TEST(XdgConfigFoldersTest, TheUsersFolderComesWithTheSystemsAsTheAutostartEntriesNeedThem) {
    const ConfigFolders set =
        XdgConfigFolders(Environment({{"XDG_CONFIG_HOME", "/x/config"}, {"XDG_CONFIG_DIRS", "/d1:/d2"}}));
    EXPECT_EQ(set.configHome, "/x/config");
    EXPECT_EQ(set.configDirs, (Folders{"/d1", "/d2"}));
    const ConfigFolders fallback = XdgConfigFolders(Environment({{"HOME", "/home/u"}}));
    EXPECT_EQ(fallback.configHome, "/home/u/.config");
    EXPECT_EQ(fallback.configDirs, Folders{"/etc/xdg"});
    EXPECT_EQ(XdgConfigFolders(Environment({})).configHome, "");
}

TEST(XdgDataFoldersTest, TheUsersFolderFirstThenTheSystemsInOrder) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> environment;
        Folders want;
    };
    const Case cases[] = {
        {"both set",
         {{"XDG_DATA_HOME", "/x/data"}, {"XDG_DATA_DIRS", "/a:/b"}, {"HOME", "/home/u"}},
         {"/x/data", "/a", "/b"}},
        {"neither set", {{"HOME", "/home/u"}}, {"/home/u/.local/share", "/usr/local/share", "/usr/share"}},
        {"a relative data home",
         {{"XDG_DATA_HOME", "data"}, {"HOME", "/home/u/"}, {"XDG_DATA_DIRS", "/a"}},
         {"/home/u/.local/share", "/a"}},
        {"relative folders only",
         {{"HOME", "/h"}, {"XDG_DATA_DIRS", "a:b"}},
         {"/h/.local/share", "/usr/local/share", "/usr/share"}},
        {"no home", {{"XDG_DATA_DIRS", "::/a:"}}, {"/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(XdgDataFolders(Environment(c.environment)), c.want);
    }
}

} // namespace
} // namespace tarvimo
