// Text compared as the files we read spell their keywords: in ASCII, whatever the locale.
#pragma once

#include <algorithm>
#include <string_view>

namespace tarvimo {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same but for the case of ASCII letters, on either side. Every other byte
// (UTF-8 among them) must be the same.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

} // namespace tarvimo
