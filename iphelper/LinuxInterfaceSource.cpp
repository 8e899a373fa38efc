#include "LinuxInterfaceSource.h"

#include "netlink/DeviceInfo.h"
#include "netlink/LinkSpeed.h"
#include "netlink/NetlinkChannel.h"
#include "netlink/NetlinkParse.h"

#include <libmnl/libmnl.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace tarvimo {

namespace {

// A request of one header and one extra header.
constexpr std::size_t kRequestSize = 64;

template <typename Header> nlmsghdr* PutDumpRequest(std::uint8_t* buffer, std::uint16_t type, Header header) {
    nlmsghdr* request = mnl_nlmsg_put_header(buffer);
    request->nlmsg_type = type;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    *static_cast<Header*>(mnl_nlmsg_put_extra_header(request, sizeof header)) = header;
    return request;
}

} // namespace

LinuxInterfaceSource::LinuxInterfaceSource()
    : route_(std::make_unique<netlink::NetlinkChannel>(NETLINK_ROUTE)),
      devices_(std::make_unique<netlink::DeviceDatabase>()),
      // SIOCETHTOOL works on any socket and acts in that socket's namespace, so the route socket
      // carries it too.
      wiredSpeed_(std::make_unique<netlink::WiredSpeed>(route_->Descriptor())),
      wirelessSpeed_(std::make_unique<netlink::WirelessSpeed>()) {}

LinuxInterfaceSource::~LinuxInterfaceSource() = default;

bool LinuxInterfaceSource::ReadIfTable(TMIBIfArray& rows) {
    if (!route_->IsOpen())
        return false;
    alignas(nlmsghdr) std::uint8_t buffer[kRequestSize] = {};
    ifinfomsg header{};
    header.ifi_family = AF_UNSPEC;
    nlmsghdr* request = PutDumpRequest(buffer, RTM_GETLINK, header);

    const bool taken = netlink::TakeDump([&] {
        links_.clear();
        return route_->Dump(*request, [&](const nlmsghdr& message) {
            return netlink::ParseLinkMessage(message, links_.emplace_back());
        });
    });
    if (!taken)
        return false;

    ++reads_;
    TMIBIfArray table;
    table.reserve(links_.size());
    for (const netlink::LinkRecord& link : links_) {
        MIB_IFROW& row = table.emplace_back(link.row);
        auto found = known_.find(row.dwIndex);
        if (found == known_.end() || found->second.name != row.szName) {
            const netlink::DeviceFacts facts = devices_->Lookup(row);
            KnownLink known{
                row.szName,
                netlink::MakeDescription(row.szName, facts, link.kind, link.type == ARPHRD_LOOPBACK),
                facts.wireless,
                link.type == ARPHRD_LOOPBACK ? netlink::SpeedQuery::None : netlink::SpeedQuery::LinkSettings};
            found = known_.insert_or_assign(row.dwIndex, std::move(known)).first;
        }
        KnownLink& known = found->second;
        known.seenInRead = reads_;
        netlink::SetDescription(row, known.description);
        row.dwSpeed = known.wireless ? wirelessSpeed_->Read(row.dwIndex)
                                     : wiredSpeed_->Read(row.szName, known.speedQuery);
    }
    std::erase_if(known_, [&](const auto& entry) { return entry.second.seenInRead != reads_; });
    rows = std::move(table);
    return true;
}

bool LinuxInterfaceSource::ReadIpAddrTable(TMibIPAddrArray& rows) {
    if (!route_->IsOpen())
        return false;
    alignas(nlmsghdr) std::uint8_t buffer[kRequestSize] = {};
    ifaddrmsg header{};
    header.ifa_family = AF_INET;
    nlmsghdr* request = PutDumpRequest(buffer, RTM_GETADDR, header);

    TMibIPAddrArray table;
    const bool taken = netlink::TakeDump([&] {
        table.clear();
        return route_->Dump(*request, [&](const nlmsghdr& message) {
            std::optional<MIB_IPADDRROW> row;
            if (!netlink::ParseAddrMessage(message, row))
                return false;
            if (row)
                table.push_back(*row);
            return true;
        });
    });
    if (!taken)
        return false;
    netlink::SortAddrRows(table);
    rows = std::move(table);
    return true;
}

} // namespace tarvimo
