#include "LinkSpeed.h"

#include <linux/ethtool.h>
#include <linux/ethtool_netlink.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <net/if.h>
#include <sys/ioctl.h>

namespace tarvimo::netlink {

namespace {

// The kernel's link mode masks: three bitmaps of at most 127 words each.
constexpr std::size_t kMaxMaskWords = 127;

} // namespace

std::uint64_t EthtoolSpeedToBits(std::uint32_t speedMbps) {
    if (speedMbps == 0 || speedMbps > static_cast<std::uint32_t>(INT_MAX))
        return 0; // SPEED_UNKNOWN is (u32)-1
    return std::uint64_t{speedMbps} * 1'000'000;
}

bool WiredSpeed::Request(const char* name, void* data, int& error) const {
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_data = static_cast<char*>(data);
    if (ioctl(socket_, SIOCETHTOOL, &request) < 0) {
        error = errno;
        return false;
    }
    return true;
}

// The first ETHTOOL_GLINKSETTINGS answers only with the mask size the kernel wants (as a negative
// count); it is the same for every device, so later reads need one call.
bool WiredSpeed::ReadLinkSettings(const char* name, std::uint32_t& speedMbps, int& error) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        alignas(ethtool_link_settings)
            std::uint8_t buffer[sizeof(ethtool_link_settings) + 3 * kMaxMaskWords * sizeof(std::uint32_t)] =
                {};
        ethtool_link_settings settings{};
        settings.cmd = ETHTOOL_GLINKSETTINGS;
        settings.link_mode_masks_nwords = maskWords_;
        std::memcpy(buffer, &settings, sizeof settings);
        if (!Request(name, buffer, error))
            return false;
        std::memcpy(&settings, buffer, sizeof settings);
        if (settings.link_mode_masks_nwords > 0 && settings.link_mode_masks_nwords == maskWords_) {
            speedMbps = settings.speed;
            return true;
        }
        if (settings.link_mode_masks_nwords >= 0)
            break;
        maskWords_ = static_cast<std::int8_t>(-settings.link_mode_masks_nwords);
    }
    error = EPROTO;
    return false;
}

std::uint64_t WiredSpeed::Read(const char* name, SpeedQuery& query) {
    int error = 0;
    if (query == SpeedQuery::LinkSettings) {
        std::uint32_t speedMbps = 0;
        if (ReadLinkSettings(name, speedMbps, error))
            return EthtoolSpeedToBits(speedMbps);
        if (error != EOPNOTSUPP)
            return 0;
        query = SpeedQuery::LegacySettings; // kernels before 4.6
    }
    if (query == SpeedQuery::LegacySettings) {
        ethtool_cmd settings{};
        settings.cmd = ETHTOOL_GSET;
        if (Request(name, &settings, error))
            return EthtoolSpeedToBits(ethtool_cmd_speed(&settings));
        if (error == EOPNOTSUPP)
            query = SpeedQuery::None;
    }
    return 0;
}

std::uint64_t SpeedOf(const std::vector<DeviceSpeed>& speeds, std::uint32_t index) {
    const auto found =
        std::lower_bound(speeds.begin(), speeds.end(), index,
                         [](const DeviceSpeed& speed, std::uint32_t i) { return speed.index < i; });
    return found != speeds.end() && found->index == index ? EthtoolSpeedToBits(found->speedMbps) : 0;
}

bool WiredSpeed::ResolveFamily() {
    genlmsghdr header{};
    header.cmd = CTRL_CMD_GETFAMILY;
    header.version = 1;
    NetlinkRequest request(GENL_ID_CTRL, NLM_F_REQUEST, header);
    request.PutString(CTRL_ATTR_FAMILY_NAME, ETHTOOL_GENL_NAME);

    std::uint16_t family = 0;
    const ReplyState state = generic_.Request(request.Message(), [&](const nlmsghdr& message) {
        const auto id = ParseFamilyId(message, ETHTOOL_GENL_NAME);
        family = id.value_or(0);
        return family != 0;
    });
    if (state != ReplyState::Answered)
        return false;
    family_ = family;
    return true;
}

// A device whose driver has no link settings answers EOPNOTSUPP, and the dump passes over it; any
// other error of a device ends the dump, which then fails.
bool WiredSpeed::ReadAll(std::vector<DeviceSpeed>& speeds) {
    if (!generic_.IsOpen() || (family_ == 0 && !ResolveFamily()))
        return false;
    genlmsghdr header{};
    header.cmd = ETHTOOL_MSG_LINKMODES_GET;
    header.version = ETHTOOL_GENL_VERSION;
    NetlinkRequest request(family_, NLM_F_REQUEST | NLM_F_DUMP, header);
    // The link modes are not read; as compact bitsets they take a few words per device, not a name
    // for every mode.
    request.PutNestedU32(ETHTOOL_A_LINKMODES_HEADER, ETHTOOL_A_HEADER_FLAGS, ETHTOOL_FLAG_COMPACT_BITSETS);

    const bool taken = TakeDump([&] {
        speeds.clear();
        return generic_.Dump(request.Message(), [&](const nlmsghdr& message) {
            const std::optional<DeviceSpeed> speed = ParseLinkModesSpeed(message, family_);
            if (!speed)
                return false;
            speeds.push_back(*speed);
            return true;
        });
    });
    if (!taken)
        return false;
    const auto byIndex = [](const DeviceSpeed& a, const DeviceSpeed& b) {
        return a.index < b.index;
    };
    if (!std::is_sorted(speeds.begin(), speeds.end(), byIndex))
        std::sort(speeds.begin(), speeds.end(), byIndex);
    return true;
}

bool WirelessSpeed::ResolveFamily() {
    genlmsghdr header{};
    header.cmd = CTRL_CMD_GETFAMILY;
    header.version = 1;
    NetlinkRequest request(GENL_ID_CTRL, NLM_F_REQUEST | NLM_F_DUMP, header);

    std::uint16_t family = 0;
    const bool taken = TakeDump([&] {
        family = 0;
        return channel_.Dump(request.Message(), [&](const nlmsghdr& message) {
            const auto id = ParseFamilyId(message, NL80211_GENL_NAME);
            if (!id)
                return false;
            if (*id != 0)
                family = *id;
            return true;
        });
    });
    if (!taken || family == 0)
        return false;
    family_ = family;
    return true;
}

std::uint64_t WirelessSpeed::Read(std::uint32_t ifindex) {
    if (!channel_.IsOpen() || (family_ == 0 && !ResolveFamily()))
        return 0;
    genlmsghdr header{};
    header.cmd = NL80211_CMD_GET_STATION;
    NetlinkRequest request(family_, NLM_F_REQUEST | NLM_F_DUMP, header);
    request.PutU32(NL80211_ATTR_IFINDEX, ifindex);

    // A station interface has one station, its access point; an access point reports the first
    // station that has a rate.
    std::uint64_t bitrate = 0;
    const bool taken = TakeDump([&] {
        bitrate = 0;
        return channel_.Dump(request.Message(), [&](const nlmsghdr& message) {
            const auto rate = ParseStationTxBitrate(message);
            if (message.nlmsg_type != family_ || !rate)
                return false;
            if (bitrate == 0)
                bitrate = *rate;
            return true;
        });
    });
    return taken ? bitrate : 0;
}

} // namespace tarvimo::netlink
