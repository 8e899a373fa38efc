#include "iphelper/linux/procfs/Locales.h"

#include <cstdlib>
#include <string_view>

namespace tarvimo::procfs {

std::vector<std::string> LocaleNamesFromEnvironment() {
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale == nullptr)
        return {};
    std::string_view text = locale;
    std::string_view modifier;
    if (const std::size_t at = text.find('@'); at != std::string_view::npos) {
        modifier = text.substr(at + 1);
        text = text.substr(0, at);
    }
    if (const std::size_t dot = text.find('.'); dot != std::string_view::npos)
        text = text.substr(0, dot);
    std::string_view country;
    std::string_view language = text;
    if (const std::size_t underscore = text.find('_'); underscore != std::string_view::npos) {
        country = text.substr(underscore + 1);
        language = text.substr(0, underscore);
    }
    if (language.empty() || language == "C" || language == "POSIX")
        return {};
    const std::string lang(language);
    std::vector<std::string> names;
    if (!country.empty() && !modifier.empty())
        names.push_back(lang + "_" + std::string(country) + "@" + std::string(modifier));
    if (!country.empty())
        names.push_back(lang + "_" + std::string(country));
    if (!modifier.empty())
        names.push_back(lang + "@" + std::string(modifier));
    names.push_back(lang);
    return names;
}

} // namespace tarvimo::procfs
