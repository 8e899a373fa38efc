// How the program's files are written: folders made for their owner alone, and a file replaced in one
// step; and what a file was when it was last read.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tarvimo {

// "`what` `path`: " and the reason errno gives.
std::string Reason(const std::string& what, const std::string& path);

// Makes `folder` and the folders above it that are missing, each for its owner alone (mode 0700).
bool MakeFolders(const std::string& folder, std::string& error);

// Replaces the file at `path` with `text` in one step: a reader sees the old file or the new one, and a
// crash leaves one of them, never a part. A symbolic link at `path` is replaced, never written through.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string& error);

// What the file at a path was when it was last read: it was replaced or changed when any of these moved.
// All zero, and Exists false, when there is no file.
struct FileMark {
    bool Exists = false;
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    bool operator==(const FileMark&) const = default;
};
FileMark MarkOf(const std::string& path);

} // namespace tarvimo
