#include "SockDiagParse.h"

#include <libmnl/libmnl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarvimo::netlink {

namespace {

constexpr unsigned kTcpStateCount = 13; // states 0 to TcpState::NewSynRecv

constexpr std::uint32_t StateBit(TcpState state) {
    return 1u << static_cast<unsigned>(state);
}

// The attributes this reader takes, by type; a later one of the same type replaces an earlier one.
struct SocketAttributes {
    const nlattr* info = nullptr;
    const nlattr* cgroupId = nullptr;
};

// Unlike libmnl's walk, which stops quietly at an attribute that runs past the payload, this makes the
// whole message malformed, so that no counter is silently lost.
bool CollectAttributes(const std::uint8_t* bytes, std::size_t length, SocketAttributes& attributes) {
    for (std::size_t at = 0; at < length;) {
        if (length - at < sizeof(nlattr))
            return false;
        const auto* attr = reinterpret_cast<const nlattr*>(bytes + at);
        if (attr->nla_len < sizeof(nlattr) || attr->nla_len > length - at)
            return false;
        switch (attr->nla_type & NLA_TYPE_MASK) {
        case INET_DIAG_INFO:
            attributes.info = attr;
            break;
        case INET_DIAG_CGROUP_ID:
            attributes.cgroupId = attr;
            break;
        default:
            break;
        }
        at += MNL_ALIGN(attr->nla_len);
    }
    return true;
}

// Reads the field of type T at `offset` of an attribute's payload, when the payload reaches its end.
template <typename T> std::optional<T> FieldAt(const nlattr* attr, std::size_t offset) {
    if (mnl_attr_get_payload_len(attr) < offset + sizeof(T))
        return std::nullopt;
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(mnl_attr_get_payload(attr)) + offset, sizeof value);
    return value;
}

TcpCounters ReadCounters(const nlattr* info) {
    TcpCounters counters;
    counters.bytesAcked = FieldAt<std::uint64_t>(info, offsetof(tcp_info, tcpi_bytes_acked));
    counters.bytesReceived = FieldAt<std::uint64_t>(info, offsetof(tcp_info, tcpi_bytes_received));
    counters.segsOut = FieldAt<std::uint32_t>(info, offsetof(tcp_info, tcpi_segs_out));
    counters.segsIn = FieldAt<std::uint32_t>(info, offsetof(tcp_info, tcpi_segs_in));
    counters.bytesSent = FieldAt<std::uint64_t>(info, offsetof(tcp_info, tcpi_bytes_sent));
    counters.bytesRetrans = FieldAt<std::uint64_t>(info, offsetof(tcp_info, tcpi_bytes_retrans));
    counters.options = FieldAt<std::uint8_t>(info, offsetof(tcp_info, tcpi_options));
    return counters;
}

void CopyAddress(std::array<std::uint8_t, 16>& to, const __be32 (&from)[4], std::uint8_t family) {
    std::memcpy(to.data(), from, family == AF_INET ? 4 : to.size());
}

// Copies bytes that do not start on a 4-byte boundary, so that headers can be read in place.
const std::uint8_t* AlignedData(std::span<const std::uint8_t> buffer, std::vector<std::uint32_t>& copy) {
    if (buffer.empty() || reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(nlmsghdr) == 0)
        return buffer.data();
    copy.resize((buffer.size() + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    std::memcpy(copy.data(), buffer.data(), buffer.size());
    return reinterpret_cast<const std::uint8_t*>(copy.data());
}

// Where the next message of a walk begins, or none when the one at `at` does not fit in the buffer.
std::optional<std::size_t> NextMessage(const std::uint8_t* data, std::size_t size, std::size_t at) {
    if (size - at < sizeof(nlmsghdr))
        return std::nullopt;
    const auto* nlh = reinterpret_cast<const nlmsghdr*>(data + at);
    if (nlh->nlmsg_len < sizeof(nlmsghdr) || nlh->nlmsg_len > size - at)
        return std::nullopt;
    return at + NLMSG_ALIGN(nlh->nlmsg_len);
}

int ReadInt(const nlmsghdr& nlh) {
    int value = 0;
    if (mnl_nlmsg_get_payload_len(&nlh) >= sizeof value)
        std::memcpy(&value, mnl_nlmsg_get_payload(&nlh), sizeof value);
    return value;
}

// A negative errno from the kernel as a positive one; EPROTO when it gave none that makes sense.
int ErrnoOf(int result) {
    return result < 0 && result > INT_MIN ? -result : EPROTO;
}

void PutBytecode(nlmsghdr* nlh) {
    const std::vector<std::uint8_t> bytecode = LoopbackFilterBytecode();
    mnl_attr_put(nlh, INET_DIAG_REQ_BYTECODE, bytecode.size(), bytecode.data());
}

constexpr std::size_t kRequestSpace = 512;

std::vector<std::uint8_t> Finish(const std::vector<std::uint32_t>& storage, const nlmsghdr* nlh) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(storage.data());
    return {bytes, bytes + nlh->nlmsg_len};
}

nlmsghdr* PutDumpHeader(std::vector<std::uint32_t>& storage, std::uint16_t type, std::uint32_t seq) {
    storage.assign(kRequestSpace / sizeof(std::uint32_t), 0);
    nlmsghdr* nlh = mnl_nlmsg_put_header(storage.data());
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    nlh->nlmsg_seq = seq;
    return nlh;
}

// One op of the filter: a conditional jump, `yes` ahead on a match, `no` ahead otherwise.
void PutOp(std::vector<std::uint8_t>& code, std::uint8_t op, std::uint8_t yes, std::uint16_t no) {
    const inet_diag_bc_op header{op, yes, no};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    code.insert(code.end(), bytes, bytes + sizeof header);
}

struct LoopbackNet {
    std::uint8_t family;
    std::uint8_t prefixLength;
    std::array<std::uint8_t, 16> address;
    std::size_t addressLength;
};

constexpr LoopbackNet kLoopbackNets[] = {
    {AF_INET, 8, {127}, 4},
    {AF_INET6, 128, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 16},
};

} // namespace

std::uint32_t DumpedTcpStates() {
    constexpr std::uint32_t kAll = ((1u << kTcpStateCount) - 1) & ~1u; // no state is numbered 0
    return kAll & ~StateBit(TcpState::Listen) & ~StateBit(TcpState::TimeWait) & ~StateBit(TcpState::SynRecv) &
           ~StateBit(TcpState::NewSynRecv);
}

std::optional<SocketRecord> ParseSocketMessage(const nlmsghdr& nlh) {
    const std::size_t payloadLength = mnl_nlmsg_get_payload_len(&nlh);
    if (payloadLength < sizeof(inet_diag_msg))
        return std::nullopt;
    inet_diag_msg header;
    std::memcpy(&header, mnl_nlmsg_get_payload(&nlh), sizeof header);
    if (header.idiag_family != AF_INET && header.idiag_family != AF_INET6)
        return std::nullopt;

    SocketAttributes attributes;
    const std::size_t headerSpace = NLMSG_ALIGN(sizeof(inet_diag_msg));
    if (payloadLength > headerSpace &&
        !CollectAttributes(static_cast<const std::uint8_t*>(mnl_nlmsg_get_payload(&nlh)) + headerSpace,
                           payloadLength - headerSpace, attributes))
        return std::nullopt;

    SocketRecord socket;
    socket.family = header.idiag_family;
    socket.state = header.idiag_state;
    socket.sourcePort = ntohs(header.id.idiag_sport);
    socket.destinationPort = ntohs(header.id.idiag_dport);
    CopyAddress(socket.source, header.id.idiag_src, socket.family);
    CopyAddress(socket.destination, header.id.idiag_dst, socket.family);
    socket.uid = header.idiag_uid;
    socket.inode = header.idiag_inode;
    socket.cookie = header.id.idiag_cookie[0] | std::uint64_t{header.id.idiag_cookie[1]} << 32;
    if (attributes.cgroupId != nullptr) {
        if (mnl_attr_get_payload_len(attributes.cgroupId) != sizeof(std::uint64_t))
            return std::nullopt;
        socket.cgroupId = FieldAt<std::uint64_t>(attributes.cgroupId, 0);
    }
    if (attributes.info != nullptr)
        socket.counters = ReadCounters(attributes.info);
    return socket;
}

SockDiagBatch ParseSockDiagBuffer(std::span<const std::uint8_t> buffer) {
    SockDiagBatch batch;
    // No datagram is that long; the bound also keeps the copy's size within reach.
    if (buffer.size() > static_cast<std::size_t>(INT_MAX)) {
        batch.end = SockDiagEnd::Overrun;
        return batch;
    }
    std::vector<std::uint32_t> copy;
    const std::uint8_t* data = AlignedData(buffer, copy);
    for (std::size_t at = 0; at < buffer.size();) {
        const std::optional<std::size_t> next = NextMessage(data, buffer.size(), at);
        if (!next) {
            batch.end = SockDiagEnd::Overrun;
            return batch;
        }
        const auto& nlh = *reinterpret_cast<const nlmsghdr*>(data + at);
        at = *next;
        switch (nlh.nlmsg_type) {
        case NLMSG_DONE:
            if (const int result = ReadInt(nlh); result < 0) {
                batch.end = SockDiagEnd::Failed;
                batch.error = ErrnoOf(result);
            } else {
                batch.end = SockDiagEnd::Done;
            }
            return batch;
        case NLMSG_ERROR:
            // No acknowledgement was asked for: even error 0 ends the reply before its NLMSG_DONE.
            batch.end = SockDiagEnd::Failed;
            batch.error = ErrnoOf(ReadInt(nlh));
            return batch;
        case NLMSG_OVERRUN:
            batch.end = SockDiagEnd::Overrun;
            return batch;
        case SOCK_DIAG_BY_FAMILY:
        case TCPDIAG_GETSOCK:
            if (std::optional<SocketRecord> socket = ParseSocketMessage(nlh))
                batch.sockets.push_back(*socket);
            else
                ++batch.malformed;
            break;
        default:
            break;
        }
    }
    return batch;
}

bool IsLoopback(const SocketRecord& socket) {
    const auto loopback = [&socket](const std::array<std::uint8_t, 16>& address) {
        if (socket.family == AF_INET)
            return address[0] == 127;
        constexpr std::array<std::uint8_t, 12> kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.begin()))
            return address[12] == 127;
        return std::all_of(address.begin(), address.end() - 1, [](std::uint8_t b) { return b == 0; }) &&
               address[15] == 1;
    };
    return loopback(socket.source) || loopback(socket.destination);
}

std::vector<std::uint8_t> LoopbackFilterBytecode() {
    // The kernel runs the ops from the first: a match takes `yes`, a miss `no`. Reaching the end exactly
    // accepts the socket; a jump four bytes past it rejects it. Its check of the bytecode walks the `yes`
    // chain, which must be each op's own length. So each condition is followed by a jump to the reject
    // that a match reaches and a miss steps over.
    struct Test {
        std::uint8_t op;
        const LoopbackNet* net;
    };
    std::vector<Test> tests;
    for (const std::uint8_t op : {std::uint8_t{INET_DIAG_BC_S_COND}, std::uint8_t{INET_DIAG_BC_D_COND}})
        for (const LoopbackNet& net : kLoopbackNets)
            tests.push_back({op, &net});

    std::size_t total = 0;
    for (const Test& test : tests)
        total += sizeof(inet_diag_bc_op) + sizeof(inet_diag_hostcond) + test.net->addressLength +
                 sizeof(inet_diag_bc_op);

    std::vector<std::uint8_t> code;
    code.reserve(total);
    for (const Test& test : tests) {
        const auto condLength = static_cast<std::uint8_t>(
            sizeof(inet_diag_bc_op) + sizeof(inet_diag_hostcond) + test.net->addressLength);
        PutOp(code, test.op, condLength, static_cast<std::uint16_t>(condLength + sizeof(inet_diag_bc_op)));
        inet_diag_hostcond cond{};
        cond.family = test.net->family;
        cond.prefix_len = test.net->prefixLength;
        cond.port = -1;
        const auto* condBytes = reinterpret_cast<const std::uint8_t*>(&cond);
        code.insert(code.end(), condBytes, condBytes + sizeof cond);
        code.insert(code.end(), test.net->address.begin(),
                    test.net->address.begin() + static_cast<std::ptrdiff_t>(test.net->addressLength));
        const std::size_t left = total - code.size(); // from the jump to the end, the jump included
        PutOp(code, INET_DIAG_BC_JMP, sizeof(inet_diag_bc_op), static_cast<std::uint16_t>(left + 4));
    }
    return code;
}

std::vector<std::uint8_t> BuildTcpDumpRequest(std::uint8_t family, std::uint32_t seq) {
    std::vector<std::uint32_t> storage;
    nlmsghdr* nlh = PutDumpHeader(storage, SOCK_DIAG_BY_FAMILY, seq);
    auto* request = static_cast<inet_diag_req_v2*>(mnl_nlmsg_put_extra_header(nlh, sizeof(inet_diag_req_v2)));
    request->sdiag_family = family;
    request->sdiag_protocol = IPPROTO_TCP;
    request->idiag_ext = 1u << (INET_DIAG_INFO - 1);
    request->idiag_states = DumpedTcpStates();
    PutBytecode(nlh);
    return Finish(storage, nlh);
}

std::vector<std::uint8_t> BuildLegacyTcpDumpRequest(std::uint32_t seq) {
    std::vector<std::uint32_t> storage;
    nlmsghdr* nlh = PutDumpHeader(storage, TCPDIAG_GETSOCK, seq);
    auto* request = static_cast<inet_diag_req*>(mnl_nlmsg_put_extra_header(nlh, sizeof(inet_diag_req)));
    request->idiag_family = AF_UNSPEC;
    request->idiag_ext = 1u << (INET_DIAG_INFO - 1);
    request->idiag_states = DumpedTcpStates();
    PutBytecode(nlh);
    return Finish(storage, nlh);
}

} // namespace tarvimo::netlink
