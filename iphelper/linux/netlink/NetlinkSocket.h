// What the netlink channels send and receive through: a kernel socket in the program; in tests, a
// wrapper that injects the faults a kernel rarely shows on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <sys/types.h>

namespace tarvimo::netlink {

class NetlinkSocket {
public:
    virtual ~NetlinkSocket() = default;

    // The file descriptor, for requests made on it directly (ioctl); -1 when there is none.
    virtual int Descriptor() const = 0;

    // The port the kernel assigned to this socket; replies to its requests carry it.
    virtual std::uint32_t PortId() const = 0;

    // Sends one datagram to the kernel. False, with errno set, when it did not go whole.
    virtual bool Send(std::span<const std::uint8_t> datagram) = 0;

    // Receives one datagram into `buffer` and returns its size, or -1 with errno set: EAGAIN when
    // nothing came (at once when `wait` is false, else within the socket's timeout), EMSGSIZE when the
    // datagram did not fit and was cut, ENOBUFS when the kernel dropped messages for this socket.
    // `sender` is the port that sent the datagram: 0 for the kernel.
    virtual ssize_t Receive(std::span<std::uint8_t> buffer, bool wait, std::uint32_t& sender) = 0;
};

// A socket of the netlink `bus` for requests and their replies, in the network namespace of the calling
// thread. A receive waits at most two seconds: the reads run on the GUI thread once a second, and a
// reply that never ends must not hang it. nullptr when the socket cannot be opened.
std::unique_ptr<NetlinkSocket> OpenRequestSocket(int bus);

// A socket of the netlink `bus` that receives the kernel's notifications to multicast `group`, in the
// network namespace of the calling thread, with a receive buffer of `receiveBufferBytes` (the most the
// system allows when it allows less). nullptr when it cannot be opened or subscribed.
std::unique_ptr<NetlinkSocket> OpenNotificationSocket(int bus, unsigned group, int receiveBufferBytes);

} // namespace tarvimo::netlink
