// The owner of a file descriptor, for the library, the tests, the benchmarks and the fuzzer alike.
#pragma once

#include <unistd.h>

#include <cerrno>

#include <utility>

namespace tarvimo {

// Owns one file descriptor and closes it when it goes. Empty (-1) when given a failed call's result, so
// that `UniqueFd fd(socket(...)); if (!fd) ...` checks the call. Named like std::unique_ptr.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd >= 0 ? fd : -1) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

    int release() noexcept { return std::exchange(fd_, -1); }

    // Closes the descriptor now, for a writer that must know whether the last of its data was taken:
    // false with errno set when close failed (the descriptor is freed all the same) or there was none.
    bool Close() noexcept {
        if (fd_ < 0) {
            errno = EBADF;
            return false;
        }
        return ::close(release()) == 0;
    }

    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd >= 0 ? fd : -1);
        // Linux frees the descriptor even when close reports an error, so there is nothing to retry.
        if (old >= 0)
            static_cast<void>(::close(old));
    }

private:
    int fd_ = -1;
};

} // namespace tarvimo
