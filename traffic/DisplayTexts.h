// The texts in which traffic figures are shown: byte counts and bit rates in the user's separators.
#pragma once

#include "base/NumberSeparators.h"

#include <cstdint>
#include <string>

namespace tarvimo {

// "1,023.00 B", "120.56 KB", ... in steps of 1024 up to PB. Rounded half up on the exact quotient.
std::string FormatBytes(std::uint64_t octets, const NumberSeparators& separators = {});

// "999.00 bps", "1.01 Kbps", ... in steps of 1000 up to Tbps. Rounded half up on the exact quotient.
std::string FormatBitRate(std::uint64_t bitsPerSecond, const NumberSeparators& separators = {});

} // namespace tarvimo
