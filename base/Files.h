// How the program's files are read and written: a small file read whole, folders made for their owner
// alone, a file replaced in one step, and what a file was when it was last read.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvimo {

// "`what` `path`: " and the reason errno gives.
std::string Reason(const std::string& what, const std::string& path);

// What ReadSmallFile found.
struct SmallFile {
    enum class Problem {
        None,
        CannotOpen, // open failed: errnoCode says why (ENOENT: no file; ELOOP: a link that was not followed)
        NotRegularFile, // a folder, a FIFO, a device, a socket
        TooLarge,       // more than the limit
        CannotRead,     // read failed: errnoCode says why
    };
    Problem error = Problem::None;
    int errnoCode = 0;
    std::string text;
    mode_t mode = 0;       // the file's permission bits (07777), once it was opened
    std::size_t limit = 0; // the limit it was read with

    explicit operator bool() const { return error == Problem::None; }
    bool Missing() const { return error == Problem::CannotOpen && errnoCode == ENOENT; }
};

struct SmallFileOptions {
    bool followLinks = true; // false: a symbolic link at the path is refused (CannotOpen, ELOOP)
    bool cutAtLimit = false; // true: the first `limit` bytes of a longer file, not TooLarge
};

// The whole of the regular file at `path`, at most `limit` bytes. It never waits: a FIFO, a device or
// anything else that is not a regular file is refused as soon as it is opened. Files whose size the
// kernel does not know in advance (those of /proc) are read up to the limit.
SmallFile ReadSmallFile(const std::string& path, std::size_t limit, SmallFileOptions options = {});

// "cannot read `path`: " and what went wrong, for a read that failed.
std::string SmallFileProblem(const std::string& path, const SmallFile& file);

// Makes `folder` and the folders above it that are missing, each for its owner alone (mode 0700). False
// with the reason in `error`, and errno as mkdir left it, when one cannot be made.
bool MakeFolders(const std::string& folder, std::string& error);

// Replaces the file at `path` with `text` in one step: a reader sees the old file or the new one, and a
// crash leaves one of them, never a part. A symbolic link at `path` is replaced, never written through.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string& error);

// What the file at a path was when it was last read: it was replaced or changed when any of these moved.
// All zero, and Exists false, when there is no file.
struct FileMark {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileMark&) const = default;
};
FileMark MarkOf(const std::string& path);

} // namespace tarvimo
