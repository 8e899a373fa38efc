// Netlink sockets at work: one that takes dumps and answers requests, through the parsers of
// NetlinkParse.h, and one that receives the kernel's notifications.
#pragma once

#include "NetlinkParse.h"
#include "NetlinkSocket.h"

#include <linux/netlink.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tarvimo::netlink {

// Room for one received datagram. Left unwritten, unlike a vector's, so that memory the kernel never
// fills is never touched: each page costs a fault the first time.
class ReceiveBuffer {
public:
    // Empty when `open` is false.
    explicit ReceiveBuffer(bool open);

    std::span<std::uint8_t> Room() { return {bytes_.get(), size_}; }

private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// One request in a buffer of its own: the netlink header, the family's header and a few attributes.
class NetlinkRequest {
public:
    template <typename Header> NetlinkRequest(std::uint16_t type, std::uint16_t flags, const Header& header) {
        static_assert(sizeof(Header) <= kMaxFamilyHeader);
        Start(type, flags, &header, sizeof header);
    }
    NetlinkRequest(const NetlinkRequest&) = delete;
    NetlinkRequest& operator=(const NetlinkRequest&) = delete;

    void PutU32(std::uint16_t attribute, std::uint32_t value);
    void PutString(std::uint16_t attribute, const char* text);
    // A nest that holds one u32 attribute.
    void PutNestedU32(std::uint16_t nest, std::uint16_t attribute, std::uint32_t value);

    nlmsghdr& Message() { return *message_; }

private:
    static constexpr std::size_t kMaxFamilyHeader = 16; // ifinfomsg, the largest one sent here
    static constexpr std::size_t kMaxAttributeBytes = 32;
    static constexpr std::size_t kSize = sizeof(nlmsghdr) + kMaxFamilyHeader + kMaxAttributeBytes;

    void Start(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t size);

    alignas(nlmsghdr) std::uint8_t buffer_[kSize] = {};
    nlmsghdr* message_ = nullptr;
};

class NetlinkChannel {
public:
    // Opens a request socket of the netlink `bus` in the network namespace of the calling thread.
    explicit NetlinkChannel(int bus);
    // Works through `socket`; a null one makes every request fail.
    explicit NetlinkChannel(std::unique_ptr<NetlinkSocket> socket);
    ~NetlinkChannel();
    NetlinkChannel(const NetlinkChannel&) = delete;
    NetlinkChannel& operator=(const NetlinkChannel&) = delete;

    bool IsOpen() const { return socket_ != nullptr; }
    int Descriptor() const;

    // Sends `request` (its sequence number is filled in here) and reads the reply up to its end.
    DumpState Dump(nlmsghdr& request, const MessageHandler& onMessage);

    // Sends `request`, which asks for one object without an acknowledgement, and reads the answer.
    ReplyState Request(nlmsghdr& request, const MessageHandler& onMessage);

private:
    // Sends `request` and hands each datagram of the reply to `read` until it tells where the reply
    // ended; `read` is ReadDumpDatagram or ReadReplyDatagram.
    template <typename State, typename ReadDatagram> State Exchange(nlmsghdr& request, ReadDatagram read);
    bool Send(nlmsghdr& request);
    // The next datagram from the kernel; an empty span when the receive failed or someone else sent it.
    std::span<const std::uint8_t> ReceiveReply();
    void DiscardPending();

    std::unique_ptr<NetlinkSocket> socket_;
    std::uint32_t seq_ = 0;
    ReceiveBuffer buffer_;
};

// A socket subscribed to kernel notifications, read without waiting.
class NotificationChannel {
public:
    // Null when there is no such socket: then nothing is ever known to be current.
    explicit NotificationChannel(std::unique_ptr<NetlinkSocket> socket);
    ~NotificationChannel();
    NotificationChannel(const NotificationChannel&) = delete;
    NotificationChannel& operator=(const NotificationChannel&) = delete;

    bool IsOpen() const { return socket_ != nullptr; }

    // Hands every message the kernel has queued to `onMessage`, in order; messages from any other
    // sender are dropped. False when notifications were lost since the last call (the kernel's queue
    // overflowed, a datagram did not fit or was not whole, or there were too many to read now).
    bool Drain(const std::function<void(const nlmsghdr&)>& onMessage);

private:
    std::unique_ptr<NetlinkSocket> socket_;
    ReceiveBuffer buffer_;
};

} // namespace tarvimo::netlink
