// Where per-program traffic comes from: the TCP sockets of this network namespace with their counters,
// the sockets that closed since the last look, and who owns a socket. The kernel's side is
// LinuxSocketSource (iphelper/linux/sockdiag/) and ProcessOwners (iphelper/linux/procfs/); tests give
// their own.
#pragma once

#include "iphelper/SocketRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvimo::netlink {

class SocketSource {
public:
    virtual ~SocketSource() = default;
    // One dump of the TCP sockets that can carry traffic, loopback left out (SockDiagBatch::end says
    // whether it is whole).
    virtual SockDiagBatch Dump() = 0;
    // The same dump into `batch`, whose storage a source may keep from one dump to the next: at 10,000
    // sockets, fresh pages for every dump cost more than parsing it.
    virtual void DumpInto(SockDiagBatch& batch) { batch = Dump(); }
    // The sockets that closed since the last call, each with its last counters, loopback left out. Empty
    // where the kernel does not report closing sockets to us.
    virtual std::vector<SocketRecord> Closed() = 0;
    // Whether closing sockets are reported at all (the destroy groups could be joined).
    virtual bool ReportsClosing() const = 0;
    // Whether closing sockets were lost since the last call (the groups' queue overflowed).
    virtual bool LostClosed() { return false; }
};

// Who a socket's traffic is shown under. Every text here is untrusted: a process names itself, and a
// desktop entry is any file in the user's data folders.
struct Owner {
    enum class Kind : std::uint8_t {
        App,     // a desktop application, from the systemd scope (app-*.scope) the socket was made in
        Process, // a process of the user's own, by its name
        User,    // a socket whose process cannot be seen: another user's, or one whose process is gone
    };
    Kind kind = Kind::User;
    std::string key;    // tells owners apart: the same key is the same row
    std::string name;   // what is shown: the entry's Name, the process's comm, the user's name or uid
    std::string icon;   // an App's Icon from its desktop entry (a theme name or a path); may be empty
    std::string detail; // the desktop id, or a process's command line (NUL bytes as spaces); may be empty
    std::uint32_t uid = 0;
    std::int32_t pid = 0; // a Process's last PID seen with the socket; 0 otherwise
};

class SocketOwners {
public:
    virtual ~SocketOwners() = default;
    // Called once before each tick's Resolve calls: the place to allow one rescan of what is not known.
    virtual void BeginTick() {}
    // The owner of `socket`. Never fails: what cannot be told is the socket's user.
    virtual Owner Resolve(const SocketRecord& socket) = 0;
};

} // namespace tarvimo::netlink
