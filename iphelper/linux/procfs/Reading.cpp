#include "iphelper/linux/procfs/Reading.h"

#include "base/Files.h"
#include "base/UniqueFd.h"

#include <fcntl.h>
#include <utility>

namespace tarvimo::procfs {

std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit) {
    SmallFile file = ReadSmallFile(path, limit, {.cutAtLimit = true});
    if (!file)
        return std::nullopt;
    return std::move(file.text);
}

DirPtr OpenDirAt(int at, const char* name) {
    UniqueFd fd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    DirPtr dir(::fdopendir(fd.get()));
    if (dir)
        fd.release();
    return dir;
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace tarvimo::procfs
