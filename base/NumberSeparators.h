// The separators of the user's locale that figures are written with, here so that the texts of every
// layer can take them without knowing how the figures are made.
#pragma once

#include <string>

namespace tarvimo {

// Thousands and decimal separators of the user's locale; either may be several bytes long.
struct NumberSeparators {
    std::string thousands = ",";
    std::string decimal = ".";
};

} // namespace tarvimo
