#include "TextOut.h"

#include "Utf8.h"

#include <charconv>
#include <iterator>

#include <clocale>

#include <cstdint>

namespace tarvimo {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendCodeEscape(std::string& out, char32_t code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(code >> shift) & 0xF];
}

void AppendByteEscape(std::string& out, unsigned char byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

bool IsC1(char32_t code) {
    return code >= 0x80 && code <= 0x9F;
}

bool IsLineSeparator(char32_t code) {
    return code == 0x2028 || code == 0x2029;
}

// Characters that make a terminal show text in another order than it is stored.
bool ReordersText(char32_t code) {
    return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0x200E ||
           code == 0x200F || code == 0x061C;
}

} // namespace

std::string JsonQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    AppendJsonQuoted(out, text);
    return out;
}

void AppendJsonQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8At(text, at);
        if (!c.valid) {
            out += kReplacementCharacter;
        } else if (c.code == '"' || c.code == '\\') {
            out += '\\';
            out += static_cast<char>(c.code);
        } else if (c.code == '\b') {
            out += "\\b";
        } else if (c.code == '\f') {
            out += "\\f";
        } else if (c.code == '\n') {
            out += "\\n";
        } else if (c.code == '\r') {
            out += "\\r";
        } else if (c.code == '\t') {
            out += "\\t";
        } else if (c.code < 0x20 || c.code == 0x7F || IsC1(c.code) || IsLineSeparator(c.code)) {
            AppendCodeEscape(out, c.code);
        } else {
            out.append(text, at, c.length);
        }
        at += c.length;
    }
    out += '"';
}

std::string MetricLabelQuoted(std::string_view text) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8At(text, at);
        if (!c.valid)
            out += kReplacementCharacter;
        else if (c.code == '"' || c.code == '\\')
            out.append(1, '\\').append(1, static_cast<char>(c.code));
        else if (c.code == '\n')
            out += "\\n";
        else
            out.append(text, at, c.length);
        at += c.length;
    }
    return out + '"';
}

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = DecodeUtf8At(text, at);
        if (!c.valid) {
            for (std::size_t i = 0; i < c.length; ++i)
                AppendByteEscape(out, static_cast<unsigned char>(text[at + i]));
        } else if (c.code == '\\') {
            out += "\\\\";
        } else if (c.code < 0x20 || c.code == 0x7F) {
            AppendByteEscape(out, static_cast<unsigned char>(c.code));
        } else if (IsC1(c.code) || IsLineSeparator(c.code) || ReordersText(c.code)) {
            AppendCodeEscape(out, c.code);
        } else {
            out.append(text, at, c.length);
        }
        at += c.length;
    }
    return out;
}

std::string TerminalQuoted(std::string_view text) {
    // Built by appending: GCC 12 at -O3 misreads a chain of + on strings (-Wrestrict).
    std::string quoted = "'";
    quoted += TerminalSafe(text);
    quoted += '\'';
    return quoted;
}

std::size_t ColumnWidth(std::string_view safeText) {
    std::size_t columns = 0;
    for (const char byte : safeText)
        columns += (static_cast<unsigned char>(byte) & 0xC0) != 0x80 ? 1 : 0;
    return columns;
}

void JsonWriter::Separate() {
    if (afterValue_)
        out_ += ',';
}

JsonWriter& JsonWriter::Open(char bracket) {
    Separate();
    out_ += bracket;
    afterValue_ = false;
    return *this;
}

JsonWriter& JsonWriter::Close(char bracket) {
    out_ += bracket;
    afterValue_ = true;
    return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
    Separate();
    AppendJsonQuoted(out_, key);
    out_ += ':';
    afterValue_ = false;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view text) {
    Separate();
    AppendJsonQuoted(out_, text);
    afterValue_ = true;
    return *this;
}

template <typename Value> JsonWriter& JsonWriter::Integer(Value value) {
    Separate();
    char digits[24];
    out_.append(digits, std::to_chars(std::begin(digits), std::end(digits), value).ptr);
    afterValue_ = true;
    return *this;
}

JsonWriter& JsonWriter::Number(std::uint64_t value) {
    return Integer(value);
}

JsonWriter& JsonWriter::Number(std::int64_t value) {
    return Integer(value);
}

JsonWriter& JsonWriter::Bool(bool value) {
    Separate();
    out_ += value ? "true" : "false";
    afterValue_ = true;
    return *this;
}

std::string PadToColumns(std::string_view safeText, std::size_t width, bool right) {
    const std::size_t columns = ColumnWidth(safeText);
    std::string padded;
    padded.reserve(safeText.size() + (columns < width ? width - columns : 0));
    if (right && columns < width)
        padded.append(width - columns, ' ');
    padded.append(safeText);
    if (!right && columns < width)
        padded.append(width - columns, ' ');
    return padded;
}

NumberSeparators TerminalSafe(const NumberSeparators& separators) {
    return {TerminalSafe(separators.thousands), TerminalSafe(separators.decimal)};
}

NumberSeparators SeparatorsFromCLocale() {
    NumberSeparators separators;
    if (std::setlocale(LC_ALL, "") == nullptr)
        std::setlocale(LC_ALL, "C");
    const lconv* conventions = std::localeconv();
    separators.thousands = conventions->thousands_sep != nullptr ? conventions->thousands_sep : "";
    separators.decimal = conventions->decimal_point != nullptr && conventions->decimal_point[0] != '\0'
                             ? conventions->decimal_point
                             : ".";
    return separators;
}

} // namespace tarvimo
