#include "Yardsticks.h"

#include "base/UniqueFd.h"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

namespace tarvimo::bench {

namespace {

constexpr int kDumpAttempts = 4;

// The 64-bit counters of one link, copied out of an attribute that may not be 8-byte aligned.
bool CopyStats64(const nlattr* attribute, rtnl_link_stats64& stats) {
    // A longer payload is accepted and only its leading part copied, because kernels extend this
    // structure at the end. A shorter one is refused, as it would leave some fields of `stats`
    // unset.
    if (mnl_attr_get_payload_len(attribute) < sizeof(stats))
        return false;
    std::memcpy(&stats, mnl_attr_get_payload(attribute), sizeof(stats));
    return true;
}

// Sinks take (index, name, in, out) for each interface.
struct TotalsSink {
    CounterTotals& totals;
    void operator()(std::uint32_t, std::string_view, std::uint64_t in, std::uint64_t out) {
        ++totals.interfaces;
        totals.inOctets += in;
        totals.outOctets += out;
    }
};

// Copies each name into a string of its own: the view it gets points into a receive buffer or file
// text that later reads overwrite.
struct RowsSink {
    std::vector<CounterRow>& rows;
    void operator()(std::uint32_t index, std::string_view name, std::uint64_t in, std::uint64_t out) {
        rows.push_back({index, std::string(name), in, out});
    }
};

// --- RTM_GETSTATS ---

// Calls `visit` for each attribute after the family header; false when the attributes do not fill
// the message exactly (a malformed one stops the walk early).
template <typename Visit>
bool ForEachAttribute(const nlmsghdr* message, std::size_t headerSize, Visit visit) {
    const auto* attribute = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(message, headerSize));
    // The tail is the message length rounded up to netlink's 4-byte alignment, and mnl_attr_next
    // steps by aligned lengths too, so padding after the last attribute still lets the walk end
    // exactly on it.
    const auto* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(message));
    while (mnl_attr_ok(attribute, static_cast<int>(tail - reinterpret_cast<const char*>(attribute)))) {
        visit(attribute);
        attribute = mnl_attr_next(attribute);
    }
    return reinterpret_cast<const char*>(attribute) == tail;
}

// Matches RtnlDumper::Handler, a plain function pointer; the sink type is fixed by the template
// argument, so `context` must point to that same Sink type. The length is checked before the
// family header is read.
template <typename Sink> bool OnStatsMessage(const nlmsghdr* message, void* context) {
    if (message->nlmsg_type != RTM_NEWSTATS || message->nlmsg_len < mnl_nlmsg_size(sizeof(if_stats_msg)))
        return false;
    const auto* header = static_cast<const if_stats_msg*>(mnl_nlmsg_get_payload(message));
    const nlattr* stats = nullptr;
    const bool wellFormed = ForEachAttribute(message, sizeof(if_stats_msg), [&](const nlattr* attribute) {
        if (mnl_attr_get_type(attribute) == IFLA_STATS_LINK_64)
            stats = attribute;
    });
    if (!wellFormed)
        return false;
    // Left uninitialised on purpose of speed or not, it is read only after CopyStats64 has filled
    // it; the short-circuit below returns before the sink otherwise.
    rtnl_link_stats64 counters;
    if (!stats || !CopyStats64(stats, counters))
        return false;
    (*static_cast<Sink*>(context))(static_cast<std::uint32_t>(header->ifindex), {}, counters.rx_bytes,
                                   counters.tx_bytes);
    return true;
}

template <typename Sink> RtnlDumper::Result DumpStats(RtnlDumper& dumper, Sink& sink) {
    // Room for the two headers and nothing else: 16 bytes of netlink header plus 12 of
    // if_stats_msg make 28. Adding an attribute to the request needs a larger array, since the put
    // calls do not check its bounds.
    alignas(nlmsghdr) char request[MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(if_stats_msg))];
    nlmsghdr* message = mnl_nlmsg_put_header(request);
    message->nlmsg_type = RTM_GETSTATS;
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    auto* header = static_cast<if_stats_msg*>(mnl_nlmsg_put_extra_header(message, sizeof(if_stats_msg)));
    header->family = AF_UNSPEC;
    // The mask bit is the attribute number less one, so attribute 1 becomes mask 1.
    header->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    return dumper.Dump(message, &OnStatsMessage<Sink>, &sink);
}

// --- RTM_GETLINK ---

template <typename Sink> bool OnLinkMessage(const nlmsghdr* message, void* context) {
    if (message->nlmsg_type != RTM_NEWLINK || message->nlmsg_len < mnl_nlmsg_size(sizeof(ifinfomsg)))
        return false;
    const auto* header = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
    const nlattr* stats = nullptr;
    const nlattr* name = nullptr;
    const bool wellFormed = ForEachAttribute(message, sizeof(ifinfomsg), [&](const nlattr* attribute) {
        switch (mnl_attr_get_type(attribute)) {
        case IFLA_STATS64:
            stats = attribute;
            break;
        case IFLA_IFNAME:
            name = attribute;
            break;
        default:
            break;
        }
    });
    if (!wellFormed)
        return false;
    rtnl_link_stats64 counters;
    // The name must be checked for its terminating NUL before mnl_attr_get_str, because turning
    // that pointer into a string_view scans for the NUL and could run past the attribute.
    if (!stats || !CopyStats64(stats, counters) || !name || mnl_attr_validate(name, MNL_TYPE_NUL_STRING) < 0)
        return false;
    (*static_cast<Sink*>(context))(static_cast<std::uint32_t>(header->ifi_index), mnl_attr_get_str(name),
                                   counters.rx_bytes, counters.tx_bytes);
    return true;
}

template <typename Sink> RtnlDumper::Result DumpLinks(RtnlDumper& dumper, Sink& sink) {
    alignas(nlmsghdr) char request[MNL_NLMSG_HDRLEN + MNL_ALIGN(sizeof(ifinfomsg))];
    nlmsghdr* message = mnl_nlmsg_put_header(request);
    message->nlmsg_type = RTM_GETLINK;
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    auto* header = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    header->ifi_family = AF_UNSPEC;
    return dumper.Dump(message, &OnLinkMessage<Sink>, &sink);
}

// --- /proc/net/dev ---

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos)
        return {};
    // A non-space character is known to exist here, so find_last_not_of cannot return npos. For "
    // lo", first is 2 and the last match 3, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// "  name: rx-bytes rx-packets ... (8 receive fields) tx-bytes ... (8 transmit fields)"
template <typename Sink> bool ParseLines(std::string_view text, Sink& sink) {
    constexpr int kHeaderLines = 2;
    constexpr int kFields = 16;
    // Fields count from 0 after the colon: 0 to 7 are received, 8 to 15 transmitted, so 8 is the
    // first transmit field.
    constexpr int kTxBytesField = 8;
    int line = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos)
            return false; // every line of the file ends in a newline: a cut table
        const std::string_view current = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line++ < kHeaderLines)
            continue;
        // Interface names cannot hold a colon, so the first one ends the name.
        const auto colon = current.find(':');
        if (colon == std::string_view::npos)
            return false;
        const std::string_view name = Trim(current.substr(0, colon));
        if (name.empty())
            return false;
        const char* p = current.data() + colon + 1;
        const char* const last = current.data() + current.size();
        std::uint64_t values[kFields];
        for (std::uint64_t& value : values) {
            // std::from_chars does not skip leading blanks, so the column padding is stepped over
            // by hand. It also reports a missing number, a minus sign or a value beyond 64 bits as
            // an error, which rejects the table.
            while (p < last && *p == ' ')
                ++p;
            const auto [next, error] = std::from_chars(p, last, value);
            if (error != std::errc())
                return false;
            p = next;
        }
        // Anything after the sixteenth number, even a trailing space, means the layout differs
        // from the one assumed, and the field positions could no longer be relied on.
        if (p != last)
            return false;
        sink(0, name, values[0], values[kTxBytesField]);
    }
    // Empty text fails here, while the two header lines alone are a valid table without
    // interfaces.
    return line >= kHeaderLines;
}

} // namespace

void RtnlDumper::SocketDeleter::operator()(mnl_socket* socket) const noexcept {
    mnl_socket_close(socket);
}

RtnlDumper::RtnlDumper() : buffer_(kReceiveBufferSize) {
    socket_.reset(mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC));
    if (!socket_)
        throw std::system_error(errno, std::generic_category(), "mnl_socket_open2");
    // If this throws, the already constructed socket_ member still closes the socket.
    if (mnl_socket_bind(socket_.get(), 0, MNL_SOCKET_AUTOPID) < 0)
        throw std::system_error(errno, std::generic_category(), "mnl_socket_bind");
    portId_ = mnl_socket_get_portid(socket_.get());
}

RtnlDumper::~RtnlDumper() = default;

// Each request gets a new sequence number, by which its answers are told from leftovers of an
// earlier one. After a bad message the loop keeps reading to the closing message, so that the next
// dump does not begin amid this one's answers.
RtnlDumper::Result RtnlDumper::Dump(nlmsghdr* request, Handler handler, void* context) {
    request->nlmsg_seq = ++sequence_;
    if (mnl_socket_sendto(socket_.get(), request, request->nlmsg_len) < 0)
        return Result::Failed;

    bool interrupted = false;
    int failure = 0; // errno of the first fault; the rest of the dump is still read off the socket
    for (;;) {
        const ssize_t received = mnl_socket_recvfrom(socket_.get(), buffer_.data(), buffer_.size());
        if (received < 0) {
            // Nothing more of this dump can be told apart from what follows: the socket is spent.
            return Result::Failed;
        }
        // Signed, as libmnl expects: mnl_nlmsg_next subtracts each message's aligned length from
        // it. Whatever remains after the loop is a piece that did not form a whole message.
        int left = static_cast<int>(received);
        for (auto* message = reinterpret_cast<const nlmsghdr*>(buffer_.data()); mnl_nlmsg_ok(message, left);
             message = mnl_nlmsg_next(message, &left)) {
            if (!mnl_nlmsg_portid_ok(message, portId_) || !mnl_nlmsg_seq_ok(message, sequence_))
                continue; // a late answer to an earlier request
            // Checked before the message type, so the flag also counts when only the closing
            // message carries it, and after the filter above, so a stale answer cannot set it.
            if (message->nlmsg_flags & NLM_F_DUMP_INTR)
                interrupted = true;
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                // Both carry an error code first: a dump that failed part-way ends in a DONE with one.
                int code = 0;
                if (message->nlmsg_len < mnl_nlmsg_size(sizeof(int)))
                    code = -EBADMSG;
                else
                    std::memcpy(&code, mnl_nlmsg_get_payload(message), sizeof(code));
                if (code < 0 && failure == 0)
                    failure = -code;
                if (message->nlmsg_type == NLMSG_ERROR && code == 0 && failure == 0)
                    failure = EPROTO; // an acknowledgement instead of a dump
                // A fault outranks an interruption. If the handler refused one row and the dump
                // then ends with code 0, the result is still Failed with EBADMSG.
                if (failure != 0) {
                    errno = failure;
                    return Result::Failed;
                }
                return interrupted ? Result::Interrupted : Result::Complete;
            }
            if (message->nlmsg_type < NLMSG_MIN_TYPE)
                continue; // NOOP, OVERRUN
            // After the first fault the handler is no longer called, so the sink gets no more rows
            // while the rest is read off.
            if (failure == 0 && !handler(message, context))
                failure = EBADMSG;
        }
        if (left != 0 && failure == 0)
            failure = EBADMSG; // a cut message
    }
}

namespace {

// Reads a dump into a fresh sink, again while the kernel reports it interrupted.
template <typename Reset, typename Run> bool ReadConsistent(Reset reset, Run run) {
    for (int attempt = 0; attempt < kDumpAttempts; ++attempt) {
        // Must precede every run: the interrupted attempt has already fed the sink, and its
        // interfaces would otherwise be counted twice.
        reset();
        switch (run()) {
        case RtnlDumper::Result::Complete:
            return true;
        case RtnlDumper::Result::Failed:
            return false;
        case RtnlDumper::Result::Interrupted:
            break;
        }
    }
    // Four interrupted attempts in a row end up here; Dump sets no errno for an interruption, so
    // one is supplied.
    errno = EINTR;
    return false;
}

} // namespace

bool StatsDumpReader::Read(CounterTotals& totals) {
    TotalsSink sink{totals};
    return ReadConsistent([&] { totals = {}; }, [&] { return DumpStats(dumper_, sink); });
}

bool StatsDumpReader::Read(std::vector<CounterRow>& rows) {
    RowsSink sink{rows};
    return ReadConsistent([&] { rows.clear(); }, [&] { return DumpStats(dumper_, sink); });
}

bool LinkDumpReader::Read(CounterTotals& totals) {
    TotalsSink sink{totals};
    return ReadConsistent([&] { totals = {}; }, [&] { return DumpLinks(dumper_, sink); });
}

bool LinkDumpReader::Read(std::vector<CounterRow>& rows) {
    RowsSink sink{rows};
    return ReadConsistent([&] { rows.clear(); }, [&] { return DumpLinks(dumper_, sink); });
}

ProcNetDevReader::ProcNetDevReader(std::string path) : path_(std::move(path)) {
    text_.reserve(64 * 1024);
}

bool ProcNetDevReader::Load() {
    // Opened anew on each load, so a thread-self path resolves to the thread that is reading now.
    UniqueFd file(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file)
        return false;
    text_.clear();
    constexpr std::size_t kChunk = 64 * 1024;
    for (;;) {
        const std::size_t used = text_.size();
        // Grows by a chunk, reads into the new part, then shrinks to what arrived. With 10,000
        // bytes in the first read the size goes 0, 65,536, 10,000, then 75,536 and back to 10,000
        // when the next read returns 0. A short read does not end the loop, as procfs may hand out
        // its text in pieces.
        text_.resize(used + kChunk);
        const ssize_t n = ::read(file.get(), text_.data() + used, kChunk);
        if (n < 0) {
            text_.resize(used);
            if (errno == EINTR)
                continue;
            return false;
        }
        text_.resize(used + static_cast<std::size_t>(n));
        if (n == 0)
            return true;
    }
}

bool ProcNetDevReader::Read(CounterTotals& totals) {
    totals = {};
    TotalsSink sink{totals};
    return Load() && ParseLines(text_, sink);
}

bool ProcNetDevReader::Read(std::vector<CounterRow>& rows) {
    // Cleared before loading, because a failed Load skips ParseProcNetDev and the rows of an
    // earlier reading would stay.
    rows.clear();
    return Load() && ParseProcNetDev(text_, rows);
}

bool ParseProcNetDev(std::string_view text, std::vector<CounterRow>& rows) {
    rows.clear();
    RowsSink sink{rows};
    return ParseLines(text, sink);
}

} // namespace tarvimo::bench
