// The processes under /proc: which of them hold a socket (its inode among /proc/PID/fd), and what a
// process is called. A process may end or hand its descriptors on while it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace tarvimo::procfs {

// A process that held a socket at the last scan, and the descriptor it held it by.
struct SocketHolder {
    std::int32_t pid = 0;
    std::int32_t fd = 0;
};

// socket inode -> its process
using SocketHolders = std::unordered_map<std::uint32_t, SocketHolder>;

// The sockets that the processes of `uid` under `proc` hold, into `holders`, which is emptied first.
// After a fork both hold the socket; the child, with the higher PID, is the one likely to use it.
void ScanSocketHolders(const std::string& proc, std::uint32_t uid, SocketHolders& holders);

// Whether the holder's descriptor is still the socket `inode`.
bool StillHolds(const std::string& proc, const SocketHolder& holder, std::uint32_t inode);

struct ProcessNames {
    std::string comm;
    std::string cmdline; // NUL bytes as spaces
};

// A process's comm and command line; none when either cannot be read.
std::optional<ProcessNames> ReadProcessNames(const std::string& proc, std::int32_t pid);

} // namespace tarvimo::procfs
