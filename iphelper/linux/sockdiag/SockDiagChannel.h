// One dump of the TCP sockets over a NETLINK_SOCK_DIAG socket of its own: the I/O around SockDiagParse.
#pragma once

#include "base/UniqueFd.h"
#include "iphelper/SocketSource.h"
#include "iphelper/linux/sockdiag/SockDiagParse.h"

#include <cstdint>
#include <vector>

namespace tarvimo::netlink {

enum class TcpDumpForm {
    PerFamily, // one inet_diag_req_v2 request for IPv4, then one for IPv6
    Legacy,    // one TCPDIAG_GETSOCK request that covers both families
};

// Dumps the TCP sockets of the calling thread's network namespace. The batch's end is Done when every
// request was answered whole; otherwise Failed (errno set, and in `error`) or Overrun, with the sockets
// read before.
SockDiagBatch DumpTcpSockets(TcpDumpForm form);

// The TCP sockets of the calling thread's network namespace as the kernel tells them: a dump each time it
// is asked, in the legacy form while the kernel takes it and per family after it refused it once, and the
// destroy groups (IPv4 and IPv6) joined at construction where the kernel lets us, read without waiting.
class LinuxSocketSource final : public SocketSource {
public:
    LinuxSocketSource();

    SockDiagBatch Dump() override;
    void DumpInto(SockDiagBatch& batch) override;
    std::vector<SocketRecord> Closed() override;
    bool ReportsClosing() const override { return static_cast<bool>(destroyed_); }
    bool LostClosed() override;

    // Why the destroy groups could not be joined (an errno), 0 when they were.
    int ClosingError() const { return closingError_; }

private:
    UniqueFd destroyed_;
    int closingError_ = 0;
    bool lost_ = false;
    TcpDumpForm form_ = TcpDumpForm::Legacy;
    std::vector<std::uint32_t> buffer_; // for a datagram, kept from one call to the next
};

} // namespace tarvimo::netlink
