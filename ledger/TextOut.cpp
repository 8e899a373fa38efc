/*
 * Makes text from outside fit for a JSON document or a terminal. Both escapers walk their input
 * one UTF-8 sequence at a time through a shared decoder and differ in what they do with control
 * characters and malformed bytes. The locale's number separators go through the terminal escaper
 * too.
 */
#include "TextOut.h"

#include <clocale>
#include <cstdint>
#include <cstdio>

namespace tarvimo::ledger {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when it is not one, and its
// code point in `point`.
std::size_t Utf8Sequence(std::string_view text, char32_t& point) {
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    // Reads the first byte unchecked, so `text` must not be empty; both callers loop only while it
    // isn't.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        point = lead;
        // A lead of C0 or C1 could only start an overlong form and one above F4 would pass
        // U+10FFFF, so neither has a branch.
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, point = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
        // 0xE9.
        point = (point << 6) | (byte(i) & 0x3F);
    }
    // Overlong forms such as E0 80 80, which decodes to 0, fall below `minimum`; surrogates have
    // no valid UTF-8 form.
    if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
        return 0;
    return length;
}

void AppendHex(std::string& out, const char* format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

} // namespace

std::string JsonQuoted(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        char32_t point = 0;
        const std::size_t length = Utf8Sequence(text, point);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so a valid character right after a broken sequence survives; a
            // cut-off E2 82 gives two U+FFFD.
            text.remove_prefix(1);
            continue;
        }
        if (point == '"' || point == '\\') {
            out += '\\';
            out += static_cast<char>(point);
        } else if (point < 0x20 || point == 0x7F) {
            AppendHex(out, "\\u%04X", static_cast<unsigned>(point));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

std::string TerminalSafe(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        char32_t point = 0;
        const std::size_t length = Utf8Sequence(text, point);
        // U+0085 arrives as C2 85 and comes out as \xc2\x85.
        if (length == 0 || point < 0x20 || (point >= 0x7F && point < 0xA0)) {
            // A C1 control is two bytes in UTF-8; each is shown.
            for (std::size_t i = 0; i < (length == 0 ? 1 : length); ++i)
                AppendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
        } else if (point == '\\') {
            out += "\\\\";
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return out;
}

NumberSeparators SeparatorsFromCLocale() {
    NumberSeparators separators;
    if (const std::lconv* conventions = std::localeconv()) {
        // An empty decimal point leaves the default of NumberSeparators in place.
        if (conventions->decimal_point != nullptr && conventions->decimal_point[0] != '\0')
            separators.Decimal = TerminalSafe(conventions->decimal_point);
        // The C locale has no thousands separator; "" is shown as such.
        if (conventions->thousands_sep != nullptr)
            separators.Thousands = TerminalSafe(conventions->thousands_sep);
    }
    return separators;
}

} // namespace tarvimo::ledger
