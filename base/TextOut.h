// Text from outside the program (interface names, descriptions, a name the user typed) made safe for
// where it goes: a JSON document or a terminal. Neither helper ever passes a control character, an
// escape sequence or a byte that is not UTF-8 through as it is.
#pragma once

#include "base/NumberSeparators.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvimo {

// `text` as a JSON string literal, quotes included. Quote and backslash are escaped; backspace, form
// feed, newline, carriage return and tab get their short escapes; every other C0 control, DEL, the C1
// controls and U+2028/U+2029 are written as \u00XX (\u2028); the rest of valid UTF-8 is kept as it is.
// Each invalid sequence (its longest valid-looking prefix, or one byte) becomes U+FFFD.
std::string JsonQuoted(std::string_view text);
// The same, appended to `out`.
void AppendJsonQuoted(std::string& out, std::string_view text);

// `text` as a label value of the Prometheus text format, quotes included: backslash, quote and newline
// escaped as the format has them, every other character kept, and each invalid UTF-8 sequence replaced
// by U+FFFD as JsonQuoted does, since a scraper refuses a file that is not UTF-8.
std::string MetricLabelQuoted(std::string_view text);

// Writes one JSON document into a string, placing the commas itself: strings escaped as AppendJsonQuoted
// does, integers exact. Calls nest as the document does:
//
//     JsonWriter(out).BeginObject().Key("rx").Number(rx).Key("names").BeginArray().String(n).EndArray()...
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    JsonWriter& BeginObject() { return Open('{'); }
    JsonWriter& EndObject() { return Close('}'); }
    JsonWriter& BeginArray() { return Open('['); }
    JsonWriter& EndArray() { return Close(']'); }
    JsonWriter& Key(std::string_view key);
    JsonWriter& String(std::string_view text);
    JsonWriter& Number(std::uint64_t value);
    JsonWriter& Number(std::int64_t value);
    JsonWriter& Bool(bool value);

private:
    JsonWriter& Open(char bracket);
    JsonWriter& Close(char bracket);
    template <typename Value> JsonWriter& Integer(Value value);
    void Separate();

    std::string& out_;
    bool afterValue_ = false; // the next value or key needs a comma first
};

// `text` as it may be shown on a terminal: valid UTF-8 with no control characters. C0 controls, ESC
// and DEL become \xNN ("\x1b"); C1 controls and the characters that reorder text (bidirectional
// overrides and isolates, line and paragraph separators) become \uXXXX ("\u009b"); every byte of an
// invalid sequence becomes \xNN ("\xff"); a backslash becomes "\\", so that what is shown reads back
// unambiguously.
std::string TerminalSafe(std::string_view text);
// TerminalSafe(text) between single quotes, as messages name what the user typed or the kernel reported.
std::string TerminalQuoted(std::string_view text);

// How many terminal columns TerminalSafe's result takes: one per character. Characters that take two
// columns (East Asian wide) are counted as one, which can only shift the columns after them.
std::size_t ColumnWidth(std::string_view safeText);

// `safeText` (already TerminalSafe) padded with spaces to `width` columns, on the left when `right`.
std::string PadToColumns(std::string_view safeText, std::size_t width, bool right);

// Separators that may be written to a terminal: each passed through TerminalSafe.
NumberSeparators TerminalSafe(const NumberSeparators& separators);

// The thousands and decimal separators of the user's locale as the C library has them (setlocale(LC_ALL,
// "") first, falling back to "C"), for output without Qt.
NumberSeparators SeparatorsFromCLocale();

} // namespace tarvimo
