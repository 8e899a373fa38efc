// The channels over a scripted socket: who may answer a request, and what a drain of notifications
// hands on and when it has to admit that some were lost.
#include "iphelper/linux/netlink/NetlinkChannel.h"
#include "tests/support/CaseNames.h"

#include "tests/support/CraftedMessages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace tarvimo::netlink {
namespace {

using namespace crafted;

constexpr std::uint32_t kOtherProcess = 4242;

struct Step {
    std::vector<std::uint8_t> bytes;
    int error = 0; // the receive fails with this instead
    std::uint32_t sender = 0;
};

// Serves scripted datagrams. Replies become readable only once a request was sent, and carry its
// sequence number, as the kernel's would.
class ScriptedSocket final : public NetlinkSocket {
public:
    std::deque<Step> queued;  // readable now
    std::deque<Step> replies; // readable after the next send
    bool endless = false;     // the last queued step repeats for ever
    int sent = 0;

    int Descriptor() const override { return -1; }
    std::uint32_t PortId() const override { return kPort; }

    bool Send(std::span<const std::uint8_t> datagram) override {
        ++sent;
        seq_ = reinterpret_cast<const nlmsghdr*>(datagram.data())->nlmsg_seq;
        for (Step& step : replies) {
            for (std::size_t at = 0; at + sizeof(nlmsghdr) <= step.bytes.size();) {
                auto* nlh = reinterpret_cast<nlmsghdr*>(step.bytes.data() + at);
                nlh->nlmsg_seq = seq_;
                at += MNL_ALIGN(nlh->nlmsg_len);
            }
            queued.push_back(std::move(step));
        }
        replies.clear();
        return true;
    }

    ssize_t Receive(std::span<std::uint8_t> buffer, bool, std::uint32_t& sender) override {
        if (queued.empty()) {
            errno = EAGAIN;
            return -1;
        }
        const Step step = queued.front();
        if (!endless || queued.size() > 1)
            queued.pop_front();
        if (step.error != 0) {
            errno = step.error;
            return -1;
        }
        std::copy(step.bytes.begin(), step.bytes.end(), buffer.begin());
        sender = step.sender;
        return static_cast<ssize_t>(step.bytes.size());
    }

private:
    std::uint32_t seq_ = 0;
};

std::vector<std::uint8_t> LinkDumpReply() {
    Datagram datagram;
    AddLink(datagram, Link("veth3", 3));
    AddDone(datagram);
    return datagram.Bytes();
}

struct ChannelCase : tarvimo::testing::NamedCase {
    std::vector<Step> leftovers; // queued before the request
    std::vector<Step> reply;
    DumpState expected;
};

class ChannelDump : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelDump, TakesOnlyTheKernelsWholeReply) {
    const ChannelCase& param = GetParam();
    auto socket = std::make_unique<ScriptedSocket>();
    socket->queued.assign(param.leftovers.begin(), param.leftovers.end());
    socket->replies.assign(param.reply.begin(), param.reply.end());
    NetlinkChannel channel(std::move(socket));

    Datagram request;
    nlmsghdr* nlh = request.Begin(RTM_GETLINK, NLM_F_REQUEST | NLM_F_DUMP);
    mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
    std::vector<std::string> names;
    const DumpState state = channel.Dump(*nlh, [&](const nlmsghdr& message) {
        LinkRecord link;
        if (!ParseLinkMessage(message, link))
            return false;
        names.emplace_back(link.row.szName);
        return true;
    });
    EXPECT_EQ(state, param.expected);
    if (param.expected == DumpState::Done) {
        EXPECT_EQ(names, std::vector<std::string>{"veth3"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ChannelDump,
    ::testing::Values(ChannelCase{"FromTheKernel", {}, {{LinkDumpReply()}}, DumpState::Done},
                      ChannelCase{
                          "FromAnotherProcess", {}, {{LinkDumpReply(), 0, kOtherProcess}}, DumpState::Failed},
                      ChannelCase{"CutShortByTheBuffer", {}, {{{}, EMSGSIZE}}, DumpState::Failed},
                      ChannelCase{"NeverComes", {}, {}, DumpState::Failed},
                      ChannelCase{"AfterTheRestOfAnAbandonedDump",
                                  {{LinkDumpReply()}, {{}, ENOBUFS}, {LinkDumpReply(), 0, kOtherProcess}},
                                  {{LinkDumpReply()}},
                                  DumpState::Done}),
    tarvimo::testing::CaseName());

TEST(ChannelRequest, AnswerCountsOnlyFromTheKernel) {
    for (const std::uint32_t sender : {0u, kOtherProcess}) {
        Datagram answer;
        AddLink(answer, Link("veth3", 3))->nlmsg_flags = 0;
        auto socket = std::make_unique<ScriptedSocket>();
        socket->replies.push_back({answer.Bytes(), 0, sender});
        NetlinkChannel channel(std::move(socket));

        Datagram request;
        nlmsghdr* nlh = request.Begin(RTM_GETLINK, NLM_F_REQUEST);
        mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg));
        const ReplyState state = channel.Request(*nlh, [](const nlmsghdr& message) {
            LinkRecord link;
            return ParseLinkMessage(message, link);
        });
        EXPECT_EQ(state, sender == 0 ? ReplyState::Answered : ReplyState::Failed) << "sender " << sender;
    }
}

// Notifications

std::vector<std::uint8_t> Notice(std::uint32_t index, int messages = 1) {
    Datagram datagram;
    for (int i = 0; i < messages; ++i)
        AddLink(datagram, Link("veth" + std::to_string(index), static_cast<int>(index) + i))->nlmsg_flags = 0;
    return datagram.Bytes();
}

struct DrainCase : tarvimo::testing::NamedCase {
    std::vector<Step> queued;
    std::vector<std::uint32_t> handed; // indexes of the messages handed on, in order
    bool complete;
};

class NotificationDrain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(NotificationDrain, HandsOnTheKernelsMessagesAndTellsOfLosses) {
    const DrainCase& param = GetParam();
    auto socket = std::make_unique<ScriptedSocket>();
    socket->queued.assign(param.queued.begin(), param.queued.end());
    NotificationChannel channel(std::move(socket));
    std::vector<std::uint32_t> handed;
    const bool complete = channel.Drain([&](const nlmsghdr& message) {
        handed.push_back(static_cast<std::uint32_t>(
            static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(&message))->ifi_index));
    });
    EXPECT_EQ(handed, param.handed);
    EXPECT_EQ(complete, param.complete);
}

std::vector<std::uint8_t> NotWhole() {
    std::vector<std::uint8_t> bytes = Notice(8);
    bytes.erase(bytes.end() - 12, bytes.end());
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Queues, NotificationDrain,
    ::testing::Values(
        DrainCase{"Empty", {}, {}, true},
        DrainCase{"InOrder", {{Notice(3)}, {Notice(5, 2)}, {Notice(4)}}, {3, 5, 6, 4}, true},
        DrainCase{
            "FromAnotherProcess", {{Notice(3)}, {Notice(9), 0, kOtherProcess}, {Notice(4)}}, {3, 4}, true},
        DrainCase{"KernelDroppedSome", {{Notice(3)}, {{}, ENOBUFS}, {Notice(4)}}, {3, 4}, false},
        DrainCase{"DatagramTooLarge", {{{}, EMSGSIZE}, {Notice(4)}}, {4}, false},
        DrainCase{"DatagramNotWholeMessages", {{NotWhole()}, {Notice(4)}}, {4}, false},
        DrainCase{"SocketBroken", {{Notice(3)}, {{}, EBADF}, {Notice(4)}}, {3}, false},
        DrainCase{"InterruptedReceive", {{{}, EINTR}, {Notice(4)}}, {4}, true}),
    tarvimo::testing::CaseName());

// A queue refilled faster than it is read must not keep the read for ever.
TEST(NotificationDrainBound, StopsAndCountsTheRestAsLost) {
    auto socket = std::make_unique<ScriptedSocket>();
    socket->queued.push_back({Notice(3)});
    socket->endless = true;
    NotificationChannel channel(std::move(socket));
    std::size_t handed = 0;
    EXPECT_FALSE(channel.Drain([&](const nlmsghdr&) { ++handed; }));
    EXPECT_GT(handed, 0u);
}

TEST(NotificationDrainBound, WithoutASocketNothingIsKnown) {
    NotificationChannel channel(nullptr);
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.Drain([](const nlmsghdr&) {}));
}

} // namespace
} // namespace tarvimo::netlink
