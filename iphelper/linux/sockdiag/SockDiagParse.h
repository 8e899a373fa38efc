// Reading the kernel's socket-diagnostics replies about TCP sockets (NETLINK_SOCK_DIAG, inet_diag) and
// building the requests for them: bytes in, sockets out, no socket of our own. The same messages come
// from a dump and from the TCP destroy groups, which report each socket as it closes.
#pragma once

#include "iphelper/SocketRecords.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct nlmsghdr;

namespace tarvimo::netlink {

// The states a dump asks for: every state but LISTEN (no traffic of its own), TIME-WAIT and SYN-RECV
// (mini sockets that carry no counters).
std::uint32_t DumpedTcpStates();

// Reads one SOCK_DIAG_BY_FAMILY message that lies whole in its buffer; none when it is malformed (a
// body shorter than inet_diag_msg, an attribute that runs past the message, a family other than IPv4
// or IPv6, a cgroup id of the wrong size).
std::optional<SocketRecord> ParseSocketMessage(const nlmsghdr& nlh);

// Reads one buffer as received from the kernel, a datagram of a dump or of the destroy groups. A malformed
// message is counted and skipped; reading stops at the first message that ends the reply or does not fit.
// Messages of other types are passed over. Nothing tells a dump's messages from events by sequence number:
// a dump and the destroy groups each take a socket of their own.
SockDiagBatch ParseSockDiagBuffer(std::span<const std::uint8_t> buffer);

// The dump request for the TCP sockets of one family (AF_INET or AF_INET6) with sequence number `seq`:
// inet_diag_req_v2 with SOCK_DIAG_BY_FAMILY, INET_DIAG_INFO asked for, DumpedTcpStates, and the
// loopback filter.
std::vector<std::uint8_t> BuildTcpDumpRequest(std::uint8_t family, std::uint32_t seq);

// The older request, TCPDIAG_GETSOCK with struct inet_diag_req, which the kernel answers with the TCP
// sockets of both families in one dump; same extension, states and filter.
std::vector<std::uint8_t> BuildLegacyTcpDumpRequest(std::uint32_t seq);

// Whether either end of `socket` is loopback, as LoopbackFilterBytecode tells it: for the destroy groups'
// events, which no filter of ours reaches.
bool IsLoopback(const SocketRecord& socket);

// INET_DIAG_REQ_BYTECODE that rejects a socket whose source or destination is loopback: 127.0.0.0/8
// (also as an IPv4-mapped IPv6 address) or ::1.
std::vector<std::uint8_t> LoopbackFilterBytecode();

} // namespace tarvimo::netlink
