#include "SockDiagChannel.h"

#include "iphelper/UniqueFd.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cerrno>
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

} // namespace

SockDiagBatch DumpTcpSockets(TcpDumpForm form) {
    SockDiagBatch batch;
    batch.end = SockDiagEnd::Failed;
    const UniqueFd fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd) {
        batch.error = errno;
        return batch;
    }
    std::vector<std::vector<std::uint8_t>> requests;
    if (form == TcpDumpForm::Legacy)
        requests.push_back(BuildLegacyTcpDumpRequest(1));
    else
        requests = {BuildTcpDumpRequest(AF_INET, 1), BuildTcpDumpRequest(AF_INET6, 2)};

    std::vector<std::uint32_t> buffer(kReceiveBufferSize / sizeof(std::uint32_t));
    for (const std::vector<std::uint8_t>& request : requests) {
        if (!Send(fd.get(), request)) {
            batch.end = SockDiagEnd::Failed;
            batch.error = errno;
            return batch;
        }
        ReadReply(fd.get(), buffer, batch);
        if (batch.end != SockDiagEnd::Done) {
            if (batch.end == SockDiagEnd::Failed)
                errno = batch.error;
            return batch;
        }
    }
    return batch;
}

LinuxSocketSource::LinuxSocketSource() = default;

SockDiagBatch LinuxSocketSource::Dump() {
    return DumpTcpSockets(form_);
}

std::vector<SocketRecord> LinuxSocketSource::Closed() {
    return {};
}

bool LinuxSocketSource::LostClosed() {
    return std::exchange(lost_, false);
}

} // namespace tarvimo::netlink
