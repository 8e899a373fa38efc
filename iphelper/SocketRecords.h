// The TCP sockets of a network namespace as the socket source gives them: one socket with its counters,
// and one dump of them. The kernel's side reads them from NETLINK_SOCK_DIAG (iphelper/linux/sockdiag/).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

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

} // namespace tarvimo::netlink
