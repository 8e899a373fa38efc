#include "Files.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvimo {

namespace {

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

SmallFile ReadSmallFile(const std::string& path, std::size_t limit, SmallFileOptions options) {
    SmallFile file;
    file.limit = limit;
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.followLinks ? 0 : O_NOFOLLOW);
    const UniqueFd fd(::open(path.c_str(), flags));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0) {
        file.error = fd ? SmallFile::Problem::CannotRead : SmallFile::Problem::CannotOpen;
        file.errnoCode = errno;
        return file;
    }
    file.mode = info.st_mode & 07777;
    if (!S_ISREG(info.st_mode)) {
        file.error = SmallFile::Problem::NotRegularFile;
        return file;
    }
    if (!options.cutAtLimit && info.st_size > 0 && static_cast<std::uintmax_t>(info.st_size) > limit) {
        file.error = SmallFile::Problem::TooLarge;
        return file;
    }
    // One byte past the limit tells a file that grew, or one of /proc, from one that fits.
    const std::size_t wanted = options.cutAtLimit ? limit : limit + 1;
    file.text.resize(std::min<std::size_t>(
        wanted, info.st_size > 0 ? static_cast<std::size_t>(info.st_size) + 1 : std::size_t{4096}));
    std::size_t have = 0;
    while (have < wanted) {
        if (have == file.text.size())
            file.text.resize(std::min(wanted, file.text.size() * 2));
        const ssize_t got = ::read(fd.get(), file.text.data() + have, file.text.size() - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            file.error = SmallFile::Problem::CannotRead;
            file.errnoCode = errno;
            file.text.clear();
            return file;
        }
        if (got == 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    file.text.resize(have);
    if (have > limit) {
        file.error = SmallFile::Problem::TooLarge;
        file.text.clear();
    }
    return file;
}

std::string SmallFileProblem(const std::string& path, const SmallFile& file) {
    std::string reason;
    switch (file.error) {
    case SmallFile::Problem::None:
        return {};
    case SmallFile::Problem::NotRegularFile:
        reason = "not a regular file";
        break;
    case SmallFile::Problem::TooLarge:
        reason = "larger than " + std::to_string(file.limit) + " bytes";
        break;
    case SmallFile::Problem::CannotOpen:
    case SmallFile::Problem::CannotRead:
        reason = std::strerror(file.errnoCode);
        break;
    }
    return "cannot read " + path + ": " + reason;
}

bool MakeFolders(const std::string& folder, std::string& error) {
    if (folder.empty())
        return true;
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0)
        return true;
    const std::size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash), error))
        return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        const int why = errno;
        error = Reason("cannot make the folder", folder);
        errno = why;
        return false;
    }
    return true;
}

bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
    std::string temporary = path + ".XXXXXX";
    UniqueFd fd(mkstemp(temporary.data()));
    if (!fd) {
        error = Reason("cannot write in", folder);
        return false;
    }
    bool done = fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text) && fsync(fd.get()) == 0;
    if (!done)
        error = Reason("cannot write", temporary);
    if (!fd.Close() && done) {
        error = Reason("cannot write", temporary);
        done = false;
    }
    if (done && rename(temporary.c_str(), path.c_str()) != 0) {
        error = Reason("cannot replace", path);
        done = false;
    }
    if (!done) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself must reach the disk too.
    if (const UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        fsync(dir.get());
    return true;
}

FileMark MarkOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return {};
    return {true, static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::int64_t>(status.st_size),
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

} // namespace tarvimo
