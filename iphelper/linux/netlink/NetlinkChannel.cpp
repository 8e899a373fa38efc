#include "NetlinkChannel.h"

#include <libmnl/libmnl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvimo::netlink {

namespace {

// With libmnl's 4 KiB the kernel cuts a dump of 1,000 links into so many datagrams that reading it
// takes twice as long. Notifications come one link to a datagram and fit easily.
constexpr std::size_t kReceiveBufferSize = 32 * 1024;

// Enough for the rest of any dump left behind by a failed read.
constexpr int kMaxDiscarded = 1 << 16;

// About four times what a 1 MiB queue holds: a queue that refills faster than this is read is left
// for the next read, and what it said is taken as lost.
constexpr int kMaxNotificationDatagrams = 4096;

} // namespace

void NetlinkRequest::Start(std::uint16_t type, std::uint16_t flags, const void* header, std::size_t size) {
    message_ = mnl_nlmsg_put_header(buffer_);
    message_->nlmsg_type = type;
    message_->nlmsg_flags = flags;
    std::memcpy(mnl_nlmsg_put_extra_header(message_, size), header, size);
}

// The requests sent here are known in advance, and the buffer holds the largest; one that does not
// fit is a mistake in this code, not in any input.
void NetlinkRequest::PutU32(std::uint16_t attribute, std::uint32_t value) {
    if (!mnl_attr_put_u32_check(message_, kSize, attribute, value))
        std::abort();
}

void NetlinkRequest::PutString(std::uint16_t attribute, const char* text) {
    if (!mnl_attr_put_strz_check(message_, kSize, attribute, text))
        std::abort();
}

void NetlinkRequest::PutNestedU32(std::uint16_t nest, std::uint16_t attribute, std::uint32_t value) {
    nlattr* start = mnl_attr_nest_start_check(message_, kSize, nest);
    if (start == nullptr)
        std::abort();
    PutU32(attribute, value);
    mnl_attr_nest_end(message_, start);
}

NetlinkChannel::NetlinkChannel(int bus) : NetlinkChannel(OpenRequestSocket(bus)) {}

ReceiveBuffer::ReceiveBuffer(bool open)
    : bytes_(open ? std::make_unique_for_overwrite<std::uint8_t[]>(kReceiveBufferSize) : nullptr),
      size_(open ? kReceiveBufferSize : 0) {}

NetlinkChannel::NetlinkChannel(std::unique_ptr<NetlinkSocket> socket)
    : socket_(std::move(socket)), buffer_(socket_ != nullptr) {}

NetlinkChannel::~NetlinkChannel() = default;

int NetlinkChannel::Descriptor() const {
    return socket_ != nullptr ? socket_->Descriptor() : -1;
}

// A read that gave up part-way leaves the rest of its reply queued, and the kernel refuses a new dump
// while the old one runs; reading it away lets the kernel finish it. Whatever else is queued belongs
// to no request either.
void NetlinkChannel::DiscardPending() {
    std::uint32_t sender = 0;
    for (int i = 0; i < kMaxDiscarded; ++i) {
        if (socket_->Receive(buffer_.Room(), false, sender) >= 0)
            continue;
        if (errno != EINTR && errno != ENOBUFS && errno != EMSGSIZE)
            return;
    }
}

bool NetlinkChannel::Send(nlmsghdr& request) {
    DiscardPending();
    if (++seq_ == 0)
        ++seq_; // 0 would switch off libmnl's sequence check
    request.nlmsg_seq = seq_;
    return socket_->Send({reinterpret_cast<const std::uint8_t*>(&request), request.nlmsg_len});
}

std::span<const std::uint8_t> NetlinkChannel::ReceiveReply() {
    for (;;) {
        std::uint32_t sender = 0;
        const ssize_t received = socket_->Receive(buffer_.Room(), true, sender);
        if (received < 0 && errno == EINTR)
            continue;
        // Only the kernel answers requests; anything else claiming to is not to be believed.
        if (received <= 0 || sender != 0)
            return {};
        return buffer_.Room().first(static_cast<std::size_t>(received));
    }
}

template <typename State, typename ReadDatagram>
State NetlinkChannel::Exchange(nlmsghdr& request, ReadDatagram read) {
    if (socket_ == nullptr || !Send(request))
        return State::Failed;
    for (;;) {
        const std::span<const std::uint8_t> datagram = ReceiveReply();
        if (datagram.empty())
            return State::Failed;
        const State state = read(datagram, seq_, socket_->PortId());
        if (state != State::More)
            return state;
    }
}

DumpState NetlinkChannel::Dump(nlmsghdr& request, const MessageHandler& onMessage) {
    return Exchange<DumpState>(
        request, [&](std::span<const std::uint8_t> datagram, std::uint32_t seq, std::uint32_t portId) {
            return ReadDumpDatagram(datagram, seq, portId, onMessage);
        });
}

ReplyState NetlinkChannel::Request(nlmsghdr& request, const MessageHandler& onMessage) {
    return Exchange<ReplyState>(
        request, [&](std::span<const std::uint8_t> datagram, std::uint32_t seq, std::uint32_t portId) {
            return ReadReplyDatagram(datagram, seq, portId, onMessage);
        });
}

NotificationChannel::NotificationChannel(std::unique_ptr<NetlinkSocket> socket)
    : socket_(std::move(socket)), buffer_(socket_ != nullptr) {}

NotificationChannel::~NotificationChannel() = default;

bool NotificationChannel::Drain(const std::function<void(const nlmsghdr&)>& onMessage) {
    if (socket_ == nullptr)
        return false;
    bool complete = true;
    for (int i = 0; i < kMaxNotificationDatagrams; ++i) {
        std::uint32_t sender = 0;
        const ssize_t received = socket_->Receive(buffer_.Room(), false, sender);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS || errno == EMSGSIZE) {
                complete = false;
                continue;
            }
            return complete && (errno == EAGAIN || errno == EWOULDBLOCK); // else: broken, nothing known
        }
        if (sender != 0)
            continue;
        if (!ReadNotificationDatagram(buffer_.Room().first(static_cast<std::size_t>(received)), onMessage))
            complete = false;
    }
    return false;
}

} // namespace tarvimo::netlink
