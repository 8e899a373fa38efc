#include "NetlinkChannel.h"

#include <libmnl/libmnl.h>

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>

namespace tarvimo::netlink {

namespace {

// With libmnl's 4 KiB the kernel cuts a dump of 1,000 links into so many datagrams that reading it
// takes twice as long.
constexpr std::size_t kReceiveBufferSize = 32 * 1024;

// The read runs on the GUI thread once a second: a reply that never ends must not hang it.
constexpr timeval kReceiveTimeout{2, 0};

// Enough for the rest of any dump left behind by a failed read.
constexpr int kMaxDiscarded = 1 << 16;

} // namespace

void NetlinkChannel::SocketCloser::operator()(mnl_socket* socket) const {
    mnl_socket_close(socket);
}

NetlinkChannel::NetlinkChannel(int bus) {
    std::unique_ptr<mnl_socket, SocketCloser> socket(mnl_socket_open2(bus, SOCK_CLOEXEC));
    if (socket == nullptr || mnl_socket_bind(socket.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        return;
    const timeval timeout = kReceiveTimeout;
    if (setsockopt(mnl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) < 0)
        return;
    portid_ = mnl_socket_get_portid(socket.get());
    buffer_.resize(kReceiveBufferSize);
    socket_ = std::move(socket);
}

int NetlinkChannel::Descriptor() const {
    return socket_ != nullptr ? mnl_socket_get_fd(socket_.get()) : -1;
}

// A read that gave up part-way leaves the rest of its reply queued, and the kernel refuses a new dump
// while the old one runs; reading it away lets the kernel finish it.
void NetlinkChannel::DiscardPending() {
    const int fd = mnl_socket_get_fd(socket_.get());
    for (int i = 0; i < kMaxDiscarded; ++i) {
        if (recv(fd, buffer_.data(), buffer_.size(), MSG_DONTWAIT) >= 0)
            continue;
        if (errno != EINTR && errno != ENOBUFS)
            return;
    }
}

DumpState NetlinkChannel::Dump(nlmsghdr& request, const MessageHandler& onMessage) {
    if (socket_ == nullptr)
        return DumpState::Failed;
    DiscardPending();
    if (++seq_ == 0)
        ++seq_; // 0 would switch off libmnl's sequence check
    request.nlmsg_seq = seq_;
    if (mnl_socket_sendto(socket_.get(), &request, request.nlmsg_len) !=
        static_cast<ssize_t>(request.nlmsg_len))
        return DumpState::Failed;
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket_.get(), buffer_.data(), buffer_.size());
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return DumpState::Failed;
        const DumpState state =
            ReadDumpDatagram({buffer_.data(), static_cast<std::size_t>(received)}, seq_, portid_, onMessage);
        if (state != DumpState::More)
            return state;
    }
}

} // namespace tarvimo::netlink
