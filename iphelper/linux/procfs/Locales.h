// The user's messages locale as the keys of a desktop entry's localized values.
#pragma once

#include <string>
#include <vector>

namespace tarvimo::procfs {

// The locale keys of a localized Name, best first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER,
// lang, as the desktop entry format matches them; from $LC_ALL, $LC_MESSAGES or $LANG, the first that is
// set. None for the C or POSIX locale.
std::vector<std::string> LocaleNamesFromEnvironment();

} // namespace tarvimo::procfs
