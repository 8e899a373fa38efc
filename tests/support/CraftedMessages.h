// Netlink messages built byte by byte as the kernel lays them out, for tests that read replies and
// notifications without a kernel.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarvimo::netlink::crafted {

inline constexpr std::uint32_t kSeq = 4711;
inline constexpr std::uint32_t kPort = 9001;

using Reply = std::vector<std::vector<std::uint8_t>>;

// One datagram of a reply, built message by message as the kernel lays it out.
class Datagram {
public:
    nlmsghdr* Begin(std::uint16_t type, std::uint16_t flags = NLM_F_MULTI) {
        Finish();
        current_ = mnl_nlmsg_put_header(storage_.data() + used_);
        current_->nlmsg_type = type;
        current_->nlmsg_flags = flags;
        current_->nlmsg_seq = kSeq;
        current_->nlmsg_pid = kPort;
        return current_;
    }

    std::vector<std::uint8_t> Bytes() {
        Finish();
        return {storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(used_)};
    }

private:
    void Finish() {
        if (current_ != nullptr)
            used_ += MNL_ALIGN(current_->nlmsg_len);
        current_ = nullptr;
    }

    alignas(8) std::array<std::uint8_t, 8192> storage_{};
    std::size_t used_ = 0;
    nlmsghdr* current_ = nullptr;
};

struct LinkFields {
    int index = 2;
    std::string name = "enp3s0";
    std::vector<std::uint8_t> address = {0x02, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    std::uint64_t rx = 0x1'2345'6789ULL; // beyond 32 bits on purpose
    std::uint64_t tx = 0x2'0000'0001ULL;
    std::string kind;
    std::uint16_t type = ARPHRD_ETHER;
    unsigned flags = 0; // IFF_*
};

inline LinkFields Link(std::string name, int index = 2) {
    LinkFields fields;
    fields.name = std::move(name);
    fields.index = index;
    return fields;
}

inline nlmsghdr* AddLink(Datagram& datagram, const LinkFields& fields) {
    nlmsghdr* nlh = datagram.Begin(RTM_NEWLINK);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
    info->ifi_index = fields.index;
    info->ifi_type = fields.type;
    info->ifi_flags = fields.flags;
    mnl_attr_put_strz(nlh, IFLA_IFNAME, fields.name.c_str());
    if (!fields.address.empty())
        mnl_attr_put(nlh, IFLA_ADDRESS, fields.address.size(), fields.address.data());
    rtnl_link_stats64 stats{};
    stats.rx_bytes = fields.rx;
    stats.tx_bytes = fields.tx;
    mnl_attr_put(nlh, IFLA_STATS64, sizeof stats, &stats);
    if (!fields.kind.empty()) {
        nlattr* nest = mnl_attr_nest_start(nlh, IFLA_LINKINFO);
        mnl_attr_put_strz(nlh, IFLA_INFO_KIND, fields.kind.c_str());
        mnl_attr_nest_end(nlh, nest);
    }
    return nlh;
}

inline void AddDone(Datagram& datagram, int result = 0, std::uint16_t flags = NLM_F_MULTI) {
    nlmsghdr* nlh = datagram.Begin(NLMSG_DONE, flags);
    std::memcpy(mnl_nlmsg_put_extra_header(nlh, sizeof result), &result, sizeof result);
}

inline void AddError(Datagram& datagram, int error) {
    nlmsghdr* nlh = datagram.Begin(NLMSG_ERROR, 0);
    auto* payload = static_cast<nlmsgerr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nlmsgerr)));
    payload->error = error;
}

// One RTM_NEWSTATS message of a dump filtered to IFLA_STATS_LINK_64.
inline nlmsghdr* AddStats(Datagram& datagram, std::uint32_t index, std::uint64_t rx, std::uint64_t tx) {
    nlmsghdr* nlh = datagram.Begin(RTM_NEWSTATS);
    auto* header = static_cast<if_stats_msg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(if_stats_msg)));
    header->ifindex = index;
    header->filter_mask = IFLA_STATS_FILTER_BIT(IFLA_STATS_LINK_64);
    rtnl_link_stats64 stats{};
    stats.rx_bytes = rx;
    stats.tx_bytes = tx;
    mnl_attr_put(nlh, IFLA_STATS_LINK_64, sizeof stats, &stats);
    return nlh;
}

} // namespace tarvimo::netlink::crafted
