// Per-program TCP traffic: the sockets' counters followed from one tick to the next by cookie, closing
// sockets folded in, each delta given to its owner in wire bytes, and what no socket accounts for of the
// interfaces' traffic kept apart as "not attributed". No Qt; the faces show the readings.
#pragma once

#include "iphelper/IPHLPAPI.h"
#include "iphelper/SocketSource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarvimo {

struct Octets {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
    friend bool operator==(const Octets&, const Octets&) = default;
};

// The octets a socket's counters stand for on the wire: TCP payload (bytes_received, less the peer's FIN
// where the state shows it, and bytes_sent with retransmissions, bytes_acked on kernels without it)
// plus, for each segment counted, the headers an Ethernet frame carries it with (Ethernet, IPv4 or IPv6
// by the socket's addresses, TCP with timestamps when the connection uses them).
Octets WireOctets(const netlink::SocketRecord& socket);
// The payload alone.
Octets PayloadOctets(const netlink::SocketRecord& socket);

struct ProgramRow {
    netlink::Owner owner;
    Octets lastTick;               // wire octets in the last tick
    Octets sinceStart;             // wire octets since the first tick
    Octets payloadSinceStart;      // TCP payload since the first tick
    std::uint32_t openSockets = 0; // sockets of this owner in the last dump
};

struct ProgramsReading {
    std::vector<ProgramRow> programs; // every owner with traffic since the first tick, most octets first
    // The interfaces' octets that no socket accounts for; none until the interfaces' octets are known.
    std::optional<Octets> notAttributedLastTick;
    std::optional<Octets> notAttributedSinceStart;
    // Sockets that opened and closed between two looks and that no process held any longer when the
    // kernel told of them (no inode, and uid 0 for any user's): no owner can be told, so their octets stay
    // in not attributed. Counted here so that they are seen to be counted once.
    std::uint64_t closedUnseen = 0;
    Octets closedUnseenPayload;
    bool reportsClosing = false; // closing sockets are seen (otherwise their last octets are not)
    bool lostClosed = false;     // since the first tick, closing sockets were lost (queue overflow)
    bool dumpFailed = false;     // the last dump was not whole: its sockets were kept as they were
    std::uint64_t ticks = 0;     // readings taken, the first (the baseline) included
    std::size_t sockets = 0;     // sockets followed after the last tick
};

// The octets the interfaces of one table moved since the table before, loopback left out, each interface
// followed by its index (one that is new or gone adds nothing).
class InterfaceOctets {
public:
    // None at the first table; then the octets since the one before.
    std::optional<Octets> Next(const TMIBIfArray& rows);

private:
    std::unordered_map<std::uint32_t, Octets> last_;
    std::unordered_map<std::uint32_t, Octets> next_; // kept for its buckets
    bool first_ = true;
};

class ProgramTraffic {
public:
    ProgramTraffic(netlink::SocketSource& sockets, netlink::SocketOwners& owners);

    // One tick: the first takes every socket's counters as its baseline (a socket's octets before it
    // count for nobody); each later one gives every owner the octets its sockets moved since.
    // `interfaceOctets` is what the interfaces moved in the same time (InterfaceOctets::Next), for the
    // not-attributed rest.
    const ProgramsReading& Tick(std::optional<Octets> interfaceOctets);

    const ProgramsReading& Reading() const { return reading_; }

private:
    static constexpr std::uint32_t kNoOwner = UINT32_MAX;
    // A known socket that moves traffic has its owner resolved again (a socket handed to another process
    // goes with it), but at most this many a tick, the longest unchecked first: a resolve costs a readlink,
    // and 10,000 busy sockets would cost more than the dump.
    static constexpr std::size_t kOwnerChecksPerTick = 256;

    // A socket as the last look left it.
    struct Followed {
        Octets payload;
        std::uint32_t segsIn = 0;
        std::uint32_t segsOut = 0;
        std::uint32_t owner = kNoOwner; // into owners_: who its traffic went to last
        std::uint64_t seenTick = 0;
        std::uint64_t checkedTick = 0; // when its owner was last resolved
        bool finIn = false;            // a dump showed the peer's FIN, which bytes_received counts
        bool gone = false; // missing from a whole dump: its closing event may come with the next tick
    };

    struct OwnerTally {
        netlink::Owner owner;
        Octets lastTick;
        Octets sinceStart;
        Octets payloadSinceStart;
        std::uint32_t openSockets = 0;
    };

    struct Moved {
        Octets payload;
        Octets wire;
        bool Any() const { return wire.received != 0 || wire.sent != 0 || payload != Octets{}; }
    };

    // A known socket that moved traffic this tick, its owner to be checked or kept.
    struct Recheck {
        Followed* followed;
        const netlink::SocketRecord* socket;
        Moved moved;
    };

    void Baseline(const netlink::SockDiagBatch& dump);
    static Followed FirstLook(const netlink::SocketRecord& socket, std::uint64_t tick);
    // What `socket` moved since `last`, which takes its counters.
    static Moved Since(Followed& last, const netlink::SocketRecord& socket);
    void FoldClosed(const netlink::SocketRecord& socket);
    void FoldDumped(const netlink::SocketRecord& socket);
    void CheckOwners();
    void DropGone(bool wholeDump);
    std::uint32_t OwnerOf(const netlink::SocketRecord& socket);
    void Credit(std::uint32_t owner, const Moved& moved);
    void Publish(std::optional<Octets> interfaceOctets);

    netlink::SocketSource& sockets_;
    netlink::SocketOwners& owners_;
    ProgramsReading reading_;
    netlink::SockDiagBatch dump_;                          // the last dump, kept for its storage
    std::unordered_map<std::uint64_t, Followed> followed_; // by cookie
    std::vector<OwnerTally> tallies_;
    std::unordered_map<std::string, std::uint32_t> ownerIndex_; // by Owner::key
    std::vector<std::uint64_t> closedNow_;                      // cookies closed this tick, sorted
    std::vector<Recheck> rechecks_;
    std::vector<std::uint32_t> order_; // owners with traffic, as published
    std::uint64_t tick_ = 0;
    Octets attributedTick_;
    Octets attributedSum_; // wire octets given to owners since the first tick
    Octets interfaceSum_;  // interface octets since the first tick
    bool interfaceSeen_ = false;
};

} // namespace tarvimo
