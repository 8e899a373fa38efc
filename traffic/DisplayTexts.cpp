#include "DisplayTexts.h"

#include <array>

namespace tarvimo {

namespace {

struct Step {
    std::uint64_t divisor;
    const char* unit;
};

// "#,##0.00 unit" of value / divisor, rounded half up on the exact quotient. Integer arithmetic only:
// 1.005 must become 1.01, which binary floating point would get wrong.
std::string FormatScaled(std::uint64_t value, const Step& step, const NumberSeparators& separators) {
    const std::uint64_t whole = value / step.divisor;
    const std::uint64_t remainder = value % step.divisor;
    // remainder * 200 stays below 2^64 for every divisor up to 1024^5.
    std::uint64_t hundredths = (remainder * 200 + step.divisor) / (2 * step.divisor);
    std::uint64_t integer = whole;
    if (hundredths == 100) {
        ++integer;
        hundredths = 0;
    }

    const std::string digits = std::to_string(integer);
    std::string text;
    text.reserve(digits.size() * 2 + 16);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            text += separators.thousands;
        text += digits[i];
    }
    text += separators.decimal;
    text += static_cast<char>('0' + hundredths / 10);
    text += static_cast<char>('0' + hundredths % 10);
    text += ' ';
    text += step.unit;
    return text;
}

template <std::size_t N>
std::string FormatInSteps(std::uint64_t value, std::uint64_t base, const std::array<const char*, N>& units,
                          const NumberSeparators& separators) {
    std::uint64_t divisor = 1;
    for (std::size_t i = 0; i + 1 < N; ++i) {
        if (value / divisor < base)
            return FormatScaled(value, {divisor, units[i]}, separators);
        divisor *= base;
    }
    return FormatScaled(value, {divisor, units[N - 1]}, separators);
}

} // namespace

std::string FormatBytes(std::uint64_t octets, const NumberSeparators& separators) {
    static constexpr std::array<const char*, 6> kUnits{"B", "KB", "MB", "GB", "TB", "PB"};
    return FormatInSteps(octets, 1024, kUnits, separators);
}

std::string FormatBitRate(std::uint64_t bitsPerSecond, const NumberSeparators& separators) {
    static constexpr std::array<const char*, 5> kUnits{"bps", "Kbps", "Mbps", "Gbps", "Tbps"};
    return FormatInSteps(bitsPerSecond, 1000, kUnits, separators);
}

} // namespace tarvimo
