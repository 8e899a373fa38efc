// Untrusted text on its way to a JSON document and to a terminal.
#include "base/TextOut.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace tarvimo {
namespace {

struct TextCase {
    const char* label;
    std::string in;
    std::string json;     // JsonQuoted, without the surrounding quotes
    std::string terminal; // TerminalSafe
    std::string metric;   // MetricLabelQuoted, without the surrounding quotes
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.label;
}

const TextCase kCases[] = {
    {"plain", "eth0", "eth0", "eth0", "eth0"},
    {"empty", "", "", "", ""},
    {"markup", "<b>x</b> & <img src=y>", "<b>x</b> & <img src=y>", "<b>x</b> & <img src=y>",
     "<b>x</b> & <img src=y>"},
    {"quotes and backslash", "a\"b\\c'd", "a\\\"b\\\\c'd", "a\"b\\\\c'd", "a\\\"b\\\\c'd"},
    {"short escapes", "\b\f\n\r\t", "\\b\\f\\n\\r\\t", "\\x08\\x0c\\x0a\\x0d\\x09", "\b\f\\n\r\t"},
    {"other C0 controls", std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f", "\\x00\\x01\\x1f",
     std::string("\x00\x01\x1f", 3)},
    {"an escape sequence", "\x1b[31mred\x1b]0;title\x07", "\\u001b[31mred\\u001b]0;title\\u0007",
     "\\x1b[31mred\\x1b]0;title\\x07", "\x1b[31mred\x1b]0;title\x07"},
    {"DEL", "a\x7f", "a\\u007f", "a\\x7f", "a\x7f"},
    {"C1 controls (CSI, NEL)", "\xc2\x9b\x33\x31m\xc2\x85", "\\u009b31m\\u0085", "\\u009b31m\\u0085",
     "\xc2\x9b\x33\x31m\xc2\x85"},
    {"line separators", "a\u2028b\u2029", "a\\u2028b\\u2029", "a\\u2028b\\u2029", "a\u2028b\u2029"},
    {"text reordering", "a\u202Eb\u2066", "a\u202Eb\u2066", "a\\u202eb\\u2066", "a\u202Eb\u2066"},
    {"valid UTF-8 kept", "\u00e9\u20ac\U0001F600\u00a0", "\u00e9\u20ac\U0001F600\u00a0",
     "\u00e9\u20ac\U0001F600\u00a0", "\u00e9\u20ac\U0001F600\u00a0"},
    {"stray bytes", "eth\xff\xfe", "eth\uFFFD\uFFFD", "eth\\xff\\xfe", "eth\uFFFD\uFFFD"},
    {"lone continuation", "\xc3(\x80", "\uFFFD(\uFFFD", "\\xc3(\\x80", "\uFFFD(\uFFFD"},
    {"truncated sequence is one replacement", "\xe2\x82x", "\uFFFDx", "\\xe2\\x82x", "\uFFFDx"},
    {"truncated at the end", "a\xf0\x9f\x98", "a\uFFFD", "a\\xf0\\x9f\\x98", "a\uFFFD"},
    {"overlong slash", "\xc0\xaf", "\uFFFD\uFFFD", "\\xc0\\xaf", "\uFFFD\uFFFD"},
    {"overlong three bytes", "\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD", "\\xe0\\x80\\xaf", "\uFFFD\uFFFD\uFFFD"},
    {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD", "\\xed\\xa0\\x80", "\uFFFD\uFFFD\uFFFD"},
    {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\\xf4\\x90\\x80\\x80",
     "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"an escaped C1 in bytes", "\x9b", "\uFFFD", "\\x9b", "\uFFFD"},
};

class UntrustedText : public ::testing::TestWithParam<TextCase> {};

TEST_P(UntrustedText, IsEscapedForJsonAndForTheTerminal) {
    const TextCase& c = GetParam();
    EXPECT_EQ(JsonQuoted(c.in), "\"" + c.json + "\"");
    EXPECT_EQ(TerminalSafe(c.in), c.terminal);
    EXPECT_EQ(MetricLabelQuoted(c.in), "\"" + c.metric + "\"");
}

// Whatever comes in, the terminal gets valid UTF-8 with no control character.
TEST_P(UntrustedText, TerminalTextHoldsNoControlByte) {
    const std::string safe = TerminalSafe(GetParam().in);
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const auto byte = static_cast<unsigned char>(safe[i]);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "byte " << i << " of " << safe;
        if (byte == 0xc2 && i + 1 < safe.size()) {
            EXPECT_GE(static_cast<unsigned char>(safe[i + 1]), 0xa0) << "C1 control at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UntrustedText, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TextCase>& info) {
                             std::string name;
                             for (const char ch : std::string(info.param.label))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

TEST(ColumnWidth, CountsCharactersNotBytes) {
    EXPECT_EQ(ColumnWidth("eth0"), 4u);
    EXPECT_EQ(ColumnWidth("\u00e9\u20ac\U0001F600"), 3u);
    EXPECT_EQ(ColumnWidth(TerminalSafe("\x1b")), 4u);
}

} // namespace
} // namespace tarvimo
