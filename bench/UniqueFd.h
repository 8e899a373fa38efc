// A file descriptor owned by std::unique_ptr, closed by its deleter.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <memory>

namespace tarvimo::bench {

struct FdHandle {
    int Fd = -1;
    FdHandle() = default;
    FdHandle(std::nullptr_t) {}
    explicit FdHandle(int fd) : Fd(fd < 0 ? -1 : fd) {}
    explicit operator bool() const { return Fd >= 0; }
    friend bool operator==(FdHandle, FdHandle) = default;
};

struct FdCloser {
    using pointer = FdHandle;
    void operator()(FdHandle handle) const noexcept { ::close(handle.Fd); }
};

using UniqueFd = std::unique_ptr<int, FdCloser>;

inline UniqueFd AdoptFd(int fd) {
    return UniqueFd(FdHandle(fd));
}

} // namespace tarvimo::bench
