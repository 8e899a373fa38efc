#include "SockDiagChannel.h"

#include "base/UniqueFd.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <span>
#include <sys/socket.h>
#include <utility>
#include <vector>

namespace tarvimo::netlink {

namespace {

// The kernel fills a dump's datagram up to about 32 KiB; twice that leaves room for larger pages.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

bool Send(int fd, const std::vector<std::uint8_t>& request) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = sendto(fd, request.data(), request.size(), 0,
                                reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(request.size());
}

// Reads the reply to one request into `batch`, until it ends.
void ReadReply(int fd, std::vector<std::uint32_t>& buffer, SockDiagBatch& batch) {
    for (;;) {
        const ssize_t received = recv(fd, buffer.data(), kReceiveBufferSize, MSG_TRUNC);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0) {
            batch.end = SockDiagEnd::Failed;
            batch.error = errno;
            return;
        }
        if (static_cast<std::size_t>(received) > kReceiveBufferSize) {
            batch.end = SockDiagEnd::Overrun;
            return;
        }
        SockDiagBatch piece = ParseSockDiagBuffer(
            {reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(received)});
        batch.sockets.insert(batch.sockets.end(), piece.sockets.begin(), piece.sockets.end());
        batch.malformed += piece.malformed;
        batch.end = piece.end;
        batch.error = piece.error;
        if (piece.end != SockDiagEnd::More || received == 0)
            return;
    }
}

// DumpTcpSockets into `batch`, whose sockets are replaced, through `buffer`.
void DumpInto(TcpDumpForm form, SockDiagBatch& batch, std::vector<std::uint32_t>& buffer) {
    batch.sockets.clear();
    batch.malformed = 0;
    batch.error = 0;
    batch.end = SockDiagEnd::Failed;
    const UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) {
        batch.error = errno;
        return;
    }
    std::vector<std::vector<std::uint8_t>> requests;
    if (form == TcpDumpForm::Legacy)
        requests.push_back(BuildLegacyTcpDumpRequest(1));
    else
        requests = {BuildTcpDumpRequest(AF_INET, 1), BuildTcpDumpRequest(AF_INET6, 2)};

    buffer.resize(kReceiveBufferSize / sizeof(std::uint32_t));
    for (const std::vector<std::uint8_t>& request : requests) {
        if (!Send(fd.get(), request)) {
            batch.end = SockDiagEnd::Failed;
            batch.error = errno;
            return;
        }
        ReadReply(fd.get(), buffer, batch);
        if (batch.end != SockDiagEnd::Done) {
            if (batch.end == SockDiagEnd::Failed)
                errno = batch.error;
            return;
        }
    }
}

} // namespace

SockDiagBatch DumpTcpSockets(TcpDumpForm form) {
    SockDiagBatch batch;
    std::vector<std::uint32_t> buffer;
    DumpInto(form, batch, buffer);
    return batch;
}

LinuxSocketSource::LinuxSocketSource() {
    UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) {
        closingError_ = errno;
        return;
    }
    // The kernel caps the request at net.core.rmem_max, the most a user without privileges may have: a
    // burst of closing sockets between two ticks must wait there.
    const int asMuchAsAllowed = INT_MAX;
    static_cast<void>(setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &asMuchAsAllowed, sizeof asMuchAsAllowed));
    // The kernel sends its events from port 0 and passes over every member with that port: an unbound
    // socket, which joining alone leaves it.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        closingError_ = errno;
        return;
    }
    for (const int group : {SKNLGRP_INET_TCP_DESTROY, SKNLGRP_INET6_TCP_DESTROY}) {
        if (setsockopt(fd.get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
            closingError_ = errno;
            return;
        }
    }
    destroyed_ = std::move(fd);
}

SockDiagBatch LinuxSocketSource::Dump() {
    SockDiagBatch batch;
    DumpInto(batch);
    return batch;
}

void LinuxSocketSource::DumpInto(SockDiagBatch& batch) {
    netlink::DumpInto(form_, batch, buffer_);
    if (form_ == TcpDumpForm::Legacy && batch.end == SockDiagEnd::Failed &&
        (batch.error == EINVAL || batch.error == EOPNOTSUPP || batch.error == ENOENT)) {
        // A kernel without the older request for both families: the newer one from now on.
        form_ = TcpDumpForm::PerFamily;
        netlink::DumpInto(form_, batch, buffer_);
    }
}

std::vector<SocketRecord> LinuxSocketSource::Closed() {
    std::vector<SocketRecord> closed;
    if (!destroyed_)
        return closed;
    buffer_.resize(kReceiveBufferSize / sizeof(std::uint32_t));
    for (;;) {
        const ssize_t received =
            recv(destroyed_.get(), buffer_.data(), kReceiveBufferSize, MSG_DONTWAIT | MSG_TRUNC);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            // The queue overflowed: events were dropped, and what is queued after them still counts.
            if (errno == ENOBUFS) {
                lost_ = true;
                continue;
            }
            break; // EAGAIN: all read
        }
        if (static_cast<std::size_t>(received) > kReceiveBufferSize) {
            lost_ = true;
            continue;
        }
        const SockDiagBatch batch = ParseSockDiagBuffer(
            {reinterpret_cast<const std::uint8_t*>(buffer_.data()), static_cast<std::size_t>(received)});
        for (const SocketRecord& socket : batch.sockets)
            if (socket.counters && !IsLoopback(socket))
                closed.push_back(socket);
    }
    return closed;
}

bool LinuxSocketSource::LostClosed() {
    return std::exchange(lost_, false);
}

} // namespace tarvimo::netlink
