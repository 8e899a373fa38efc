// Keywords of the settings file compared without regard to case.
#include "base/Ascii.h"

#include <gtest/gtest.h>

namespace tarvimo {
namespace {

TEST(EqualsNoCase, ComparesAsciiLettersWithoutCaseOnBothSides) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool same;
    };
    const Case cases[] = {
        {"false", "false", true},
        {"FALSE", "false", true},
        {"false", "FALSE", true}, // upper case on the right counts as well as on the left
        {"GiB", "gib", true},
        {"Received+Sent", "received+SENT", true},
        {"", "", true},
        {"false", "fals", false},
        {"false", "falsee", false},
        {"GB", "GiB", false},
        // Only ASCII letters fold: '@' and '`' are one off 'A' and 'a', and multi-byte letters stay apart.
        {"@", "`", false},
        {"[", "{", false},
        {"\xC3\x84", "\xC3\xA4", false}, // Ä, ä
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
        {std::string_view("a\0b", 3), "a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " ~ " + std::string(c.b));
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.same);
        EXPECT_EQ(EqualsNoCase(c.b, c.a), c.same);
    }
}

} // namespace
} // namespace tarvimo
