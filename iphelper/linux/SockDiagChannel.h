// One dump of the TCP sockets over a NETLINK_SOCK_DIAG socket of its own: the I/O around SockDiagParse.
#pragma once

#include "iphelper/linux/SockDiagParse.h"

namespace tarvimo::netlink {

enum class TcpDumpForm {
    PerFamily, // one inet_diag_req_v2 request for IPv4, then one for IPv6
    Legacy,    // one TCPDIAG_GETSOCK request that covers both families
};

// Dumps the TCP sockets of the calling thread's network namespace. The batch's end is Done when every
// request was answered whole; otherwise Failed (errno set, and in `error`) or Overrun, with the sockets
// read before.
SockDiagBatch DumpTcpSockets(TcpDumpForm form);

} // namespace tarvimo::netlink
