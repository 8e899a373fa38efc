#include "NetlinkSocket.h"

#include "base/UniqueFd.h"

#include <linux/netlink.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarvimo::netlink {

namespace {

constexpr int kReceiveTimeoutSeconds = 2;

class KernelSocket final : public NetlinkSocket {
public:
    KernelSocket(UniqueFd fd, std::uint32_t portId) : fd_(std::move(fd)), portId_(portId) {}

    int Descriptor() const override { return fd_.get(); }
    std::uint32_t PortId() const override { return portId_; }

    bool Send(std::span<const std::uint8_t> datagram) override {
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        const ssize_t sent = sendto(fd_.get(), datagram.data(), datagram.size(), 0,
                                    reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
        if (sent < 0)
            return false;
        if (static_cast<std::size_t>(sent) != datagram.size()) {
            errno = EMSGSIZE;
            return false;
        }
        return true;
    }

    ssize_t Receive(std::span<std::uint8_t> buffer, bool wait, std::uint32_t& sender) override {
        sockaddr_nl from{};
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t received = recvmsg(fd_.get(), &message, wait ? 0 : MSG_DONTWAIT);
        if (received < 0)
            return -1;
        if ((message.msg_flags & MSG_TRUNC) != 0) {
            errno = EMSGSIZE;
            return -1;
        }
        if (message.msg_namelen != sizeof from || from.nl_family != AF_NETLINK) {
            errno = EPROTO;
            return -1;
        }
        sender = from.nl_pid;
        return received;
    }

private:
    UniqueFd fd_;
    std::uint32_t portId_;
};

// Binds to a port of the kernel's choosing and tells which.
std::unique_ptr<NetlinkSocket> Bind(UniqueFd fd) {
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        return nullptr;
    socklen_t length = sizeof local;
    if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) < 0 || length != sizeof local)
        return nullptr;
    return std::make_unique<KernelSocket>(std::move(fd), local.nl_pid);
}

} // namespace

std::unique_ptr<NetlinkSocket> OpenRequestSocket(int bus) {
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, bus));
    if (!fd)
        return nullptr;
    const timeval timeout{kReceiveTimeoutSeconds, 0};
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0)
        return nullptr;
    return Bind(std::move(fd));
}

std::unique_ptr<NetlinkSocket> OpenNotificationSocket(int bus, unsigned group, int receiveBufferBytes) {
    UniqueFd fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, bus));
    if (!fd)
        return nullptr;
    // Only a privileged process may pass net.core.rmem_max; anyone else gets what it allows.
    if (setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &receiveBufferBytes, sizeof receiveBufferBytes) <
            0 &&
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes) < 0)
        return nullptr;
    std::unique_ptr<NetlinkSocket> bound = Bind(std::move(fd));
    if (bound == nullptr)
        return nullptr;
    if (setsockopt(bound->Descriptor(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) < 0)
        return nullptr;
    return bound;
}

} // namespace tarvimo::netlink
