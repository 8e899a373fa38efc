// The ledger's writer's lock, so that two programs never count the same octets: the one that holds it
// writes, any other shows the ledger as it is written.
#pragma once

#include "base/UniqueFd.h"

#include <memory>
#include <string>
#include <utility>

namespace tarvimo::usage {

// An flock on PATH.lock, held for as long as this object lives.
class WriterLock {
public:
    // Errno of the failure in `error`, EWOULDBLOCK when another program holds it.
    static std::unique_ptr<WriterLock> Take(const std::string& path, int& error);
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

    // Whether the lock file at `path` is still the one held: one removed (and made anew by another
    // program) would let a second writer in.
    bool StillAt(const std::string& path) const;

private:
    explicit WriterLock(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_; // closing it releases the lock
};

} // namespace tarvimo::usage
