// Socket-diagnostics replies crafted byte by byte, read without a kernel, and the requests as the kernel
// checks and runs them.
#include "iphelper/linux/sockdiag/SockDiagParse.h"
#include "tests/support/CaseNames.h"

#include "tests/support/CraftedMessages.h"

#include <gtest/gtest.h>

#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace tarvimo::netlink {
namespace {

using crafted::Datagram;
using Bytes = std::vector<std::uint8_t>;
using Address = std::array<std::uint8_t, 16>;

constexpr Address kV4Source = {198, 18, 77, 9};
constexpr Address kV4Destination = {198, 19, 2, 200};
constexpr Address kV6Source = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x09};
constexpr Address kV6Destination = {0xfe, 0x80, 0,    0,    0,    0,    0,    0,
                                    0x02, 0x11, 0x22, 0xff, 0xfe, 0x33, 0x44, 0x55};

// What a crafted socket message holds; counters are distinct in every byte so that a field read at the
// wrong offset shows.
struct SocketFields {
    std::uint8_t family = AF_INET;
    std::uint8_t state = static_cast<std::uint8_t>(TcpState::Established);
    std::uint16_t sourcePort = 41234;
    std::uint16_t destinationPort = 443;
    Address source = kV4Source;
    Address destination = kV4Destination;
    std::uint32_t uid = 1000;
    std::uint32_t inode = 987654;
    std::uint64_t cookie = 0x0000'0007'8000'0001ULL; // a high half on purpose
    std::optional<std::uint64_t> cgroupId = 0x1234'5678'9ABCULL;
    std::optional<std::size_t> infoLength = sizeof(tcp_info); // none: no INET_DIAG_INFO
};

tcp_info Counters() {
    tcp_info info{};
    info.tcpi_bytes_acked = 0x0102'0304'0506'0708ULL;
    info.tcpi_bytes_received = 0x1112'1314'1516'1718ULL;
    info.tcpi_segs_out = 0x2122'2324;
    info.tcpi_segs_in = 0x3132'3334;
    info.tcpi_bytes_sent = 0x4142'4344'4546'4748ULL;
    info.tcpi_bytes_retrans = 0x5152'5354'5556'5758ULL;
    return info;
}

nlmsghdr* AddSocket(Datagram& datagram, const SocketFields& fields = {},
                    std::uint16_t type = SOCK_DIAG_BY_FAMILY) {
    nlmsghdr* nlh = datagram.Begin(type);
    auto* msg = static_cast<inet_diag_msg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(inet_diag_msg)));
    msg->idiag_family = fields.family;
    msg->idiag_state = fields.state;
    msg->id.idiag_sport = htons(fields.sourcePort);
    msg->id.idiag_dport = htons(fields.destinationPort);
    std::memcpy(msg->id.idiag_src, fields.source.data(), 16);
    std::memcpy(msg->id.idiag_dst, fields.destination.data(), 16);
    msg->id.idiag_cookie[0] = static_cast<std::uint32_t>(fields.cookie);
    msg->id.idiag_cookie[1] = static_cast<std::uint32_t>(fields.cookie >> 32);
    msg->idiag_uid = fields.uid;
    msg->idiag_inode = fields.inode;
    if (fields.infoLength) {
        const tcp_info info = Counters();
        mnl_attr_put(nlh, INET_DIAG_INFO, *fields.infoLength, &info);
    }
    if (fields.cgroupId)
        mnl_attr_put_u64(nlh, INET_DIAG_CGROUP_ID, *fields.cgroupId);
    return nlh;
}

SockDiagBatch Parse(const Bytes& bytes) {
    return ParseSockDiagBuffer(bytes);
}

TEST(SockDiagSocket, FieldsOfBothFamiliesAreRead) {
    struct Case {
        const char* name;
        SocketFields fields;
    };
    SocketFields v6;
    v6.family = AF_INET6;
    v6.source = kV6Source;
    v6.destination = kV6Destination;
    v6.state = static_cast<std::uint8_t>(TcpState::CloseWait);
    SocketFields v4;
    v4.source = {198, 18, 77, 9, 0xEE, 0xEE}; // bytes past an IPv4 address are not the address
    for (const Case& c : {Case{"IPv4", v4}, Case{"IPv6", v6}}) {
        SCOPED_TRACE(c.name);
        Datagram datagram;
        AddSocket(datagram, c.fields);
        const SockDiagBatch batch = Parse(datagram.Bytes());
        ASSERT_EQ(batch.sockets.size(), 1u);
        const SocketRecord& socket = batch.sockets[0];
        EXPECT_EQ(socket.family, c.fields.family);
        EXPECT_EQ(socket.state, c.fields.state);
        EXPECT_EQ(socket.sourcePort, 41234);
        EXPECT_EQ(socket.destinationPort, 443);
        EXPECT_EQ(socket.source, c.fields.family == AF_INET ? kV4Source : kV6Source);
        EXPECT_EQ(socket.destination, c.fields.family == AF_INET ? kV4Destination : kV6Destination);
        EXPECT_EQ(socket.uid, 1000u);
        EXPECT_EQ(socket.inode, 987654u);
        EXPECT_EQ(socket.cookie, 0x0000'0007'8000'0001ULL);
        EXPECT_EQ(socket.cgroupId, std::optional<std::uint64_t>(0x1234'5678'9ABCULL));
        ASSERT_TRUE(socket.counters.has_value());
        EXPECT_EQ(socket.counters->bytesAcked, Counters().tcpi_bytes_acked);
        EXPECT_EQ(socket.counters->bytesReceived, Counters().tcpi_bytes_received);
        EXPECT_EQ(socket.counters->segsOut, Counters().tcpi_segs_out);
        EXPECT_EQ(socket.counters->segsIn, Counters().tcpi_segs_in);
        EXPECT_EQ(socket.counters->bytesSent, Counters().tcpi_bytes_sent);
        EXPECT_EQ(socket.counters->bytesRetrans, Counters().tcpi_bytes_retrans);
        EXPECT_EQ(batch.end, SockDiagEnd::More);
        EXPECT_EQ(batch.malformed, 0u);
    }
}

// Older kernels give a shorter tcp_info: a counter is read only when the attribute covers all of it.
TEST(SockDiagSocket, ShortTcpInfoGivesOnlyTheCountersItCovers) {
    constexpr auto kAcked = offsetof(tcp_info, tcpi_bytes_acked);
    constexpr auto kSegsIn = offsetof(tcp_info, tcpi_segs_in);
    constexpr auto kSent = offsetof(tcp_info, tcpi_bytes_sent);
    const struct {
        std::size_t length;
        bool acked, received, segsOut, segsIn, sent, retrans;
    } cases[] = {
        {0, false, false, false, false, false, false},
        {kAcked, false, false, false, false, false, false},
        {kAcked + 7, false, false, false, false, false, false},
        {kAcked + 8, true, false, false, false, false, false},
        {kSegsIn, true, true, true, false, false, false},
        {kSegsIn + 4, true, true, true, true, false, false},
        {kSent + 8, true, true, true, true, true, false},
        {sizeof(tcp_info), true, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("tcp_info of " + std::to_string(c.length) + " bytes");
        SocketFields fields;
        fields.infoLength = c.length;
        Datagram datagram;
        AddSocket(datagram, fields);
        const SockDiagBatch batch = Parse(datagram.Bytes());
        ASSERT_EQ(batch.sockets.size(), 1u);
        ASSERT_TRUE(batch.sockets[0].counters.has_value());
        const TcpCounters& counters = *batch.sockets[0].counters;
        EXPECT_EQ(counters.bytesAcked.has_value(), c.acked);
        EXPECT_EQ(counters.bytesReceived.has_value(), c.received);
        EXPECT_EQ(counters.segsOut.has_value(), c.segsOut);
        EXPECT_EQ(counters.segsIn.has_value(), c.segsIn);
        EXPECT_EQ(counters.bytesSent.has_value(), c.sent);
        EXPECT_EQ(counters.bytesRetrans.has_value(), c.retrans);
        if (c.segsIn) {
            EXPECT_EQ(counters.segsIn, Counters().tcpi_segs_in);
        }
    }
}

// What a whole buffer gives: how it ended, the sockets read and the messages skipped.
struct BufferCase : tarvimo::testing::NamedCase {
    std::function<Bytes()> build;
    SockDiagEnd end;
    int error;
    std::vector<std::uint32_t> inodes; // of the sockets read, in order
    std::size_t malformed;
};

class SockDiagBuffer : public ::testing::TestWithParam<BufferCase> {};

TEST_P(SockDiagBuffer, EndsAndSkipsAsTheMessagesSay) {
    const BufferCase& c = GetParam();
    const SockDiagBatch batch = Parse(c.build());
    EXPECT_EQ(batch.end, c.end);
    EXPECT_EQ(batch.error, c.error);
    std::vector<std::uint32_t> inodes;
    for (const SocketRecord& socket : batch.sockets)
        inodes.push_back(socket.inode);
    EXPECT_EQ(inodes, c.inodes);
    EXPECT_EQ(batch.malformed, c.malformed);
}

SocketFields WithInode(std::uint32_t inode) {
    SocketFields fields;
    fields.inode = inode;
    return fields;
}

// Three sockets, the middle one changed by `change` after it was built.
Bytes MiddleChanged(const std::function<void(nlmsghdr*)>& change) {
    Datagram datagram;
    AddSocket(datagram, WithInode(1));
    change(AddSocket(datagram, WithInode(2)));
    AddSocket(datagram, WithInode(3));
    crafted::AddDone(datagram);
    return datagram.Bytes();
}

// The attributes of a message after its fixed header of `headerSize` bytes.
std::vector<nlattr*> Attributes(nlmsghdr* nlh, std::size_t headerSize) {
    std::vector<nlattr*> attributes;
    auto* tail = static_cast<std::uint8_t*>(mnl_nlmsg_get_payload_tail(nlh));
    for (auto* attr = static_cast<nlattr*>(mnl_nlmsg_get_payload_offset(nlh, headerSize));
         mnl_attr_ok(attr, static_cast<int>(tail - reinterpret_cast<std::uint8_t*>(attr)));
         attr = mnl_attr_next(attr))
        attributes.push_back(attr);
    return attributes;
}

nlattr* LastAttribute(nlmsghdr* nlh) {
    return Attributes(nlh, sizeof(inet_diag_msg)).back();
}

const BufferCase kBuffers[] = {
    {"SeveralMessagesThenDone",
     [] {
         Datagram datagram;
         AddSocket(datagram, WithInode(1));
         SocketFields v6 = WithInode(2);
         v6.family = AF_INET6;
         AddSocket(datagram, v6);
         AddSocket(datagram, WithInode(3), TCPDIAG_GETSOCK); // the older request's replies
         crafted::AddDone(datagram);
         return datagram.Bytes();
     },
     SockDiagEnd::Done,
     0,
     {1, 2, 3},
     0},
    {"NoDoneYet",
     [] {
         Datagram datagram;
         AddSocket(datagram, WithInode(1));
         return datagram.Bytes();
     },
     SockDiagEnd::More,
     0,
     {1},
     0},
    {"Empty", [] { return Bytes{}; }, SockDiagEnd::More, 0, {}, 0},
    {"NoInfoAttribute",
     [] {
         SocketFields fields = WithInode(1);
         fields.infoLength.reset();
         fields.cgroupId.reset();
         Datagram datagram;
         AddSocket(datagram, fields);
         return datagram.Bytes();
     },
     SockDiagEnd::More,
     0,
     {1},
     0},
    {"AttributePastItsMessageIsSkipped",
     [] { return MiddleChanged([](nlmsghdr* nlh) { LastAttribute(nlh)->nla_len += 8; }); },
     SockDiagEnd::Done,
     0,
     {1, 3},
     1},
    {"AttributeHeaderCutIsSkipped",
     [] {
         // Two bytes of a next attribute, too short for its header.
         return MiddleChanged([](nlmsghdr* nlh) {
             std::memset(static_cast<std::uint8_t*>(mnl_nlmsg_get_payload_tail(nlh)), 0, 4);
             nlh->nlmsg_len += 2;
         });
     },
     SockDiagEnd::Done,
     0,
     {1, 3},
     1},
    {"BodyShorterThanTheHeaderIsSkipped",
     [] {
         return MiddleChanged(
             [](nlmsghdr* nlh) { nlh->nlmsg_len = NLMSG_LENGTH(sizeof(inet_diag_msg) - 4); });
     },
     SockDiagEnd::Done,
     0,
     {1, 3},
     1},
    {"CgroupIdOfWrongSizeIsSkipped",
     [] {
         return MiddleChanged([](nlmsghdr* nlh) {
             nlattr* cgroup = LastAttribute(nlh);
             cgroup->nla_len = static_cast<std::uint16_t>(cgroup->nla_len - 4);
         });
     },
     SockDiagEnd::Done,
     0,
     {1, 3},
     1},
    {"OtherFamilyIsSkipped",
     [] {
         return MiddleChanged([](nlmsghdr* nlh) {
             static_cast<inet_diag_msg*>(mnl_nlmsg_get_payload(nlh))->idiag_family = AF_UNIX;
         });
     },
     SockDiagEnd::Done,
     0,
     {1, 3},
     1},
    {"MessageLongerThanTheBufferStopsTheRead",
     [] {
         Datagram datagram;
         AddSocket(datagram, WithInode(1));
         AddSocket(datagram, WithInode(2));
         Bytes bytes = datagram.Bytes();
         bytes.resize(bytes.size() - 8);
         return bytes;
     },
     SockDiagEnd::Overrun,
     0,
     {1},
     0},
    {"LengthShorterThanAHeaderStopsTheRead",
     [] { return MiddleChanged([](nlmsghdr* nlh) { nlh->nlmsg_len = 8; }); },
     SockDiagEnd::Overrun,
     0,
     {1},
     0},
    {"ErrorEndsTheReply",
     [] {
         Datagram datagram;
         AddSocket(datagram, WithInode(1));
         crafted::AddError(datagram, -EPERM);
         AddSocket(datagram, WithInode(2));
         return datagram.Bytes();
     },
     SockDiagEnd::Failed,
     EPERM,
     {1},
     0},
    {"AcknowledgementIsNoEnd",
     [] {
         Datagram datagram;
         crafted::AddError(datagram, 0);
         return datagram.Bytes();
     },
     SockDiagEnd::Failed,
     EPROTO,
     {},
     0},
    {"DoneWithAnErrorFails",
     [] {
         Datagram datagram;
         AddSocket(datagram, WithInode(1));
         crafted::AddDone(datagram, -ENOBUFS);
         return datagram.Bytes();
     },
     SockDiagEnd::Failed,
     ENOBUFS,
     {1},
     0},
    {"OverrunEndsTheReply",
     [] {
         Datagram datagram;
         AddSocket(datagram, WithInode(1));
         datagram.Begin(NLMSG_OVERRUN);
         return datagram.Bytes();
     },
     SockDiagEnd::Overrun,
     0,
     {1},
     0},
    {"OtherTypesArePassedOver",
     [] {
         Datagram datagram;
         datagram.Begin(NLMSG_NOOP);
         AddSocket(datagram, WithInode(1), RTM_NEWLINK);
         AddSocket(datagram, WithInode(2));
         return datagram.Bytes();
     },
     SockDiagEnd::More,
     0,
     {2},
     0},
};

INSTANTIATE_TEST_SUITE_P(Replies, SockDiagBuffer, ::testing::ValuesIn(kBuffers),
                         tarvimo::testing::CaseName());

TEST(SockDiagBuffer, BytesOffTheWordBoundaryReadAlike) {
    Datagram datagram;
    AddSocket(datagram, WithInode(5));
    crafted::AddDone(datagram);
    const Bytes bytes = datagram.Bytes();
    std::vector<std::uint8_t> shifted(bytes.size() + 1);
    std::memcpy(shifted.data() + 1, bytes.data(), bytes.size());
    const SockDiagBatch batch = ParseSockDiagBuffer(std::span(shifted).subspan(1));
    EXPECT_EQ(batch.end, SockDiagEnd::Done);
    ASSERT_EQ(batch.sockets.size(), 1u);
    EXPECT_EQ(batch.sockets[0].inode, 5u);
}

// The kernel's checks of a filter before a dump, as it makes them: every op's `yes` at least its own
// length and the chain of `yes` ending exactly at the end, every `no` on an op's start, the end or four
// bytes past it, host conditions of a known family with an address as long as it says.
bool KernelAcceptsBytecode(const Bytes& code) {
    // True when an op starts `fromEnd` bytes before the end, walking the chain of `yes` from the start.
    auto landsOnOp = [&](std::size_t fromEnd) {
        std::size_t at = 0;
        while (at < code.size()) {
            const std::size_t left = code.size() - at;
            if (fromEnd > left)
                return false;
            if (fromEnd == left)
                return true;
            inet_diag_bc_op op;
            std::memcpy(&op, code.data() + at, sizeof op);
            if (op.yes < 4 || op.yes % 4 != 0)
                return false;
            at += op.yes;
        }
        return false;
    };
    if (code.size() < sizeof(inet_diag_bc_op))
        return false;
    std::size_t at = 0;
    while (at < code.size()) {
        const std::size_t left = code.size() - at;
        if (left < sizeof(inet_diag_bc_op))
            return false;
        inet_diag_bc_op op;
        std::memcpy(&op, code.data() + at, sizeof op);
        std::size_t minimum = sizeof op;
        switch (op.code) {
        case INET_DIAG_BC_S_COND:
        case INET_DIAG_BC_D_COND: {
            minimum += sizeof(inet_diag_hostcond);
            if (left < minimum)
                return false;
            inet_diag_hostcond cond;
            std::memcpy(&cond, code.data() + at + sizeof op, sizeof cond);
            const std::size_t addressLength = cond.family == AF_INET     ? 4
                                              : cond.family == AF_INET6  ? 16
                                              : cond.family == AF_UNSPEC ? 0
                                                                         : 99;
            if (addressLength == 99 || cond.prefix_len > 8 * addressLength)
                return false;
            minimum += addressLength;
            if (left < minimum)
                return false;
            break;
        }
        case INET_DIAG_BC_JMP:
        case INET_DIAG_BC_NOP:
            break;
        default:
            return false; // no other op is used here
        }
        if (op.code != INET_DIAG_BC_NOP) {
            if (op.no < minimum || op.no > left + 4 || op.no % 4 != 0)
                return false;
            if (op.no < left && !landsOnOp(left - op.no))
                return false;
        }
        if (op.yes < minimum || op.yes > left + 4 || op.yes % 4 != 0)
            return false;
        at += op.yes;
    }
    return at == code.size();
}

bool PrefixMatches(const std::uint8_t* address, const std::uint8_t* net, unsigned bits) {
    const unsigned whole = bits / 8;
    if (std::memcmp(address, net, whole) != 0)
        return false;
    const unsigned rest = bits % 8;
    if (rest == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return (address[whole] & mask) == (net[whole] & mask);
}

// Runs a filter as the kernel runs it on a socket: true when the socket is dumped.
bool KernelKeeps(const Bytes& code, std::uint8_t family, const Address& source, const Address& destination) {
    std::ptrdiff_t left = static_cast<std::ptrdiff_t>(code.size());
    std::size_t at = 0;
    while (left > 0) {
        inet_diag_bc_op op;
        std::memcpy(&op, code.data() + at, sizeof op);
        bool yes = true;
        if (op.code == INET_DIAG_BC_JMP) {
            yes = false;
        } else if (op.code == INET_DIAG_BC_S_COND || op.code == INET_DIAG_BC_D_COND) {
            inet_diag_hostcond cond;
            std::memcpy(&cond, code.data() + at + sizeof op, sizeof cond);
            const std::uint8_t* net = code.data() + at + sizeof op + sizeof cond;
            const Address& address = op.code == INET_DIAG_BC_S_COND ? source : destination;
            if (cond.family != AF_UNSPEC && cond.family != family) {
                // An IPv4 condition also matches an IPv4-mapped address of an IPv6 socket.
                constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
                yes = family == AF_INET6 && cond.family == AF_INET &&
                      std::memcmp(address.data(), kMapped, sizeof kMapped) == 0 &&
                      PrefixMatches(address.data() + 12, net, cond.prefix_len);
            } else {
                yes = cond.prefix_len == 0 || PrefixMatches(address.data(), net, cond.prefix_len);
            }
        }
        const std::size_t step = yes ? op.yes : op.no;
        left -= static_cast<std::ptrdiff_t>(step);
        at += step;
    }
    return left == 0;
}

struct Request {
    nlmsghdr header;
    Bytes body;     // the fixed request structure
    Bytes bytecode; // INET_DIAG_REQ_BYTECODE, empty when missing
};

Request Split(const Bytes& bytes, std::size_t bodySize) {
    Request request{};
    EXPECT_GE(bytes.size(), NLMSG_LENGTH(bodySize));
    std::memcpy(&request.header, bytes.data(), sizeof request.header);
    EXPECT_EQ(request.header.nlmsg_len, bytes.size());
    request.body.assign(bytes.begin() + NLMSG_HDRLEN, bytes.begin() + NLMSG_HDRLEN + bodySize);
    std::vector<std::uint32_t> aligned((bytes.size() + 3) / 4);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    auto* nlh = reinterpret_cast<nlmsghdr*>(aligned.data());
    for (const nlattr* attr : Attributes(nlh, bodySize)) {
        if (mnl_attr_get_type(attr) == INET_DIAG_REQ_BYTECODE) {
            const auto* payload = static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr));
            request.bytecode.assign(payload, payload + mnl_attr_get_payload_len(attr));
        }
    }
    return request;
}

constexpr std::uint32_t kExpectedStates = (1u << 1) | (1u << 2) | (1u << 4) | (1u << 5) | (1u << 7) |
                                          (1u << 8) | (1u << 9) |
                                          (1u << 11); // TCP_ESTABLISHED... TCP_CLOSING

TEST(SockDiagRequest, PerFamilyAsksForTcpInfoOfLiveStatesWithTheFilter) {
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        const Request request = Split(BuildTcpDumpRequest(family, 77), sizeof(inet_diag_req_v2));
        EXPECT_EQ(request.header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
        EXPECT_EQ(request.header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
        EXPECT_EQ(request.header.nlmsg_seq, 77u);
        inet_diag_req_v2 body;
        std::memcpy(&body, request.body.data(), sizeof body);
        EXPECT_EQ(body.sdiag_family, family);
        EXPECT_EQ(body.sdiag_protocol, IPPROTO_TCP);
        EXPECT_EQ(body.idiag_ext, 1u << (INET_DIAG_INFO - 1));
        EXPECT_EQ(body.idiag_states, kExpectedStates);
        EXPECT_EQ(request.bytecode, LoopbackFilterBytecode());
    }
}

TEST(SockDiagRequest, LegacyAsksForBothFamiliesAlike) {
    const Request request = Split(BuildLegacyTcpDumpRequest(78), sizeof(inet_diag_req));
    EXPECT_EQ(request.header.nlmsg_type, TCPDIAG_GETSOCK);
    EXPECT_EQ(request.header.nlmsg_flags, NLM_F_REQUEST | NLM_F_DUMP);
    EXPECT_EQ(request.header.nlmsg_seq, 78u);
    inet_diag_req body;
    std::memcpy(&body, request.body.data(), sizeof body);
    EXPECT_EQ(body.idiag_family, AF_UNSPEC);
    EXPECT_EQ(body.idiag_ext, 1u << (INET_DIAG_INFO - 1));
    EXPECT_EQ(body.idiag_states, kExpectedStates);
    EXPECT_EQ(request.bytecode, LoopbackFilterBytecode());
}

TEST(SockDiagRequest, FilterPassesTheKernelsChecksAndDropsLoopbackAloneAsIsLoopbackDoes) {
    const Bytes code = LoopbackFilterBytecode();
    ASSERT_TRUE(KernelAcceptsBytecode(code));

    const Address v4Loopback = {127, 0, 0, 1};
    const Address v4LoopbackOther = {127, 200, 3, 4};
    const Address v4JustAbove = {128, 0, 0, 1};
    const Address v4JustBelow = {126, 255, 255, 255};
    const Address v6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const Address v6Two = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    const Address v6Mapped127 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    const Address v6MappedOther = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 198, 18, 0, 1};
    const struct {
        const char* name;
        std::uint8_t family;
        Address source, destination;
        bool kept;
    } cases[] = {
        {"v4 both outside", AF_INET, kV4Source, kV4Destination, true},
        {"v4 both loopback", AF_INET, v4Loopback, v4Loopback, false},
        {"v4 source loopback", AF_INET, v4LoopbackOther, kV4Destination, false},
        {"v4 destination loopback", AF_INET, kV4Source, v4LoopbackOther, false},
        {"v4 next to the loopback net", AF_INET, v4JustAbove, v4JustBelow, true},
        {"v6 both outside", AF_INET6, kV6Source, kV6Destination, true},
        {"v6 both loopback", AF_INET6, v6Loopback, v6Loopback, false},
        {"v6 destination loopback", AF_INET6, kV6Source, v6Loopback, false},
        {"v6 ::2", AF_INET6, v6Two, v6Two, true},
        {"v6 mapped 127.0.0.1", AF_INET6, v6Mapped127, v6Mapped127, false},
        {"v6 mapped 198.18.0.1", AF_INET6, v6MappedOther, v6MappedOther, true},
        {"v4 unspecified", AF_INET, Address{}, Address{}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KernelKeeps(code, c.family, c.source, c.destination), c.kept) << c.name;
        // Destroy events come unfiltered: the same test in our own code must agree with the kernel's.
        SocketRecord socket;
        socket.family = c.family;
        socket.source = c.source;
        socket.destination = c.destination;
        EXPECT_EQ(IsLoopback(socket), !c.kept) << c.name;
    }
}

} // namespace
} // namespace tarvimo::netlink
