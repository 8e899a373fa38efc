// What the owner lookups share of reading the system's files: a small file read whole, a directory
// opened from a descriptor, a text split at a separator and a decimal number.
#pragma once

#include <charconv>
#include <cstddef>
#include <dirent.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvimo::procfs {

// The first `limit` bytes of a small regular file; none when it cannot be read. A FIFO or device in its
// place is refused rather than waited on. Cut rather than refused past the limit: a long command line is
// shown by its start.
std::optional<std::string> ReadFileStart(const std::string& path, std::size_t limit);

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// A directory opened for reading from a descriptor it then owns; null when it cannot be opened.
DirPtr OpenDirAt(int at, const char* name);

std::vector<std::string_view> Split(std::string_view text, char separator);

template <typename Number> std::optional<Number> ParseNumber(std::string_view text) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || at != end)
        return std::nullopt;
    return value;
}

} // namespace tarvimo::procfs
