#include "programs/ProgramTraffic.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <utility>

namespace tarvimo {

namespace {

constexpr std::uint64_t kEthernetHeader = 14;
constexpr std::uint64_t kIpv4Header = 20;
constexpr std::uint64_t kIpv6Header = 40;
constexpr std::uint64_t kTcpHeader = 20;
constexpr std::uint64_t kTimestampsOption = 12;

bool IsIpv4Mapped(const std::array<std::uint8_t, 16>& address) {
    return std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
           address[10] == 0xff && address[11] == 0xff;
}

// The headers a frame carries one of the socket's segments with.
std::uint64_t HeadersPerSegment(const netlink::SocketRecord& socket) {
    const bool ipv4 =
        socket.family == AF_INET || IsIpv4Mapped(socket.source) || IsIpv4Mapped(socket.destination);
    const bool timestamps =
        socket.counters && socket.counters->options && (*socket.counters->options & TCPI_OPT_TIMESTAMPS) != 0;
    return kEthernetHeader + (ipv4 ? kIpv4Header : kIpv6Header) + kTcpHeader +
           (timestamps ? kTimestampsOption : 0);
}

struct Segments {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
};

Segments SegmentsOf(const netlink::SocketRecord& socket) {
    if (!socket.counters)
        return {};
    return {socket.counters->segsIn.value_or(0), socket.counters->segsOut.value_or(0)};
}

std::uint64_t Total(const Octets& octets) {
    return octets.received + octets.sent;
}

void Add(Octets& to, const Octets& octets) {
    to.received += octets.received;
    to.sent += octets.sent;
}

std::uint64_t Rest(std::uint64_t whole, std::uint64_t part) {
    return whole > part ? whole - part : 0;
}

bool FinReceived(const netlink::SocketRecord& socket) {
    using netlink::TcpState;
    const auto state = static_cast<TcpState>(socket.state);
    return state == TcpState::CloseWait || state == TcpState::LastAck || state == TcpState::Closing;
}

bool InCloseState(const netlink::SocketRecord& socket) {
    return socket.state == static_cast<std::uint8_t>(netlink::TcpState::Close);
}

} // namespace

Octets PayloadOctets(const netlink::SocketRecord& socket) {
    if (!socket.counters)
        return {};
    const netlink::TcpCounters& counters = *socket.counters;
    Octets payload;
    // The peer's FIN takes a sequence number, and bytes_received counts it. The states after it tell; a
    // destroy event, always in CLOSE, does not (ProgramTraffic remembers what the dumps told).
    payload.received = counters.bytesReceived.value_or(0);
    if (FinReceived(socket))
        payload.received = Rest(payload.received, 1);
    if (counters.bytesSent)
        payload.sent = *counters.bytesSent;
    else if (counters.bytesAcked)
        payload.sent = Rest(*counters.bytesAcked, 1); // the SYN is acknowledged as one byte
    return payload;
}

Octets WireOctets(const netlink::SocketRecord& socket) {
    Octets wire = PayloadOctets(socket);
    const Segments segments = SegmentsOf(socket);
    const std::uint64_t headers = HeadersPerSegment(socket);
    wire.received += segments.in * headers;
    wire.sent += segments.out * headers;
    return wire;
}

std::optional<Octets> InterfaceOctets::Next(const TMIBIfArray& rows) {
    Octets moved;
    next_.clear();
    for (const MIB_IFROW& row : rows) {
        if (row.dwType == MIB_IF_TYPE_LOOPBACK)
            continue;
        const Octets now{row.dwInOctets, row.dwOutOctets};
        if (!next_.try_emplace(row.dwIndex, now).second)
            continue;
        const auto last = last_.find(row.dwIndex);
        if (last == last_.end())
            continue;
        // A counter that went down was restarted: what it moved since is not known, so it adds nothing.
        moved.received += Rest(now.received, last->second.received);
        moved.sent += Rest(now.sent, last->second.sent);
    }
    last_.swap(next_);
    if (std::exchange(first_, false))
        return std::nullopt;
    return moved;
}

ProgramTraffic::ProgramTraffic(netlink::SocketSource& sockets, netlink::SocketOwners& owners)
    : sockets_(sockets), owners_(owners) {
    followed_.reserve(1024);
}

const ProgramsReading& ProgramTraffic::Tick(std::optional<Octets> interfaceOctets) {
    owners_.BeginTick();
    ++tick_;
    const std::vector<netlink::SocketRecord> closed = sockets_.Closed();
    sockets_.DumpInto(dump_);
    const bool lost = sockets_.LostClosed();
    const bool whole = dump_.end == netlink::SockDiagEnd::Done;

    attributedTick_ = {};
    for (OwnerTally& tally : tallies_) {
        tally.lastTick = {};
        tally.openSockets = 0;
    }
    if (tick_ == 1) {
        Baseline(dump_);
        // A socket that closed while the baseline was taken is missing from it, and its event would come
        // with the next tick as a socket unknown, its whole life counted. Most such events are here by
        // now: ignored, like the ones before.
        for (const netlink::SocketRecord& socket : sockets_.Closed())
            followed_.erase(socket.cookie);
        static_cast<void>(sockets_.LostClosed());
    } else {
        closedNow_.clear();
        for (const netlink::SocketRecord& socket : closed) {
            FoldClosed(socket);
            closedNow_.push_back(socket.cookie);
        }
        std::sort(closedNow_.begin(), closedNow_.end());
        rechecks_.clear();
        for (const netlink::SocketRecord& socket : dump_.sockets)
            FoldDumped(socket);
        CheckOwners();
        DropGone(whole);
        reading_.lostClosed = reading_.lostClosed || lost;
    }
    reading_.dumpFailed = !whole;
    Publish(interfaceOctets);
    return reading_;
}

void ProgramTraffic::Baseline(const netlink::SockDiagBatch& dump) {
    followed_.reserve(dump.sockets.size() * 2);
    for (const netlink::SocketRecord& socket : dump.sockets)
        followed_[socket.cookie] = FirstLook(socket, tick_);
}

ProgramTraffic::Followed ProgramTraffic::FirstLook(const netlink::SocketRecord& socket, std::uint64_t tick) {
    const Segments segments = SegmentsOf(socket);
    Followed followed;
    followed.payload = PayloadOctets(socket);
    followed.segsIn = segments.in;
    followed.segsOut = segments.out;
    followed.seenTick = tick;
    followed.finIn = FinReceived(socket);
    return followed;
}

ProgramTraffic::Moved ProgramTraffic::Since(Followed& last, const netlink::SocketRecord& socket) {
    Octets payload = PayloadOctets(socket);
    // Its FIN, seen in a dump before it closed, is in its last bytes_received too.
    if (last.finIn && InCloseState(socket))
        payload.received = Rest(payload.received, 1);
    last.finIn = last.finIn || FinReceived(socket);
    const Segments segments = SegmentsOf(socket);
    const std::uint64_t headers = HeadersPerSegment(socket);
    Moved moved;
    // A counter that went backwards gives nothing and is the new start. Segment counts are 32 bits wide
    // and wrap on a long, busy connection: their difference is taken modulo 2^32.
    if (payload.received >= last.payload.received) {
        moved.payload.received = payload.received - last.payload.received;
        moved.wire.received =
            moved.payload.received + static_cast<std::uint32_t>(segments.in - last.segsIn) * headers;
    }
    if (payload.sent >= last.payload.sent) {
        moved.payload.sent = payload.sent - last.payload.sent;
        moved.wire.sent =
            moved.payload.sent + static_cast<std::uint32_t>(segments.out - last.segsOut) * headers;
    }
    last.payload = payload;
    last.segsIn = segments.in;
    last.segsOut = segments.out;
    return moved;
}

void ProgramTraffic::FoldClosed(const netlink::SocketRecord& socket) {
    const auto found = followed_.find(socket.cookie);
    if (found == followed_.end()) {
        // Born and closed between two looks: all it moved is new.
        const Moved moved{PayloadOctets(socket), WireOctets(socket)};
        if (!moved.Any())
            return;
        if (socket.inode == 0) {
            // Its process let it go before anyone looked: the kernel gives it no inode, and as its user
            // root. Inventing an owner would be worse than leaving it in the rest.
            ++reading_.closedUnseen;
            Add(reading_.closedUnseenPayload, moved.payload);
            return;
        }
        Credit(OwnerOf(socket), moved);
        return;
    }
    const Moved moved = Since(found->second, socket);
    // Its process has let it go, so its last owner stands: resolving it now would find no process.
    if (moved.Any())
        Credit(found->second.owner != kNoOwner ? found->second.owner : OwnerOf(socket), moved);
    followed_.erase(found);
}

void ProgramTraffic::FoldDumped(const netlink::SocketRecord& socket) {
    auto found = followed_.find(socket.cookie);
    Moved moved;
    if (found == followed_.end()) {
        // A closing event already gave what it moved, should the kernel still list it.
        if (std::binary_search(closedNow_.begin(), closedNow_.end(), socket.cookie))
            return;
        found = followed_.emplace(socket.cookie, FirstLook(socket, tick_)).first;
        moved = {PayloadOctets(socket), WireOctets(socket)};
    } else {
        moved = Since(found->second, socket);
    }
    Followed& followed = found->second;
    followed.seenTick = tick_;
    followed.gone = false;
    if (moved.Any() && followed.owner != kNoOwner) {
        rechecks_.push_back({&followed, &socket, moved});
        return;
    }
    // An idle socket is an owner's too: it is resolved once, at its first look after the baseline, so
    // that the count of open sockets holds every one the dump lists.
    if (moved.Any() || followed.owner == kNoOwner) {
        followed.owner = OwnerOf(socket);
        followed.checkedTick = tick_;
    }
    if (moved.Any())
        Credit(followed.owner, moved);
    if (followed.owner != kNoOwner)
        ++tallies_[followed.owner].openSockets;
}

void ProgramTraffic::CheckOwners() {
    const std::size_t checks = std::min(rechecks_.size(), kOwnerChecksPerTick);
    if (checks < rechecks_.size())
        std::nth_element(rechecks_.begin(), rechecks_.begin() + static_cast<std::ptrdiff_t>(checks),
                         rechecks_.end(), [](const Recheck& a, const Recheck& b) {
                             return a.followed->checkedTick < b.followed->checkedTick;
                         });
    for (std::size_t i = 0; i < rechecks_.size(); ++i) {
        Recheck& recheck = rechecks_[i];
        Followed& followed = *recheck.followed;
        if (i < checks) {
            followed.owner = OwnerOf(*recheck.socket);
            followed.checkedTick = tick_;
        }
        Credit(followed.owner, recheck.moved);
        ++tallies_[followed.owner].openSockets;
    }
}

void ProgramTraffic::DropGone(bool whole) {
    for (auto it = followed_.begin(); it != followed_.end();) {
        Followed& followed = it->second;
        if (followed.seenTick == tick_) {
            ++it;
        } else if (followed.gone) {
            // Its closing event did not come with this tick: it never will, or was lost.
            it = followed_.erase(it);
        } else {
            // Missing from a dump that is not whole tells nothing.
            followed.gone = whole;
            ++it;
        }
    }
}

std::uint32_t ProgramTraffic::OwnerOf(const netlink::SocketRecord& socket) {
    netlink::Owner owner = owners_.Resolve(socket);
    const auto [found, added] =
        ownerIndex_.try_emplace(owner.key, static_cast<std::uint32_t>(tallies_.size()));
    if (added) {
        tallies_.push_back({std::move(owner), {}, {}, {}, 0});
    } else {
        tallies_[found->second].owner = std::move(owner);
    }
    return found->second;
}

void ProgramTraffic::Credit(std::uint32_t owner, const Moved& moved) {
    OwnerTally& tally = tallies_[owner];
    Add(tally.lastTick, moved.wire);
    Add(tally.sinceStart, moved.wire);
    Add(tally.payloadSinceStart, moved.payload);
    Add(attributedTick_, moved.wire);
}

void ProgramTraffic::Publish(std::optional<Octets> interfaceOctets) {
    if (tick_ > 1) {
        Add(attributedSum_, attributedTick_);
        if (interfaceOctets) {
            Add(interfaceSum_, *interfaceOctets);
            interfaceSeen_ = true;
        }
    }
    if (interfaceOctets && tick_ > 1)
        reading_.notAttributedLastTick = Octets{Rest(interfaceOctets->received, attributedTick_.received),
                                                Rest(interfaceOctets->sent, attributedTick_.sent)};
    else
        reading_.notAttributedLastTick.reset();
    if (interfaceSeen_)
        reading_.notAttributedSinceStart = Octets{Rest(interfaceSum_.received, attributedSum_.received),
                                                  Rest(interfaceSum_.sent, attributedSum_.sent)};
    else
        reading_.notAttributedSinceStart.reset();

    order_.clear();
    for (std::uint32_t i = 0; i < tallies_.size(); ++i)
        if (Total(tallies_[i].sinceStart) != 0 || Total(tallies_[i].payloadSinceStart) != 0)
            order_.push_back(i);
    std::sort(order_.begin(), order_.end(), [this](std::uint32_t a, std::uint32_t b) {
        const OwnerTally& x = tallies_[a];
        const OwnerTally& y = tallies_[b];
        if (Total(x.lastTick) != Total(y.lastTick))
            return Total(x.lastTick) > Total(y.lastTick);
        if (Total(x.sinceStart) != Total(y.sinceStart))
            return Total(x.sinceStart) > Total(y.sinceStart);
        return x.owner.key < y.owner.key;
    });
    // Rows are written over in place, so that their texts keep their storage from one tick to the next.
    reading_.programs.resize(order_.size());
    for (std::size_t row = 0; row < order_.size(); ++row) {
        const OwnerTally& tally = tallies_[order_[row]];
        ProgramRow& to = reading_.programs[row];
        to.owner = tally.owner;
        to.lastTick = tally.lastTick;
        to.sinceStart = tally.sinceStart;
        to.payloadSinceStart = tally.payloadSinceStart;
        to.openSockets = tally.openSockets;
    }
    reading_.reportsClosing = sockets_.ReportsClosing();
    reading_.ticks = tick_;
    reading_.sockets = followed_.size();
}

} // namespace tarvimo
