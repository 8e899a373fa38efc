// Dump replies crafted byte by byte, read without a kernel.
#include "iphelper/linux/netlink/NetlinkParse.h"
#include "iphelper/linux/netlink/LinkSpeed.h"
#include "tests/support/CaseNames.h"

#include "tests/support/CraftedMessages.h"

#include <gtest/gtest.h>

#include <libmnl/libmnl.h>
#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvimo::netlink {
namespace {

using namespace crafted;

constexpr std::uint16_t kNl80211Family = 30;

std::uint32_t Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

struct LinkDump {
    DumpState state;
    std::vector<LinkRecord> links;
};

LinkDump ReadLinks(const Reply& datagrams) {
    std::vector<std::span<const std::uint8_t>> spans(datagrams.begin(), datagrams.end());
    LinkDump dump;
    dump.state = ReadDump(spans, kSeq, kPort, [&](const nlmsghdr& nlh) {
        LinkRecord link;
        if (!ParseLinkMessage(nlh, link))
            return false;
        dump.links.push_back(link);
        return true;
    });
    return dump;
}

Reply GoodReply(const LinkFields& fields) {
    Datagram datagram;
    AddLink(datagram, fields);
    AddDone(datagram);
    return {datagram.Bytes()};
}

TEST(LinkDump, GoodLinkMessageFillsTheRow) {
    LinkFields fields;
    fields.kind = "veth";
    const LinkDump dump = ReadLinks(GoodReply(fields));

    ASSERT_EQ(dump.state, DumpState::Done);
    ASSERT_EQ(dump.links.size(), 1u);
    const LinkRecord& link = dump.links[0];
    EXPECT_EQ(link.row.dwIndex, 2u);
    EXPECT_STREQ(link.row.szName, "enp3s0");
    EXPECT_EQ(link.row.dwPhysAddrLen, 6u);
    EXPECT_EQ(std::vector<std::uint8_t>(link.row.bPhysAddr, link.row.bPhysAddr + 6), fields.address);
    EXPECT_EQ(link.row.dwInOctets, fields.rx);
    EXPECT_EQ(link.row.dwOutOctets, fields.tx);
    EXPECT_EQ(link.type, ARPHRD_ETHER);
    EXPECT_EQ(link.kind, "veth");
}

TEST(LinkDump, RowsComeInDumpOrderAcrossDatagrams) {
    Datagram first;
    AddLink(first, Link("b", 7));
    AddLink(first, Link("a", 3));
    Datagram second;
    AddLink(second, Link("c", 5));
    AddDone(second);
    const LinkDump dump = ReadLinks({first.Bytes(), second.Bytes()});

    ASSERT_EQ(dump.state, DumpState::Done);
    ASSERT_EQ(dump.links.size(), 3u);
    EXPECT_EQ(dump.links[0].row.dwIndex, 7u);
    EXPECT_EQ(dump.links[1].row.dwIndex, 3u);
    EXPECT_EQ(dump.links[2].row.dwIndex, 5u);
}

TEST(LinkDump, NameOfFifteenBytesIsKeptWhole) {
    const LinkDump dump = ReadLinks(GoodReply(Link("abcdefghijklmno")));
    ASSERT_EQ(dump.state, DumpState::Done);
    ASSERT_EQ(dump.links.size(), 1u);
    EXPECT_EQ(std::string(dump.links[0].row.szName), "abcdefghijklmno");
}

// A link counts as operational only when it is set up and the kernel says it runs (carrier present).
TEST(LinkDump, OperStatusComesFromTheUpAndRunningFlags) {
    const struct {
        unsigned flags;
        std::uint32_t status;
    } cases[] = {
        {0, MIB_IF_OPER_STATUS_NON_OPERATIONAL},
        {IFF_UP, MIB_IF_OPER_STATUS_NON_OPERATIONAL},
        {IFF_RUNNING, MIB_IF_OPER_STATUS_NON_OPERATIONAL},
        {IFF_UP | IFF_RUNNING, MIB_IF_OPER_STATUS_OPERATIONAL},
        {IFF_UP | IFF_RUNNING | IFF_LOWER_UP | IFF_BROADCAST, MIB_IF_OPER_STATUS_OPERATIONAL},
    };
    for (const auto& c : cases) {
        LinkFields fields;
        fields.flags = c.flags;
        const LinkDump dump = ReadLinks(GoodReply(fields));
        ASSERT_EQ(dump.state, DumpState::Done);
        ASSERT_EQ(dump.links.size(), 1u);
        EXPECT_EQ(dump.links[0].row.dwOperStatus, c.status) << "flags " << c.flags;
    }
}

struct AddressCase : tarvimo::testing::NamedCase {
    std::vector<std::uint8_t> address;
    std::uint32_t expectedLength;
};

class LinkAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LinkAddress, IsCopiedWithItsCountOrLeftOutWhole) {
    const AddressCase& param = GetParam();
    LinkFields fields;
    fields.address = param.address;
    const LinkDump dump = ReadLinks(GoodReply(fields));
    ASSERT_EQ(dump.state, DumpState::Done);
    ASSERT_EQ(dump.links.size(), 1u);
    const MIB_IFROW& row = dump.links[0].row;
    EXPECT_EQ(row.dwPhysAddrLen, param.expectedLength);
    std::vector<std::uint8_t> expected(param.address.begin(), param.address.begin() + param.expectedLength);
    expected.resize(MAXLEN_PHYSADDR, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(row.bPhysAddr, row.bPhysAddr + MAXLEN_PHYSADDR), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, LinkAddress,
                         ::testing::Values(AddressCase{"None", {}, 0},
                                           AddressCase{"Ethernet", {1, 2, 3, 4, 5, 6}, 6},
                                           AddressCase{"EightBytes", {1, 2, 3, 4, 5, 6, 7, 8}, 8},
                                           AddressCase{"NineBytes", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
                                           AddressCase{"InfiniBand", std::vector<std::uint8_t>(20, 0xAB), 0}),
                         tarvimo::testing::CaseName());

// Replies that must not yield a table.
struct BadReplyCase : tarvimo::testing::NamedCase {
    std::function<Reply()> build;
    DumpState expected;
};

class LinkDumpFailure : public ::testing::TestWithParam<BadReplyCase> {};

TEST_P(LinkDumpFailure, YieldsNoTable) {
    const LinkDump dump = ReadLinks(GetParam().build());
    EXPECT_EQ(dump.state, GetParam().expected);
}

Reply WithLink(const std::function<void(nlmsghdr*)>& change) {
    Datagram datagram;
    nlmsghdr* nlh = AddLink(datagram, {});
    change(nlh);
    AddDone(datagram);
    return {datagram.Bytes()};
}

const BadReplyCase kBadReplies[] = {
    {"TruncatedMessage",
     [] {
         auto reply = GoodReply({});
         reply[0].erase(reply[0].end() - 30, reply[0].end()); // cuts into the link message's attributes
         Datagram done;
         AddDone(done);
         return Reply{reply[0], done.Bytes()};
     },
     DumpState::Failed},
    {"TrailingBytesAfterLastMessage",
     [] {
         Datagram datagram;
         AddLink(datagram, {});
         auto bytes = datagram.Bytes();
         bytes.resize(bytes.size() + 8, 0xFF);
         Datagram done;
         AddDone(done);
         return Reply{bytes, done.Bytes()};
     },
     DumpState::Failed},
    {"MessageLengthAboveIntMax", // libmnl's own check reads it as a negative int
     [] {
         Reply reply = GoodReply({});
         const std::uint32_t length = 0xFFFF'FF00;
         std::memcpy(reply[0].data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
         return reply;
     },
     DumpState::Failed},
    {"AttributeRunsPastItsMessage",
     [] {
         return WithLink([](nlmsghdr* nlh) {
             auto* attr = static_cast<nlattr*>(mnl_nlmsg_get_payload_tail(nlh));
             mnl_attr_put_u32(nlh, IFLA_MTU, 1500);
             attr->nla_len += 16;
         });
     },
     DumpState::Failed},
    {"NestedAttributeRunsPastItsNest",
     [] {
         return WithLink([](nlmsghdr* nlh) {
             nlattr* nest = mnl_attr_nest_start(nlh, IFLA_LINKINFO);
             auto* kind = static_cast<nlattr*>(mnl_nlmsg_get_payload_tail(nlh));
             mnl_attr_put_strz(nlh, IFLA_INFO_KIND, "veth");
             mnl_attr_nest_end(nlh, nest);
             kind->nla_len += 8;
         });
     },
     DumpState::Failed},
    {"MessageTooShortForItsHeader",
     [] {
         Datagram datagram;
         nlmsghdr* nlh = datagram.Begin(RTM_NEWLINK);
         mnl_nlmsg_put_extra_header(nlh, 4);
         AddDone(datagram);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed},
    {"NameOfSixteenBytes", [] { return GoodReply(Link("abcdefghijklmnop")); }, DumpState::Failed},
    {"NameWithoutTerminatingZero",
     [] { return WithLink([](nlmsghdr* nlh) { mnl_attr_put(nlh, IFLA_IFNAME, 4, "eth1"); }); },
     DumpState::Failed},
    {"StatisticsTooShort",
     [] {
         return WithLink([](nlmsghdr* nlh) {
             const std::uint64_t counters[2] = {1, 2};
             mnl_attr_put(nlh, IFLA_STATS64, sizeof counters, counters);
         });
     },
     DumpState::Failed},
    {"NlmsgError",
     [] {
         Datagram datagram;
         AddLink(datagram, {});
         AddError(datagram, -EPERM);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed},
    {"AcknowledgementInPlaceOfDone",
     [] {
         Datagram datagram;
         AddLink(datagram, {});
         AddError(datagram, 0);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed},
    {"DoneCarryingAnError",
     [] {
         Datagram datagram;
         AddLink(datagram, {});
         AddDone(datagram, -EMSGSIZE);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed},
    {"Overrun",
     [] {
         Datagram datagram;
         datagram.Begin(NLMSG_OVERRUN);
         AddDone(datagram);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed},
    {"DumpInterrupted", [] { return WithLink([](nlmsghdr* nlh) { nlh->nlmsg_flags |= NLM_F_DUMP_INTR; }); },
     DumpState::Interrupted},
    {"DoneFlaggedInterrupted",
     [] {
         Datagram datagram;
         AddLink(datagram, {});
         AddDone(datagram, 0, NLM_F_MULTI | NLM_F_DUMP_INTR);
         return Reply{datagram.Bytes()};
     },
     DumpState::Interrupted},
    {"MissingDone",
     [] {
         Datagram datagram;
         AddLink(datagram, {});
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed},
    {"WrongSequenceNumber", [] { return WithLink([](nlmsghdr* nlh) { nlh->nlmsg_seq = kSeq + 1; }); },
     DumpState::Failed},
    {"WrongPortId", [] { return WithLink([](nlmsghdr* nlh) { nlh->nlmsg_pid = kPort + 1; }); },
     DumpState::Failed},
    {"MessageOfAnotherType", [] { return WithLink([](nlmsghdr* nlh) { nlh->nlmsg_type = RTM_NEWADDR; }); },
     DumpState::Failed},
    {"ZeroIndex", [] { return GoodReply(Link("eth0", 0)); }, DumpState::Failed},
};

INSTANTIATE_TEST_SUITE_P(Replies, LinkDumpFailure, ::testing::ValuesIn(kBadReplies),
                         tarvimo::testing::CaseName());

TEST(LinkDump, BytesThatDoNotStartAlignedReadTheSame) {
    const std::vector<std::uint8_t> reply = GoodReply({})[0];
    std::vector<std::uint8_t> shifted(reply.size() + 1);
    std::memcpy(shifted.data() + 1, reply.data(), reply.size());
    std::vector<LinkRecord> links;
    const DumpState state =
        ReadDumpDatagram({shifted.data() + 1, reply.size()}, kSeq, kPort, [&](const nlmsghdr& nlh) {
            links.emplace_back();
            return ParseLinkMessage(nlh, links.back());
        });
    EXPECT_EQ(state, DumpState::Done);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_STREQ(links[0].row.szName, "enp3s0");
}

TEST(TakeDump, TakesAnInterruptedDumpAgainUpToThreeTimes) {
    struct Case {
        std::vector<DumpState> attempts;
        bool taken;
        std::size_t calls;
    };
    using S = DumpState;
    const Case cases[] = {
        {{S::Done}, true, 1},
        {{S::Interrupted, S::Interrupted, S::Interrupted, S::Done}, true, 4},
        {{S::Interrupted, S::Interrupted, S::Interrupted, S::Interrupted, S::Done}, false, 4},
        {{S::Failed, S::Done}, false, 1},
        {{S::Interrupted, S::Failed, S::Done}, false, 2},
    };
    for (const Case& c : cases) {
        std::size_t calls = 0;
        const bool taken = TakeDump([&] { return c.attempts[calls++]; });
        EXPECT_EQ(taken, c.taken) << "after " << c.attempts.size() << " scripted attempts";
        EXPECT_EQ(calls, c.calls) << "after " << c.attempts.size() << " scripted attempts";
    }
}

// Statistics dumps

struct StatsDump {
    DumpState state;
    std::vector<std::pair<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>> rows;
};

StatsDump ReadStats(const Reply& datagrams) {
    std::vector<std::span<const std::uint8_t>> spans(datagrams.begin(), datagrams.end());
    StatsDump dump;
    dump.state = ReadDump(spans, kSeq, kPort, [&](const nlmsghdr& nlh) {
        LinkCounters counters;
        if (!ParseStatsMessage(nlh, counters))
            return false;
        dump.rows.push_back({counters.index, {counters.inOctets, counters.outOctets}});
        return true;
    });
    return dump;
}

Reply OneStatsReply(const std::function<void(nlmsghdr*)>& change) {
    Datagram datagram;
    change(AddStats(datagram, 4, 0x3'0000'0007ULL, 0x5'0000'0009ULL));
    AddDone(datagram);
    return {datagram.Bytes()};
}

// A statistics message of index 4 whose only attribute carries `payload`.
Reply StatsWithPayload(std::vector<std::uint8_t> payload) {
    Datagram datagram;
    nlmsghdr* nlh = datagram.Begin(RTM_NEWSTATS);
    auto* header = static_cast<if_stats_msg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
    header->ifindex = 4;
    mnl_attr_put(nlh, IFLA_STATS_LINK_64, payload.size(), payload.data());
    AddDone(datagram);
    return {datagram.Bytes()};
}

std::vector<std::uint8_t> CounterBytes(std::size_t size) {
    rtnl_link_stats64 stats{};
    stats.rx_bytes = 11;
    stats.tx_bytes = 22;
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), &stats, std::min(size, sizeof stats));
    return bytes;
}

struct StatsCase : tarvimo::testing::NamedCase {
    std::function<Reply()> build;
    DumpState expected;
    std::vector<std::pair<std::uint32_t, std::pair<std::uint64_t, std::uint64_t>>> rows; // when Done
};

class StatsReply : public ::testing::TestWithParam<StatsCase> {};

TEST_P(StatsReply, GivesEveryLinksCountersOrNoTable) {
    const StatsCase& param = GetParam();
    const StatsDump dump = ReadStats(param.build());
    EXPECT_EQ(dump.state, param.expected);
    if (param.expected == DumpState::Done) {
        EXPECT_EQ(dump.rows, param.rows);
    }
}

const StatsCase kStatsReplies[] = {
    {"LinksInDumpOrderAcrossDatagrams",
     [] {
         Datagram first;
         AddStats(first, 9, 0x1'0000'0000ULL, 5);
         AddStats(first, 1, 7, 0xFFFF'FFFF'FFFF'FFFEULL);
         Datagram second;
         AddStats(second, 4, 0, 0);
         AddDone(second);
         return Reply{first.Bytes(), second.Bytes()};
     },
     DumpState::Done,
     {{9, {0x1'0000'0000ULL, 5}}, {1, {7, 0xFFFF'FFFF'FFFF'FFFEULL}}, {4, {0, 0}}}},
    {"LongerCountersOfANewerKernel",
     [] { return StatsWithPayload(CounterBytes(sizeof(rtnl_link_stats64) + 24)); },
     DumpState::Done,
     {{4, {11, 22}}}},
    {"PaddingBeforeTheCounters",
     [] {
         Datagram datagram;
         nlmsghdr* nlh = datagram.Begin(RTM_NEWSTATS);
         auto* header = static_cast<if_stats_msg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
         header->ifindex = 4;
         mnl_attr_put(nlh, IFLA_STATS_UNSPEC, 0, nullptr);
         const std::vector<std::uint8_t> counters = CounterBytes(sizeof(rtnl_link_stats64));
         mnl_attr_put(nlh, IFLA_STATS_LINK_64, counters.size(), counters.data());
         AddDone(datagram);
         return Reply{datagram.Bytes()};
     },
     DumpState::Done,
     {{4, {11, 22}}}},
    {"CountersEndExactlyAfterTransmitBytes",
     [] { return StatsWithPayload(CounterBytes(offsetof(rtnl_link_stats64, tx_bytes) + 8)); },
     DumpState::Done,
     {{4, {11, 22}}}},
    {"CountersTooShortForTransmitBytes",
     [] { return StatsWithPayload(CounterBytes(offsetof(rtnl_link_stats64, tx_bytes) + 4)); },
     DumpState::Failed,
     {}},
    {"NoLink64Counters",
     [] {
         Datagram datagram;
         nlmsghdr* nlh = datagram.Begin(RTM_NEWSTATS);
         auto* header = static_cast<if_stats_msg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
         header->ifindex = 4;
         nlattr* nest = mnl_attr_nest_start(nlh, IFLA_STATS_LINK_XSTATS);
         mnl_attr_put_u32(nlh, 1, 0);
         mnl_attr_nest_end(nlh, nest);
         AddDone(datagram);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed,
     {}},
    {"CountersRunPastTheirMessage",
     [] {
         return OneStatsReply([](nlmsghdr* nlh) {
             reinterpret_cast<nlattr*>(static_cast<std::uint8_t*>(mnl_nlmsg_get_payload(nlh)) +
                                       MNL_ALIGN(sizeof(if_stats_msg)))
                 ->nla_len += 16;
         });
     },
     DumpState::Failed,
     {}},
    {"NestRunsPastTheMessage",
     [] {
         return OneStatsReply([](nlmsghdr* nlh) {
             nlattr* nest = mnl_attr_nest_start(nlh, IFLA_STATS_LINK_XSTATS);
             mnl_attr_put_u32(nlh, 1, 0);
             mnl_attr_nest_end(nlh, nest);
             nest->nla_len += 8;
         });
     },
     DumpState::Failed,
     {}},
    {"DatagramCutInsideTheCounters",
     [] {
         Reply reply = OneStatsReply([](nlmsghdr*) {});
         reply[0].erase(reply[0].begin() + sizeof(nlmsghdr) + sizeof(if_stats_msg) + 40, reply[0].end());
         Datagram done;
         AddDone(done);
         reply.push_back(done.Bytes());
         return reply;
     },
     DumpState::Failed,
     {}},
    {"HeaderCutShort",
     [] {
         Datagram datagram;
         nlmsghdr* nlh = datagram.Begin(RTM_NEWSTATS);
         mnl_nlmsg_put_extra_header(nlh, 8);
         AddDone(datagram);
         return Reply{datagram.Bytes()};
     },
     DumpState::Failed,
     {}},
    {"ZeroIndex",
     [] {
         return OneStatsReply(
             [](nlmsghdr* nlh) { static_cast<if_stats_msg*>(mnl_nlmsg_get_payload(nlh))->ifindex = 0; });
     },
     DumpState::Failed,
     {}},
    {"LinkMessageInAStatsDump",
     [] { return OneStatsReply([](nlmsghdr* nlh) { nlh->nlmsg_type = RTM_NEWLINK; }); },
     DumpState::Failed,
     {}},
    {"Interrupted",
     [] { return OneStatsReply([](nlmsghdr* nlh) { nlh->nlmsg_flags |= NLM_F_DUMP_INTR; }); },
     DumpState::Interrupted,
     {}},
};

INSTANTIATE_TEST_SUITE_P(Replies, StatsReply, ::testing::ValuesIn(kStatsReplies),
                         tarvimo::testing::CaseName());

// Link notifications

struct NoticeCase : tarvimo::testing::NamedCase {
    std::function<void(nlmsghdr*)> change; // applied to an RTM_NEWLINK of "veth7", index 5
    LinkNotice expected;
    std::uint32_t index; // of Changed and Removed
};

class LinkNotification : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(LinkNotification, SaysWhatBecameOfTheLink) {
    const NoticeCase& param = GetParam();
    Datagram datagram;
    nlmsghdr* nlh = AddLink(datagram, Link("veth7", 5));
    nlh->nlmsg_flags = 0;
    param.change(nlh);
    const std::vector<std::uint8_t> bytes = datagram.Bytes();

    LinkRecord link;
    std::strcpy(link.row.szName, "stale");
    ASSERT_EQ(ParseLinkNotification(*reinterpret_cast<const nlmsghdr*>(bytes.data()), link), param.expected);
    if (param.expected == LinkNotice::Changed) {
        EXPECT_EQ(link.row.dwIndex, param.index);
        EXPECT_STREQ(link.row.szName, "veth7");
    } else if (param.expected == LinkNotice::Removed) {
        EXPECT_EQ(link.row.dwIndex, param.index);
    }
}

ifinfomsg& Info(nlmsghdr* nlh) {
    return *static_cast<ifinfomsg*>(mnl_nlmsg_get_payload(nlh));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LinkNotification,
    ::testing::Values(NoticeCase{"NewLink", [](nlmsghdr*) {}, LinkNotice::Changed, 5},
                      NoticeCase{"DeletedLink", [](nlmsghdr* nlh) { nlh->nlmsg_type = RTM_DELLINK; },
                                 LinkNotice::Removed, 5},
                      NoticeCase{"BridgePortLeftItsBridge",
                                 [](nlmsghdr* nlh) {
                                     nlh->nlmsg_type = RTM_DELLINK;
                                     Info(nlh).ifi_family = AF_BRIDGE;
                                 },
                                 LinkNotice::Ignored, 0},
                      NoticeCase{"BridgePortChanged", [](nlmsghdr* nlh) { Info(nlh).ifi_family = AF_BRIDGE; },
                                 LinkNotice::Ignored, 0},
                      NoticeCase{"AddressMessage", [](nlmsghdr* nlh) { nlh->nlmsg_type = RTM_NEWADDR; },
                                 LinkNotice::Ignored, 0},
                      NoticeCase{"NewLinkWithAnUnreadableName",
                                 [](nlmsghdr* nlh) {
                                     nlh->nlmsg_len =
                                         MNL_ALIGN(sizeof(nlmsghdr)) + MNL_ALIGN(sizeof(ifinfomsg));
                                     mnl_attr_put(nlh, IFLA_IFNAME, 4, "eth1");
                                 },
                                 LinkNotice::Malformed, 0},
                      NoticeCase{"DeletedLinkOfIndexZero",
                                 [](nlmsghdr* nlh) {
                                     nlh->nlmsg_type = RTM_DELLINK;
                                     Info(nlh).ifi_index = 0;
                                 },
                                 LinkNotice::Malformed, 0},
                      NoticeCase{"HeaderCutShort",
                                 [](nlmsghdr* nlh) { nlh->nlmsg_len = MNL_ALIGN(sizeof(nlmsghdr)) + 8; },
                                 LinkNotice::Malformed, 0}),
    tarvimo::testing::CaseName());

// Replies to a request for one link

struct AnswerCase : tarvimo::testing::NamedCase {
    std::function<std::vector<std::uint8_t>()> build;
    ReplyState expected;
};

class LinkAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(LinkAnswer, IsTheLinkOrWhyNot) {
    const AnswerCase& param = GetParam();
    std::vector<LinkRecord> links;
    const ReplyState state = ReadReplyDatagram(param.build(), kSeq, kPort, [&](const nlmsghdr& nlh) {
        return ParseLinkMessage(nlh, links.emplace_back());
    });
    EXPECT_EQ(state, param.expected);
    if (state == ReplyState::Answered) {
        ASSERT_EQ(links.size(), 1u);
        EXPECT_STREQ(links[0].row.szName, "enp3s0");
    }
}

std::vector<std::uint8_t> Answer(const std::function<void(Datagram&)>& more = {}) {
    Datagram datagram;
    AddLink(datagram, {})->nlmsg_flags = 0;
    if (more)
        more(datagram);
    return datagram.Bytes();
}

std::vector<std::uint8_t> ErrorAnswer(int error) {
    Datagram datagram;
    AddError(datagram, error);
    return datagram.Bytes();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LinkAnswer,
    ::testing::Values(
        AnswerCase{"TheLink", [] { return Answer(); }, ReplyState::Answered},
        AnswerCase{"NoSuchLink", [] { return ErrorAnswer(-ENODEV); }, ReplyState::Missing},
        AnswerCase{"Refused", [] { return ErrorAnswer(-EPERM); }, ReplyState::Failed},
        AnswerCase{"AcknowledgementThatWasNotAskedFor", [] { return ErrorAnswer(0); }, ReplyState::Failed},
        AnswerCase{"TwoLinks",
                   [] { return Answer([](Datagram& d) { AddLink(d, Link("eth9", 9))->nlmsg_flags = 0; }); },
                   ReplyState::Failed},
        AnswerCase{"LinkThenAnError", [] { return Answer([](Datagram& d) { AddError(d, -ENODEV); }); },
                   ReplyState::Failed},
        AnswerCase{"DoneInPlaceOfTheLink",
                   [] {
                       Datagram datagram;
                       AddDone(datagram);
                       return datagram.Bytes();
                   },
                   ReplyState::Failed},
        AnswerCase{"AnswerToAnotherRequest",
                   [] {
                       auto bytes = Answer();
                       reinterpret_cast<nlmsghdr*>(bytes.data())->nlmsg_seq = kSeq + 1;
                       return bytes;
                   },
                   ReplyState::Failed},
        AnswerCase{"MalformedLink", [] { return GoodReply(Link("abcdefghijklmnop"))[0]; },
                   ReplyState::Failed},
        AnswerCase{"NothingYet", [] { return std::vector<std::uint8_t>{}; }, ReplyState::More}),
    tarvimo::testing::CaseName());

// Address messages

struct AddrFields {
    std::uint32_t index;
    std::uint32_t local;   // 0: no IFA_LOCAL
    std::uint32_t address; // 0: no IFA_ADDRESS
    std::uint8_t family = AF_INET;
};

void AddAddr(Datagram& datagram, const AddrFields& fields) {
    nlmsghdr* nlh = datagram.Begin(RTM_NEWADDR);
    auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    info->ifa_family = fields.family;
    info->ifa_prefixlen = 24;
    info->ifa_index = fields.index;
    if (fields.family == AF_INET6) {
        const std::uint8_t v6[16] = {0xFE, 0x80};
        mnl_attr_put(nlh, IFA_ADDRESS, sizeof v6, v6);
        return;
    }
    if (fields.address != 0)
        mnl_attr_put(nlh, IFA_ADDRESS, sizeof fields.address, &fields.address);
    if (fields.local != 0)
        mnl_attr_put(nlh, IFA_LOCAL, sizeof fields.local, &fields.local);
}

std::pair<DumpState, TMibIPAddrArray> ReadAddrs(std::vector<std::uint8_t> bytes) {
    TMibIPAddrArray rows;
    const DumpState state = ReadDumpDatagram(bytes, kSeq, kPort, [&](const nlmsghdr& nlh) {
        std::optional<MIB_IPADDRROW> row;
        if (!ParseAddrMessage(nlh, row))
            return false;
        if (row)
            rows.push_back(*row);
        return true;
    });
    SortAddrRows(rows);
    return {state, rows};
}

TEST(AddrDump, RowsAreIPv4AddressesInAscendingOrderOfTheNumber) {
    Datagram datagram;
    // 198.18.77.9 is the smaller number, 198.19.77.5 the first in network byte order.
    const std::uint32_t smallerNumber = Ipv4(198, 18, 77, 9);
    const std::uint32_t firstInNetworkOrder = Ipv4(198, 19, 77, 5);
    AddAddr(datagram, {3, Ipv4(198, 19, 1, 10), Ipv4(198, 19, 1, 10), AF_INET});
    AddAddr(datagram, {2, smallerNumber, smallerNumber, AF_INET});
    AddAddr(datagram, {1, Ipv4(127, 0, 0, 1), Ipv4(127, 0, 0, 1), AF_INET});
    AddAddr(datagram, {4, firstInNetworkOrder, firstInNetworkOrder, AF_INET});
    AddAddr(datagram,
            {2, firstInNetworkOrder, firstInNetworkOrder, AF_INET}); // same address, later in the dump
    // Point-to-point: IFA_ADDRESS is the peer.
    AddAddr(datagram, {5, Ipv4(198, 18, 0, 1), Ipv4(198, 18, 0, 2), AF_INET});
    AddAddr(datagram, {6, 0, Ipv4(198, 19, 0, 1), AF_INET}); // no IFA_LOCAL
    AddAddr(datagram, {2, 0, 0, AF_INET6});
    AddDone(datagram);

    const auto [state, rows] = ReadAddrs(datagram.Bytes());
    ASSERT_EQ(state, DumpState::Done);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {Ipv4(127, 0, 0, 1), 1},  {Ipv4(198, 18, 0, 1), 5},  {smallerNumber, 2},
        {Ipv4(198, 19, 0, 1), 6}, {Ipv4(198, 19, 1, 10), 3}, {firstInNetworkOrder, 4},
        {firstInNetworkOrder, 2},
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> actual;
    for (const MIB_IPADDRROW& row : rows)
        actual.emplace_back(row.dwAddr, row.dwIndex);
    EXPECT_EQ(actual, expected);
}

TEST(AddrDump, AddressMessageWithoutAnAddressFailsTheRead) {
    Datagram datagram;
    AddAddr(datagram, {2, 0, 0, AF_INET});
    AddDone(datagram);
    EXPECT_EQ(ReadAddrs(datagram.Bytes()).first, DumpState::Failed);
}

TEST(AddrDump, AddressOfTheWrongSizeFailsTheRead) {
    Datagram datagram;
    nlmsghdr* nlh = datagram.Begin(RTM_NEWADDR);
    auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
    info->ifa_family = AF_INET;
    info->ifa_index = 2;
    const std::uint8_t wide[6] = {198, 18, 0, 1, 0, 0};
    mnl_attr_put(nlh, IFA_LOCAL, sizeof wide, wide);
    AddDone(datagram);
    EXPECT_EQ(ReadAddrs(datagram.Bytes()).first, DumpState::Failed);
}

// nl80211 station replies

struct RateFields {
    std::optional<std::uint32_t> bitrate32;
    std::optional<std::uint16_t> bitrate16;
    bool stationInfo = true;
    bool txRate = true;
    bool shortBitrate32 = false;
};

std::vector<std::uint8_t> StationMessage(const RateFields& fields) {
    Datagram datagram;
    nlmsghdr* nlh = datagram.Begin(kNl80211Family);
    auto* header = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    header->cmd = NL80211_CMD_NEW_STATION;
    mnl_attr_put_u32(nlh, NL80211_ATTR_IFINDEX, 3);
    const std::uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x01};
    mnl_attr_put(nlh, NL80211_ATTR_MAC, sizeof mac, mac);
    if (fields.stationInfo) {
        nlattr* info = mnl_attr_nest_start(nlh, NL80211_ATTR_STA_INFO);
        mnl_attr_put_u32(nlh, NL80211_STA_INFO_INACTIVE_TIME, 40);
        // The receive rate comes first and must not be taken for the transmit rate.
        nlattr* rx = mnl_attr_nest_start(nlh, NL80211_STA_INFO_RX_BITRATE);
        mnl_attr_put_u32(nlh, NL80211_RATE_INFO_BITRATE32, 1);
        mnl_attr_nest_end(nlh, rx);
        if (fields.txRate) {
            nlattr* tx = mnl_attr_nest_start(nlh, NL80211_STA_INFO_TX_BITRATE);
            if (fields.bitrate16)
                mnl_attr_put_u16(nlh, NL80211_RATE_INFO_BITRATE, *fields.bitrate16);
            if (fields.bitrate32)
                mnl_attr_put_u32(nlh, NL80211_RATE_INFO_BITRATE32, *fields.bitrate32);
            if (fields.shortBitrate32)
                mnl_attr_put_u16(nlh, NL80211_RATE_INFO_BITRATE32, 1);
            mnl_attr_put_u8(nlh, NL80211_RATE_INFO_MCS, 7);
            mnl_attr_nest_end(nlh, tx);
        }
        mnl_attr_nest_end(nlh, info);
    }
    return datagram.Bytes();
}

std::optional<std::uint64_t> StationRate(const std::vector<std::uint8_t>& bytes) {
    return ParseStationTxBitrate(*reinterpret_cast<const nlmsghdr*>(bytes.data()));
}

TEST(StationReply, TransmitBitrateIsInUnitsOfHundredKilobits) {
    struct Case {
        const char* name;
        RateFields fields;
        std::optional<std::uint64_t> expected;
    };
    const Case cases[] = {
        {"both widths: the 32-bit one", {68'000, 0xFFFF, true, true, false}, 6'800'000'000ULL},
        {"16-bit only", {std::nullopt, 8667, true, true, false}, 866'700'000ULL},
        {"no rate in the nest", {std::nullopt, std::nullopt, true, true, false}, 0},
        {"no transmit rate", {5, std::nullopt, true, false, false}, 0},
        {"no station info", {std::nullopt, std::nullopt, false, true, false}, 0},
        {"32-bit rate of 2 bytes", {std::nullopt, std::nullopt, true, true, true}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StationRate(StationMessage(c.fields)), c.expected) << c.name;
}

TEST(StationReply, StationDumpReadsThroughTheDumpReader) {
    std::vector<std::uint8_t> bytes = StationMessage({4333, std::nullopt, true, true, false});
    Datagram done;
    AddDone(done);
    const std::vector<std::uint8_t> doneBytes = done.Bytes();
    bytes.insert(bytes.end(), doneBytes.begin(), doneBytes.end());

    std::uint64_t rate = 0;
    const DumpState state = ReadDumpDatagram(bytes, kSeq, kPort, [&](const nlmsghdr& nlh) {
        const auto parsed = ParseStationTxBitrate(nlh);
        if (parsed)
            rate = *parsed;
        return parsed.has_value();
    });
    EXPECT_EQ(state, DumpState::Done);
    EXPECT_EQ(rate, 433'300'000u);
}

TEST(WiredSpeed, EthtoolMegabitsBecomeBitsAndUnknownBecomesZero) {
    EXPECT_EQ(EthtoolSpeedToBits(0), 0u);
    EXPECT_EQ(EthtoolSpeedToBits(static_cast<std::uint32_t>(SPEED_UNKNOWN)), 0u);
    EXPECT_EQ(EthtoolSpeedToBits(1000), 1'000'000'000u);
    EXPECT_EQ(EthtoolSpeedToBits(400'000), 400'000'000'000u); // beyond 32 bits
}

// ethtool's link modes replies, as its dump gives them: the bitsets before the speed, the header nested.
struct LinkModesFields {
    std::uint16_t family = 25;
    std::uint8_t cmd = ETHTOOL_MSG_LINKMODES_GET_REPLY;
    bool header = true;
    bool index = true;
    std::uint32_t speed = 25'000;
    bool speed16 = false; // the speed in two bytes
    bool speedMissing = false;
};

std::optional<DeviceSpeed> LinkModes(const LinkModesFields& fields) {
    Datagram datagram;
    nlmsghdr* nlh = datagram.Begin(fields.family);
    auto* header = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
    header->cmd = fields.cmd;
    if (fields.header) {
        nlattr* nest = mnl_attr_nest_start(nlh, ETHTOOL_A_LINKMODES_HEADER);
        if (fields.index)
            mnl_attr_put_u32(nlh, ETHTOOL_A_HEADER_DEV_INDEX, 7);
        mnl_attr_put_strz(nlh, ETHTOOL_A_HEADER_DEV_NAME, "enp7s0");
        mnl_attr_nest_end(nlh, nest);
    }
    mnl_attr_put_u8(nlh, ETHTOOL_A_LINKMODES_AUTONEG, 1);
    nlattr* ours = mnl_attr_nest_start(nlh, ETHTOOL_A_LINKMODES_OURS);
    mnl_attr_put_u32(nlh, ETHTOOL_A_BITSET_SIZE, 101);
    mnl_attr_nest_end(nlh, ours);
    if (fields.speed16)
        mnl_attr_put_u16(nlh, ETHTOOL_A_LINKMODES_SPEED, 1000);
    else if (!fields.speedMissing)
        mnl_attr_put_u32(nlh, ETHTOOL_A_LINKMODES_SPEED, fields.speed);
    mnl_attr_put_u8(nlh, ETHTOOL_A_LINKMODES_DUPLEX, DUPLEX_FULL);
    const std::vector<std::uint8_t> bytes = datagram.Bytes();
    return ParseLinkModesSpeed(*reinterpret_cast<const nlmsghdr*>(bytes.data()), 25);
}

TEST(LinkModesReply, IsTheDevicesIndexAndSpeedOrMalformed) {
    struct Case {
        const char* name;
        LinkModesFields fields;
        std::optional<std::uint32_t> speed; // of device 7
    };
    const auto with = [](auto change) {
        LinkModesFields fields;
        change(fields);
        return fields;
    };
    const Case cases[] = {
        {"good", {}, 25'000},
        {"unknown speed", with([](auto& f) { f.speed = SPEED_UNKNOWN; }),
         static_cast<std::uint32_t>(SPEED_UNKNOWN)},
        {"another family", with([](auto& f) { f.family = 26; }), std::nullopt},
        {"another command", with([](auto& f) { f.cmd = ETHTOOL_MSG_LINKINFO_GET_REPLY; }), std::nullopt},
        {"no header", with([](auto& f) { f.header = false; }), std::nullopt},
        {"no index in the header", with([](auto& f) { f.index = false; }), std::nullopt},
        {"no speed", with([](auto& f) { f.speedMissing = true; }), std::nullopt},
        {"speed of two bytes", with([](auto& f) { f.speed16 = true; }), std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<DeviceSpeed> parsed = LinkModes(c.fields);
        EXPECT_EQ(parsed.has_value(), c.speed.has_value()) << c.name;
        if (parsed && c.speed) {
            EXPECT_EQ(parsed->index, 7u) << c.name;
            EXPECT_EQ(parsed->speedMbps, *c.speed) << c.name;
        }
    }
}

TEST(LinkModesReply, SpeedOfADeviceIsFoundByIndexInBitsPerSecond) {
    const std::vector<DeviceSpeed> speeds = {
        {2, 1000}, {5, static_cast<std::uint32_t>(SPEED_UNKNOWN)}, {9, 100'000}};
    EXPECT_EQ(SpeedOf(speeds, 2), 1'000'000'000u);
    EXPECT_EQ(SpeedOf(speeds, 9), 100'000'000'000u);
    EXPECT_EQ(SpeedOf(speeds, 5), 0u);
    for (const std::uint32_t absent : {1u, 3u, 10u})
        EXPECT_EQ(SpeedOf(speeds, absent), 0u) << absent;
    EXPECT_EQ(SpeedOf({}, 2), 0u);
}

TEST(FamilyReply, IdOfTheNamedFamily) {
    const auto family = [](const char* name, bool withId) {
        Datagram datagram;
        nlmsghdr* nlh = datagram.Begin(GENL_ID_CTRL);
        auto* header = static_cast<genlmsghdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(genlmsghdr)));
        header->cmd = CTRL_CMD_NEWFAMILY;
        if (withId)
            mnl_attr_put_u16(nlh, CTRL_ATTR_FAMILY_ID, 33);
        mnl_attr_put_strz(nlh, CTRL_ATTR_FAMILY_NAME, name);
        return datagram.Bytes();
    };
    const auto parse = [](const std::vector<std::uint8_t>& bytes) {
        return ParseFamilyId(*reinterpret_cast<const nlmsghdr*>(bytes.data()), "nl80211");
    };
    EXPECT_EQ(parse(family("nl80211", true)), 33);
    EXPECT_EQ(parse(family("nlctrl", true)), 0);
    EXPECT_EQ(parse(family("nl80211", false)), std::nullopt);
}

} // namespace
} // namespace tarvimo::netlink
