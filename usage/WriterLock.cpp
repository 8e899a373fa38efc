#include "WriterLock.h"

#include "UsageStore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>

namespace tarvimo::usage {

std::unique_ptr<WriterLock> WriterLock::Take(const std::string& path, int& error) {
    UniqueFd fd(::open((path + ".lock").c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) {
        error = errno;
        return nullptr;
    }
    auto lock = std::unique_ptr<WriterLock>(new WriterLock(std::move(fd)));
    if (::flock(lock->fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        error = errno;
        return nullptr;
    }
    return lock;
}

bool WriterLock::StillAt(const std::string& path) const {
    struct stat held {};
    const std::optional<FileIdentity> there = IdentityOf(path + ".lock");
    return ::fstat(fd_.get(), &held) == 0 && there &&
           *there ==
               FileIdentity{static_cast<std::uint64_t>(held.st_dev), static_cast<std::uint64_t>(held.st_ino)};
}

} // namespace tarvimo::usage
