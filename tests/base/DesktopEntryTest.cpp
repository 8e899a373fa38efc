// A desktop entry's [Desktop Entry] group, as the applications' names and the autostart entries read it.
#include "base/DesktopEntry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

TEST(DesktopEntryTest, ATextWithoutTheGroupIsNoEntry) {
    for (const char* text : {"", "Name=Loose\n", "[Desktop Action new]\nName=Other\n", " [Desktop Entry]\n",
                             "[desktop entry]\nName=x\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DesktopEntry::Parse(text));
    }
}

TEST(DesktopEntryTest, ReadsTheGroupsKeysAndNothingElse) {
    const std::string longLine = "Comment=" + std::string(1100, 'x');
    const std::string text = "Name=Before the group\n"
                             "[Desktop Entry]\r\n"
                             "# Icon=commented\n"
                             "Name  =  Spaced Out\n"
                             "Icon=icon\\sname\\\\with\\tescapes\\q\n"
                             "Hidden=true\r\n"
                             "Hidden=false\n" +
                             longLine +
                             "\n"
                             "Empty=\n"
                             "[Desktop Action new]\n"
                             "Exec=not ours\n"
                             "NoEquals";
    const std::optional<DesktopEntry> entry = DesktopEntry::Parse(text);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->Value("Name"), "Spaced Out");
    EXPECT_EQ(entry->Value("Icon"), "icon name\\with\tescapes\\q");
    EXPECT_EQ(entry->Value("Hidden"), "true"); // the first of several, without the line's \r
    EXPECT_EQ(entry->Value("Empty"), "");
    EXPECT_EQ(entry->Value("Comment"), std::nullopt); // longer than any real line
    EXPECT_EQ(entry->Value("Exec"), std::nullopt);    // another group's
    EXPECT_EQ(entry->Value("name"), std::nullopt);    // keys are case-sensitive
}

TEST(DesktopEntryTest, ALocalizedValueIsTheFirstLocaleThatHasOneElseThePlainValue) {
    const std::optional<DesktopEntry> entry = DesktopEntry::Parse("[Desktop Entry]\n"
                                                                  "Name=Files\n"
                                                                  "Name[de]=Dateien\n"
                                                                  "Name[fr_FR]=\n"
                                                                  "Name[fr]=Fichiers\n");
    ASSERT_TRUE(entry);
    struct Case {
        std::vector<std::string> locales;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {{}, "Files"},
        {{"de_DE", "de"}, "Dateien"},
        {{"fr_FR", "fr"}, "Fichiers"}, // an empty translation does not count
        {{"pt_BR", "pt"}, "Files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locales.empty() ? "none" : c.locales.front());
        EXPECT_EQ(entry->Localized("Name", c.locales), c.want);
    }
    EXPECT_EQ(entry->Localized("Icon", {"de"}), std::nullopt);
}

} // namespace
} // namespace tarvimo
