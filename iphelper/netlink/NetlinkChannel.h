// A netlink socket that takes dumps: one request, then every datagram of the reply through the
// parsers of NetlinkParse.h.
#pragma once

#include "NetlinkParse.h"

#include <cstdint>
#include <memory>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace tarvimo::netlink {

class NetlinkChannel {
public:
    // Opens a socket of the netlink `bus` in the network namespace of the calling thread.
    explicit NetlinkChannel(int bus);

    bool IsOpen() const { return socket_ != nullptr; }
    int Descriptor() const;

    // Sends `request` (its sequence number is filled in here) and reads the reply up to its end.
    DumpState Dump(nlmsghdr& request, const MessageHandler& onMessage);

private:
    struct SocketCloser {
        void operator()(mnl_socket* socket) const;
    };

    void DiscardPending();

    std::unique_ptr<mnl_socket, SocketCloser> socket_;
    std::uint32_t portid_ = 0;
    std::uint32_t seq_ = 0;
    std::vector<std::uint8_t> buffer_;
};

} // namespace tarvimo::netlink
