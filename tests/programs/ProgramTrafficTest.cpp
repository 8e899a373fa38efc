// Per-program traffic without the kernel: a world of fake sockets that move known payloads, open, close
// at every moment a tick can meet them, change hands and misbehave, played tick by tick through
// ProgramTraffic. Each case ends in one check: the owners got exactly what the sockets moved after the
// baseline, and what they did not get is in "not attributed". Then the wire octets of one socket's
// counters, and the interfaces' octets from one table to the next.
#include "programs/ProgramTraffic.h"

#include "tests/support/CaseNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo {
namespace {

using netlink::Owner;
using netlink::SockDiagBatch;
using netlink::SockDiagEnd;
using netlink::SocketRecord;
using netlink::TcpCounters;

// IPv4 without timestamps: Ethernet 14, IPv4 20, TCP 20.
constexpr std::uint64_t kHeaders = 54;

SocketRecord V4Socket(std::uint64_t cookie) {
    SocketRecord socket;
    socket.family = AF_INET;
    socket.state = 1;
    socket.cookie = cookie;
    socket.inode = static_cast<std::uint32_t>(cookie) + 1000;
    socket.uid = 1000;
    socket.source = {198, 18, 0, 1};
    socket.destination = {198, 18, 0, 2};
    socket.counters = TcpCounters{};
    socket.counters->bytesAcked = 1;
    socket.counters->bytesReceived = 0;
    socket.counters->bytesSent = 0;
    socket.counters->segsIn = 0;
    socket.counters->segsOut = 0;
    socket.counters->options = 0;
    return socket;
}

// What happens to the world before a tick.
struct Act {
    enum Kind {
        Open,        // a socket of `owner` appears with `in` and `out` already moved
        Move,        // the socket moves `in` and `out` more, one segment each way
        Close,       // it closes before the tick: the tick's drain has its event
        CloseUnseen, // it closes between the tick's drain and its dump: the event comes with the next tick
        Handoff,     // its owner becomes `owner`
        Rewind,      // its counters go back to `in` and `out` (no traffic)
        PeerCloses,  // its peer's FIN comes in: CLOSE-WAIT, and bytes_received counts the FIN
        FailDump,    // the tick's dump fails after `in` sockets
    };
    Kind kind;
    std::uint64_t cookie = 0;
    std::uint64_t in = 0;
    std::uint64_t out = 0;
    std::string owner;
};

Act Open(std::uint64_t cookie, const std::string& owner, std::uint64_t in = 0, std::uint64_t out = 0) {
    return {Act::Open, cookie, in, out, owner};
}
Act Move(std::uint64_t cookie, std::uint64_t in, std::uint64_t out) {
    return {Act::Move, cookie, in, out, {}};
}
Act Close(std::uint64_t cookie) {
    return {Act::Close, cookie, 0, 0, {}};
}
Act CloseUnseen(std::uint64_t cookie) {
    return {Act::CloseUnseen, cookie, 0, 0, {}};
}
Act Handoff(std::uint64_t cookie, const std::string& owner) {
    return {Act::Handoff, cookie, 0, 0, owner};
}
Act Rewind(std::uint64_t cookie, std::uint64_t in, std::uint64_t out) {
    return {Act::Rewind, cookie, in, out, {}};
}
Act PeerCloses(std::uint64_t cookie) {
    return {Act::PeerCloses, cookie, 0, 0, {}};
}
Act FailDump(std::uint64_t after) {
    return {Act::FailDump, 0, after, 0, {}};
}

// The kernel's side: live sockets in cookie order, and destroy events that come with the next drain.
class FakeSockets : public netlink::SocketSource {
public:
    explicit FakeSockets(bool reportsClosing) : reportsClosing_(reportsClosing) {}

    SockDiagBatch Dump() override {
        SockDiagBatch batch;
        batch.end = SockDiagEnd::Done;
        for (const auto& [cookie, socket] : live) {
            if (failAfter && batch.sockets.size() == *failAfter) {
                batch.end = SockDiagEnd::Failed;
                batch.error = 16; // EBUSY, as when the kernel stops a dump
                break;
            }
            batch.sockets.push_back(socket);
        }
        failAfter.reset();
        return batch;
    }
    std::vector<SocketRecord> Closed() override {
        std::vector<SocketRecord> now;
        if (reportsClosing_)
            now.swap(events);
        events.swap(late);
        late.clear();
        return now;
    }
    bool ReportsClosing() const override { return reportsClosing_; }

    std::map<std::uint64_t, SocketRecord> live;
    std::vector<SocketRecord> events; // for the next drain
    std::vector<SocketRecord> late;   // for the drain after it
    std::optional<std::size_t> failAfter;

private:
    bool reportsClosing_;
};

// Owners by cookie, as the test hands them out; a socket no process holds any longer is its user's, as
// ProcessOwners tells it.
class FakeOwners : public netlink::SocketOwners {
public:
    void BeginTick() override { ++ticks; }
    Owner Resolve(const SocketRecord& socket) override {
        Owner owner;
        owner.kind = Owner::Kind::Process;
        const auto found = ownerOf.find(socket.cookie);
        owner.name = found == ownerOf.end() ? "user" : found->second;
        owner.key = "process:" + owner.name;
        ++resolved;
        return owner;
    }
    std::map<std::uint64_t, std::string> ownerOf;
    int ticks = 0;
    int resolved = 0;
};

// The fake world and the table that follows it, with what the sockets moved after the baseline.
struct World {
    explicit World(bool reportsClosing) : sockets(reportsClosing), traffic(sockets, owners) {}

    void Apply(const Act& act, bool counted) {
        SocketRecord* socket = nullptr;
        if (const auto found = sockets.live.find(act.cookie); found != sockets.live.end())
            socket = &found->second;
        switch (act.kind) {
        case Act::Open: {
            SocketRecord fresh = V4Socket(act.cookie);
            sockets.live[act.cookie] = fresh;
            owners.ownerOf[act.cookie] = act.owner;
            Apply(Move(act.cookie, act.in, act.out), counted);
            break;
        }
        case Act::Move: {
            ASSERT_NE(socket, nullptr) << act.cookie;
            TcpCounters& c = *socket->counters;
            c.bytesReceived = *c.bytesReceived + act.in;
            c.bytesSent = *c.bytesSent + act.out;
            c.bytesAcked = *c.bytesAcked + act.out;
            const std::uint32_t segsIn = act.in != 0 ? 1 : 0;
            const std::uint32_t segsOut = act.out != 0 ? 1 : 0;
            c.segsIn = *c.segsIn + segsIn;
            c.segsOut = *c.segsOut + segsOut;
            if (counted) {
                movedPayload.received += act.in;
                movedPayload.sent += act.out;
                tickWire.received += act.in + segsIn * kHeaders;
                tickWire.sent += act.out + segsOut * kHeaders;
            }
            break;
        }
        case Act::PeerCloses:
            ASSERT_NE(socket, nullptr) << act.cookie;
            socket->state = static_cast<std::uint8_t>(netlink::TcpState::CloseWait);
            socket->counters->bytesReceived = *socket->counters->bytesReceived + 1;
            socket->counters->segsIn = *socket->counters->segsIn + 1;
            if (counted)
                tickWire.received += kHeaders;
            break;
        case Act::Close:
        case Act::CloseUnseen:
            ASSERT_NE(socket, nullptr) << act.cookie;
            // As destroy events have it: its process let it go, so no inode, and root as its user.
            socket->state = static_cast<std::uint8_t>(netlink::TcpState::Close);
            socket->inode = 0;
            socket->uid = 0;
            (act.kind == Act::Close ? sockets.events : sockets.late).push_back(*socket);
            sockets.live.erase(act.cookie);
            owners.ownerOf.erase(act.cookie); // no process holds it now
            break;
        case Act::Handoff:
            owners.ownerOf[act.cookie] = act.owner;
            break;
        case Act::Rewind:
            ASSERT_NE(socket, nullptr) << act.cookie;
            socket->counters->bytesReceived = act.in;
            socket->counters->bytesSent = act.out;
            break;
        case Act::FailDump:
            sockets.failAfter = act.in;
            break;
        }
    }

    // Plays the acts of one tick, then the tick itself; the first is the baseline.
    const ProgramsReading& Play(const std::vector<Act>& acts) {
        const bool baseline = ticks == 0;
        tickWire = {};
        for (const Act& act : acts)
            Apply(act, !baseline);
        ++ticks;
        if (baseline)
            return traffic.Tick(std::nullopt);
        wire.received += tickWire.received;
        wire.sent += tickWire.sent;
        return traffic.Tick(tickWire);
    }

    FakeSockets sockets;
    FakeOwners owners;
    ProgramTraffic traffic;
    int ticks = 0;
    Octets movedPayload; // after the baseline
    Octets wire;         // the interfaces' octets after the baseline: the sockets' alone
    Octets tickWire;
};

struct FoldCase : testing::NamedCase {
    std::vector<std::vector<Act>> ticks;
    std::map<std::string, Octets> payload; // each owner's payload since the first tick
    Octets lost;                           // payload no owner can get
    bool reportsClosing = true;
    Octets closedUnseen; // payload of sockets born and closed between two looks, which name no owner
};

class ProgramTrafficFold : public ::testing::TestWithParam<FoldCase> {};

TEST_P(ProgramTrafficFold, OwnersGetWhatTheSocketsMovedAndTheRestIsNotAttributed) {
    const FoldCase& c = GetParam();
    World world(c.reportsClosing);
    for (const std::vector<Act>& acts : c.ticks) {
        world.Play(acts);
        if (HasFatalFailure())
            return;
    }
    // Two quiet ticks, for anything that was kept waiting.
    world.Play({});
    const ProgramsReading& reading = world.Play({});

    Octets attributedPayload, attributedWire;
    std::map<std::string, Octets> payload;
    for (const ProgramRow& row : reading.programs) {
        payload[row.owner.name] = row.payloadSinceStart;
        attributedPayload.received += row.payloadSinceStart.received;
        attributedPayload.sent += row.payloadSinceStart.sent;
        attributedWire.received += row.sinceStart.received;
        attributedWire.sent += row.sinceStart.sent;
    }
    EXPECT_EQ(attributedPayload.received + c.lost.received + c.closedUnseen.received,
              world.movedPayload.received);
    EXPECT_EQ(attributedPayload.sent + c.lost.sent + c.closedUnseen.sent, world.movedPayload.sent);
    EXPECT_EQ(payload, c.payload);
    EXPECT_EQ(reading.closedUnseenPayload, c.closedUnseen);
    EXPECT_EQ(reading.closedUnseen, c.closedUnseen == Octets{} ? 0u : 1u);

    ASSERT_TRUE(reading.notAttributedSinceStart.has_value());
    EXPECT_EQ(attributedWire.received + reading.notAttributedSinceStart->received, world.wire.received);
    EXPECT_EQ(attributedWire.sent + reading.notAttributedSinceStart->sent, world.wire.sent);
    if (c.lost == Octets{} && c.closedUnseen == Octets{})
        EXPECT_EQ(*reading.notAttributedSinceStart, Octets{});
    else
        EXPECT_GE(reading.notAttributedSinceStart->received, c.lost.received + c.closedUnseen.received);
    EXPECT_EQ(reading.reportsClosing, c.reportsClosing);
    EXPECT_EQ(reading.ticks, c.ticks.size() + 2);
    EXPECT_EQ(reading.sockets, world.sockets.live.size()) << "nothing followed that is gone";
    EXPECT_EQ(world.owners.ticks, world.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ProgramTrafficFold,
    ::testing::Values(
        FoldCase{{"SteadySocket"},
                 {{Open(1, "curl", 100, 10)}, {Move(1, 1000, 20)}, {Move(1, 3000, 0)}, {Move(1, 0, 7)}},
                 {{"curl", {4000, 27}}},
                 {},
                 true,
                 {}},
        FoldCase{
            {"BaselineIgnoresEarlierOctets"},
            {{Open(1, "curl", 50'000, 60'000), Open(2, "wget", 1, 1), Move(1, 5, 5)}, {Move(2, 300, 30)}},
            {{"wget", {300, 30}}},
            {},
            true,
            {}},
        FoldCase{{"BornBetweenTicks"},
                 {{Open(1, "curl")}, {Open(2, "ssh", 700, 80)}, {Move(2, 1, 2), Move(1, 10, 0)}},
                 {{"ssh", {701, 82}}, {"curl", {10, 0}}},
                 {},
                 true,
                 {}},
        FoldCase{{"BornAndClosedBetweenTicks"},
                 {{Open(1, "curl")}, {Open(2, "ssh", 700, 80), Move(2, 5, 5), Close(2)}, {Move(1, 1, 1)}},
                 {{"curl", {1, 1}}},
                 {},
                 true,
                 {705, 85}},
        FoldCase{{"ClosedAfterTheDumpEventNextTick"},
                 {{Open(1, "curl", 9, 9)}, {Move(1, 100, 200)}, {Move(1, 40, 50), Close(1)}},
                 {{"curl", {140, 250}}},
                 {},
                 true,
                 {}},
        FoldCase{{"ClosedBetweenDrainAndDumpCountedOnce"},
                 {{Open(1, "curl", 9, 9)}, {Move(1, 100, 200)}, {Move(1, 40, 50), CloseUnseen(1)}, {}},
                 {{"curl", {140, 250}}},
                 {},
                 true,
                 {}},
        FoldCase{{"BornAndClosedBetweenDrainAndDump"},
                 {{}, {Open(3, "git", 500, 60), CloseUnseen(3)}, {}},
                 {},
                 {},
                 true,
                 {500, 60}},
        FoldCase{{"ClosedWhileTheBaselineWasTaken"},
                 {{Open(1, "old", 5000, 5000), CloseUnseen(1), Open(2, "curl")}, {Move(2, 10, 10)}},
                 {{"curl", {10, 10}}},
                 {},
                 true,
                 {}},
        FoldCase{{"PeerClosedFirstItsFinIsNoPayload"},
                 {{Open(1, "curl"), Open(2, "ssh", 5, 5), PeerCloses(2)},
                  {Move(1, 100, 10)},
                  {PeerCloses(1)},
                  {Move(1, 0, 7), Close(1), Close(2)}},
                 {{"curl", {100, 17}}},
                 {},
                 true,
                 {}},
        FoldCase{{"DumpFailedMidway"},
                 {{Open(1, "curl"), Open(2, "ssh")},
                  {Move(1, 10, 10), Move(2, 20, 20), FailDump(1)},
                  {Move(2, 5, 5)},
                  {Move(1, 1, 0), FailDump(0)},
                  {Move(1, 2, 0)}},
                 {{"curl", {13, 10}}, {"ssh", {25, 25}}},
                 {},
                 true,
                 {}},
        FoldCase{{"DestroyGroupsMissing"},
                 {{Open(1, "curl")}, {Move(1, 100, 10)}, {Move(1, 33, 44), Close(1)}, {Open(2, "ssh", 7, 7)}},
                 {{"curl", {100, 10}}, {"ssh", {7, 7}}},
                 {33, 44},
                 false,
                 {}},
        FoldCase{{"DestroyGroupsMissingAndClosedBetweenDrainAndDump"},
                 {{Open(1, "curl")}, {Move(1, 100, 10)}, {Move(1, 33, 44), CloseUnseen(1)}},
                 {{"curl", {100, 10}}},
                 {33, 44},
                 false,
                 {}},
        FoldCase{{"HandoffToAChild"},
                 {{Open(1, "parent")},
                  {Move(1, 100, 10)},
                  {Handoff(1, "child"), Move(1, 5, 6)},
                  {Move(1, 1, 1), Close(1)}},
                 {{"parent", {100, 10}}, {"child", {6, 7}}},
                 {},
                 true,
                 {}},
        FoldCase{{"CounterGoingBackwards"},
                 {{Open(1, "curl", 1000, 1000)}, {Move(1, 10, 10)}, {Rewind(1, 5, 5)}, {Move(1, 20, 30)}},
                 {{"curl", {30, 40}}},
                 {},
                 true,
                 {}}),
    testing::CaseName());

TEST(ProgramTraffic, ProgramsComeBusiestFirstWithTheirOpenSockets) {
    World world(true);
    world.Play({Open(1, "a"), Open(2, "b"), Open(3, "b"), Open(4, "c")});
    const ProgramsReading& first = world.Play({Move(1, 10, 0), Move(2, 100, 0), Move(4, 50, 0)});
    std::vector<std::string> names;
    for (const ProgramRow& row : first.programs)
        names.push_back(row.owner.name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(first.programs[0].lastTick, (Octets{100 + kHeaders, 0}));
    EXPECT_EQ(first.programs[0].openSockets, 2u) << "socket 3 moved nothing, and is b's all the same";

    // A quiet tick: last tick's octets are none, and the totals order the rows; equal ones go by key.
    world.Play({Move(3, 40, 0), Move(1, 130, 0)});
    const ProgramsReading& quiet = world.Play({});
    names.clear();
    for (const ProgramRow& row : quiet.programs) {
        names.push_back(row.owner.name);
        EXPECT_EQ(row.lastTick, Octets{}) << row.owner.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(quiet.programs[1].openSockets, 2u);
    EXPECT_EQ(quiet.notAttributedLastTick, Octets{});
    EXPECT_EQ(quiet.sockets, 4u);
}

TEST(ProgramTraffic, BusySocketsHaveTheirOwnersCheckedAFewHundredATickLongestUncheckedFirst) {
    // More busy sockets than a tick checks, all handed from one process to another: each tick resolves a
    // bounded share, the ones checked longest ago first, until every socket follows its new owner; no
    // octet is lost or counted twice on the way.
    constexpr std::uint64_t kSockets = 600;
    World world(true);
    std::vector<Act> open;
    for (std::uint64_t cookie = 1; cookie <= kSockets; ++cookie)
        open.push_back(Open(cookie, "parent"));
    world.Play(open);
    std::vector<Act> busy;
    for (std::uint64_t cookie = 1; cookie <= kSockets; ++cookie)
        busy.push_back(Move(cookie, 10, 0));
    world.Play(busy);
    std::vector<Act> handoff = busy;
    for (std::uint64_t cookie = 1; cookie <= kSockets; ++cookie)
        handoff.push_back(Handoff(cookie, "child"));
    int ticks = 0;
    std::uint32_t childSockets = 0;
    while (childSockets < kSockets && ticks < 10) {
        const int before = world.owners.resolved;
        const ProgramsReading& reading = world.Play(ticks == 0 ? handoff : busy);
        ++ticks;
        EXPECT_LE(world.owners.resolved - before, 256) << "tick " << ticks;
        childSockets = 0;
        for (const ProgramRow& row : reading.programs)
            if (row.owner.name == "child")
                childSockets = row.openSockets;
    }
    EXPECT_EQ(childSockets, kSockets);
    EXPECT_EQ(ticks, 3) << "600 sockets, 256 a tick, none checked twice before all were";
    std::uint64_t payload = 0;
    for (const ProgramRow& row : world.traffic.Reading().programs)
        payload += row.payloadSinceStart.received;
    EXPECT_EQ(payload, kSockets * 10 * (1 + static_cast<std::uint64_t>(ticks)));
}

TEST(ProgramTraffic, NotAttributedIsTheInterfacesRestAndNoneWithoutThem) {
    World world(true);
    world.Play({Open(1, "curl")});
    world.Play({Move(1, 1000, 100)});
    // The interfaces carried UDP besides, and once less than the sockets (their counters read apart).
    const ProgramsReading& more = world.traffic.Tick(Octets{5000, 500});
    EXPECT_EQ(more.notAttributedLastTick, (Octets{5000, 500}));
    EXPECT_EQ(more.notAttributedSinceStart, (Octets{5000, 500}));
    world.Apply(Move(1, 1000, 0), true);
    const ProgramsReading& less = world.traffic.Tick(Octets{400, 0});
    EXPECT_EQ(less.notAttributedLastTick, Octets{}) << "clamped at 0";
    EXPECT_EQ(less.notAttributedSinceStart, (Octets{5000 + 400 - 1000 - kHeaders, 500}));
    const ProgramsReading& none = world.traffic.Tick(std::nullopt);
    EXPECT_EQ(none.notAttributedLastTick, std::nullopt);
}

TEST(ProgramTraffic, TheFirstTickIsTheBaselineEvenOfEvents) {
    World world(true);
    world.sockets.live[1] = V4Socket(1);
    world.sockets.live[1].counters->bytesReceived = 999;
    world.sockets.events.push_back(V4Socket(2));
    world.sockets.events.back().counters->bytesReceived = 777;
    const ProgramsReading& first = world.traffic.Tick(Octets{100, 100});
    EXPECT_TRUE(first.programs.empty());
    EXPECT_EQ(first.ticks, 1u);
    EXPECT_EQ(first.sockets, 1u);
    EXPECT_EQ(world.owners.resolved, 0);
    const ProgramsReading& second = world.traffic.Tick(Octets{0, 0});
    EXPECT_TRUE(second.programs.empty());
    EXPECT_EQ(second.notAttributedSinceStart, Octets{}) << "the first tick's interface octets are before it";
}

// WireOctets and PayloadOctets of one socket's counters.
struct WireCase : testing::NamedCase {
    std::uint8_t family;
    std::array<std::uint8_t, 16> address;
    std::uint8_t options;
    bool withBytesSent;
    Octets payload;
    Octets wire;
    std::uint8_t state = 1; // ESTABLISHED
};

class WireOctetsTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireOctetsTest, PayloadPlusTheHeadersOfEachSegment) {
    const WireCase& c = GetParam();
    SocketRecord socket;
    socket.family = c.family;
    socket.state = c.state;
    socket.source = c.address;
    socket.destination = c.address;
    socket.counters = TcpCounters{};
    socket.counters->bytesReceived = 1000;
    socket.counters->bytesAcked = 2001;
    if (c.withBytesSent)
        socket.counters->bytesSent = 2500;
    socket.counters->segsIn = 10;
    socket.counters->segsOut = 4;
    socket.counters->options = c.options;
    EXPECT_EQ(PayloadOctets(socket), c.payload);
    EXPECT_EQ(WireOctets(socket), c.wire);
}

constexpr std::array<std::uint8_t, 16> kV4{198, 18, 2, 3};
constexpr std::array<std::uint8_t, 16> kV6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
constexpr std::array<std::uint8_t, 16> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 198, 18, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Counters, WireOctetsTest,
    ::testing::Values(
        WireCase{{"Ipv4"}, AF_INET, kV4, 0, true, {1000, 2500}, {1000 + 10 * 54, 2500 + 4 * 54}},
        WireCase{{"Ipv4Timestamps"}, AF_INET, kV4, TCPI_OPT_TIMESTAMPS, true, {1000, 2500}, {1660, 2764}},
        WireCase{{"Ipv6"}, AF_INET6, kV6, 0, true, {1000, 2500}, {1000 + 10 * 74, 2500 + 4 * 74}},
        WireCase{{"Ipv6TimestampsAndSack"},
                 AF_INET6,
                 kV6,
                 TCPI_OPT_TIMESTAMPS | TCPI_OPT_SACK,
                 true,
                 {1000, 2500},
                 {1000 + 10 * 86, 2500 + 4 * 86}},
        WireCase{{"Ipv4MappedIsIpv4"}, AF_INET6, kMapped, 0, true, {1000, 2500}, {1540, 2716}},
        WireCase{{"CloseWaitLessThePeersFin"}, AF_INET, kV4, 0, true, {999, 2500}, {1539, 2716}, 8},
        WireCase{{"AckedLessTheSynWithoutBytesSent"}, AF_INET, kV4, 0, false, {1000, 2000}, {1540, 2216}}),
    testing::CaseName());

TEST(WireOctets, NoCountersNoOctets) {
    SocketRecord socket;
    socket.family = AF_INET;
    EXPECT_EQ(WireOctets(socket), Octets{});
    EXPECT_EQ(PayloadOctets(socket), Octets{});
    socket.counters = TcpCounters{}; // a tcp_info too short for any counter
    EXPECT_EQ(WireOctets(socket), Octets{});
    socket.counters->bytesAcked = 0; // a SYN not yet answered
    EXPECT_EQ(PayloadOctets(socket), Octets{});
}

MIB_IFROW Row(std::uint32_t index, std::uint64_t in, std::uint64_t out,
              std::uint32_t type = MIB_IF_TYPE_ETHERNET) {
    MIB_IFROW row;
    row.dwIndex = index;
    row.dwInOctets = in;
    row.dwOutOctets = out;
    row.dwType = type;
    return row;
}

TEST(InterfaceOctets, EachInterfaceByIndexLoopbackLeftOut) {
    InterfaceOctets octets;
    EXPECT_EQ(octets.Next({Row(1, 500, 500, MIB_IF_TYPE_LOOPBACK), Row(2, 1000, 2000), Row(3, 10, 10)}),
              std::nullopt);
    // Loopback moved, 2 moved, 3 is gone, 4 is new.
    EXPECT_EQ(octets.Next({Row(1, 900, 900, MIB_IF_TYPE_LOOPBACK), Row(2, 1100, 2300), Row(4, 7000, 7000)}),
              (Octets{100, 300}));
    // 4 counts from its first table; 3 is back as if new; 2's counters restarted.
    EXPECT_EQ(octets.Next({Row(2, 50, 2400), Row(3, 999, 999), Row(4, 7001, 7002)}), (Octets{1, 102}));
    EXPECT_EQ(octets.Next({Row(2, 60, 2400), Row(3, 1000, 999)}), (Octets{11, 0}));
    EXPECT_EQ(octets.Next({}), Octets{});
}

} // namespace
} // namespace tarvimo
