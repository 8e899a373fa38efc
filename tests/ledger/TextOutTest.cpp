// Untrusted names on their way into JSON and onto a terminal.
#include "ledger/TextOut.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvimo::ledger {
namespace {

TEST(TextOut, JsonAndTerminalGetNothingTheyWouldMisread) {
    struct Case {
        std::string input;
        std::string json;
        std::string terminal;
    };
    const Case cases[] = {
        {"eth0", "\"eth0\"", "eth0"},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "a\"b\\\\c"},
        {"\x1b[31mred", "\"\\u001B[31mred\"", "\\x1b[31mred"},
        {"tab\there\n", "\"tab\\u0009here\\u000A\"", "tab\\x09here\\x0a"},
        {"del\x7f", "\"del\\u007F\"", "del\\x7f"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "caf\xc3\xa9"},
        // C1 controls are two bytes of UTF-8; CSI (U+009B) starts an escape sequence on many terminals.
        {"x\xc2\x9b"
         "2J",
         "\"x\xc2\x9b"
         "2J\"",
         "x\\xc2\\x9b2J"},
        // Invalid UTF-8: a stray continuation byte, a cut sequence, an overlong form, a surrogate.
        {"a\x80z", "\"a\xef\xbf\xbdz\"", "a\\x80z"},
        {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\\xe2\\x82"},
        {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\\xc0\\xaf"},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", "\\xed\\xa0\\x80"},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", "nul\\x00x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JsonQuoted(c.input), c.json) << c.input;
        EXPECT_EQ(TerminalSafe(c.input), c.terminal) << c.input;
    }
}

} // namespace
} // namespace tarvimo::ledger
