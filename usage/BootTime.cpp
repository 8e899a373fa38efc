#include "BootTime.h"

#include "base/Files.h"

#include <exception>
#include <string_view>

namespace tarvimo::usage {

namespace {

// /proc/stat has a line per processor and one per interrupt source before "btime"; a few MiB holds
// it on the largest machines, and a file that never ends (another path, in a test) is cut there.
constexpr std::size_t kLargestStatFile = 4 << 20;

} // namespace

std::int64_t ReadBootTime(const std::string& path) {
    const SmallFile file = ReadSmallFile(path, kLargestStatFile, {.cutAtLimit = true});
    const std::string_view text = file.text;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // A line the limit cut short says nothing for certain.
            if (text.size() >= kLargestStatFile)
                break;
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with("btime ")) {
            try {
                return std::stoll(std::string(line.substr(6)));
            } catch (const std::exception&) {
                return 0;
            }
        }
        start = end + 1;
    }
    return 0;
}

} // namespace tarvimo::usage
