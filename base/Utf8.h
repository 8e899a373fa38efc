// Reading UTF-8 from outside the program one character at a time, for every text that checks or cleans it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvimo {

// U+FFFD, what an invalid sequence is shown as.
inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1; // bytes taken: the character, or the invalid sequence
    bool valid = false;
};

// The character at `at` (before text.size()), or the longest prefix of `text` there that could still have
// become one (at least one byte): the "maximal subpart" that Unicode recommends to replace by one U+FFFD.
// Overlong forms, surrogates and values past U+10FFFF are invalid.
Utf8Char DecodeUtf8At(std::string_view text, std::size_t at);

// Whether all of `text` is valid UTF-8 (a NUL byte is: it is U+0000).
bool IsValidUtf8(std::string_view text);

} // namespace tarvimo
