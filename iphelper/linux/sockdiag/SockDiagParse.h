// Reading the kernel's socket-diagnostics replies about TCP sockets (NETLINK_SOCK_DIAG, inet_diag) and
// building the requests for them: bytes in, sockets out, no socket of our own. The same messages come
// from a dump and from the TCP destroy groups, which report each socket as it closes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct nlmsghdr;

namespace tarvimo::netlink {

// TCP states as the kernel numbers them; its header for them is not among the uapi headers.
enum class TcpState : std::uint8_t {
    Established = 1,
    SynSent,
    SynRecv,
    FinWait1,
    FinWait2,
    TimeWait,
    Close,
    CloseWait,
    LastAck,
    Listen,
    Closing,
    NewSynRecv,
};

// The states a dump asks for: every state but LISTEN (no traffic of its own), TIME-WAIT and SYN-RECV
// (mini sockets that carry no counters).
std::uint32_t DumpedTcpStates();

// The counters of struct tcp_info. An older kernel gives a shorter struct: a field it does not reach
// is none.
struct TcpCounters {
    std::optional<std::uint64_t> bytesAcked;
    std::optional<std::uint64_t> bytesReceived;
    std::optional<std::uint32_t> segsOut;
    std::optional<std::uint32_t> segsIn;
    std::optional<std::uint64_t> bytesSent;
    std::optional<std::uint64_t> bytesRetrans;
    std::optional<std::uint8_t> options; // TCPI_OPT_*: TCPI_OPT_TIMESTAMPS adds 12 octets to each header
};

// One socket of a reply.
struct SocketRecord {
    std::uint8_t family = 0; // AF_INET or AF_INET6
    std::uint8_t state = 0;  // a TcpState
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    // In network order; an IPv4 address takes the first four bytes and the rest are zero.
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint32_t uid = 0;
    std::uint32_t inode = 0;
    std::uint64_t cookie = 0;
    std::optional<std::uint64_t> cgroupId; // INET_DIAG_CGROUP_ID, from kernel 5.7
    std::optional<TcpCounters> counters;   // none when the message carried no INET_DIAG_INFO
};

// Reads one SOCK_DIAG_BY_FAMILY message that lies whole in its buffer; none when it is malformed (a
// body shorter than inet_diag_msg, an attribute that runs past the message, a family other than IPv4
// or IPv6, a cgroup id of the wrong size).
std::optional<SocketRecord> ParseSocketMessage(const nlmsghdr& nlh);

// How a buffer of replies ended.
enum class SockDiagEnd {
    More,    // every message was read and none ended the reply: the next buffer goes on
    Done,    // NLMSG_DONE with no error
    Failed,  // NLMSG_ERROR, or NLMSG_DONE carrying an error; `error` holds the errno
    Overrun, // NLMSG_OVERRUN, or a message that runs past the buffer: what followed is lost
};

struct SockDiagBatch {
    SockDiagEnd end = SockDiagEnd::More;
    int error = 0;
    std::vector<SocketRecord> sockets;
    std::size_t malformed = 0; // messages skipped because ParseSocketMessage could not read them
};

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
